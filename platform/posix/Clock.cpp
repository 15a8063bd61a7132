/*
 * Gives milliseconds from the monotonic clock, which changes to the wall clock do not move, and a
 * sleep that blocks the calling thread.
 */
#include "platform/Clock.h"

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

}  // namespace Platform
}  // namespace BrisvelBoard
