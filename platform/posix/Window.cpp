#include "platform/WindowBackend.h"

namespace BrisvelBoard {
namespace Platform {

bool SystemIsWindow(WindowHandle /*handle*/) {
    return true;
}

}  // namespace Platform
}  // namespace BrisvelBoard
