/*
 * Translates errno values into the platform-neutral codes by one switch; several native errors may
 * share a code, so the mapping cannot be reversed.
 */
#include "platform/ErrorCodes.h"

#include <cerrno>

namespace BrisvelBoard {
namespace Platform {

int MapNativeError(int nativeError) {
    switch (nativeError) {
        case 0:
            return ERR_SUCCESS;
        case EINPROGRESS:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return ERR_IO_PENDING;
        case ECONNREFUSED:
            return ERR_CONNECTION_REFUSED;
        case EADDRINUSE:
            return ERR_WSA_EADDRINUSE;
        case ECONNRESET:
        case EPIPE:
            return ERR_WSA_ECONNRESET;
        case ENOTCONN:
            return ERR_WSA_ENOTCONN;
        case ENOTSOCK:
        case EBADF:
            return ERR_WSA_ENOTSOCK;
        case EINVAL:
            return ERR_WSA_EINVAL;
        case ECANCELED:
            return ERR_OPERATION_ABORTED;
        case ETIMEDOUT:
            return ERR_TIMEOUT;
        // Unlisted errors lose their native number here.
        default:
            return ERR_GENERIC;
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
