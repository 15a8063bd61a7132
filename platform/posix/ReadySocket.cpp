#include "platform/ReadySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/ErrorCodes.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

int MapReadyError(int native) {
    switch (native) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return ERR_WSA_EWOULDBLOCK;
        case EMFILE:
        case ENFILE:
            return ERR_WSA_EMFILE;
        case ENOBUFS:
        case ENOMEM:
            return ERR_WSA_ENOBUFS;
        default:
            return MapNativeError(native);
    }
}

sockaddr_in ToSockaddr(const SocketAddressV4& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address.nAddress;
    sa.sin_port = address.nPort;
    return sa;
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

ReadySocket& ReadySocket::operator=(ReadySocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_nSocket = other.Release();
    }
    return *this;
}

ReadySocket ReadySocket::Listen(const SocketAddressV4& address, int backlog, int& error) {
    ReadySocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.IsValid()) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    int fd = static_cast<int>(socket.Get());
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa = ToSockaddr(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, backlog) != 0) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    error = ERR_SUCCESS;
    return socket;
}

ReadySocket ReadySocket::Connect(const SocketAddressV4& address, int& error) {
    ReadySocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    int fd = static_cast<int>(socket.Get());
    sockaddr_in sa = ToSockaddr(address);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    NoDelay(fd);
    error = ERR_SUCCESS;
    return socket;
}

ReadySocket ReadySocket::Accept(int& error) const {
    for (;;) {
        int fd = ::accept4(static_cast<int>(m_nSocket), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            NoDelay(fd);
            error = ERR_SUCCESS;
            return ReadySocket(fd);
        }
        if (errno != EINTR) {
            error = LastReadySocketError();
            return ReadySocket();
        }
    }
}

int ReadySocket::Receive(char* data, size_t length, size_t& received) const {
    received = 0;
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(m_nSocket), data, length, 0);
        if (n >= 0) {
            received = static_cast<size_t>(n);
            return ERR_SUCCESS;
        }
        if (errno != EINTR) {
            return LastReadySocketError();
        }
    }
}

int ReadySocket::Send(const char* data, size_t length, size_t& sent) const {
    sent = 0;
    for (;;) {
        ssize_t n = ::send(static_cast<int>(m_nSocket), data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            sent = static_cast<size_t>(n);
            return ERR_SUCCESS;
        }
        if (errno != EINTR) {
            return LastReadySocketError();
        }
    }
}

bool ReadySocket::SetNonBlocking(bool bNonBlocking) const {
    int fd = static_cast<int>(m_nSocket);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = bNonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

bool ReadySocket::SetReceiveBuffer(int bytes) const {
    return setsockopt(static_cast<int>(m_nSocket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

bool ReadySocket::LocalAddress(SocketAddressV4& address) const {
    sockaddr_in sa{};
    socklen_t length = sizeof(sa);
    if (getsockname(static_cast<int>(m_nSocket), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        return false;
    }
    address.nAddress = sa.sin_addr.s_addr;
    address.nPort = sa.sin_port;
    return true;
}

void ReadySocket::Shutdown() const {
    if (IsValid()) {
        ::shutdown(static_cast<int>(m_nSocket), SHUT_RDWR);
    }
}

void ReadySocket::Close() {
    if (IsValid()) {
        ::close(static_cast<int>(m_nSocket));
        m_nSocket = NO_READY_SOCKET;
    }
}

int LastReadySocketError() {
    return MapReadyError(errno);
}

std::string LastReadySocketErrorText() {
    return std::strerror(errno);
}

bool IsLoopbackAddress(const SocketAddressV4& address) {
    return (ntohl(address.nAddress) >> 24) == 127;
}

std::string AddressText(const SocketAddressV4& address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address.nAddress;
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

}  // namespace Platform
}  // namespace BrisvelBoard
