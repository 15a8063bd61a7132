#pragma once

#include <cstdint>
#include <memory>

namespace BrisvelBoard {
namespace Platform {

// Outcome of a timed wait, as WaitForSingleObject reports it.
enum class WaitResult { Signalled, TimedOut, Failed };

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

// An auto-reset kernel event: Set() lets exactly one wait through (or the next one, if nobody waits)
// and the event resets itself when a wait returns Signalled. Safe from any thread.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. Never fails.
    void Set();
    // Waits up to `milliseconds` (WAIT_INFINITE: no limit). Signalled consumes the signal.
    WaitResult Wait(uint32_t milliseconds);
    // A small process-unique number for log lines (the Win32 handle value stands there).
    uint32_t Handle() const { return m_nHandle; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    uint32_t m_nHandle;
};

}  // namespace Platform
}  // namespace BrisvelBoard
