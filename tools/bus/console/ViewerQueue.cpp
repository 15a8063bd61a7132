/*
 * Keeps one viewer's unwritten event text within a byte limit. Push queues an event whole or
 * counts it as missed; the writer alternates Front and Consume, and each consumed byte makes room
 * at once. Nothing here locks, so callers must serialize their calls.
 */
#include "tools/bus/console/ViewerQueue.h"

namespace BrisvelBoard {
namespace Tools {

std::string ViewerQueue::MissedEvent(uint64_t count) {
    return "event: missed\ndata: {\"count\":" + std::to_string(count) + "}\n\n";
}

bool ViewerQueue::Push(std::string event) {
    if (m_nMissed > 0) {
        // The count goes first, and only with the event after it: both must fit.
        std::string missed = MissedEvent(m_nMissed);
        // With a limit of 100, 60 bytes waiting and 3 missed, the notice takes 33 bytes: an event
        // of 7 still fits, one of 8 makes it 4 missed.
        if (m_nBytes + missed.size() + event.size() > m_nMaxBytes) {
            ++m_nMissed;
            ++m_nMissedInAll;
            return false;
        }
        m_nBytes += missed.size();
        m_events.push_back(std::move(missed));
        m_nMissed = 0;
    } else if (m_nBytes + event.size() > m_nMaxBytes) {
        ++m_nMissed;
        ++m_nMissedInAll;
        return false;
    }
    m_nBytes += event.size();
    m_events.push_back(std::move(event));
    return true;
}

// The reference holds until the next Consume, which may pop or rewrite the string behind it.
const std::string& ViewerQueue::Front() const {
    static const std::string NOTHING;
    if (m_events.empty()) {
        return NOTHING;
    }
    if (m_nFrontDone == 0) {
        return m_events.front();
    }
    return m_strFront;
}

void ViewerQueue::Consume(size_t bytes) {
    while (bytes > 0 && !m_events.empty()) {
        const size_t left = m_events.front().size() - m_nFrontDone;
        const size_t taken = bytes < left ? bytes : left;
        m_nFrontDone += taken;
        m_nBytes -= taken;
        bytes -= taken;
        if (m_nFrontDone == m_events.front().size()) {
            m_events.pop_front();
            m_nFrontDone = 0;
            m_strFront.clear();
        } else {
            m_strFront = m_events.front().substr(m_nFrontDone);
        }
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
