#pragma once

#include <cstdint>
#include <functional>

namespace BrisvelBoard {
namespace Platform {

// A window handle as the suite passes it on the bus: a 32-bit integer, 0 for none.
using WindowHandle = int32_t;

// The window-validity check (IsWindow): true when `handle` names an existing window. 0 is never a
// window. POSIX has no window system to ask, so there every other handle counts as a window.
bool IsWindow(WindowHandle handle);

// Whether the platform has a window system that IsWindow asks (Windows): a handle there must name a
// real window. False on POSIX.
bool HasWindowSystem();

// Replaces the check (tests make chosen handles "not a window"); an empty function restores the
// platform's own check. Safe from any thread.
using WindowCheck = std::function<bool(WindowHandle handle)>;
void SetWindowCheck(WindowCheck check);

}  // namespace Platform
}  // namespace BrisvelBoard
