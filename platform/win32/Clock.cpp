#include "platform/Clock.h"

#include <atomic>

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

uint64_t GetTickCount64() {
    return static_cast<uint64_t>(::GetTickCount64());
}

void Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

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
