#pragma once

// What the transport tests play against: a small bus router on 127.0.0.1 (plain blocking POSIX
// sockets, as the outside world), bounded waits, and the capture of log lines (tests/LogLines.h).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/LogLines.h"
#include "tests/TestFrame.h"
#include "tests/WaitUntil.h"
#include "tests/transport/TestSockets.h"

namespace TransportTest {

using Clock = std::chrono::steady_clock;

inline int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A port on 127.0.0.1 nobody listens on (at the time of the call).
inline int UnusedPort() {
    int fd = NewTcpSocket();
    int port = BindLoopback(fd);
    CloseFd(fd);
    return port;
}

// The bus router: accepts connections and reads the frames of each one with a strict reader (any
// byte outside the frame grammar is recorded as a fault), and sends raw bytes back.
class TestRouter {
public:
    struct Connection {
        int fd = -1;
        int peerPort = 0;
        std::string stream;  // bytes received, not yet parsed
        std::vector<std::string> frames;
        bool bFault = false;
        bool bClosed = false;
        std::thread reader;
    };

    TestRouter() = default;
    ~TestRouter() {
        StopListening();
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections = m_connections;
        }
        for (auto& c : connections) {
            shutdown(c->fd, SHUT_BOTH);
            if (c->reader.joinable()) {
                c->reader.join();
            }
            CloseFd(c->fd);
        }
    }

    // Starts listening (port 0: an ephemeral one); false when the port cannot be bound.
    // Takes a free loopback port without listening on it (0 on failure): connection requests to it
    // are refused until Listen(port), and no other program can take the port meanwhile.
    int Reserve() { return Bind(0) ? m_nPort : 0; }

    bool Listen(int port = 0) {
        if (m_listen < 0 ? !Bind(port) : (port != 0 && port != m_nPort)) {
            return false;
        }
        if (listen(m_listen, 16) != 0) {
            CloseFd(m_listen);
            m_listen = -1;
            return false;
        }
        m_bStopAccept = false;
        m_acceptor = std::thread([this] { AcceptLoop(); });
        return true;
    }

    // Stops accepting: new connection requests are refused; open connections stay.
    void StopListening() {
        if (m_listen < 0) {
            return;
        }
        m_bStopAccept = true;
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
        CloseFd(m_listen);
        m_listen = -1;
    }

    int Port() const { return m_nPort; }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }

    size_t ConnectionCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections.size();
    }
    bool WaitConnections(size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_connections.size() >= count; });
    }
    bool WaitFrames(size_t index, size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return index < m_connections.size() && m_connections[index]->frames.size() >= count;
        });
    }
    bool WaitClosed(size_t index, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return index < m_connections.size() && m_connections[index]->bClosed; });
    }
    std::vector<std::string> Frames(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_connections.size() ? m_connections[index]->frames : std::vector<std::string>();
    }
    bool Fault(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_connections.size() && m_connections[index]->bFault;
    }
    int PeerPort(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_connections.size() ? m_connections[index]->peerPort : 0;
    }
    // Sends bytes on a connection in pieces of `chunk` bytes, pausing `pauseMs` between pieces.
    bool Send(size_t index, const std::string& bytes, size_t chunk = 0, int pauseMs = 0) {
        int fd = Fd(index);
        if (fd < 0) {
            return false;
        }
        SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        if (chunk == 0) {
            chunk = bytes.size();
        }
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            if (send(fd, bytes.data() + at, static_cast<int>(n), SEND_NO_SIGNAL) != static_cast<int>(n)) {
                return false;
            }
            if (pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        }
        return true;
    }
    // Ends a connection in order (the channel sees the peer's close).
    void CloseConnection(size_t index) {
        int fd = Fd(index);
        if (fd >= 0) {
            shutdown(fd, SHUT_BOTH);
        }
    }
    // Resets a connection (the channel sees a reset, and what it had not received yet is gone).
    void ResetConnection(size_t index) {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (index >= m_connections.size() || m_connections[index]->fd < 0) {
                return;
            }
            c = m_connections[index];
        }
        linger abortive{};
        abortive.l_onoff = 1;
        abortive.l_linger = 0;
        setsockopt(c->fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
#if defined(_WIN32)
        // Closing the socket ends the reader's receive (Winsock does not end it for a shutdown).
        CloseFd(c->fd);  // with no linger: a reset
        if (c->reader.joinable()) {
            c->reader.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
#else
        shutdown(c->fd, SHUT_RECEIVE);  // the reader lets go of the descriptor; nothing is sent yet
        if (c->reader.joinable()) {
            c->reader.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseFd(c->fd);  // with no linger: a reset
#endif
        c->fd = -1;
    }

private:
    bool Bind(int port) {
        m_listen = NewTcpSocket();
#if !defined(_WIN32)
        // On Windows SO_REUSEADDR would let two listeners share the port; its default already reuses
        // a port whose connections are in TIME_WAIT.
        SetIntOption(m_listen, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
        int bound = BindLoopback(m_listen, port);
        if (bound == 0) {
            CloseFd(m_listen);
            m_listen = -1;
            return false;
        }
        m_nPort = bound;
        return true;
    }

    int Fd(size_t index) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_connections.size() ? m_connections[index]->fd : -1;
    }

    void AcceptLoop() {
        while (!m_bStopAccept) {
            pollfd p{};
            p.fd = m_listen;
            p.events = POLLIN;
            if (PollFds(&p, 1, 20) <= 0) {
                continue;
            }
            sockaddr_in peer{};
            SocketLength len = sizeof(peer);
            int fd = static_cast<int>(accept(m_listen, reinterpret_cast<sockaddr*>(&peer), &len));
            if (fd < 0) {
                continue;
            }
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            c->peerPort = ntohs(peer.sin_port);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(c);
                c->reader = std::thread([this, c] { ReadLoop(*c); });
            }
            m_cond.notify_all();
        }
    }

    void ReadLoop(Connection& c) {
        char buf[65536];
        for (;;) {
            int n = static_cast<int>(recv(c.fd, buf, sizeof(buf), 0));
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                c.bClosed = true;
                m_cond.notify_all();
                return;
            }
            c.stream.append(buf, static_cast<size_t>(n));
            Parse(c);
            m_cond.notify_all();
        }
    }

    static void Parse(Connection& c) {
        for (;;) {
            if (c.stream.empty()) {
                return;
            }
            if (c.stream[0] != '\n') {
                c.bFault = true;
                c.stream.clear();
                return;
            }
            size_t end = c.stream.find('\n', 1);
            if (end == std::string::npos) {
                return;
            }
            std::string digits = c.stream.substr(1, end - 1);
            if (digits.empty() || digits.size() > 7 ||
                digits.find_first_not_of("0123456789") != std::string::npos) {
                c.bFault = true;
                c.stream.clear();
                return;
            }
            size_t length = std::stoul(digits);
            if (c.stream.size() < end + 1 + length) {
                return;
            }
            c.frames.push_back(c.stream.substr(end + 1, length));
            c.stream.erase(0, end + 1 + length);
        }
    }

    int m_listen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopAccept{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

}  // namespace TransportTest
