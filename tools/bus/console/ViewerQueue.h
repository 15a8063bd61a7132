#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace BrisvelBoard {
namespace Tools {

// What waits to be written to one viewer of the console, bounded in bytes: a viewer that does not
// read as fast as the bus goes loses what does not fit instead of holding up anyone else. The events
// it missed are counted and, once there is room again, told to it in an event of their own before the
// next one that fits.
class ViewerQueue {
public:
    explicit ViewerQueue(size_t nMaxBytes) : m_nMaxBytes(nMaxBytes) {}

    // Queues one event (its whole text); false when it does not fit and was counted as missed.
    bool Push(std::string event);
    // Counts `count` events missed before they came here (the router's tap was full).
    void AddMissed(uint64_t count) {
        m_nMissed += count;
        m_nMissedInAll += count;
    }
    // The text to write next ("" when nothing waits), and Consume(n) once n bytes of it are written.
    const std::string& Front() const;
    void Consume(size_t bytes);
    bool Empty() const { return m_events.empty(); }

    size_t Bytes() const { return m_nBytes; }
    // Missed since the viewer was last told.
    uint64_t Missed() const { return m_nMissed; }
    uint64_t MissedInAll() const { return m_nMissedInAll; }

    // The event that tells a viewer how many it missed.
    static std::string MissedEvent(uint64_t count);

private:
    size_t m_nMaxBytes;
    size_t m_nBytes = 0;
    size_t m_nFrontDone = 0;  // bytes of the first event already written
    std::deque<std::string> m_events;
    uint64_t m_nMissed = 0;
    uint64_t m_nMissedInAll = 0;
    std::string m_strFront;  // the rest of the first event
};

}  // namespace Tools
}  // namespace BrisvelBoard
