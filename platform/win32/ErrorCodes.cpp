#include "platform/ErrorCodes.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

// Windows codes are the codes of the layer already; only the few that name the same condition in two
// ways are brought onto the one the system logs and tests.
int MapNativeError(int nativeError) {
    switch (nativeError) {
        case WSAEWOULDBLOCK:
            return ERR_IO_PENDING;
        case WSAECONNREFUSED:
            return ERR_CONNECTION_REFUSED;
        case ERROR_NETNAME_DELETED:  // the connection was reset under a pending operation
            return ERR_WSA_ECONNRESET;
        case WSA_OPERATION_ABORTED:
            return ERR_OPERATION_ABORTED;
        default:
            return nativeError;
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
