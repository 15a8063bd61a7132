#pragma once

#include <cstdint>
#include <string>

namespace BrisvelBoard {
namespace Tools {

// An owned socket of the tools (a descriptor, a SOCKET on Windows); closed by the destructor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_nFd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_nFd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    int Release();
    void Close();
    // Ends both directions without closing: a thread blocked in recv on it returns.
    void Shutdown();

private:
    int m_nFd = -1;
};

// A tcp address of the bus: "tcp://" IPv4 ":" port. Port 0 is accepted (a listener picks a free one).
struct TcpAddress {
    std::string strHost;
    uint16_t nPort = 0;
    std::string ToString() const { return "tcp://" + strHost + ":" + std::to_string(nPort); }
};
bool ParseTcpAddress(const std::string& text, TcpAddress& address, std::string& error);

// A listening socket on the address (address reuse on, so a restarted router gets its port back).
// The port actually bound is written back into `address`.
FileDescriptor ListenTcp(TcpAddress& address, std::string& error);
// A blocking connect to the address.
FileDescriptor ConnectTcp(const TcpAddress& address, std::string& error);
// Writes every byte (blocking socket), never raising SIGPIPE. False when the connection is gone.
bool SendAll(int fd, const char* data, size_t length);
// Receives what is there, at most `length` bytes (blocking socket). True with `received` > 0, or 0 when
// the peer closed the connection in order; false on an error.
bool ReceiveSome(int fd, char* data, size_t length, size_t& received);
bool SetNonBlocking(int fd);
// Bounds what the peer may send ahead of this side's reading (the receive buffer).
bool SetReceiveWindow(int fd, int bytes);
// The text of the last socket error (errno).
std::string LastSocketError();

}  // namespace Tools
}  // namespace BrisvelBoard
