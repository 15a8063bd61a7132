// The process's threads counted, and the work a library does at a normal exit: it runs among the exit
// handlers, the one registered last first, while the process's other threads still run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/ProcessExit.h"
#include "platform/SystemInfo.h"
#include "tests/WaitUntil.h"

using namespace BrisvelBoard;

namespace {

constexpr int kBoundMs = 10000;

// A thread that runs until it is told to stop, and answers while it runs.
std::atomic<bool> g_bStop{false};
std::atomic<int> g_nAsked{0};
std::atomic<int> g_nAnswered{0};

void Serve() {
    while (!g_bStop.load()) {
        g_nAnswered.store(g_nAsked.load());
        std::this_thread::yield();
    }
}

std::thread* g_pServer = nullptr;
std::atomic<int> g_nStep{0};

// Registered second: runs first. The server still answers, then it is ended.
void EndTheServer() {
    g_nAsked.store(7);
    if (!WaitUntil([] { return g_nAnswered.load() == 7; }, kBoundMs)) {
        std::_Exit(5);  // the thread was gone before the handler ran
    }
    g_bStop.store(true);
    g_pServer->join();
    g_nStep.store(1);
}

// Registered first: runs last.
void CheckTheOrder() {
    if (g_nStep.load() != 1) {
        std::_Exit(6);
    }
}

TEST(ProcessThreads, AThreadCountsWhileItRunsAndNotOnceJoined) {
    // A sanitizer starts a thread of its own beside the process's first one: that one has come and gone.
    std::thread([] {}).join();
    const int before = Platform::CountProcessThreads();
    ASSERT_GE(before, 1);
    std::atomic<bool> release{false};
    std::thread thread([&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return Platform::CountProcessThreads() == before + 1; }, kBoundMs));
    release.store(true);
    thread.join();
    EXPECT_EQ(Platform::CountProcessThreads(), before);
}

TEST(ProcessExit, HandlersRunLastFirstWhileTheOtherThreadsStillRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!Platform::AtProcessExit(&CheckTheOrder)) {
                std::_Exit(2);
            }
            static std::thread server(Serve);
            g_pServer = &server;
            if (!Platform::AtProcessExit(&EndTheServer)) {
                std::_Exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProcessExit, TakesNoEmptyHandler) {
    EXPECT_FALSE(Platform::AtProcessExit(nullptr));
}

}  // namespace
