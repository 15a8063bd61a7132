#include "platform/Clock.h"

#include <atomic>

#include <time.h>
#include <chrono>
#include <thread>

namespace BrisvelBoard {
namespace Platform {

uint64_t GetTickCount64() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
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
