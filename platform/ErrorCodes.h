#pragma once

// Error codes of the platform layer. They keep the Win32 numbers, so that log lines read the same on
// every platform and tests can name the code a Windows system would report.
namespace BrisvelBoard {
namespace Platform {

constexpr int ERR_SUCCESS = 0;
constexpr int ERR_NOT_SUPPORTED = 1;  // change notification not supported for the directory
constexpr int ERR_PATH_NOT_FOUND = 3;
constexpr int ERR_ACCESS_DENIED = 5;
constexpr int ERR_INVALID_HANDLE = 6;
constexpr int ERR_TIMEOUT = 258;              // WAIT_TIMEOUT
constexpr int ERR_DIRECTORY = 267;            // the path is not a directory
constexpr int ERR_OPERATION_ABORTED = 995;    // socket closed with the operation pending
constexpr int ERR_IO_PENDING = 997;           // operation started, completes later
constexpr int ERR_NOTIFY_ENUM_DIR = 1022;     // too many changes for the notification buffer
constexpr int ERR_CONNECTION_REFUSED = 1225;  // the peer refused the connection
constexpr int ERR_WSA_ECONNRESET = 10054;
constexpr int ERR_WSA_ENOTCONN = 10057;
constexpr int ERR_WSA_EADDRINUSE = 10048;  // local address already in use
constexpr int ERR_WSA_ENOTSOCK = 10038;
constexpr int ERR_WSA_EINVAL = 10022;
constexpr int ERR_WSA_EMFILE = 10024;       // no descriptor left for a new socket (process or system)
constexpr int ERR_WSA_EWOULDBLOCK = 10035;  // a non-blocking call that cannot finish now
constexpr int ERR_WSA_ENOBUFS = 10055;      // no buffer space for a new socket
constexpr int ERR_GENERIC = 31;             // any other failure (ERROR_GEN_FAILURE)

// Maps an errno value of the POSIX backend (or any native code) onto the codes above.
int MapNativeError(int nativeError);

}  // namespace Platform
}  // namespace BrisvelBoard
