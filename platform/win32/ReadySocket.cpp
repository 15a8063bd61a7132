#include "platform/ReadySocket.h"

#include <climits>

#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

int MapReadyError(int native) {
    switch (native) {
        case WSAEWOULDBLOCK:
        case WSAEINPROGRESS:
            return ERR_WSA_EWOULDBLOCK;
        case WSAEMFILE:
            return ERR_WSA_EMFILE;
        case WSAENOBUFS:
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

SOCKET Native(NativeSocket socket) {
    return static_cast<SOCKET>(socket);
}

// A new TCP socket, starting the socket library for the rest of the process when nobody did.
SOCKET NewSocket() {
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
        static const bool s_bStarted = SocketStartup();
        if (s_bStarted) {
            socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        }
    }
    if (socket != INVALID_SOCKET) {
        // A child process must not keep the connection open.
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
    return socket;
}

void NoDelay(SOCKET socket) {
    BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

int Bounded(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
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
    SOCKET raw = NewSocket();
    if (raw == INVALID_SOCKET) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    ReadySocket socket(static_cast<NativeSocket>(raw));
    // Nobody else may bind the port while the router holds it (SO_REUSEADDR would let them).
    BOOL on = TRUE;
    setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
    sockaddr_in sa = ToSockaddr(address);
    if (::bind(raw, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(raw, backlog) != 0 ||
        !socket.SetNonBlocking(true)) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    error = ERR_SUCCESS;
    return socket;
}

ReadySocket ReadySocket::Connect(const SocketAddressV4& address, int& error) {
    SOCKET raw = NewSocket();
    if (raw == INVALID_SOCKET) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    ReadySocket socket(static_cast<NativeSocket>(raw));
    sockaddr_in sa = ToSockaddr(address);
    if (::connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    NoDelay(raw);
    error = ERR_SUCCESS;
    return socket;
}

ReadySocket ReadySocket::Accept(int& error) const {
    SOCKET raw = ::accept(Native(m_nSocket), nullptr, nullptr);
    if (raw == INVALID_SOCKET) {
        error = LastReadySocketError();
        return ReadySocket();
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
    ReadySocket socket(static_cast<NativeSocket>(raw));
    // Taken from a non-blocking listener it is non-blocking already; said again for clarity of intent.
    socket.SetNonBlocking(true);
    NoDelay(raw);
    error = ERR_SUCCESS;
    return socket;
}

int ReadySocket::Receive(char* data, size_t length, size_t& received) const {
    received = 0;
    int n = ::recv(Native(m_nSocket), data, Bounded(length), 0);
    if (n == SOCKET_ERROR) {
        return LastReadySocketError();
    }
    received = static_cast<size_t>(n);
    return ERR_SUCCESS;
}

int ReadySocket::Send(const char* data, size_t length, size_t& sent) const {
    sent = 0;
    int n = ::send(Native(m_nSocket), data, Bounded(length), 0);
    if (n == SOCKET_ERROR) {
        return LastReadySocketError();
    }
    sent = static_cast<size_t>(n);
    return ERR_SUCCESS;
}

bool ReadySocket::SetNonBlocking(bool bNonBlocking) const {
    u_long mode = bNonBlocking ? 1 : 0;
    return ioctlsocket(Native(m_nSocket), FIONBIO, &mode) == 0;
}

bool ReadySocket::SetReceiveBuffer(int bytes) const {
    return setsockopt(Native(m_nSocket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof(bytes)) == 0;
}

bool ReadySocket::LocalAddress(SocketAddressV4& address) const {
    sockaddr_in sa{};
    int length = sizeof(sa);
    if (getsockname(Native(m_nSocket), reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        return false;
    }
    address.nAddress = sa.sin_addr.s_addr;
    address.nPort = sa.sin_port;
    return true;
}

void ReadySocket::Shutdown() const {
    if (IsValid()) {
        ::shutdown(Native(m_nSocket), SD_BOTH);
    }
}

void ReadySocket::Close() {
    if (IsValid()) {
        closesocket(Native(m_nSocket));
        m_nSocket = NO_READY_SOCKET;
    }
}

int LastReadySocketError() {
    return MapReadyError(WSAGetLastError());
}

std::string LastReadySocketErrorText() {
    const int code = WSAGetLastError();
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof(text), nullptr);
    while (n > 0 &&
           (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
        text[--n] = '\0';
    }
    return n > 0 ? std::string(text) : "socket error " + std::to_string(code);
}

bool IsLoopbackAddress(const SocketAddressV4& address) {
    return (ntohl(address.nAddress) >> 24) == 127;
}

std::string AddressText(const SocketAddressV4& address) {
    in_addr in{};
    in.s_addr = address.nAddress;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&in);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace Platform
}  // namespace BrisvelBoard
