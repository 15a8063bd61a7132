#pragma once

#include <cstdint>
#include <string>

// Overlapped TCP sockets over IPv4, shaped after Windows Sockets 2 with I/O completion ports.
//
// A socket is named by an opaque SocketHandle. Handles are never 0 (0 means "no socket") and never
// handed out twice in a process, so a completion or a call for a closed socket can never reach its
// successor, and a replaced socket always has a new handle. They fit a "%d" in a log line.
//
// Every asynchronous operation (connect with first data, receive, send, accept) is started with an
// Overlapped block owned by the caller, and ends with exactly one completion on the CompletionPort the
// socket is associated with (platform/CompletionPort.h), carrying that block's address. This holds also
// when the operation could finish at once: the start call then answers ERR_SUCCESS, otherwise
// ERR_IO_PENDING, and in both cases the completion follows through the port. Any other answer means
// the operation was not started and no completion will come. The caller keeps the Overlapped block and
// the buffers alive until the completion has been taken from the port, or until the port was closed.
//
// A connected socket may be switched to skip the port for operations that finish at once
// (SkipCompletionOnSuccess below). Its receives and sends that finish when they are started then
// answer DONE_WITHOUT_COMPLETION, and no completion comes for them: the caller handles their end
// where it started them, and may release the block at once. The other answers keep their meaning.
//
// Closing a socket with operations pending completes each of them exactly once with failure
// ERR_OPERATION_ABORTED (995); nothing is delivered for a block after its completion.
//
// Operations need the socket associated with a port first; otherwise they answer ERR_WSA_EINVAL.
// Every call is safe from any thread. Sending never raises a signal in the process, whatever the peer
// does.
namespace BrisvelBoard {
namespace Platform {

using SocketHandle = int32_t;
constexpr SocketHandle NO_SOCKET = 0;

// The per-operation block the port hands back (OVERLAPPED). Zero it before each use; the platform
// keeps nothing in it that the caller must read.
struct Overlapped {
    uintptr_t nInternal;
    uintptr_t nInternalHigh;
};

// One buffer of an operation (WSABUF).
struct SocketBuffer {
    uint32_t len;
    char* buf;
};

// An IPv4 address and port, both in network byte order (sockaddr_in).
struct SocketAddressV4 {
    uint32_t nAddress;
    uint16_t nPort;
};

// Builds an address from dotted text and a port in host order; false when the text is not an IPv4
// address.
bool MakeSocketAddress(const std::string& host, uint16_t port, SocketAddressV4& address);
// The port of an address in host order.
uint16_t PortOf(const SocketAddressV4& address);

// Starts and stops the socket library (WSAStartup 2.2 / WSACleanup). Nothing to do on POSIX; kept so
// that the callers read the same on every platform.
bool SocketStartup();
void SocketCleanup();

// The answer of an operation that finished at once on a socket that skips the port on success: no
// completion comes for it. Not an error code, and never one of the codes of platform/ErrorCodes.h.
constexpr int DONE_WITHOUT_COMPLETION = -1;

// Creates an IPv4 TCP socket for overlapped operations, with Nagle's algorithm off (TCP_NODELAY: each
// send is one whole frame). NO_SOCKET and `error` set on failure.
SocketHandle CreateSocket(int& error);
// Closes the socket (pending operations complete with 995, see above). False for an unknown handle.
bool CloseSocket(SocketHandle socket);
// Shuts both directions of a connection down; the socket stays open.
bool ShutdownSocket(SocketHandle socket);
// Binds the socket to a local address. On failure answers the error (ERR_WSA_EADDRINUSE when the
// address is taken), else ERR_SUCCESS.
int BindSocket(SocketHandle socket, const SocketAddressV4& address);
// Makes a bound socket listen for connections (for AcceptEx).
int ListenSocket(SocketHandle socket, int backlog);
// The local address the socket is bound to; false when it is not bound or unknown.
bool GetLocalAddress(SocketHandle socket, SocketAddressV4& address);
// The liveness test of a connected socket (a zero-byte send on Windows): no pending socket error and
// no error or hang-up condition on it. False for an unknown or closed handle.
bool IsSocketAlive(SocketHandle socket);

// Switches a connected socket to skip the port for operations that finish at once
// (SetFileCompletionNotificationModes with FILE_SKIP_COMPLETION_PORT_ON_SUCCESS); see above. Only a
// connected socket takes the mode, so that connects and accepts never meet it; it lasts until the
// socket is closed. False when the socket is unknown or not connected, or when the system cannot skip
// safely (a layered service provider that gives no real handles): the socket then goes on completing
// everything through the port.
bool SkipCompletionOnSuccess(SocketHandle socket);
// Starts a receive of at most `buffer.len` bytes into `buffer.buf` (WSARecv with one buffer, flags 0).
// One receive (or connect, or accept) may be outstanding per socket. Completion: success with the byte
// count; success with 0 bytes when the peer closed the connection in order; failure with the error.
// On a socket that skips the port, a receive that finished at once answers DONE_WITHOUT_COMPLETION
// with the byte count in `received` (0: the peer closed the connection in order).
int RecvSocket(SocketHandle socket, SocketBuffer buffer, Overlapped* overlapped,
               uint32_t* received = nullptr);
// Starts a watch for the end of a connected socket's connection that takes none of its bytes (for a
// socket whose receives are held back while the bytes wait in the system). It is the socket's own
// operation, as a receive is, and never finishes at once without a completion, also on a socket that
// skips the port. Completion: success with 0 bytes once the peer closed the connection in order (what
// it sent before is still there to receive); failure with the error once the connection was reset or
// failed. ERR_NOT_SUPPORTED where the system cannot watch so (a layered service provider on Windows).
int WatchSocketClose(SocketHandle socket, Overlapped* overlapped);
// Ends the socket's outstanding watch: it completes with failure ERR_OPERATION_ABORTED. False when no
// watch is outstanding (it may have completed already: its completion comes as it would).
bool CancelSocketWatch(SocketHandle socket);
// Waits on the caller's thread, up to `milliseconds`, until a connected socket has something to
// receive: bytes, the peer's close or an error (select on one socket). ERR_SUCCESS then: a receive
// started now finds it at once (on a socket that skips the port it answers DONE_WITHOUT_COMPLETION).
// ERR_TIMEOUT when nothing came in time. The socket must have no own operation outstanding, and one
// caller waits at a time. Closing the socket during the wait ends it with ERR_OPERATION_ABORTED, at
// once on POSIX (on Windows a close may leave the wait to its time-out: keep the time-out short).
int WaitSocketReadable(SocketHandle socket, uint32_t milliseconds);
// Starts a send of the whole buffer (WSASend with one buffer, flags 0). The completion comes when every
// byte is on its way, or with the error that stopped it. Sends on one socket go out in the order they
// were started, and the bytes of concurrent sends never interleave. A send that fails fails the sends
// queued behind it as well. ERR_WSA_ENOTCONN when the socket is not connected. On a socket that skips
// the port, a send whose every byte went on its way at once answers DONE_WITHOUT_COMPLETION.
int SendSocket(SocketHandle socket, SocketBuffer buffer, Overlapped* overlapped);

// The socket extension functions, loaded through a socket (WSAIoctl with
// SIO_GET_EXTENSION_FUNCTION_POINTER on Windows).
//
// ConnectEx: connects to `address` and then sends `length` bytes of `data` as the first bytes of the
// connection; the completion comes after they are sent, with their count. A refused connection
// completes with failure ERR_CONNECTION_REFUSED (1225), and the same socket (still bound to its local
// port) may connect again.
using ConnectExFunc = int (*)(SocketHandle socket, const SocketAddressV4& address, const char* data,
                              uint32_t length, Overlapped* overlapped);
// AcceptEx: waits on the listening socket for a peer and makes `accept` (a fresh socket) that
// connection. The completion comes on the listening socket's port association once the peer is
// accepted, with the count of first bytes that had already arrived, stored in `buffer` (at most
// `dataLength`; this backend does not wait for first data). The address lengths are accepted for the
// Windows shape and not used. One accept may be outstanding per listening socket.
using AcceptExFunc = int (*)(SocketHandle listen, SocketHandle accept, char* buffer, uint32_t dataLength,
                             uint32_t localAddressLength, uint32_t remoteAddressLength,
                             Overlapped* overlapped);
// GetAcceptExSockAddrs: the local and remote address of an accepted socket.
using GetAcceptExSockAddrsFunc = bool (*)(SocketHandle accepted, SocketAddressV4& local,
                                          SocketAddressV4& remote);

// Each answers ERR_SUCCESS and sets the pointer, or an error code (the socket must exist).
int LoadConnectEx(SocketHandle socket, ConnectExFunc& function);
int LoadAcceptEx(SocketHandle socket, AcceptExFunc& function);
int LoadGetAcceptExSockAddrs(SocketHandle socket, GetAcceptExSockAddrsFunc& function);

}  // namespace Platform
}  // namespace BrisvelBoard
