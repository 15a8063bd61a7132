/*
 * Wraps the platform's socket class in free functions and an owning descriptor, so callers deal in
 * plain int descriptors and error strings. ListenTcp and ConnectTcp build a platform socket, then
 * release its descriptor into a FileDescriptor that owns it from there on. The functions that take
 * an int only borrow it for the call and leave it open. Addresses arrive as text through
 * ParseTcpAddress, which checks the host and port before either is stored.
 */
#include "tools/bus/TcpSocket.h"

#include "platform/ErrorCodes.h"
#include "platform/ReadySocket.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// The platform's socket for a descriptor the caller keeps owning.
class Borrowed {
public:
    explicit Borrowed(int fd) : m_socket(static_cast<Platform::NativeSocket>(fd)) {}
    // Release takes the descriptor out of m_socket before that member is destroyed, so the
    // caller's socket outlives this object.
    ~Borrowed() { m_socket.Release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    const Platform::ReadySocket& operator*() const { return m_socket; }
    const Platform::ReadySocket* operator->() const { return &m_socket; }

private:
    Platform::ReadySocket m_socket;
};

bool ToSocketAddress(const TcpAddress& address, Platform::SocketAddressV4& out) {
    return Platform::MakeSocketAddress(address.strHost == "0.0.0.0" ? "0.0.0.0" : address.strHost,
                                       address.nPort, out);
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Moving an object onto itself would otherwise close its own socket and leave it with -1.
    if (this != &other) {
        Close();
        m_nFd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release() {
    int fd = m_nFd;
    m_nFd = -1;
    return fd;
}

void FileDescriptor::Close() {
    if (m_nFd >= 0) {
        Platform::ReadySocket(static_cast<Platform::NativeSocket>(m_nFd)).Close();
        m_nFd = -1;
    }
}

void FileDescriptor::Shutdown() {
    if (m_nFd >= 0) {
        Borrowed(m_nFd)->Shutdown();
    }
}

std::string LastSocketError() {
    return Platform::LastReadySocketErrorText();
}

bool ParseTcpAddress(const std::string& text, TcpAddress& address, std::string& error) {
    const std::string prefix = "tcp://";
    // Comparing a text shorter than the prefix is well defined and simply counts as unequal.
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
    Platform::SocketAddressV4 probe{};
    if (!Platform::MakeSocketAddress(host, 0, probe)) {
        error = "address '" + text + "' has no IPv4 host";
        return false;
    }
    // Five digits at most keep the value at or below 99999, so stoul cannot overflow; 65536 to
    // 99999 are then caught by the range check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "address '" + text + "' has no valid port";
        return false;
    }
    unsigned long value = std::stoul(port);
    if (value > 65535) {
        error = "address '" + text + "' has a port above 65535";
        return false;
    }
    // The caller's address is written only after the checks passed, so a failed parse leaves it as
    // it was.
    address.strHost = host;
    address.nPort = static_cast<uint16_t>(value);
    return true;
}

FileDescriptor ListenTcp(TcpAddress& address, std::string& error) {
    Platform::SocketAddressV4 sa{};
    if (!ToSocketAddress(address, sa)) {
        error = "address " + address.ToString() + " has no IPv4 host";
        return FileDescriptor();
    }
    int code = 0;
    Platform::ReadySocket socket = Platform::ReadySocket::Listen(sa, 64, code);
    if (!socket.IsValid()) {
        error = "listen " + address.ToString() + ": " + LastSocketError();
        return FileDescriptor();
    }
    // The tools' listeners accept on a blocking call.
    socket.SetNonBlocking(false);
    // With port 0 in the request, this is where the caller learns which port was bound.
    if (socket.LocalAddress(sa)) {
        address.nPort = Platform::PortOf(sa);
    }
    return FileDescriptor(static_cast<int>(socket.Release()));
}

FileDescriptor ConnectTcp(const TcpAddress& address, std::string& error) {
    TcpAddress target = address;
    // The wildcard address means every interface to a listener but is no destination to connect
    // to, so loopback stands in for it. The error texts still name the address the caller gave.
    if (target.strHost == "0.0.0.0") {
        target.strHost = "127.0.0.1";
    }
    Platform::SocketAddressV4 sa{};
    if (!ToSocketAddress(target, sa)) {
        error = "address " + address.ToString() + " has no IPv4 host";
        return FileDescriptor();
    }
    int code = 0;
    Platform::ReadySocket socket = Platform::ReadySocket::Connect(sa, code);
    if (!socket.IsValid()) {
        error = "connect " + address.ToString() + ": " + LastSocketError();
        return FileDescriptor();
    }
    return FileDescriptor(static_cast<int>(socket.Release()));
}

bool SendAll(int fd, const char* data, size_t length) {
    Borrowed socket(fd);
    // One send may take part of the data: of 1000 bytes with 600 sent, the next turn starts at
    // byte 600 with 400 left.
    while (length > 0) {
        size_t sent = 0;
        if (socket->Send(data, length, sent) != Platform::ERR_SUCCESS) {
            return false;
        }
        data += sent;
        length -= sent;
    }
    return true;
}

bool ReceiveSome(int fd, char* data, size_t length, size_t& received) {
    return Borrowed(fd)->Receive(data, length, received) == Platform::ERR_SUCCESS;
}

bool SetReceiveWindow(int fd, int bytes) {
    return Borrowed(fd)->SetReceiveBuffer(bytes);
}

bool SetNonBlocking(int fd) {
    return Borrowed(fd)->SetNonBlocking(true);
}

}  // namespace Tools
}  // namespace BrisvelBoard
