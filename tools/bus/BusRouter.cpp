/*
 * Accepts TCP connections and routes framed packages between them by name, all on one thread
 * around a level-triggered epoll loop. Bytes read from a connection become frames, HandlePayload
 * picks the target connections, Deliver queues the frame on each, and the end of the pass flushes
 * the queues and removes ended connections. Connections belong to the router thread alone; other
 * threads reach it through the mutex-guarded name table and command list, and a pipe that wakes
 * the loop. Start sets up the descriptors before the thread runs, and Stop joins the thread before
 * closing them.
 */
#include "tools/bus/BusRouter.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "runtime/Package.h"
#include "runtime/RouteScanner.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr size_t ROUTER_READ_CHUNK = 64 * 1024;
// Sixteen full chunks at most. What is left stays in the socket, and the next wait reports it
// again. Flush uses the same number as its threshold for compacting a queue.
constexpr size_t ROUTER_READ_PER_PASS = 1024 * 1024;  // fairness between busy peers
constexpr size_t ROUTER_STRAY_PREVIEW = 48;
// If more descriptors are ready, the following waits report the rest.
constexpr int ROUTER_EVENTS_PER_WAIT = 256;
// epoll keys of the two descriptors that are not connections (connections are keyed by their number).
constexpr uint64_t ROUTER_KEY_WAKE = UINT64_MAX;
// Connection numbers count up from 1 in an int32_t, so they cannot meet either of these two keys.
constexpr uint64_t ROUTER_KEY_LISTENER = UINT64_MAX - 1;
const std::string ROUTER_ALL = "All";

// The unsent output is strOut from nOutPos on; the part before it has already gone to the socket.
// A dead connection keeps its place in the map until Reap, so references held further up the call
// chain stay valid.
struct Connection {
    int32_t nId = 0;
    FileDescriptor socket;
    std::string strName;
    FrameReader reader;
    std::string strOut;
    size_t nOutPos = 0;
    bool bDead = false;
    bool bDirty = false;     // bytes queued in this pass, not yet handed to the socket
    bool bWatchOut = false;  // the socket is watched for room to write (bytes are left over)
    std::string strWhy;      // why it ended
};

// Work handed from InjectRaw to the router thread. It names the connection by number, not by
// pointer, because the connection may be gone by the time the command runs.
struct Command {
    int32_t nConnection;
    std::string strBytes;
    std::shared_ptr<std::promise<void>> done;  // set once the bytes are queued on the connection
};

}  // namespace

struct BusRouter::Impl {
    Observer observer;
    std::thread thread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bRunning{false};
    FileDescriptor listener;
    FileDescriptor poller;  // the epoll instance watching the wake pipe, the listener and every connection
    FileDescriptor wakeRead;
    FileDescriptor wakeWrite;
    TcpAddress address;
    int32_t nNextConnection = 0;  // numbers stay unique across restarts

    std::map<int32_t, std::unique_ptr<Connection>> conns;  // router thread only
    std::vector<int32_t> dirty;                            // connections with bytes queued in this pass
    std::vector<int32_t> dead;                             // connections that ended in this pass
    std::vector<int32_t> targets;                          // receivers of the package being routed

    mutable std::mutex mutex;              // guards the members below
    std::map<std::string, int32_t> names;  // bus name -> connection that answers to it
    std::vector<Command> commands;

    // Runs the observer on the router thread, so a slow observer holds up all routing. It is
    // called without the mutex held, which lets an observer call Peers.
    void Emit(BusRecord record) {
        record.nTick = Platform::GetTickCount64();
        if (observer) {
            observer(record);
        }
    }

    void Wake() {
        char b = 1;
        if (wakeWrite.IsValid()) {
            // The result can be ignored: the pipe does not block, and if it is full, the bytes
            // already in it wake the loop anyway.
            ssize_t n = ::write(wakeWrite.Get(), &b, 1);
            (void)n;
        }
    }

    bool Watch(int fd, uint64_t key, uint32_t events, int op);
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

// Events are level-triggered, as EPOLLET is not set: a descriptor is reported again as long as it
// stays ready. The read, accept and wake paths rely on this. On failure errno is left for the
// caller's message.
bool BusRouter::Impl::Watch(int fd, uint64_t key, uint32_t events, int op) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return ::epoll_ctl(poller.Get(), op, fd, &event) == 0;
}

// One pass: wait until something is ready, read every ready connection (up to its fair share), route
// what it brought, then hand each peer's queued frames to its socket in one send.
void BusRouter::Impl::Run() {
    epoll_event events[ROUTER_EVENTS_PER_WAIT];
    while (!bStop.load()) {
        int count = ::epoll_wait(poller.Get(), events, ROUTER_EVENTS_PER_WAIT, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR("bus-router: poll failed: %s", LastSocketError().c_str());
            break;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == ROUTER_KEY_WAKE) {
                char buffer[256];
                // Emptied before RunCommands, not after. A command added once the list has been
                // taken brings its own byte, and draining afterwards could swallow that byte and
                // leave the command waiting.
                while (::read(wakeRead.Get(), buffer, sizeof(buffer)) > 0) {
                }
                RunCommands();
                continue;
            }
            if (key == ROUTER_KEY_LISTENER) {
                Accept();
                continue;
            }
            // A connection that ended earlier in this pass is still in the map until Reap.
            auto it = conns.find(static_cast<int32_t>(key));
            if (it == conns.end() || it->second->bDead) {
                continue;
            }
            Connection& conn = *it->second;
            // Hang-ups and errors go through Read as well, so that recv delivers what is still
            // buffered and then the reason for the end.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                Read(conn);
            }
            if (!conn.bDead && (events[i].events & EPOLLOUT)) {
                Flush(conn);
            }
        }
        // Flushing comes before reaping because a failed send can end further connections, which
        // Reap then removes in the same pass.
        FlushDirty();
        Reap();
    }
    // Every connection still open gets its Disconnected record on the way out, as if its peer had
    // left.
    for (auto& entry : conns) {
        if (!entry.second->bDead) {
            Kill(*entry.second, "router stopped");
        }
    }
    Reap();
    listener.Close();
}

// Takes all waiting connections, until accept4 reports that none is left. Leaving early on an
// error loses nothing, since a listener with waiting connections is reported again.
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
        // Turns off Nagle's delay, so small frames leave at once; the router does its own
        // batching, one flush per pass.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto conn = std::make_unique<Connection>();
        conn->nId = ++nNextConnection;
        conn->socket = FileDescriptor(fd);
        LOG_INFO("bus-router: connection %d accepted", conn->nId);
        BusRecord record;
        record.kind = BusRecord::Kind::Connected;
        record.nConnection = conn->nId;
        Emit(record);
        // Kill may come before the connection is in the map, because it only marks the object and
        // notes its number. The insertion below must still follow, or Reap would find nothing to
        // remove.
        if (!Watch(fd, static_cast<uint64_t>(conn->nId), EPOLLIN, EPOLL_CTL_ADD)) {
            Kill(*conn, LastSocketError());  // ends in the next Reap, as a lost peer does
        }
        conns[conn->nId] = std::move(conn);
    }
}

// Reads first and parses afterwards, so frames that arrived just ahead of a close are still
// routed: Kill only marks the connection. An incomplete frame stays in conn.reader until more
// bytes come.
void BusRouter::Impl::Read(Connection& conn) {
    char buffer[ROUTER_READ_CHUNK];
    size_t total = 0;
    while (total < ROUTER_READ_PER_PASS) {
        ssize_t n = ::recv(conn.socket.Get(), buffer, sizeof(buffer), 0);
        if (n > 0) {
            conn.reader.Append(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < sizeof(buffer)) {
                break;  // drained for now; the level-triggered wait reports what comes next
            }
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
        // Looked at before bFrame, so that stray bytes are reported even when no whole frame comes
        // with them.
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

// The routing decision comes from the scanner, which reads the payload by the same rules as a full
// parse; the full parse is made only for an observer, which records the package.
void BusRouter::Impl::HandlePayload(Connection& conn, const std::string& payload) {
    const RouteFields fields = ScanRouteFields(payload.data(), payload.size());
    const bool bObserved = static_cast<bool>(observer);
    std::optional<Package> package;  // only for an observer: a Package allocates even when empty
    if (bObserved) {
        package.emplace();
        if (fields.bObject) {
            package->Parse(payload);
        }
    }
    // May be called only with an observer set, because it reads `package`, which is empty
    // otherwise. It copies conn.strName at the time of the call, so a record made after the naming
    // below carries the new name.
    auto record = [&](BusRecord::Kind kind) {
        BusRecord entry;
        entry.kind = kind;
        entry.nConnection = conn.nId;
        entry.strFrom = conn.strName;
        entry.nBytes = payload.size();
        entry.package = *package;
        return entry;
    };
    auto drop = [&](const std::string& why) {
        LOG_WARN("bus-router: package from %s(%d) dropped: %s",
                 conn.strName.empty() ? "?" : conn.strName.c_str(), conn.nId, why.c_str());
        if (bObserved) {
            BusRecord entry = record(BusRecord::Kind::Malformed);
            entry.strNote = why;
            Emit(entry);
        }
    };

    if (!fields.bObject) {
        drop(payload.empty() ? std::string("empty frame")
                             : "not a JSON object: " + EscapeBytes(payload, ROUTER_STRAY_PREVIEW));
        return;
    }
    // Checked before the naming step, so a package dropped here cannot name its connection. A
    // missing or empty receiver is accepted and becomes a broadcast further down.
    if (fields.receiver == RouteFields::Kind::Other) {
        drop("\"Receiver\" is not a text");
        return;
    }

    bool bRegistration = false;
    // The first acceptable package fixes the name; the "Sender" of later ones is not looked at.
    if (conn.strName.empty()) {
        if (fields.sender != RouteFields::Kind::Text || fields.strSender.empty()) {
            drop("the connection has no name yet and the package no \"Sender\" text");
            return;
        }
        conn.strName = fields.strSender;
        int32_t previous = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = names.find(conn.strName);
            if (it != names.end()) {
                previous = it->second;
            }
            // The newest connection takes over the name. The older one stays open and can still
            // send, but packages for that name no longer reach it.
            names[conn.strName] = conn.nId;
        }
        if (previous != 0) {
            LOG_INFO("bus-router: %s registered on connection %d, replacing connection %d",
                     conn.strName.c_str(), conn.nId, previous);
        } else {
            LOG_INFO("bus-router: %s registered on connection %d", conn.strName.c_str(), conn.nId);
        }
        if (bObserved) {
            BusRecord named = record(BusRecord::Kind::Registered);
            // The same package goes on to routing and gets a second record there, which tells its
            // size.
            named.nBytes = 0;
            if (previous != 0) {
                named.strNote = "replaces connection " + std::to_string(previous);
            }
            Emit(named);
        }
        // No return here: the naming package is routed like any other. One made by
        // BusPeer::MakeRegistration asks for "Platform" and ends as Unrouted, marked as a
        // registration, if no peer has that name.
        bRegistration = true;
    }

    // Both choices are const strings that outlive the reference, so no copy is made.
    const std::string& receiver = fields.receiver == RouteFields::Kind::Text && !fields.strReceiver.empty()
                                      ? fields.strReceiver
                                      : ROUTER_ALL;
    const bool bBroadcast = receiver == ROUTER_ALL;

    targets.clear();
    {
        // Only the numbers are collected under the mutex. The sends and the observer come after it
        // is released, so callers of Peers and InjectRaw wait briefly at most.
        std::lock_guard<std::mutex> lock(mutex);
        if (bBroadcast) {
            for (const auto& entry : names) {
                // A broadcast skips its sender, but a package addressed to the sender's own name
                // does go back to it.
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
    // A broadcast without other peers is not an error; it continues and is recorded as Routed with
    // nobody in `delivered`.
    if (targets.empty() && !bBroadcast) {
        LOG_WARN("bus-router: no peer named %s; package from %s dropped", receiver.c_str(),
                 conn.strName.c_str());
        if (bObserved) {
            BusRecord entry = record(BusRecord::Kind::Unrouted);
            entry.strReceiver = receiver;
            entry.bRegistration = bRegistration;
            entry.strNote = "no peer named " + receiver;
            Emit(entry);
        }
        return;
    }
    // Framed once, whatever the number of receivers.
    const std::string frame = Package::Frame(payload);
    std::vector<std::string> delivered;
    for (int32_t id : targets) {
        auto it = conns.find(id);
        // The name table can still point to a connection that ended earlier in this pass, as Reap
        // has not run yet.
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        if (bObserved) {
            delivered.push_back(it->second->strName);
        }
        Deliver(*it->second, frame);
    }
    if (bObserved) {
        BusRecord entry = record(BusRecord::Kind::Routed);
        entry.strReceiver = receiver;
        entry.bRegistration = bRegistration;
        entry.delivered = std::move(delivered);
        Emit(entry);
    }
}

void BusRouter::Impl::Deliver(Connection& conn, const std::string& bytes) {
    // Only unsent bytes count: with 500 bytes in strOut and nOutPos at 200, a 100-byte frame is
    // checked as 400. A peer over the limit is ended as a whole; cutting or skipping frames would
    // leave it with a gap it cannot see.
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
    // Flush never adds to `dirty`, so the list cannot change while it is walked. The flag is reset
    // for dead connections too, to match the list being cleared.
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

// Sends until the queue is empty or the socket is full. It is called once per pass for queued
// frames, and from Run when a full socket has room again.
void BusRouter::Impl::Flush(Connection& conn) {
    while (conn.nOutPos < conn.strOut.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it, SIGPIPE
        // could end the whole process.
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
    // Watched for room only while bytes are left over, so that an idle socket never wakes the loop.
    bool bLeft = conn.nOutPos < conn.strOut.size();
    // A system call is made only when the state changes, not on every flush.
    if (bLeft != conn.bWatchOut) {
        if (!Watch(conn.socket.Get(), static_cast<uint64_t>(conn.nId), bLeft ? EPOLLIN | EPOLLOUT : EPOLLIN,
                   EPOLL_CTL_MOD)) {
            Kill(conn, LastSocketError());
            return;
        }
        conn.bWatchOut = bLeft;
    }
}

// Only marks the connection and notes its number once; the first reason wins. The object and its
// socket stay until Reap, since callers such as Read go on using their reference after this
// returns.
void BusRouter::Impl::Kill(Connection& conn, const std::string& why) {
    if (conn.bDead) {
        return;
    }
    conn.bDead = true;
    conn.strWhy = why;
    dead.push_back(conn.nId);
}

// Only the connections that ended in this pass, in the order of their numbers (as a walk over all of
// them would find them).
void BusRouter::Impl::Reap() {
    if (dead.empty()) {
        return;
    }
    std::sort(dead.begin(), dead.end());
    for (int32_t id : dead) {
        auto it = conns.find(id);
        if (it == conns.end()) {
            continue;
        }
        Connection& conn = *it->second;
        if (!conn.strName.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            auto named = names.find(conn.strName);
            // The name may belong to a newer connection by now. If 7 replaced 3 under the same
            // name, the end of 3 must leave the entry for 7 in place.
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
        // Last, because `conn` refers into this entry.
        conns.erase(it);
    }
    dead.clear();
}

void BusRouter::Impl::RunCommands() {
    std::vector<Command> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping empties the shared list in one step, so the observer and Deliver run without
        // the mutex.
        pending.swap(commands);
    }
    for (Command& command : pending) {
        auto it = conns.find(command.nConnection);
        // The promise stays unset for a connection that has ended, and the waiting InjectRaw
        // returns by its timeout.
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        BusRecord record;
        record.kind = BusRecord::Kind::Injected;
        record.nConnection = command.nConnection;
        // The peer is named as receiver and strFrom stays empty, because the bytes go to this peer
        // and come from no connection.
        record.strReceiver = it->second->strName;
        record.nBytes = command.strBytes.size();
        record.strNote = EscapeBytes(command.strBytes, ROUTER_STRAY_PREVIEW);
        Emit(record);
        // Queued exactly as given, without a frame around them, behind whatever is already waiting
        // for this peer.
        Deliver(*it->second, command.strBytes);
        command.done->set_value();
    }
}

BusRouter::BusRouter() : m_pImpl(std::make_unique<Impl>()) {}

BusRouter::~BusRouter() {
    Stop();
}

void BusRouter::SetObserver(Observer observer) {
    // Not guarded by the mutex, while the router thread reads the observer for each record, so it
    // has to be set before Start.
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
    // Kept in a local until everything else has worked, so that a failed start leaves no listener
    // in the router.
    FileDescriptor listener = ListenTcp(parsed, error);
    if (!listener.IsValid()) {
        return false;
    }
    // Accept loops until no connection is waiting; on a blocking listener its last call would
    // stall the router thread.
    SetNonBlocking(listener.Get());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "pipe: " + LastSocketError();
        return false;
    }
    s.wakeRead = FileDescriptor(pipeFds[0]);
    s.wakeWrite = FileDescriptor(pipeFds[1]);
    s.poller = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (!s.poller.IsValid() || !s.Watch(s.wakeRead.Get(), ROUTER_KEY_WAKE, EPOLLIN, EPOLL_CTL_ADD) ||
        !s.Watch(listener.Get(), ROUTER_KEY_LISTENER, EPOLLIN, EPOLL_CTL_ADD)) {
        // The text is built before the Close calls, which could change errno.
        error = "epoll: " + LastSocketError();
        s.poller.Close();
        s.wakeRead.Close();
        s.wakeWrite.Close();
        return false;
    }
    s.listener = std::move(listener);
    s.address = parsed;
    // The wildcard address is good for listening but not for connecting, so Address gives out the
    // loopback address instead. The socket is already bound and stays on all interfaces.
    if (s.address.strHost == "0.0.0.0") {
        s.address.strHost = "127.0.0.1";
    }
    // Reset before the thread starts, because after an earlier Stop the flag is still true and Run
    // would leave at once.
    s.bStop.store(false);
    s.bRunning.store(true);
    LOG_INFO("bus-router: listening on %s", s.address.ToString().c_str());
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

// Must be called from a thread other than the router's, so not from the observer, since it joins
// that thread. Calling it on a stopped router does nothing.
void BusRouter::Stop() {
    Impl& s = *m_pImpl;
    if (!s.bRunning.load()) {
        return;
    }
    s.bStop.store(true);
    // Run waits without a timeout, so without this byte it might not see bStop until some peer
    // sends something.
    s.Wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    // Closed only after the join, as the router thread uses these descriptors up to its end.
    s.poller.Close();
    s.wakeRead.Close();
    s.wakeWrite.Close();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.names.clear();
        s.commands.clear();
    }
    // Cleared last, so a Start cannot succeed before the old descriptors, names and commands are
    // gone.
    s.bRunning.store(false);
}

bool BusRouter::IsRunning() const {
    return m_pImpl->bRunning.load();
}

std::string BusRouter::Address() const {
    return m_pImpl->address.ToString();
}

// A copy in alphabetical order, which may be out of date as soon as the mutex is released.
std::vector<std::string> BusRouter::Peers() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    std::vector<std::string> result;
    for (const auto& entry : m_pImpl->names) {
        result.push_back(entry.first);
    }
    return result;
}

// False means that no peer has the name. True means the command was accepted, not that the peer
// has received the bytes.
bool BusRouter::InjectRaw(const std::string& peer, const std::string& bytes) {
    Impl& s = *m_pImpl;
    // Shared with the command, so the promise stays alive even if this call gives up waiting
    // before the router thread sets it.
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
