#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits until `condition` holds, asking it every few milliseconds; after `timeoutMs` the condition's
// last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
