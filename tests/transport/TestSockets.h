#pragma once

// The BSD socket calls of the transport tests, where they play the outside world (the router, silent
// peers), on POSIX sockets and on Winsock alike. Descriptors are kept as int on both (a SOCKET value
// fits on 32-bit Windows; INVALID_SOCKET reads as -1).

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// Windows names that are macros would rename functions of the platform layer.
#undef OutputDebugString
#undef GetPrivateProfileString
#undef GetFullPathName
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace TransportTest {

#if defined(_WIN32)
using SocketLength = int;
constexpr int SHUT_BOTH = SD_BOTH;
constexpr int SHUT_RECEIVE = SD_RECEIVE;
constexpr int SEND_NO_SIGNAL = 0;  // Winsock never raises a signal
inline int CloseFd(int fd) {
    return closesocket(static_cast<SOCKET>(fd));
}
inline int PollFds(pollfd* fds, unsigned count, int timeoutMs) {
    return WSAPoll(fds, count, timeoutMs);
}
// Winsock must be started in the process before the first socket; the test program never stops it.
inline bool StartSockets() {
    static const bool s_bStarted = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return s_bStarted;
}
#else
using SocketLength = socklen_t;
constexpr int SHUT_BOTH = SHUT_RDWR;
constexpr int SHUT_RECEIVE = SHUT_RD;
constexpr int SEND_NO_SIGNAL = MSG_NOSIGNAL;
inline int CloseFd(int fd) {
    return close(fd);
}
inline int PollFds(pollfd* fds, unsigned count, int timeoutMs) {
    return poll(fds, count, timeoutMs);
}
inline bool StartSockets() {
    return true;
}
#endif

inline int NewTcpSocket() {
    StartSockets();
    return static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
}

inline int SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

// Binds `fd` to 127.0.0.1:`port` (0: a free one the system picks); the port it got, 0 when the bind
// failed.
inline int BindLoopback(int fd, int port = 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return 0;
    }
    SocketLength len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace TransportTest
