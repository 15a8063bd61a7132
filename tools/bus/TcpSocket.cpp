/*
 * Small layer over the POSIX calls for IPv4 TCP. ParseTcpAddress turns text into a TcpAddress, and
 * ListenTcp or ConnectTcp turns that into a socket owned by a FileDescriptor. On failure they fill
 * the error text and return false or an invalid descriptor; a half-made socket is closed by its
 * owner on the way out.
 */
#include "tools/bus/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace BrisvelBoard {
namespace Tools {

// The old descriptor is closed before the new one is taken over. Without the self check, moving an
// object onto itself would close its own descriptor.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_nFd = other.Release();
    }
    return *this;
}

// The caller has to close the result; the destructor no longer will.
int FileDescriptor::Release() {
    int fd = m_nFd;
    m_nFd = -1;
    return fd;
}

void FileDescriptor::Close() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        // Makes a second Close harmless. The system may already have given the number to another
        // descriptor, which closing again would hit.
        m_nFd = -1;
    }
}

// The descriptor stays owned and its number stays taken, so a thread still using it cannot meet a
// different file under that number. Close is still needed afterwards.
void FileDescriptor::Shutdown() {
    if (m_nFd >= 0) {
        ::shutdown(m_nFd, SHUT_RDWR);
    }
}

std::string LastSocketError() {
    return std::strerror(errno);
}

bool ParseTcpAddress(const std::string& text, TcpAddress& address, std::string& error) {
    const std::string prefix = "tcp://";
    if (text.compare(0, prefix.size(), prefix) != 0) {
        error = "address '" + text + "' does not start with tcp://";
        return false;
    }
    std::string rest = text.substr(prefix.size());
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
        error = "address '" + text + "' is not tcp://HOST:PORT";
        return false;
    }
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    in_addr probe{};
    // Accepts dotted numbers only. No name is looked up, so "localhost" fails here.
    if (inet_pton(AF_INET, host.c_str(), &probe) != 1) {
        error = "address '" + text + "' has no IPv4 host";
        return false;
    }
    // With at most five digits, stoul can neither throw nor overflow; 70000 passes here and is
    // refused by the range check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "address '" + text + "' has no valid port";
        return false;
    }
    unsigned long value = std::stoul(port);
    if (value > 65535) {
        error = "address '" + text + "' has a port above 65535";
        return false;
    }
    address.strHost = host;
    address.nPort = static_cast<uint16_t>(value);
    return true;
}

namespace {
sockaddr_in ToSockAddr(const TcpAddress& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.nPort);
    inet_pton(AF_INET, address.strHost == "0.0.0.0" ? "0.0.0.0" : address.strHost.c_str(), &sa.sin_addr);
    return sa;
}
}  // namespace

FileDescriptor ListenTcp(TcpAddress& address, std::string& error) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        error = "socket: " + LastSocketError();
        return FileDescriptor();
    }
    int on = 1;
    // Has to be set before bind to have an effect on it.
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa = ToSockAddr(address);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        error = "bind " + address.ToString() + ": " + LastSocketError();
        return FileDescriptor();
    }
    if (::listen(socket.Get(), 64) != 0) {
        error = "listen " + address.ToString() + ": " + LastSocketError();
        return FileDescriptor();
    }
    // With port 0 the system picks the port during bind, so the real one must be asked for.
    socklen_t length = sizeof(sa);
    if (getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&sa), &length) == 0) {
        address.nPort = ntohs(sa.sin_port);
    }
    return socket;
}

FileDescriptor ConnectTcp(const TcpAddress& address, std::string& error) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        error = "socket: " + LastSocketError();
        return FileDescriptor();
    }
    TcpAddress target = address;
    if (target.strHost == "0.0.0.0") {
        target.strHost = "127.0.0.1";
    }
    sockaddr_in sa = ToSockAddr(target);
    int rc;
    do {
        rc = ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = "connect " + address.ToString() + ": " + LastSocketError();
        return FileDescriptor();
    }
    // Sends small messages at once instead of holding them back to be merged.
    int on = 1;
    setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return socket;
}

// One send may take only part: if 4 of 10 bytes go out, the loop continues with the other 6. After
// a false, some bytes may already have been sent.
bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SetNonBlocking(int fd) {
    // The current flags are read first so that the others survive.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace Tools
}  // namespace BrisvelBoard
