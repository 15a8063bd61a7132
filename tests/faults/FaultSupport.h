// What the fault programs share: sizes read from the environment, waits for conditions, and their
// output beside the progress of the long runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tools/bus/Progress.h"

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

// The label of a test's progress: which of the tests that run this is, and what it does
// ("[2/5] hostile rounds").
inline std::string Label(const std::string& what) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    int current = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo* test = suite.GetTestInfo(j);
            current += test->should_run() ? 1 : 0;
            if (test == unit.current_test_info()) {
                return "[" + std::to_string(current) + "/" + std::to_string(unit.test_to_run_count()) + "] " +
                       what;
            }
        }
    }
    return what;
}

// A line of a test's own results on standard output, with the progress out of its way.
inline void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    BrisvelBoard::Tools::Progress::SuspendShown([&] {
        std::fputs(text, stdout);
        std::fflush(stdout);
    });
}

}  // namespace FaultSupport
