#pragma once

// How a channel reports what it throws away of the received stream: stray bytes between frames and
// empty frames. A peer that sends nothing but such data must not fill the log: each warning is
// written at once the first time, then at most once a second. What comes within the second after a
// written one is only counted, and the count is written once the second is over: before the next
// warning of its kind, at the channel's next receive, or when its connection changes.
//
//   Discarded packet data: EXCERPT                  (the first 256 bytes, escaped; the full count
//                                                    in the marker when there were more)
//   Discarded packet data repeated N times (B bytes) since the last report
//   Discarded empty packet.
//   Discarded empty packet repeated N times since the last report
//
// Time is the platform's clock in place (Platform::CurrentClock). Safe from any thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace BrisvelBoard {

constexpr uint64_t DISCARD_REPORT_INTERVAL_MS = 1000;

class DiscardReport {
public:
    // Stray bytes thrown away by one extraction, or the unread rest of a lost connection.
    void StrayData(const std::string& bytes);
    // An empty frame (it carries no message).
    void EmptyFrame();
    // Writes the counts held back whose second is over; `bNow`: every count held back, at once.
    void Flush(bool bNow = false);

private:
    // One warning's count: the tick it was last written at and what came since.
    struct Repeats {
        bool bWritten = false;
        uint64_t nLastMs = 0;
        uint64_t nHeld = 0;
        uint64_t nHeldBytes = 0;
    };
    // True: write this occurrence now (the count held back before it written first).
    bool Admit(Repeats& repeats, bool bStray, uint64_t bytes, uint64_t now) REQUIRES(m_mutex);
    void WriteHeld(Repeats& repeats, bool bStray, uint64_t now) REQUIRES(m_mutex);

    Mutex m_mutex;
    Repeats m_stray GUARDED_BY(m_mutex);
    Repeats m_empty GUARDED_BY(m_mutex);
    std::atomic<bool> m_bHeld{false};  // a count is held back (read without the lock)
};

}  // namespace BrisvelBoard
