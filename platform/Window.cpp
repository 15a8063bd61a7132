// The window check of platform/Window.h, the same for both backends: the slot of the check a test puts
// in place, and the backend's own check (WindowBackend.h) when there is none.

#include "platform/Window.h"

#include <memory>
#include <mutex>

#include "platform/WindowBackend.h"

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
    // Called outside the lock: a replaced check may itself take locks of its own.
    return check ? (*check)(handle) : SystemIsWindow(handle);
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
