#include "platform/ProcessExit.h"

#include <cstdlib>

namespace BrisvelBoard {
namespace Platform {

bool AtProcessExit(void (*handler)()) {
    return handler != nullptr && std::atexit(handler) == 0;
}

}  // namespace Platform
}  // namespace BrisvelBoard
