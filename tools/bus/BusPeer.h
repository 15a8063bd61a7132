#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Package.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBoard {
namespace Tools {

// One named connection to the bus router, as an application of the suite holds it: it connects, sends
// its registration as the first frame, then hands every package it receives to its handler on its own
// reading thread. Sends are safe from any thread, the handler included.
class BusPeer {
public:
    using Handler = std::function<void(BusPeer& peer, const Package& package)>;

    BusPeer(std::string name, Handler handler);
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    // Connects to `address` (tcp://...), registers and starts reading. A connected peer is closed first.
    bool Connect(const std::string& address, std::string& error);
    // Ends the connection and the reading thread.
    void Close();
    bool IsConnected() const { return m_bConnected.load(); }

    bool Send(const Package& package);
    bool SendRaw(const std::string& bytes);

    const std::string& Name() const { return m_strName; }
    // Every package received so far, in order.
    std::vector<Package> Received() const;

    // The registration request an application sends first on a connection.
    static Package MakeRegistration(const std::string& name);
    // A request of this peer: MsgType "Request", the kind, sender, receiver, sequence and session.
    static Package MakeRequest(const std::string& sender, const std::string& receiver,
                               const std::string& reqType, const Parameter& parameter, bool needResponse);
    // The success (or failure) response to `request`, carrying `result` as its "Parameter".
    static Package MakeResponse(const Package& request, const Parameter& result, bool success = true);

private:
    void ReadLoop();

    std::string m_strName;
    Handler m_handler;
    FileDescriptor m_socket;
    std::thread m_reader;
    std::atomic<bool> m_bConnected{false};
    std::mutex m_sendMutex;
    mutable std::mutex m_receivedMutex;
    std::vector<Package> m_received;
};

}  // namespace Tools
}  // namespace BrisvelBoard
