// The clock in place: the system's unless a test has put its own there. Shared by both backends, which
// give the tick and the sleep (platform/posix/Clock.cpp, platform/win32/Clock.cpp).
#include "platform/Clock.h"

#include <atomic>

namespace BrisvelBoard {
namespace Platform {

namespace {

class SystemClock : public Clock {
public:
    uint64_t Now() override { return GetTickCount64(); }
    WaitResult WaitFor(Event& event, uint32_t milliseconds) override { return event.Wait(milliseconds); }
    void Sleep(uint32_t milliseconds) override { Platform::Sleep(milliseconds); }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& CurrentClock() {
    static SystemClock s_systemClock;
    Clock* clock = g_clock.load();
    return clock != nullptr ? *clock : s_systemClock;
}

Clock* SetClock(Clock* clock) {
    return g_clock.exchange(clock);
}

}  // namespace Platform
}  // namespace BrisvelBoard
