#pragma once

// A blocking connection to the bus router for the benchmark and the fault runs: one thread sends
// requests and reads their answers, with the bus framing and registered under its own name.

#include <memory>
#include <string>

#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBench {

class BusClient {
public:
    // Connects to `address` (tcp://...) and sends the registration of `name` as the first frame (none
    // for an empty name: a framed connection to something that is not the router).
    bool Connect(const std::string& address, const std::string& name, std::string& error);
    void Close() { m_socket.Close(); }
    // Ends the connection both ways, waking a thread that waits in Receive (Close does not).
    void Shutdown();
    bool IsOpen() const { return m_socket.IsValid(); }
    // Waits at most this long in Receive (default 15 s).
    void SetReceiveTimeout(int milliseconds);
    // Frames and sends one JSON text.
    bool Send(const std::string& json);
    // The next frame's payload; false on a closed connection or after the receive timeout (errno
    // EAGAIN then).
    bool Receive(std::string& json);
    // Writes bytes as they are (half frames, stray data).
    bool SendRaw(const std::string& bytes);

private:
    BrisvelBoard::Tools::FileDescriptor m_socket;
    std::unique_ptr<BrisvelBoard::Tools::FrameReader> m_reader;  // a fresh one for every connection
    char m_buffer[64 * 1024];
};

}  // namespace BrisvelBench
