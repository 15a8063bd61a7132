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
class BusRouter {
public:
    using Observer = std::function<void(const BusRecord& record)>;

    BusRouter();
    ~BusRouter();
    BusRouter(const BusRouter&) = delete;
    BusRouter& operator=(const BusRouter&) = delete;

    // Called on the router's thread for every record, in order. Set before Start.
    void SetObserver(Observer observer);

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

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace Tools
}  // namespace BrisvelBoard
