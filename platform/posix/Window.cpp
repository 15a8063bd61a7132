#include "platform/WindowBackend.h"

namespace BrisvelBoard {
namespace Platform {

bool SystemIsWindow(WindowHandle /*handle*/) {
    return true;
}

bool HasWindowSystem() {
    return false;
}

}  // namespace Platform
}  // namespace BrisvelBoard
