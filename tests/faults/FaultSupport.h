// What the fault programs share: sizes read from the environment, and waits for conditions.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace FaultSupport {

// A size the long runs set through the environment (./run faults, ./run soak); the short one otherwise.
inline size_t FromEnvironment(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// True as soon as the condition holds; false when it still does not after timeoutMs.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace FaultSupport
