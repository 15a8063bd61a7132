#pragma once

namespace BrisvelBoard {
namespace Platform {

// A local TCP port on 127.0.0.1 that is free at the time of the call (the system picks it); 0 when the
// socket layer cannot be asked. A later bind may still find it taken: callers retry on "address in use".
int FindFreeLocalPort();

}  // namespace Platform
}  // namespace BrisvelBoard
