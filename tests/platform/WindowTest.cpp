/*
 * Pins down which handles count as windows with a test's own check installed and with none. The
 * check outlives the test that sets it, so the first test clears it before asking and the second
 * removes its lambda, which refers to a local counter, before that counter goes.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Window.h"

using BrisvelBoard::Platform::IsWindow;
using BrisvelBoard::Platform::SetWindowCheck;
using BrisvelBoard::Platform::WindowHandle;

TEST(PlatformWindow, WithoutAWindowSystemEveryNonZeroHandleIsAWindow) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has a window system: IsWindow asks it (PlatformWindowWin32 tests)";
#endif
    SetWindowCheck(nullptr);
    EXPECT_FALSE(IsWindow(0));
    EXPECT_TRUE(IsWindow(1));
    EXPECT_TRUE(IsWindow(-5));
    EXPECT_TRUE(IsWindow(0x7FFFFFFF));
}

TEST(PlatformWindow, TheSeamDecidesForNonZeroHandlesUntilItIsRemoved) {
    std::atomic<int> asked{0};
    SetWindowCheck([&](WindowHandle handle) {
        ++asked;
        return handle == 42;
    });
    EXPECT_TRUE(IsWindow(42));
    EXPECT_FALSE(IsWindow(43));
    EXPECT_FALSE(IsWindow(0));  // 0 never reaches the check
    // Only 42 and 43 were passed on.
    EXPECT_EQ(asked.load(), 2);
    SetWindowCheck(nullptr);
#if defined(_WIN32)
    EXPECT_FALSE(IsWindow(43));  // the system's own answer: no window has that handle
#else
    EXPECT_TRUE(IsWindow(43));
#endif
}
