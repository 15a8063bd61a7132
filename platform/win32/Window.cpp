#include "platform/Window.h"

#include <memory>
#include <mutex>

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

std::mutex& CheckMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

std::shared_ptr<const WindowCheck>& CheckSlot() {
    static std::shared_ptr<const WindowCheck> s_check;
    return s_check;
}

// The bus carries the handle as a 32-bit number; window handles are 32-bit values on every Windows
// (also in a 64-bit process, where they are sign-extended).
HWND ToWindow(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
}

}  // namespace

bool IsWindow(WindowHandle handle) {
    if (handle == 0) {
        return false;
    }
    std::shared_ptr<const WindowCheck> check;
    {
        std::lock_guard<std::mutex> lock(CheckMutex());
        check = CheckSlot();
    }
    return check ? (*check)(handle) : ::IsWindow(ToWindow(handle)) != FALSE;
}

void SetWindowCheck(WindowCheck check) {
    std::shared_ptr<const WindowCheck> next;
    if (check) {
        next = std::make_shared<const WindowCheck>(std::move(check));
    }
    std::lock_guard<std::mutex> lock(CheckMutex());
    CheckSlot() = std::move(next);
}

}  // namespace Platform
}  // namespace BrisvelBoard
