#include <cstdint>

#include "platform/WindowBackend.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// The bus carries the handle as a 32-bit number; window handles are 32-bit values on every Windows
// (also in a 64-bit process, where they are sign-extended).
HWND ToWindow(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
}

}  // namespace

bool SystemIsWindow(WindowHandle handle) {
    return ::IsWindow(ToWindow(handle)) != FALSE;
}

bool HasWindowSystem() {
    return true;
}

}  // namespace Platform
}  // namespace BrisvelBoard
