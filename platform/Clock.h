#pragma once

#include <cstdint>

#include "platform/Event.h"

namespace BrisvelBoard {
namespace Platform {

// Milliseconds since an arbitrary fixed point (system start on Windows), monotonic, 64 bits.
uint64_t GetTickCount64();
// Suspends the calling thread for at least `milliseconds`.
void Sleep(uint32_t milliseconds);

// The clock that request time-outs are measured on: the tick a session is created at, the tick the
// processor's sweep compares it with, the session's timed wait for its response, the processor's
// idle wait and pauses, and the socket channel's receive wait. The system's clock (GetTickCount64,
// the event's own timed wait, Sleep) unless another is put in place with SetClock(); tests put
// their own there. The transport's connect pacing keeps the system's tick.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t Now() = 0;
    // Waits for `event` up to `milliseconds` on this clock (WAIT_INFINITE: no limit).
    virtual WaitResult WaitFor(Event& event, uint32_t milliseconds) = 0;
    // Suspends the calling thread for `milliseconds` of this clock.
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The clock in place. Safe from any thread.
Clock& CurrentClock();
// Puts `clock` in place (null: the system's clock) and returns the one it replaces (null when that
// was the system's). The caller keeps `clock` alive until it is replaced again and no thread can
// still be reading it.
Clock* SetClock(Clock* clock);

}  // namespace Platform
}  // namespace BrisvelBoard
