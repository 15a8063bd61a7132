/*
 * Forwards to the Win32 tick count and sleep; the leading :: keeps the wrappers from calling
 * themselves.
 */
#include "platform/Clock.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

uint64_t GetTickCount64() {
    return static_cast<uint64_t>(::GetTickCount64());
}

void Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace Platform
}  // namespace BrisvelBoard
