/*
 * Gives a bench thread a blocking, framed TCP connection. Connect must succeed first: it opens the
 * socket and sets up the frame reader that Receive draws on. Outgoing bytes, framed or raw, all
 * leave through SendRaw.
 */
#include "bench/BusClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "runtime/Package.h"
#include "tools/bus/BusPeer.h"

namespace BrisvelBench {

namespace Tools = BrisvelBoard::Tools;

constexpr int CLIENT_RECV_TIMEOUT_MS = 15000;

void BusClient::Shutdown() {
    if (m_socket.IsValid()) {
        ::shutdown(m_socket.Get(), SHUT_RDWR);
    }
}

bool BusClient::Connect(const std::string& address, const std::string& name, std::string& error) {
    Tools::TcpAddress target;
    if (!Tools::ParseTcpAddress(address, target, error)) {
        return false;
    }
    m_socket = Tools::ConnectTcp(target, error);
    if (!m_socket.IsValid()) {
        return false;
    }
    // Bytes of a half-received frame from an earlier connection must not run into the new stream.
    m_reader = std::make_unique<Tools::FrameReader>();
    SetReceiveTimeout(CLIENT_RECV_TIMEOUT_MS);
    if (name.empty()) {
        return true;
    }
    std::string registration = Tools::BusPeer::MakeRegistration(name).ToPacket();
    if (!SendRaw(registration)) {
        // The error text is taken before Close, which could overwrite errno.
        error = "registration not sent: " + Tools::LastSocketError();
        m_socket.Close();
        return false;
    }
    return true;
}

void BusClient::SetReceiveTimeout(int milliseconds) {
    // Splits into seconds and microseconds: 1500 gives 1 and 500000. Zero makes recv wait without
    // limit.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

bool BusClient::Send(const std::string& json) {
    return SendRaw(BrisvelBoard::Package::Frame(json));
}

bool BusClient::SendRaw(const std::string& bytes) {
    return m_socket.IsValid() && Tools::SendAll(m_socket.Get(), bytes.data(), bytes.size());
}

bool BusClient::Receive(std::string& json) {
    // Buffered frames go out before the socket is read again, since one recv can bring several
    // frames or only part of one.
    while (!m_reader || !m_reader->Next(json)) {
        if (!m_socket.IsValid() || !m_reader) {
            return false;
        }
        ssize_t n = ::recv(m_socket.Get(), m_buffer, sizeof(m_buffer), 0);
        if (n <= 0) {
            return false;
        }
        m_reader->Append(m_buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace BrisvelBench
