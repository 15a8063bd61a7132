#pragma once

// Internal to the Win32 backend: the one place that includes the Windows headers, with the settings
// every file of the backend shares. Some Windows names are macros that would rename functions of our
// own headers (OutputDebugString, GetPrivateProfileString, GetFullPathName); they are undone here, and
// the backend calls the wide functions by their real names.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#undef OutputDebugString
#undef GetPrivateProfileString
#undef GetFullPathName

#include <string>

namespace BrisvelBoard {
namespace Platform {
namespace Win32 {

// Owns a kernel handle (CloseHandle); INVALID_HANDLE_VALUE and null both mean "none".
class KernelHandle {
public:
    explicit KernelHandle(HANDLE handle = nullptr) : m_hHandle(handle) {}
    ~KernelHandle() { Reset(); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    HANDLE Get() const { return m_hHandle; }
    bool IsValid() const { return m_hHandle != nullptr && m_hHandle != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE handle = m_hHandle;
        m_hHandle = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr) {
        if (IsValid()) {
            CloseHandle(m_hHandle);
        }
        m_hHandle = handle;
    }

private:
    HANDLE m_hHandle;
};

// The event a program waiting in WaitStopSignal (StopSignal.h) also stops on, named after its process
// id: the stop request of ChildProcess::Signal that reaches a child without a console to share (a
// console control event needs one; Wine's redirected consoles do not pass them on).
inline std::wstring StopEventName(DWORD processId) {
    return L"Local\\BrisvelStop-" + std::to_wstring(processId);
}

}  // namespace Win32
}  // namespace Platform
}  // namespace BrisvelBoard
