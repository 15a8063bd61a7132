// What the fault programs share: the plug-in's host, sizes read from the environment, waits for
// conditions, and their output beside the progress of the long runs.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ProcessStats.h"
#include "tests/WaitUntil.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/Progress.h"

namespace FaultSupport {

constexpr const char* PLUGIN = "Business_ProjectorApp";

// What every fault program's suite runs in: the plug-ins log warnings only, and a peer that goes does
// not end the test with SIGPIPE.
inline void SetUpFaultSuite() {
    setenv("LOG4_LEVEL", "warn", 1);
    std::signal(SIGPIPE, SIG_IGN);
}

// A size the long runs set through the environment (./run faults, ./run soak); the short one otherwise.
inline size_t FromEnvironment(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Starts a projector-host carrying the plug-in (of the build's bin/) as PLUGIN, connecting to `router`,
// and finds its process. Its conf/ is a copy of `confDir` (the build's sample conf/ when empty).
inline void StartPluginHost(BrisvelBoard::Tools::HostProcess& host, const std::string& router, pid_t& pid,
                            const std::string& confDir = std::string()) {
    BrisvelBoard::Tools::HostProcess::Options options;
    options.strHost = std::string(FAULT_BIN_DIR) + "/projector-host";
    options.strPlugin = std::string(FAULT_BIN_DIR) + "/libProjectorBusiness.so";
    options.strConfDir = confDir.empty() ? std::string(FAULT_BIN_DIR) + "/conf" : confDir;
    options.strName = PLUGIN;
    options.strRouter = router;
    std::string error;
    ASSERT_TRUE(host.Start(options, error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            pid = BrisvelBench::FindProcessByExecutable(host.Directory() + "/projector-host");
            return pid > 0;
        },
        5000))
        << "the host process is not found";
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
