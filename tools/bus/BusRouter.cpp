#include "tools/bus/BusRouter.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr size_t ROUTER_READ_CHUNK = 64 * 1024;
constexpr size_t ROUTER_READ_PER_PASS = 1024 * 1024;  // fairness between busy peers
constexpr size_t ROUTER_STRAY_PREVIEW = 48;

struct Connection {
    int32_t nId = 0;
    SocketHandle socket;
    std::string strName;
    FrameReader reader;
    std::string strOut;
    size_t nOutPos = 0;
    bool bDead = false;
    bool bDirty = false;  // bytes queued in this pass, not yet handed to the socket
    std::string strWhy;   // why it ended
};

struct Command {
    int32_t nConnection;
    std::string strBytes;
    std::shared_ptr<std::promise<void>> done;  // set once the bytes are queued on the connection
};

std::string Frame(const std::string& payload) {
    return "\n" + std::to_string(payload.size()) + "\n" + payload;
}

}  // namespace

struct BusRouter::Impl {
    Observer observer;
    std::thread thread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bRunning{false};
    SocketHandle listener;
    SocketHandle wakeRead;
    SocketHandle wakeWrite;
    TcpAddress address;
    int32_t nNextConnection = 0;  // numbers stay unique across restarts

    std::map<int32_t, std::unique_ptr<Connection>> conns;  // router thread only
    std::vector<int32_t> dirty;                            // connections with bytes queued in this pass

    mutable std::mutex mutex;              // guards the members below
    std::map<std::string, int32_t> names;  // bus name -> connection that answers to it
    std::vector<Command> commands;

    void Emit(BusRecord record) {
        record.nTick = Platform::GetTickCount64();
        if (observer) {
            observer(record);
        }
    }

    void Wake() {
        char b = 1;
        if (wakeWrite.IsValid()) {
            ssize_t n = ::write(wakeWrite.Get(), &b, 1);
            (void)n;
        }
    }

    void Run();
    void Accept();
    void Read(Connection& conn);
    void HandlePayload(Connection& conn, const std::string& payload);
    void Deliver(Connection& conn, const std::string& bytes);
    void Flush(Connection& conn);
    void FlushDirty();
    void Kill(Connection& conn, const std::string& why);
    void Reap();
    void RunCommands();
};

void BusRouter::Impl::Run() {
    std::vector<pollfd> fds;
    std::vector<int32_t> ids;
    while (!bStop.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({wakeRead.Get(), POLLIN, 0});
        fds.push_back({listener.Get(), POLLIN, 0});
        for (auto& entry : conns) {
            Connection& conn = *entry.second;
            short events = POLLIN;
            if (conn.nOutPos < conn.strOut.size()) {
                events |= POLLOUT;
            }
            fds.push_back({conn.socket.Get(), events, 0});
            ids.push_back(conn.nId);
        }
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR("bus-router: poll failed: %s", LastSocketError().c_str());
            break;
        }
        if (fds[0].revents != 0) {
            char buffer[256];
            while (::read(wakeRead.Get(), buffer, sizeof(buffer)) > 0) {
            }
            RunCommands();
        }
        if (fds[1].revents != 0) {
            Accept();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = conns.find(ids[i - 2]);
            if (it == conns.end() || it->second->bDead) {
                continue;
            }
            Connection& conn = *it->second;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                Read(conn);
            }
            if (!conn.bDead && (fds[i].revents & POLLOUT)) {
                Flush(conn);
            }
        }
        FlushDirty();
        Reap();
    }
    for (auto& entry : conns) {
        if (!entry.second->bDead) {
            Kill(*entry.second, "router stopped");
        }
    }
    Reap();
    listener.Close();
}

void BusRouter::Impl::Accept() {
    for (;;) {
        int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                LOG_WARN("bus-router: accept failed: %s", LastSocketError().c_str());
            }
            return;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto conn = std::make_unique<Connection>();
        conn->nId = ++nNextConnection;
        conn->socket = SocketHandle(fd);
        LOG_INFO("bus-router: connection %d accepted", conn->nId);
        BusRecord record;
        record.kind = BusRecord::Kind::Connected;
        record.nConnection = conn->nId;
        Emit(record);
        conns[conn->nId] = std::move(conn);
    }
}

void BusRouter::Impl::Read(Connection& conn) {
    char buffer[ROUTER_READ_CHUNK];
    size_t total = 0;
    while (total < ROUTER_READ_PER_PASS) {
        ssize_t n = ::recv(conn.socket.Get(), buffer, sizeof(buffer), 0);
        if (n > 0) {
            conn.reader.Append(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            Kill(conn, "closed by the peer");
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Kill(conn, LastSocketError());
        }
        break;
    }
    std::string payload;
    std::string stray;
    for (;;) {
        bool bFrame = conn.reader.Next(payload, &stray);
        if (!stray.empty()) {
            LOG_WARN("bus-router: %zu stray bytes from %s(%d) dropped", stray.size(),
                     conn.strName.empty() ? "?" : conn.strName.c_str(), conn.nId);
            BusRecord record;
            record.kind = BusRecord::Kind::Stray;
            record.nConnection = conn.nId;
            record.strFrom = conn.strName;
            record.nBytes = stray.size();
            record.strNote = EscapeBytes(stray, ROUTER_STRAY_PREVIEW);
            Emit(record);
        }
        if (!bFrame) {
            break;
        }
        HandlePayload(conn, payload);
    }
}

void BusRouter::Impl::HandlePayload(Connection& conn, const std::string& payload) {
    BusRecord record;
    record.nConnection = conn.nId;
    record.strFrom = conn.strName;
    record.nBytes = payload.size();

    auto drop = [&](const std::string& why) {
        LOG_WARN("bus-router: package from %s(%d) dropped: %s",
                 conn.strName.empty() ? "?" : conn.strName.c_str(), conn.nId, why.c_str());
        record.kind = BusRecord::Kind::Malformed;
        record.strNote = why;
        Emit(record);
    };

    Package package;
    auto parsed = package.Parse(payload);
    if (!parsed.first || !package.IsObject()) {
        record.strNote = EscapeBytes(payload, ROUTER_STRAY_PREVIEW);
        drop(payload.empty() ? std::string("empty frame") : "not a JSON object: " + record.strNote);
        return;
    }
    record.package = package;
    const Json::Value& document = package.Document();
    const Json::Value* sender = document.find("Sender", "Sender" + std::strlen("Sender"));
    const Json::Value* receiverMember = document.find("Receiver", "Receiver" + std::strlen("Receiver"));
    if (receiverMember != nullptr && !receiverMember->isNull() && !receiverMember->isString()) {
        drop("\"Receiver\" is not a text");
        return;
    }

    if (conn.strName.empty()) {
        if (sender == nullptr || !sender->isString() || sender->asString().empty()) {
            drop("the connection has no name yet and the package no \"Sender\" text");
            return;
        }
        conn.strName = sender->asString();
        int32_t previous = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = names.find(conn.strName);
            if (it != names.end()) {
                previous = it->second;
            }
            names[conn.strName] = conn.nId;
        }
        if (previous != 0) {
            LOG_INFO("bus-router: %s registered on connection %d, replacing connection %d",
                     conn.strName.c_str(), conn.nId, previous);
        } else {
            LOG_INFO("bus-router: %s registered on connection %d", conn.strName.c_str(), conn.nId);
        }
        BusRecord named;
        named.kind = BusRecord::Kind::Registered;
        named.nConnection = conn.nId;
        named.strFrom = conn.strName;
        named.package = package;
        if (previous != 0) {
            named.strNote = "replaces connection " + std::to_string(previous);
        }
        Emit(named);
        record.strFrom = conn.strName;
        record.bRegistration = true;
    }

    std::string receiver =
        receiverMember != nullptr && receiverMember->isString() ? receiverMember->asString() : "";
    if (receiver.empty()) {
        receiver = "All";
    }
    record.strReceiver = receiver;

    std::vector<int32_t> targets;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (receiver == "All") {
            for (const auto& entry : names) {
                if (entry.second != conn.nId) {
                    targets.push_back(entry.second);
                }
            }
        } else {
            auto it = names.find(receiver);
            if (it != names.end()) {
                targets.push_back(it->second);
            }
        }
    }
    if (targets.empty() && receiver != "All") {
        LOG_WARN("bus-router: no peer named %s; package from %s dropped", receiver.c_str(),
                 conn.strName.c_str());
        record.kind = BusRecord::Kind::Unrouted;
        record.strNote = "no peer named " + receiver;
        Emit(record);
        return;
    }
    std::string frame = Frame(payload);
    for (int32_t id : targets) {
        auto it = conns.find(id);
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        record.delivered.push_back(it->second->strName);
        Deliver(*it->second, frame);
    }
    record.kind = BusRecord::Kind::Routed;
    Emit(record);
}

void BusRouter::Impl::Deliver(Connection& conn, const std::string& bytes) {
    if (conn.strOut.size() - conn.nOutPos + bytes.size() > ROUTER_MAX_BACKLOG) {
        Kill(conn, "does not read (backlog above " + std::to_string(ROUTER_MAX_BACKLOG) + " bytes)");
        return;
    }
    conn.strOut.append(bytes);
    // Handed to the socket once per pass: every frame routed to this peer in the pass goes out in one
    // send, instead of one system call per frame.
    if (!conn.bDirty) {
        conn.bDirty = true;
        dirty.push_back(conn.nId);
    }
}

void BusRouter::Impl::FlushDirty() {
    for (int32_t id : dirty) {
        auto it = conns.find(id);
        if (it == conns.end()) {
            continue;
        }
        Connection& conn = *it->second;
        conn.bDirty = false;
        if (!conn.bDead) {
            Flush(conn);
        }
    }
    dirty.clear();
}

void BusRouter::Impl::Flush(Connection& conn) {
    while (conn.nOutPos < conn.strOut.size()) {
        ssize_t n = ::send(conn.socket.Get(), conn.strOut.data() + conn.nOutPos,
                           conn.strOut.size() - conn.nOutPos, MSG_NOSIGNAL);
        if (n > 0) {
            conn.nOutPos += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        Kill(conn, LastSocketError());
        return;
    }
    if (conn.nOutPos == conn.strOut.size()) {
        conn.strOut.clear();
        conn.nOutPos = 0;
    } else if (conn.nOutPos > ROUTER_READ_PER_PASS) {
        conn.strOut.erase(0, conn.nOutPos);
        conn.nOutPos = 0;
    }
}

void BusRouter::Impl::Kill(Connection& conn, const std::string& why) {
    if (conn.bDead) {
        return;
    }
    conn.bDead = true;
    conn.strWhy = why;
}

void BusRouter::Impl::Reap() {
    for (auto it = conns.begin(); it != conns.end();) {
        Connection& conn = *it->second;
        if (!conn.bDead) {
            ++it;
            continue;
        }
        if (!conn.strName.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            auto named = names.find(conn.strName);
            if (named != names.end() && named->second == conn.nId) {
                names.erase(named);
            }
        }
        LOG_INFO("bus-router: connection %d (%s) ended: %s", conn.nId,
                 conn.strName.empty() ? "?" : conn.strName.c_str(), conn.strWhy.c_str());
        BusRecord record;
        record.kind = BusRecord::Kind::Disconnected;
        record.nConnection = conn.nId;
        record.strFrom = conn.strName;
        record.strNote = conn.strWhy;
        Emit(record);
        it = conns.erase(it);
    }
}

void BusRouter::Impl::RunCommands() {
    std::vector<Command> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.swap(commands);
    }
    for (Command& command : pending) {
        auto it = conns.find(command.nConnection);
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        BusRecord record;
        record.kind = BusRecord::Kind::Injected;
        record.nConnection = command.nConnection;
        record.strReceiver = it->second->strName;
        record.nBytes = command.strBytes.size();
        record.strNote = EscapeBytes(command.strBytes, ROUTER_STRAY_PREVIEW);
        Emit(record);
        Deliver(*it->second, command.strBytes);
        command.done->set_value();
    }
}

BusRouter::BusRouter() : m_pImpl(std::make_unique<Impl>()) {}

BusRouter::~BusRouter() {
    Stop();
}

void BusRouter::SetObserver(Observer observer) {
    m_pImpl->observer = std::move(observer);
}

bool BusRouter::Start(const std::string& address, std::string& error) {
    Impl& s = *m_pImpl;
    if (s.bRunning.load()) {
        error = "the router is running already";
        return false;
    }
    TcpAddress parsed;
    if (!ParseTcpAddress(address, parsed, error)) {
        return false;
    }
    SocketHandle listener = ListenTcp(parsed, error);
    if (!listener.IsValid()) {
        return false;
    }
    SetNonBlocking(listener.Get());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "pipe: " + LastSocketError();
        return false;
    }
    s.wakeRead = SocketHandle(pipeFds[0]);
    s.wakeWrite = SocketHandle(pipeFds[1]);
    s.listener = std::move(listener);
    s.address = parsed;
    if (s.address.strHost == "0.0.0.0") {
        s.address.strHost = "127.0.0.1";
    }
    s.bStop.store(false);
    s.bRunning.store(true);
    LOG_INFO("bus-router: listening on %s", s.address.ToString().c_str());
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void BusRouter::Stop() {
    Impl& s = *m_pImpl;
    if (!s.bRunning.load()) {
        return;
    }
    s.bStop.store(true);
    s.Wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    s.wakeRead.Close();
    s.wakeWrite.Close();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.names.clear();
        s.commands.clear();
    }
    s.bRunning.store(false);
}

bool BusRouter::IsRunning() const {
    return m_pImpl->bRunning.load();
}

std::string BusRouter::Address() const {
    return m_pImpl->address.ToString();
}

std::vector<std::string> BusRouter::Peers() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    std::vector<std::string> result;
    for (const auto& entry : m_pImpl->names) {
        result.push_back(entry.first);
    }
    return result;
}

bool BusRouter::InjectRaw(const std::string& peer, const std::string& bytes) {
    Impl& s = *m_pImpl;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> queued = done->get_future();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.names.find(peer);
        if (it == s.names.end()) {
            return false;
        }
        s.commands.push_back({it->second, bytes, done});
    }
    s.Wake();
    // Back once the router has the bytes on their way, so that what follows comes after them.
    queued.wait_for(std::chrono::seconds(2));
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
