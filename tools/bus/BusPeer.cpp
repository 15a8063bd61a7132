/*
 * Runs the client end of a bus connection: connecting sends a registration frame, then a reading
 * thread cuts incoming bytes into packages, stores each one and passes it to the handler. Senders
 * share the socket under one mutex and received packages sit under another, while an atomic flag
 * tells senders when reading has ended. The static builders fill in the routing fields of the
 * packages.
 */
#include "tools/bus/BusPeer.h"

#include "logging/Log4Macros.h"
#include "tools/bus/FrameReader.h"

namespace BrisvelBoard {
namespace Tools {

BusPeer::BusPeer(std::string name, Handler handler)
    : m_strName(std::move(name)), m_handler(std::move(handler)) {}

BusPeer::~BusPeer() {
    // Destroying a std::thread that is still joinable terminates the process, so the join has to
    // happen here.
    Close();
}

bool BusPeer::Connect(const std::string& address, std::string& error) {
    Close();
    TcpAddress target;
    if (!ParseTcpAddress(address, target, error)) {
        return false;
    }
    FileDescriptor socket = ConnectTcp(target, error);
    if (!socket.IsValid()) {
        return false;
    }
    std::string registration = MakeRegistration(m_strName).ToPacket();
    // Goes out through the local descriptor while SendRaw still refuses, so no other frame can
    // precede the one that names the connection.
    if (!SendAll(socket.Get(), registration.data(), registration.size())) {
        error = "sending the registration failed: " + LastSocketError();
        return false;
    }
    m_socket = std::move(socket);
    // Set before the thread starts; otherwise a ReadLoop that ends at once could have its false
    // overwritten by this true.
    m_bConnected.store(true);
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

// Must not run on the reading thread, and so not in the handler: a thread cannot join itself.
void BusPeer::Close() {
    m_socket.Shutdown();
    if (m_reader.joinable()) {
        m_reader.join();
    }
    // Waits for a SendRaw in progress, so the descriptor is not closed under it.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_socket.Close();
    m_bConnected.store(false);
}

bool BusPeer::Send(const Package& package) {
    return SendRaw(package.ToPacket());
}

bool BusPeer::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    // After the remote side ends, the descriptor stays valid until Close; only the flag shows it.
    if (!m_socket.IsValid() || !m_bConnected.load()) {
        return false;
    }
    return SendAll(m_socket.Get(), bytes.data(), bytes.size());
}

std::vector<Package> BusPeer::Received() const {
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received;
}

void BusPeer::ReadLoop() {
    FrameReader reader;
    char buffer[64 * 1024];
    for (;;) {
        size_t n = 0;
        if (!ReceiveSome(m_socket.Get(), buffer, sizeof(buffer), n) || n == 0) {
            break;
        }
        reader.Append(buffer, n);
        std::string payload;
        // One receive may bring several frames or part of one.
        while (reader.Next(payload)) {
            Package package;
            package.Parse(payload);
            if (!package.IsObject()) {
                LOG_WARN("%s: a payload that is not a package was dropped", m_strName.c_str());
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_receivedMutex);
                // Stored before the handler runs, and unlocked by then, so the handler can call
                // Received and find this package.
                m_received.push_back(package);
            }
            if (m_handler) {
                m_handler(*this, package);
            }
        }
    }
    m_bConnected.store(false);
}

Package BusPeer::MakeRegistration(const std::string& name) {
    Package package;
    package.Set("Sequence", "SEQ" + Package::GenSequence());
    package.Set("Receiver", "Platform");
    package.Set("SessionId", name + Package::GenSequence());
    package.Set("Sender", name);
    package.Set("MsgType", "Request");
    package.SetUInt("Timeout", 5);
    package.Set("ReqType", "RegTrace");
    return package;
}

Package BusPeer::MakeRequest(const std::string& sender, const std::string& receiver,
                             const std::string& reqType, const Parameter& parameter, bool needResponse) {
    Package package;
    package.Set("MsgType", "Request");
    package.Set("ReqType", reqType);
    package.Set("Sender", sender);
    package.Set("Receiver", receiver.empty() ? std::string("All") : receiver);
    package.Set("Sequence", "SEQ" + Package::GenSequence());
    package.Set("SessionId", sender + Package::GenSequence());
    package.Set("NeedResponse", needResponse);
    package.SetUInt("Timeout", needResponse ? 5 : 0);
    if (!parameter.IsNull()) {
        package.SetParameter(parameter);
    }
    return package;
}

Package BusPeer::MakeResponse(const Package& request, const Parameter& result, bool success) {
    // The clone keeps fields such as "Sequence" and "SessionId"; a request from A to B becomes a
    // response from B to A.
    Package response = request.Clone();
    std::string sender = request.GetSender();
    response.Set("MsgType", "Response");
    response.Set("Sender", request.GetReceiver());
    response.Set("Receiver", sender.empty() ? std::string("All") : sender);
    response.Set("Result", success ? "Success" : "Failure");
    response.SetParameter(result);
    return response;
}

}  // namespace Tools
}  // namespace BrisvelBoard
