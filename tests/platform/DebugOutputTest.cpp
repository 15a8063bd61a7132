// The contract of the platform's debugger output (platform/DebugOutput.h). Windows hands the text to
// whoever listens for debug output (a debugger, or the system's debug-output buffer, read here as a
// listener does); POSIX writes it where BRISVEL_DEBUG_OUTPUT says, and nowhere without it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DebugOutput.h"
#include "tests/TempDir.h"

#if defined(_WIN32)
#include "platform/win32/WindowsHeaders.h"  // the settings every Windows file of the tree shares
#endif

namespace Platform = BrisvelBoard::Platform;

namespace {

#if defined(_WIN32)

// A listener of the system's debug-output buffer, as DebugView is: while it lives, each text written
// by this process lands in the shared buffer and is read back.
class DebugBufferListener {
public:
    DebugBufferListener() {
        m_hBufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        m_hDataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        m_hMapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
        if (m_hMapping != nullptr) {
            m_pView = static_cast<const char*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 4096));
        }
        if (Ready()) {
            SetEvent(m_hBufferReady);
        }
    }
    ~DebugBufferListener() {
        if (m_pView != nullptr) {
            UnmapViewOfFile(m_pView);
        }
        for (HANDLE handle : {m_hMapping, m_hDataReady, m_hBufferReady}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    }
    bool Ready() const { return m_hBufferReady && m_hDataReady && m_pView != nullptr; }
    // The next text written, "" when none came within five seconds.
    std::string Next() {
        if (WaitForSingleObject(m_hDataReady, 5000) != WAIT_OBJECT_0) {
            return "";
        }
        std::string text(m_pView + sizeof(DWORD));  // after the writer's process id
        SetEvent(m_hBufferReady);
        return text;
    }

private:
    HANDLE m_hBufferReady = nullptr;
    HANDLE m_hDataReady = nullptr;
    HANDLE m_hMapping = nullptr;
    const char* m_pView = nullptr;
};

TEST(DebugOutput, EveryTextReachesAListener) {
    DebugBufferListener listener;
    ASSERT_TRUE(listener.Ready()) << GetLastError();
    // The writer waits for the buffer to be free: each text is read before the next is written.
    Platform::OutputDebugString(L"first line\n");
    EXPECT_EQ(listener.Next(), "first line\n");
    Platform::OutputDebugString(L"second line\n");
    EXPECT_EQ(listener.Next(), "second line\n");
}

#else

// Sets BRISVEL_DEBUG_OUTPUT for the case's lifetime (unset with null), the value before coming back.
class DebugOutputTarget {
public:
    explicit DebugOutputTarget(const char* value) {
        const char* before = std::getenv("BRISVEL_DEBUG_OUTPUT");
        m_bHadBefore = before != nullptr;
        m_strBefore = before != nullptr ? before : "";
        if (value != nullptr) {
            setenv("BRISVEL_DEBUG_OUTPUT", value, 1);
        } else {
            unsetenv("BRISVEL_DEBUG_OUTPUT");
        }
    }
    ~DebugOutputTarget() {
        if (m_bHadBefore) {
            setenv("BRISVEL_DEBUG_OUTPUT", m_strBefore.c_str(), 1);
        } else {
            unsetenv("BRISVEL_DEBUG_OUTPUT");
        }
    }
    DebugOutputTarget(const DebugOutputTarget&) = delete;
    DebugOutputTarget& operator=(const DebugOutputTarget&) = delete;

private:
    bool m_bHadBefore = false;
    std::string m_strBefore;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DebugOutput, AFileNamedByTheEnvironmentGetsEveryTextInOrder) {
    TempDir dir("brisvel-debug-output");
    const std::string path = dir.File("debug.txt");
    std::ofstream(path) << "before\n";  // appended to, not replaced
    DebugOutputTarget target(path.c_str());
    Platform::OutputDebugString(L"first line\n");
    Platform::OutputDebugString(L"second line\n");
    EXPECT_EQ(ReadAll(path), "before\nfirst line\nsecond line\n");
}

// The wide text is written in the narrow code page (UTF-8 here), whatever the C library's locale.
TEST(DebugOutput, TextBeyondAsciiArrivesAsUtf8) {
    TempDir dir("brisvel-debug-output");
    const std::string path = dir.File("debug.txt");
    DebugOutputTarget target(path.c_str());
    Platform::OutputDebugString(L"a\u4E2D\u00E9z\n");
    EXPECT_EQ(ReadAll(path), "a\xE4\xB8\xAD\xC3\xA9z\n");
}

TEST(DebugOutput, StderrIsTheStandardError) {
    DebugOutputTarget target("stderr");
    ::testing::internal::CaptureStderr();
    Platform::OutputDebugString(L"to the standard error\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to the standard error\n");
}

struct SilentCase {
    const char* name;
    const char* value;  // null: unset
};

class DebugOutputSilent : public ::testing::TestWithParam<SilentCase> {};

TEST_P(DebugOutputSilent, WithoutATargetTheTextGoesNowhere) {
    DebugOutputTarget target(GetParam().value);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Platform::OutputDebugString(L"nobody hears this\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugOutputSilent,
                         ::testing::Values(SilentCase{"Unset", nullptr}, SilentCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DebugOutput, AFileThatCannotBeOpenedIsNoFailure) {
    DebugOutputTarget target("/nonexistent-folder/debug.txt");
    Platform::OutputDebugString(L"lost\n");  // returns, and nothing else happens
    SUCCEED();
}

#endif

}  // namespace
