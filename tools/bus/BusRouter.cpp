#include "tools/bus/BusRouter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/ReadySocket.h"
#include "platform/SocketPoller.h"
#include "runtime/LogText.h"
#include "runtime/Package.h"
#include "runtime/RouteScanner.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr size_t ROUTER_READ_CHUNK = 64 * 1024;
constexpr size_t ROUTER_READ_PER_PASS = 1024 * 1024;  // fairness between busy peers
constexpr size_t ROUTER_STRAY_PREVIEW = 48;
constexpr size_t ROUTER_NAME_LOG_BYTES = 64;  // a peer's name as a log line shows it
constexpr int ROUTER_EVENTS_PER_WAIT = 256;
constexpr int ROUTER_LISTEN_BACKLOG = 64;
// A read that brought at least this many bytes of garbage (stray bytes, frames that are no package) and
// no package marks its connection as sending garbage: it is read one chunk at a time, and not again
// for ROUTER_GARBAGE_PAUSE_MS, so that it gets no more of the router than the peers that send packages.
constexpr size_t ROUTER_GARBAGE_MARK = 4096;
constexpr uint32_t ROUTER_GARBAGE_PAUSE_MS = 10;
// The poller key of the listener (connections are keyed by their number).
constexpr uint64_t ROUTER_KEY_LISTENER = UINT64_MAX - 1;
const std::string ROUTER_ALL = "All";

struct Connection {
    int32_t nId = 0;
    Platform::ReadySocket socket;
    std::string strName;
    FrameReader reader;
    std::string strOut;
    size_t nOutPos = 0;
    size_t nHeld = 0;  // bytes of this connection in the router's total (input not routed, output)
    bool bDead = false;
    bool bDirty = false;       // bytes queued in this pass, not yet handed to the socket
    bool bWatchOut = false;    // the socket is watched for room to write (bytes are left over)
    bool bGarbage = false;     // its last read brought garbage and no package
    bool bReadPaused = false;  // not watched for input until nReadResumeTick
    uint64_t nReadResumeTick = 0;
    bool bPackageInRead = false;   // a package of the read under way passed the checks
    size_t nGarbageInRead = 0;     // bytes of garbage of the read under way
    std::string strWhy;            // why it ended
    std::set<std::string> forged;  // other connections' names its packages claimed (each logged once)
    uint64_t nForged = 0;          // its packages that claimed them
    // Stray bytes not logged yet, and when the last line about them was written.
    size_t nStrayUnlogged = 0;
    size_t nStrayPiecesUnlogged = 0;
    uint64_t nStrayLoggedTick = 0;
    bool bStrayLogged = false;
};

struct Command {
    int32_t nConnection;  // 0: a package from the reserved name
    std::string strBytes;
    std::shared_ptr<std::promise<void>> done;  // set once the bytes are queued on the connection
};

void AppendNumber(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void AppendText(std::string& out, const std::string& text) {
    AppendNumber(out, text.size());
    out.append(text);
}

bool ReadNumber(const std::string& in, size_t& at, uint64_t& value) {
    if (in.size() - at < sizeof(value)) {
        return false;
    }
    std::memcpy(&value, in.data() + at, sizeof(value));
    at += sizeof(value);
    return true;
}

bool ReadText(const std::string& in, size_t& at, std::string& text) {
    uint64_t size = 0;
    if (!ReadNumber(in, at, size) || in.size() - at < size) {
        return false;
    }
    text.assign(in, at, static_cast<size_t>(size));
    at += static_cast<size_t>(size);
    return true;
}

// One record in the tap: its kind, tick, connection, byte count, registration flag, names, note,
// payload and receivers, numbers as they are in memory (the tap never leaves the process).
void AppendTapped(std::string& out, const BusRecord& r, const std::string& payload,
                  const std::vector<std::string>& delivered) {
    AppendNumber(out, static_cast<uint64_t>(r.kind));
    AppendNumber(out, r.nTick);
    AppendNumber(out, static_cast<uint64_t>(static_cast<uint32_t>(r.nConnection)));
    AppendNumber(out, r.nBytes);
    AppendNumber(out, r.bRegistration ? 1 : 0);
    AppendText(out, r.strFrom);
    AppendText(out, r.strReceiver);
    AppendText(out, r.strNote);
    AppendText(out, payload);
    AppendNumber(out, delivered.size());
    for (const std::string& name : delivered) {
        AppendText(out, name);
    }
}

bool ReadTapped(const std::string& in, size_t& at, BusRecord& r) {
    uint64_t kind = 0;
    uint64_t connection = 0;
    uint64_t bytes = 0;
    uint64_t registration = 0;
    uint64_t count = 0;
    if (!ReadNumber(in, at, kind) || !ReadNumber(in, at, r.nTick) || !ReadNumber(in, at, connection) ||
        !ReadNumber(in, at, bytes) || !ReadNumber(in, at, registration) || !ReadText(in, at, r.strFrom) ||
        !ReadText(in, at, r.strReceiver) || !ReadText(in, at, r.strNote) || !ReadText(in, at, r.strPayload) ||
        !ReadNumber(in, at, count)) {
        return false;
    }
    r.kind = static_cast<BusRecord::Kind>(kind);
    r.nConnection = static_cast<int32_t>(static_cast<uint32_t>(connection));
    r.nBytes = static_cast<size_t>(bytes);
    r.bRegistration = registration != 0;
    for (uint64_t i = 0; i < count; ++i) {
        std::string name;
        if (!ReadText(in, at, name)) {
            return false;
        }
        r.delivered.push_back(std::move(name));
    }
    return true;
}

// A peer's name as it may stand in a log line.
std::string LogName(const std::string& name) {
    return name.empty() ? std::string("?") : EscapeLogText(name, ROUTER_NAME_LOG_BYTES);
}

}  // namespace

struct BusRouter::Impl {
    Observer observer;
    // The tap: records for a reader on another thread, in the form of AppendTapped.
    bool bTap = false;
    size_t nTapBound = 0;
    std::mutex tapMutex;  // guards the two below
    std::string tapped;
    uint64_t nTapMissed = 0;
    std::string tapSpare;  // the reader's: the buffer it read last, given back for its capacity
    std::string strReserved;             // the name no connection may take
    std::unique_ptr<Connection> sender;  // the reserved name's stand-in (no socket)
    std::atomic<bool> bWantBacklogs{false};
    bool bStrictSender = false;
    size_t nBufferBound = ROUTER_MAX_BUFFERED;
    std::thread thread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bCommands{false};
    Platform::ReadySocket listener;
    std::unique_ptr<Platform::SocketPoller> poller;
    TcpAddress address;
    int32_t nNextConnection = 0;  // numbers stay unique across restarts

    // Accepting paused for want of descriptors: until when, and the episode's failures.
    bool bAcceptPaused = false;
    bool bAcceptEpisode = false;
    uint64_t nAcceptResumeTick = 0;
    uint64_t nAcceptEpisodeStart = 0;
    uint64_t nAcceptEpisodeFailures = 0;

    size_t nBuffered = 0;  // the sum of every connection's nHeld

    std::atomic<uint64_t> nForgedSenders{0};
    std::atomic<uint64_t> nAcceptFailures{0};
    std::atomic<uint64_t> nAcceptPauses{0};
    std::atomic<uint64_t> nBoundDrops{0};
    std::atomic<uint64_t> nGarbagePauses{0};
    std::atomic<uint64_t> nBufferedNow{0};
    std::atomic<uint64_t> nBufferedPeak{0};

    std::map<int32_t, std::unique_ptr<Connection>> conns;  // router thread only
    std::vector<int32_t> dirty;                            // connections with bytes queued in this pass
    std::vector<int32_t> dead;                             // connections that ended in this pass
    std::vector<int32_t> targets;                          // receivers of the package being routed
    std::vector<int32_t> paused;                           // connections whose reading is paused

    mutable std::mutex mutex;  // guards the members below
    // Bus name -> the connections that registered it, oldest first; the last one answers to it.
    std::map<std::string, std::vector<int32_t>> names;
    std::vector<Command> commands;
    std::vector<std::pair<int32_t, size_t>> backlogs;  // as the router thread last published them

    void Emit(BusRecord record) {
        record.nTick = Platform::GetTickCount64();
        if (observer) {
            observer(record);
        }
        if (bTap) {
            Tap(record, record.package.IsObject() ? record.package.ToString() : record.strPayload,
                record.delivered);
        }
    }

    // Appends one record to the tap, unless it is full (then counted as missed).
    void Tap(const BusRecord& r, const std::string& payload, const std::vector<std::string>& delivered) {
        std::lock_guard<std::mutex> lock(tapMutex);
        if (tapped.size() >= nTapBound) {
            ++nTapMissed;
            return;
        }
        AppendTapped(tapped, r, payload, delivered);
    }

    // Under `mutex`: the connection that answers to `name`, or 0.
    int32_t HolderLocked(const std::string& name) const {
        auto it = names.find(name);
        return it == names.end() || it->second.empty() ? 0 : it->second.back();
    }

    void Run();
    void Accept();
    void PauseAccepting();
    void ResumeAccepting();
    void Read(Connection& conn);
    bool Rewatch(Connection& conn);
    void ResumeReading(uint64_t now);
    uint32_t NextTimeout() const;
    void NoteStray(Connection& conn, const std::string& stray);
    void LogStray(Connection& conn);
    void HandlePayload(Connection& conn, const std::string& payload);
    bool Register(Connection& conn, const std::string& name, int32_t& previous);
    void Deliver(Connection& conn, const std::string& bytes);
    void Flush(Connection& conn);
    void FlushDirty();
    void Account(Connection& conn);
    bool KeepUnderBound(size_t incoming, const Connection* pTarget);
    void Kill(Connection& conn, const std::string& why);
    void Reap();
    void RunCommands();
};

// One pass: wait until something is ready, read every ready connection (up to its fair share), route
// what it brought, then hand each peer's queued frames to its socket in one send.
void BusRouter::Impl::Run() {
    Platform::PollEvent events[ROUTER_EVENTS_PER_WAIT];
    while (!bStop.load()) {
        int count = poller->Wait(events, ROUTER_EVENTS_PER_WAIT, NextTimeout());
        if (count < 0) {
            LOG_ERROR("bus-router: poll failed: %s", Platform::LastReadySocketErrorText().c_str());
            break;
        }
        if (bCommands.exchange(false)) {
            RunCommands();
        }
        if (bWantBacklogs.exchange(false)) {
            std::vector<std::pair<int32_t, size_t>> now;
            now.reserve(conns.size());
            for (const auto& entry : conns) {
                now.emplace_back(entry.first, entry.second->strOut.size() - entry.second->nOutPos);
            }
            std::lock_guard<std::mutex> lock(mutex);
            backlogs.swap(now);
        }
        if (bAcceptPaused && Platform::GetTickCount64() >= nAcceptResumeTick) {
            ResumeAccepting();
        }
        if (!paused.empty()) {
            ResumeReading(Platform::GetTickCount64());
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].nKey;
            if (key == ROUTER_KEY_LISTENER) {
                if (!bAcceptPaused) {
                    Accept();
                }
                continue;
            }
            // A connection that ended earlier in this pass is still in the map until Reap.
            auto it = conns.find(static_cast<int32_t>(key));
            if (it == conns.end() || it->second->bDead) {
                continue;
            }
            Connection& conn = *it->second;
            if (events[i].nEvents & (Platform::POLL_READABLE | Platform::POLL_HANGUP)) {
                Read(conn);
            }
            if (!conn.bDead && (events[i].nEvents & Platform::POLL_WRITABLE)) {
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
    if (!bAcceptPaused) {
        poller->Remove(listener.Get());
    }
    listener.Close();
}

void BusRouter::Impl::Accept() {
    for (;;) {
        int error = Platform::ERR_SUCCESS;
        Platform::ReadySocket socket = listener.Accept(error);
        if (!socket.IsValid()) {
            if (error == Platform::ERR_WSA_EMFILE || error == Platform::ERR_WSA_ENOBUFS) {
                PauseAccepting();
            } else if (error != Platform::ERR_WSA_EWOULDBLOCK) {
                LOG_WARN("bus-router: accept failed: %s", Platform::LastReadySocketErrorText().c_str());
            }
            return;
        }
        if (bAcceptEpisode) {
            bAcceptEpisode = false;
            LOG_WARN(
                "bus-router: accepting again, after %llu accepts failed for want of descriptors in %llu ms",
                static_cast<unsigned long long>(nAcceptEpisodeFailures),
                static_cast<unsigned long long>(Platform::GetTickCount64() - nAcceptEpisodeStart));
        }
        auto conn = std::make_unique<Connection>();
        conn->nId = ++nNextConnection;
        conn->socket = std::move(socket);
        LOG_INFO("bus-router: connection %d accepted", conn->nId);
        BusRecord record;
        record.kind = BusRecord::Kind::Connected;
        record.nConnection = conn->nId;
        Emit(record);
        if (!poller->Add(conn->socket.Get(), static_cast<uint64_t>(conn->nId), Platform::POLL_READABLE)) {
            Kill(*conn, Platform::LastReadySocketErrorText());  // ends in the next Reap, as a lost peer does
        }
        conns[conn->nId] = std::move(conn);
    }
}

// The process (or the system) has no descriptor for the next connection: it waits in the listener's
// queue while the router stops watching the listener for a while, instead of failing on it at once
// again and again. One line per episode, one more when accepting works again.
void BusRouter::Impl::PauseAccepting() {
    const std::string why = Platform::LastReadySocketErrorText();
    ++nAcceptFailures;
    poller->Remove(listener.Get());
    bAcceptPaused = true;
    const uint64_t now = Platform::GetTickCount64();
    nAcceptResumeTick = now + ROUTER_ACCEPT_PAUSE_MS;
    if (!bAcceptEpisode) {
        bAcceptEpisode = true;
        ++nAcceptPauses;
        nAcceptEpisodeStart = now;
        nAcceptEpisodeFailures = 0;
        LOG_WARN(
            "bus-router: accept failed: %s; not accepting for %u ms at a time until descriptors free up, "
            "serving the %llu connected peers meanwhile",
            why.c_str(), ROUTER_ACCEPT_PAUSE_MS, static_cast<unsigned long long>(conns.size()));
    }
    ++nAcceptEpisodeFailures;
}

void BusRouter::Impl::ResumeAccepting() {
    bAcceptPaused = false;
    if (!poller->Add(listener.Get(), ROUTER_KEY_LISTENER, Platform::POLL_READABLE)) {
        LOG_ERROR("bus-router: cannot watch the listener again: %s",
                  Platform::LastReadySocketErrorText().c_str());
        return;
    }
    Accept();
}

void BusRouter::Impl::Read(Connection& conn) {
    char buffer[ROUTER_READ_CHUNK];
    size_t total = 0;
    const size_t share = conn.bGarbage ? ROUTER_READ_CHUNK : ROUTER_READ_PER_PASS;
    conn.bPackageInRead = false;
    conn.nGarbageInRead = 0;
    while (total < share) {
        size_t n = 0;
        const int rc = conn.socket.Receive(buffer, sizeof(buffer), n);
        if (rc == Platform::ERR_SUCCESS && n > 0) {
            conn.reader.Append(buffer, n);
            total += n;
            if (n < sizeof(buffer)) {
                break;  // drained for now; the level-triggered wait reports what comes next
            }
            continue;
        }
        if (rc == Platform::ERR_SUCCESS) {
            Kill(conn, "closed by the peer");
        } else if (rc != Platform::ERR_WSA_EWOULDBLOCK) {
            Kill(conn, Platform::LastReadySocketErrorText());
        }
        break;
    }
    std::string payload;
    std::string stray;
    while (!conn.bDead) {
        bool bFrame = conn.reader.Next(payload, &stray);
        if (!stray.empty()) {
            NoteStray(conn, stray);
        }
        if (!bFrame) {
            break;
        }
        // The frame is out of the reader: the sender no longer holds what is routed now.
        Account(conn);
        HandlePayload(conn, payload);
    }
    Account(conn);
    KeepUnderBound(0, nullptr);
    if (conn.bDead) {
        return;
    }
    if (conn.bPackageInRead) {
        conn.bGarbage = false;
    } else if (conn.nGarbageInRead >= ROUTER_GARBAGE_MARK) {
        // Garbage and nothing else: its next read waits, and takes one chunk.
        conn.bGarbage = true;
        conn.bReadPaused = true;
        ++nGarbagePauses;
        conn.nReadResumeTick = Platform::GetTickCount64() + ROUTER_GARBAGE_PAUSE_MS;
        paused.push_back(conn.nId);
        if (!Rewatch(conn)) {
            Kill(conn, Platform::LastReadySocketErrorText());
        }
    }
}

// Watches the connection for what it waits for: input unless its reading is paused, room to write
// while bytes are left over.
bool BusRouter::Impl::Rewatch(Connection& conn) {
    const uint32_t events =
        (conn.bReadPaused ? 0u : Platform::POLL_READABLE) | (conn.bWatchOut ? Platform::POLL_WRITABLE : 0u);
    return poller->Modify(conn.socket.Get(), static_cast<uint64_t>(conn.nId), events);
}

void BusRouter::Impl::ResumeReading(uint64_t now) {
    size_t kept = 0;
    for (int32_t id : paused) {
        auto it = conns.find(id);
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        Connection& conn = *it->second;
        if (now < conn.nReadResumeTick) {
            paused[kept++] = id;
            continue;
        }
        conn.bReadPaused = false;
        if (!Rewatch(conn)) {
            Kill(conn, Platform::LastReadySocketErrorText());
        }
    }
    paused.resize(kept);
}

// Until the next pause ends (accepting, or a connection's reading); infinite when nothing is paused.
uint32_t BusRouter::Impl::NextTimeout() const {
    uint64_t until = UINT64_MAX;
    if (bAcceptPaused) {
        until = nAcceptResumeTick;
    }
    for (int32_t id : paused) {
        auto it = conns.find(id);
        if (it != conns.end()) {
            until = std::min(until, it->second->nReadResumeTick);
        }
    }
    if (until == UINT64_MAX) {
        return Platform::WAIT_INFINITE;
    }
    const uint64_t now = Platform::GetTickCount64();
    return now >= until ? 0 : static_cast<uint32_t>(until - now);
}

// Every piece goes to the observer; the log has the first piece and then, at most once a second, the
// count of what came since.
void BusRouter::Impl::NoteStray(Connection& conn, const std::string& stray) {
    if (observer) {
        BusRecord record;
        record.kind = BusRecord::Kind::Stray;
        record.nConnection = conn.nId;
        record.strFrom = conn.strName;
        record.nBytes = stray.size();
        record.strNote = EscapeBytes(stray, ROUTER_STRAY_PREVIEW);
        Emit(record);
    }
    conn.nGarbageInRead += stray.size();
    conn.nStrayUnlogged += stray.size();
    ++conn.nStrayPiecesUnlogged;
    if (!conn.bStrayLogged || Platform::GetTickCount64() - conn.nStrayLoggedTick >= ROUTER_STRAY_SUMMARY_MS) {
        LogStray(conn);
    }
}

void BusRouter::Impl::LogStray(Connection& conn) {
    if (conn.nStrayPiecesUnlogged == 0) {
        return;
    }
    if (!conn.bStrayLogged) {
        LOG_WARN("bus-router: %llu stray bytes from %s(%d) dropped",
                 static_cast<unsigned long long>(conn.nStrayUnlogged), LogName(conn.strName).c_str(),
                 conn.nId);
    } else {
        LOG_WARN("bus-router: %llu stray bytes from %s(%d) dropped, in %llu pieces since the last such line",
                 static_cast<unsigned long long>(conn.nStrayUnlogged), LogName(conn.strName).c_str(),
                 conn.nId, static_cast<unsigned long long>(conn.nStrayPiecesUnlogged));
    }
    conn.bStrayLogged = true;
    conn.nStrayLoggedTick = Platform::GetTickCount64();
    conn.nStrayUnlogged = 0;
    conn.nStrayPiecesUnlogged = 0;
}

// The routing decision comes from the scanner, which reads the payload by the same rules as a full
// parse; the full parse is made only for an observer, which records the package.
void BusRouter::Impl::HandlePayload(Connection& conn, const std::string& payload) {
    const RouteFields fields = ScanRouteFields(payload.data(), payload.size());
    const bool bObserved = static_cast<bool>(observer) || bTap;
    std::optional<Package> package;  // only for an observer: a Package allocates even when empty
    if (observer) {
        package.emplace();
        if (fields.bObject) {
            package->Parse(payload);
        }
    }
    auto record = [&](BusRecord::Kind kind) {
        BusRecord entry;
        entry.kind = kind;
        entry.nConnection = conn.nId;
        entry.strFrom = conn.strName;
        entry.nBytes = payload.size();
        if (package) {
            entry.package = *package;
        } else {
            entry.strPayload = payload;
        }
        return entry;
    };
    auto drop = [&](const std::string& why) {
        conn.nGarbageInRead += payload.size() + 1;
        LOG_WARN("bus-router: package from %s(%d) dropped: %s", LogName(conn.strName).c_str(), conn.nId,
                 why.c_str());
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
    if (fields.receiver == RouteFields::Kind::Other) {
        drop("\"Receiver\" is not a text");
        return;
    }

    bool bRegistration = false;
    if (conn.strName.empty()) {
        if (fields.sender != RouteFields::Kind::Text || fields.strSender.empty()) {
            drop("the connection has no name yet and the package no \"Sender\" text");
            return;
        }
        if (fields.strSender == ROUTER_ALL) {
            drop("\"All\" means every plug-in and is no name a connection may take");
            return;
        }
        if (!strReserved.empty() && fields.strSender == strReserved) {
            drop("\"" + strReserved + "\" is the router's own name");
            return;
        }
        int32_t previous = 0;
        Register(conn, fields.strSender, previous);
        if (bObserved) {
            BusRecord named = record(BusRecord::Kind::Registered);
            named.strFrom = conn.strName;
            named.nBytes = 0;
            if (previous != 0) {
                named.strNote = "replaces connection " + std::to_string(previous);
            }
            Emit(named);
        }
        bRegistration = true;
    }

    const std::string& receiver = fields.receiver == RouteFields::Kind::Text && !fields.strReceiver.empty()
                                      ? fields.strReceiver
                                      : ROUTER_ALL;
    const bool bBroadcast = receiver == ROUTER_ALL;

    // A "Sender" that is another live connection's name. "All" and the receiver's own name are not
    // (a response may carry either), and neither is a name no connection holds.
    if (!bRegistration && fields.sender == RouteFields::Kind::Text && fields.strSender != conn.strName &&
        fields.strSender != ROUTER_ALL && fields.strSender != receiver) {
        int32_t holder = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            holder = HolderLocked(fields.strSender);
        }
        if (holder != 0 && holder != conn.nId) {
            ++nForgedSenders;
            ++conn.nForged;
            if (conn.forged.insert(fields.strSender).second) {
                LOG_WARN("bus-router: package from %s(%d) gives \"Sender\" %s, the name of connection %d; %s",
                         LogName(conn.strName).c_str(), conn.nId, LogName(fields.strSender).c_str(), holder,
                         bStrictSender ? "dropped (strict senders), as are the next such ones"
                                       : "forwarded (the next such ones are counted, not logged)");
            }
            if (bStrictSender) {
                if (bObserved) {
                    BusRecord entry = record(BusRecord::Kind::Malformed);
                    entry.strNote = "\"Sender\" is the name of connection " + std::to_string(holder);
                    Emit(entry);
                }
                return;
            }
        }
    }

    conn.bPackageInRead = true;
    targets.clear();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (bBroadcast) {
            for (const auto& entry : names) {
                if (!entry.second.empty() && entry.second.back() != conn.nId) {
                    targets.push_back(entry.second.back());
                }
            }
        } else {
            const int32_t holder = HolderLocked(receiver);
            if (holder != 0) {
                targets.push_back(holder);
            }
        }
    }
    if (targets.empty() && !bBroadcast && !strReserved.empty() && receiver == strReserved) {
        if (bObserved) {
            BusRecord entry = record(BusRecord::Kind::Routed);
            entry.strReceiver = receiver;
            entry.delivered.push_back(receiver);
            Emit(entry);
        }
        return;
    }
    if (targets.empty() && !bBroadcast) {
        LOG_WARN("bus-router: no peer named %s; package from %s dropped", LogName(receiver).c_str(),
                 LogName(conn.strName).c_str());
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
        if (it == conns.end() || it->second->bDead) {
            continue;
        }
        if (bObserved) {
            delivered.push_back(it->second->strName);
        }
        Deliver(*it->second, frame);
    }
    if (bTap && !observer) {
        // The tap alone: no record is made, the payload goes to it as it came.
        BusRecord entry;
        entry.kind = BusRecord::Kind::Routed;
        entry.nTick = Platform::GetTickCount64();
        entry.nConnection = conn.nId;
        entry.nBytes = payload.size();
        entry.bRegistration = bRegistration;
        entry.strFrom = conn.strName;
        entry.strReceiver = receiver;
        Tap(entry, payload, delivered);
        return;
    }
    if (bObserved) {
        BusRecord entry = record(BusRecord::Kind::Routed);
        entry.strReceiver = receiver;
        entry.bRegistration = bRegistration;
        entry.delivered = std::move(delivered);
        Emit(entry);
    }
}

// The newest connection gets the name; the one it replaces keeps its place behind it.
bool BusRouter::Impl::Register(Connection& conn, const std::string& name, int32_t& previous) {
    conn.strName = name;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t>& holders = names[name];
        previous = holders.empty() ? 0 : holders.back();
        holders.push_back(conn.nId);
    }
    if (previous != 0) {
        LOG_WARN(
            "bus-router: %s registered on connection %d, replacing connection %d (still open: the name "
            "goes back to it if connection %d ends first)",
            LogName(name).c_str(), conn.nId, previous, conn.nId);
    } else {
        LOG_INFO("bus-router: %s registered on connection %d", LogName(name).c_str(), conn.nId);
    }
    return previous != 0;
}

void BusRouter::Impl::Deliver(Connection& conn, const std::string& bytes) {
    if (conn.strOut.size() - conn.nOutPos + bytes.size() > ROUTER_MAX_BACKLOG) {
        Kill(conn, "does not read (backlog above " + std::to_string(ROUTER_MAX_BACKLOG) + " bytes)");
        return;
    }
    if (!KeepUnderBound(bytes.size(), &conn)) {
        return;
    }
    conn.strOut.append(bytes);
    Account(conn);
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

void BusRouter::Impl::Flush(Connection& conn) {
    while (conn.nOutPos < conn.strOut.size()) {
        size_t n = 0;
        const int rc =
            conn.socket.Send(conn.strOut.data() + conn.nOutPos, conn.strOut.size() - conn.nOutPos, n);
        if (rc == Platform::ERR_SUCCESS && n > 0) {
            conn.nOutPos += n;
            continue;
        }
        if (rc == Platform::ERR_WSA_EWOULDBLOCK) {
            break;
        }
        Kill(conn, rc == Platform::ERR_SUCCESS ? std::string("the connection takes no bytes")
                                               : Platform::LastReadySocketErrorText());
        return;
    }
    if (conn.nOutPos == conn.strOut.size()) {
        conn.strOut.clear();
        conn.nOutPos = 0;
    } else if (conn.nOutPos > ROUTER_READ_PER_PASS) {
        conn.strOut.erase(0, conn.nOutPos);
        conn.nOutPos = 0;
    }
    Account(conn);
    // Watched for room only while bytes are left over, so that an idle socket never wakes the loop.
    bool bLeft = conn.nOutPos < conn.strOut.size();
    if (bLeft != conn.bWatchOut) {
        conn.bWatchOut = bLeft;
        if (!Rewatch(conn)) {
            Kill(conn, Platform::LastReadySocketErrorText());
            return;
        }
    }
}

// Keeps the router's total of buffered bytes in step with what the connection holds now.
void BusRouter::Impl::Account(Connection& conn) {
    if (conn.bDead) {
        return;
    }
    const size_t held = conn.reader.Pending() + (conn.strOut.size() - conn.nOutPos);
    nBuffered = nBuffered + held - conn.nHeld;
    conn.nHeld = held;
    nBufferedNow.store(nBuffered, std::memory_order_relaxed);
    if (nBuffered > nBufferedPeak.load(std::memory_order_relaxed)) {
        nBufferedPeak.store(nBuffered, std::memory_order_relaxed);
    }
}

// Makes room for `incoming` bytes on their way to `pTarget` (0 and null: only the bound itself) by
// dropping the connections that hold the most. What a connection holds is what it has not taken yet
// (or not finished sending): the bytes on their way to the target are not counted against it, so a
// peer that reads is never dropped for a package it has not been offered. False when the target itself
// was dropped.
bool BusRouter::Impl::KeepUnderBound(size_t incoming, const Connection* pTarget) {
    while (nBuffered + incoming > nBufferBound) {
        // Bytes queued in this pass count only once the peer's socket took what it could: a peer that
        // reads is not charged for what it has not been offered yet.
        if (!dirty.empty()) {
            FlushDirty();
            continue;
        }
        // A peer that does not take what it is sent goes first; only then one that sends a frame the
        // router holds (a sender cut off in mid-frame loses more than a reader that does not read).
        Connection* pLargest = nullptr;
        size_t largest = 0;
        bool bOutput = false;
        for (auto& entry : conns) {
            Connection& candidate = *entry.second;
            if (candidate.bDead) {
                continue;
            }
            const bool bHoldsOutput = candidate.nOutPos < candidate.strOut.size();
            if ((bHoldsOutput && !bOutput) || (bHoldsOutput == bOutput && candidate.nHeld > largest)) {
                largest = candidate.nHeld;
                pLargest = &candidate;
                bOutput = bHoldsOutput;
            }
        }
        if (pLargest != nullptr && largest == 0) {
            pLargest = nullptr;
        }
        if (pLargest == nullptr) {
            return true;  // nothing held that could make room: the bytes alone pass the bound
        }
        ++nBoundDrops;
        LOG_WARN(
            "bus-router: connection %d (%s) dropped: it holds %llu of the %llu bytes the router buffers, "
            "above its bound of %llu",
            pLargest->nId, LogName(pLargest->strName).c_str(), static_cast<unsigned long long>(largest),
            static_cast<unsigned long long>(nBuffered + incoming),
            static_cast<unsigned long long>(nBufferBound));
        Kill(*pLargest, "holds the most of what the router buffers (" + std::to_string(largest) + " bytes)");
        if (pLargest == pTarget) {
            return false;
        }
    }
    return true;
}

void BusRouter::Impl::Kill(Connection& conn, const std::string& why) {
    if (conn.bDead) {
        return;
    }
    conn.bDead = true;
    conn.strWhy = why;
    dead.push_back(conn.nId);
    // What it held leaves the total now; its buffers go with it in Reap.
    nBuffered -= conn.nHeld;
    conn.nHeld = 0;
    nBufferedNow.store(nBuffered, std::memory_order_relaxed);
    std::string().swap(conn.strOut);
    conn.nOutPos = 0;
    if (conn.strName.empty()) {
        return;
    }
    // The name goes back to the newest older connection that holds it, if any lives.
    int32_t back = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto named = names.find(conn.strName);
        if (named != names.end()) {
            std::vector<int32_t>& holders = named->second;
            const bool bWasHolder = !holders.empty() && holders.back() == conn.nId;
            holders.erase(std::remove(holders.begin(), holders.end(), conn.nId), holders.end());
            if (holders.empty()) {
                names.erase(named);
            } else if (bWasHolder) {
                back = holders.back();
            }
        }
    }
    if (back != 0 && !bStop.load()) {
        LOG_WARN("bus-router: %s back on connection %d, as connection %d ends (%s)",
                 LogName(conn.strName).c_str(), back, conn.nId, why.c_str());
    }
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
        LogStray(conn);
        if (conn.nForged > 0) {
            LOG_WARN(
                "bus-router: connection %d (%s) gave another connection's name as \"Sender\" in %llu "
                "packages",
                conn.nId, LogName(conn.strName).c_str(), static_cast<unsigned long long>(conn.nForged));
        }
        poller->Remove(conn.socket.Get());
        LOG_INFO("bus-router: connection %d (%s) ended: %s", conn.nId, LogName(conn.strName).c_str(),
                 conn.strWhy.c_str());
        BusRecord record;
        record.kind = BusRecord::Kind::Disconnected;
        record.nConnection = conn.nId;
        record.strFrom = conn.strName;
        record.strNote = conn.strWhy;
        Emit(record);
        conns.erase(it);
    }
    dead.clear();
}

void BusRouter::Impl::RunCommands() {
    std::vector<Command> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.swap(commands);
    }
    for (Command& command : pending) {
        if (command.nConnection == 0) {
            if (sender) {
                HandlePayload(*sender, command.strBytes);
            }
            command.done->set_value();
            continue;
        }
        auto it = conns.find(command.nConnection);
        if (it == conns.end() || it->second->bDead) {
            command.done->set_value();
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
    // Not guarded by the mutex, while the router thread reads the observer for each record, so it
    // has to be set before Start.
    m_pImpl->observer = std::move(observer);
}

void BusRouter::SetTap(size_t maxBytes) {
    m_pImpl->bTap = true;
    m_pImpl->nTapBound = maxBytes;
}

void BusRouter::TakeTapped(std::vector<BusRecord>& records, uint64_t& missed) {
    Impl& s = *m_pImpl;
    std::string& taken = s.tapSpare;
    taken.clear();
    {
        std::lock_guard<std::mutex> lock(s.tapMutex);
        taken.swap(s.tapped);  // the router thread appends into the spare's memory, already its own
        missed = s.nTapMissed;
        s.nTapMissed = 0;
    }
    size_t at = 0;
    BusRecord record;
    while (ReadTapped(taken, at, record)) {
        records.push_back(std::move(record));
        record = BusRecord();
    }
}

void BusRouter::ReserveName(const std::string& name) {
    m_pImpl->strReserved = name;
    m_pImpl->sender = std::make_unique<Connection>();
    m_pImpl->sender->strName = name;
}

bool BusRouter::SendAs(const std::string& payload) {
    Impl& s = *m_pImpl;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.sender || !s.poller) {
            return false;
        }
        s.commands.push_back({0, payload, std::make_shared<std::promise<void>>()});
        s.bCommands.store(true);
        s.poller->Wake();
    }
    return true;
}

std::vector<std::pair<int32_t, size_t>> BusRouter::Backlogs() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->backlogs;
}

void BusRouter::RefreshBacklogs() {
    Impl& s = *m_pImpl;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.poller) {
        s.bWantBacklogs.store(true);
        s.poller->Wake();
    }
}

void BusRouter::SetStrictSender(bool bStrict) {
    m_pImpl->bStrictSender = bStrict;
}

void BusRouter::SetBufferBound(size_t bytes) {
    m_pImpl->nBufferBound = bytes;
}

BusRouter::Counters BusRouter::GetCounters() const {
    const Impl& s = *m_pImpl;
    Counters counters;
    counters.nForgedSenders = s.nForgedSenders.load();
    counters.nAcceptFailures = s.nAcceptFailures.load();
    counters.nAcceptPauses = s.nAcceptPauses.load();
    counters.nBoundDrops = s.nBoundDrops.load();
    counters.nGarbagePauses = s.nGarbagePauses.load();
    counters.nBuffered = s.nBufferedNow.load();
    counters.nBufferedPeak = s.nBufferedPeak.load();
    return counters;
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
    Platform::SocketAddressV4 local{};
    if (!Platform::MakeSocketAddress(parsed.strHost, parsed.nPort, local)) {
        error = "address '" + address + "' has no IPv4 host";
        return false;
    }
    int code = Platform::ERR_SUCCESS;
    Platform::ReadySocket listener = Platform::ReadySocket::Listen(local, ROUTER_LISTEN_BACKLOG, code);
    if (!listener.IsValid()) {
        error = "listen " + parsed.ToString() + ": " + Platform::LastReadySocketErrorText();
        return false;
    }
    if (listener.LocalAddress(local)) {
        parsed.strHost = Platform::AddressText(local);
        parsed.nPort = Platform::PortOf(local);
    }
    s.poller = Platform::SocketPoller::Create(code);
    if (!s.poller || !s.poller->Add(listener.Get(), ROUTER_KEY_LISTENER, Platform::POLL_READABLE)) {
        error = "poll: " + Platform::LastReadySocketErrorText();
        s.poller.reset();
        return false;
    }
    s.listener = std::move(listener);
    s.address = parsed;
    s.bAcceptPaused = false;
    s.bAcceptEpisode = false;
    s.nBuffered = 0;
    s.paused.clear();
    s.bStop.store(false);
    s.bCommands.store(false);
    s.bRunning.store(true);
    if (Platform::IsLoopbackAddress(local)) {
        LOG_INFO("bus-router: listening on %s", s.address.ToString().c_str());
    } else {
        LOG_WARN("bus-router: listening on %s, beyond this host's loopback: the bus has no authentication",
                 s.address.ToString().c_str());
    }
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void BusRouter::Stop() {
    Impl& s = *m_pImpl;
    if (!s.bRunning.load()) {
        return;
    }
    s.bStop.store(true);
    s.poller->Wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.poller.reset();
        s.names.clear();
        for (Command& command : s.commands) {
            command.done->set_value();
        }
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
        if (!entry.second.empty()) {
            result.push_back(entry.first);
        }
    }
    return result;
}

bool BusRouter::InjectRaw(const std::string& peer, const std::string& bytes) {
    Impl& s = *m_pImpl;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> queued = done->get_future();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const int32_t holder = s.HolderLocked(peer);
        if (holder == 0 || !s.poller) {
            return false;
        }
        s.commands.push_back({holder, bytes, done});
    }
    s.bCommands.store(true);
    s.poller->Wake();
    // Back once the router has the bytes on their way, so that what follows comes after them.
    queued.wait_for(std::chrono::seconds(2));
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
