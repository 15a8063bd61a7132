#pragma once

// Internal to platform/: what each backend gives the shared window check (Window.cpp).

#include "platform/Window.h"

namespace BrisvelBoard {
namespace Platform {

// The system's own answer for a handle other than 0: IsWindow on Windows; on POSIX, with no window
// system to ask, every such handle is a window.
bool SystemIsWindow(WindowHandle handle);

}  // namespace Platform
}  // namespace BrisvelBoard
