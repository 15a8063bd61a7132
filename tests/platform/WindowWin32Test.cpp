// The window check against real windows (Windows only): the system's IsWindow, with no seam set.

#if defined(_WIN32)

#include <gtest/gtest.h>

#include "platform/Window.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr const wchar_t* TEST_WINDOW_CLASS = L"BrisvelWindowTest";

// A hidden top-level window of this process, destroyed with the object.
class HiddenWindow {
public:
    // The window stays hidden because WS_OVERLAPPEDWINDOW does not include WS_VISIBLE and nothing
    // shows it. If creation fails the handle is null, so a test has to check Get() first.
    HiddenWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = TEST_WINDOW_CLASS;
        RegisterClassW(&windowClass);  // fails harmlessly when registered already
        m_hWindow = CreateWindowExW(0, TEST_WINDOW_CLASS, L"projection", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~HiddenWindow() { Destroy(); }
    // A copy would hold the same handle and destroy it a second time.
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;
    // Clearing the handle makes a second call do nothing, so a test can destroy the window early
    // and still let the destructor run.
    void Destroy() {
        if (m_hWindow != nullptr) {
            DestroyWindow(m_hWindow);
            m_hWindow = nullptr;
        }
    }
    HWND Get() const { return m_hWindow; }

private:
    HWND m_hWindow = nullptr;
};

// Goes through intptr_t because static_cast cannot turn a pointer into an integer.
BrisvelBoard::Platform::WindowHandle AsBusHandle(HWND window) {
    return static_cast<BrisvelBoard::Platform::WindowHandle>(reinterpret_cast<intptr_t>(window));
}

}  // namespace

TEST(PlatformWindowWin32, AnExistingWindowIsOneAndADestroyedOneIsNot) {
    BrisvelBoard::Platform::SetWindowCheck(nullptr);
    HiddenWindow window;
    ASSERT_NE(window.Get(), nullptr) << "CreateWindowExW failed: " << GetLastError();
    // Taken before Destroy(), after which Get() returns null; asking about that would not show
    // that a once valid handle has expired.
    BrisvelBoard::Platform::WindowHandle handle = AsBusHandle(window.Get());
    EXPECT_TRUE(BrisvelBoard::Platform::IsWindow(handle));
    window.Destroy();
    EXPECT_FALSE(BrisvelBoard::Platform::IsWindow(handle));
}

TEST(PlatformWindowWin32, MadeUpHandlesAreNoWindows) {
    BrisvelBoard::Platform::SetWindowCheck(nullptr);
    for (BrisvelBoard::Platform::WindowHandle handle : {0, 1, 4242, -5, 0x7FFFFFFF}) {
        EXPECT_FALSE(BrisvelBoard::Platform::IsWindow(handle)) << handle;
    }
}

#endif
