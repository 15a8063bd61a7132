#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/bus/BusRecord.h"

namespace BrisvelBoard {
namespace Tools {

// The bus router: accepts any number of peers on one tcp address and forwards framed packages between
// them. A connection is known by the "Sender" of its first package; a package goes to the connection
// of exactly its "Receiver" name, to every other named connection for "All" (or no receiver), and is
// logged and dropped when no connection has that name. Stray bytes, payloads that are not a package
// and peers that vanish are logged and survive nothing but themselves: the router keeps serving.
// Payloads are forwarded byte for byte as they were received.
//
// The bus has no authentication, so the router keeps any one peer from taking it over or down:
// - a name belongs to the newest connection that registered it (a reconnecting peer's old connection
//   may not be seen dead yet); the takeover is logged at warn with both connections, and when the
//   newer one ends while an older one lives, the name goes back to the older one (logged). "All" means
//   every plug-in and is no name a connection may take.
// - a package whose "Sender" is the name another live connection holds is logged at warn once per
//   connection and name, and counted; it is forwarded, or dropped with SetStrictSender. A "Sender" of
//   "All" or of the receiver's own name (a response) is not another's name.
// - at the descriptor limit it stops accepting for a while (ROUTER_ACCEPT_PAUSE_MS at a time), says so
//   once per episode, and serves the connected peers meanwhile.
// - what it buffers for all connections together (bytes received and not routed, bytes waiting to be
//   sent) stays under a bound: past it, the connection that holds the most is dropped, logged.
// - stray bytes are logged once, then as a count at most once a second per connection; a connection
//   whose read brought garbage and no package is read one chunk at a time, and only after a pause, so
//   that it gets no more of the router than its share.
class BusRouter {
public:
    using Observer = std::function<void(const BusRecord& record)>;

    BusRouter();
    ~BusRouter();
    BusRouter(const BusRouter&) = delete;
    BusRouter& operator=(const BusRouter&) = delete;

    // What the router has counted since it was made.
    struct Counters {
        uint64_t nForgedSenders = 0;   // packages whose "Sender" named another live connection
        uint64_t nAcceptFailures = 0;  // accepts that failed for want of descriptors or memory
        uint64_t nAcceptPauses = 0;    // episodes of such failures (each logged once)
        uint64_t nBoundDrops = 0;      // connections dropped to keep under the buffer bound
        uint64_t nGarbagePauses = 0;   // reads held back from a connection that sent garbage only
        uint64_t nBuffered = 0;        // bytes buffered now
        uint64_t nBufferedPeak = 0;    // the most bytes buffered at once
    };

    // Called on the router's thread for every record, in order. Set before Start.
    void SetObserver(Observer observer);
    // The tap: every record kept for a reader on another thread (the console), which takes them with
    // TakeTapped. The router thread only appends the record's payload and names to a buffer under a
    // lock, and parses nothing for it; past `maxBytes` waiting, records are counted as missed. Set before
    // Start.
    void SetTap(size_t maxBytes);
    // The records gathered since the last call, in order, appended to `records` with the payload in
    // strPayload (the package is not parsed), and how many were missed meanwhile.
    void TakeTapped(std::vector<BusRecord>& records, uint64_t& missed);
    // A bus name no connection may register (its registration is dropped): packages for it are handed
    // to the observer alone, as routed to that name, and SendAs sends under it. Set before Start.
    void ReserveName(const std::string& name);
    // Routes `payload` as a package the reserved name sent, on the router's thread. False when the router
    // does not run or no name is reserved.
    bool SendAs(const std::string& payload);
    // The bytes waiting to be sent to each connection, by its number, as the router thread saw them when
    // last asked by RefreshBacklogs (which returns at once).
    std::vector<std::pair<int32_t, size_t>> Backlogs() const;
    void RefreshBacklogs();
    // Drops packages whose "Sender" names another live connection instead of forwarding them. Set
    // before Start.
    void SetStrictSender(bool bStrict);
    // The most bytes the router buffers for all connections together (ROUTER_MAX_BUFFERED unless set).
    // Set before Start.
    void SetBufferBound(size_t bytes);
    Counters GetCounters() const;

    // Listens on `address` (tcp://IPv4:PORT; port 0 picks a free one) and starts the routing thread.
    bool Start(const std::string& address, std::string& error);
    // Closes the listener and every connection and ends the thread. Start may be called again.
    void Stop();
    bool IsRunning() const;

    // The address the router listens on, with the port actually bound (tcp://127.0.0.1:PORT).
    std::string Address() const;
    // Bus names of the connections that have one, sorted.
    std::vector<std::string> Peers() const;

    // Writes `bytes` as they are into the connection named `peer` (for bad-input tests). False when no
    // connection has that name.
    bool InjectRaw(const std::string& peer, const std::string& bytes);

    // Most bytes waiting for one peer that does not read before that peer is disconnected.
    static constexpr size_t ROUTER_MAX_BACKLOG = 64u * 1024u * 1024u;
    // Most bytes buffered for all connections together.
    static constexpr size_t ROUTER_MAX_BUFFERED = 256u * 1024u * 1024u;
    // How long accepting stops when the process has no descriptor left for a new connection.
    static constexpr uint32_t ROUTER_ACCEPT_PAUSE_MS = 100;
    // The least time between two log lines about one connection's stray bytes.
    static constexpr uint32_t ROUTER_STRAY_SUMMARY_MS = 1000;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace Tools
}  // namespace BrisvelBoard
