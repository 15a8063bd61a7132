#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"

// Non-blocking IPv4 TCP sockets for one thread that waits on their readiness (platform/SocketPoller.h),
// shaped after a Windows Sockets SOCKET in non-blocking mode (ioctlsocket FIONBIO) and WSAPoll. This is
// the other way to drive sockets beside the overlapped ones of platform/Socket.h: the caller tries a
// call, and when it would block (ERR_WSA_EWOULDBLOCK) waits until the poller reports the socket ready.
//
// Errors are the codes of platform/ErrorCodes.h. Sending never raises a signal in the process.
namespace BrisvelBoard {
namespace Platform {

// The system's value of a socket (a SOCKET, a descriptor); NO_READY_SOCKET means none. Small and
// stable while the socket is open, so it fits a "%lld" in a log line; reused after a close.
using NativeSocket = intptr_t;
constexpr NativeSocket NO_READY_SOCKET = -1;

// Owns one socket; closes it when destroyed.
class ReadySocket {
public:
    ReadySocket() = default;
    explicit ReadySocket(NativeSocket socket) : m_nSocket(socket) {}
    ~ReadySocket() { Close(); }
    ReadySocket(ReadySocket&& other) noexcept : m_nSocket(other.Release()) {}
    ReadySocket& operator=(ReadySocket&& other) noexcept;
    ReadySocket(const ReadySocket&) = delete;
    ReadySocket& operator=(const ReadySocket&) = delete;

    // A non-blocking socket listening on `address` (the address is reusable at once on POSIX, so a
    // restarted listener gets its port back; exclusive on Windows). `error` set and an invalid socket
    // on failure.
    static ReadySocket Listen(const SocketAddressV4& address, int backlog, int& error);
    // A blocking connect to `address`; the socket stays blocking, with Nagle's algorithm off.
    static ReadySocket Connect(const SocketAddressV4& address, int& error);

    // Takes the next connection waiting on a listening socket: non-blocking, Nagle's algorithm off.
    // An invalid socket and `error` ERR_WSA_EWOULDBLOCK when none is waiting, ERR_WSA_EMFILE or
    // ERR_WSA_ENOBUFS when the process or the system has no descriptor or memory for one (it stays
    // waiting), another code for a connection that failed before it was taken.
    ReadySocket Accept(int& error) const;

    // Receives at most `length` bytes. ERR_SUCCESS with `received` > 0, or 0 when the peer closed the
    // connection in order; ERR_WSA_EWOULDBLOCK when nothing is there yet; else the error.
    int Receive(char* data, size_t length, size_t& received) const;
    // Sends at most `length` bytes. ERR_SUCCESS with `sent` > 0; ERR_WSA_EWOULDBLOCK when the system
    // takes nothing now; else the error.
    int Send(const char* data, size_t length, size_t& sent) const;

    bool SetNonBlocking(bool bNonBlocking) const;
    // The size of the system's receive buffer, which bounds what the peer may send ahead (SO_RCVBUF).
    bool SetReceiveBuffer(int bytes) const;
    // The local address the socket is bound to.
    bool LocalAddress(SocketAddressV4& address) const;
    // Ends both directions without closing: a thread blocked in a receive on it returns.
    void Shutdown() const;
    void Close();

    bool IsValid() const { return m_nSocket != NO_READY_SOCKET; }
    NativeSocket Get() const { return m_nSocket; }
    NativeSocket Release() {
        NativeSocket socket = m_nSocket;
        m_nSocket = NO_READY_SOCKET;
        return socket;
    }

private:
    NativeSocket m_nSocket = NO_READY_SOCKET;
};

// The code of the last failed socket call of this thread (errno, WSAGetLastError), mapped.
int LastReadySocketError();
// The system's text for the last failed socket call of this thread.
std::string LastReadySocketErrorText();
// Whether the address is one of this host's loopback addresses (127.0.0.0/8).
bool IsLoopbackAddress(const SocketAddressV4& address);
// Dotted text of an address, without the port.
std::string AddressText(const SocketAddressV4& address);

}  // namespace Platform
}  // namespace BrisvelBoard
