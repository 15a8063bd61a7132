#pragma once

#include <memory>
#include <string>

#include "tools/bus/BusRouter.h"

namespace BrisvelBoard {
namespace Tools {

// The router's console: one page in a browser that shows the bus live (the connections, every package
// as it passes, the sequence diagram of what is shown), sends under a name of its own and saves what it
// captured as a log and as a scenario. It is served over HTTP on a loopback address by a thread of its
// own: the router thread only appends each record's payload to its tap under a lock, and everything else
// (parsing, the page's rows, the viewers' sockets) happens on the console's thread, so a slow or stalled
// browser never holds up forwarding. Each viewer of the live stream (Server-Sent Events) has a bounded queue;
// what does not fit is counted and told to it.
//
// Every request must carry the token (the "token" query parameter or the X-Console-Token header) and
// a Host header that names a loopback host; the send form is the only thing that writes to the bus.
class BusConsole {
public:
    // The name the console sends under; the router reserves it, so answers come back to the console.
    static constexpr const char* CONSOLE_NAME = "BusConsole";
    // Bytes waiting for one viewer at most; past it, the viewer misses what comes.
    static constexpr size_t CONSOLE_VIEWER_BYTES = 4u * 1024u * 1024u;
    // Bytes of records waiting for the console's thread at most; past it, they are missed by every
    // viewer.
    static constexpr size_t CONSOLE_TAP_BYTES = 16u * 1024u * 1024u;
    // Records the console keeps for a viewer that comes later, for the diagram and for saving.
    static constexpr size_t CONSOLE_HISTORY_RECORDS = 20000;

    // Attaches to the router: its observer and its reserved name. Made before router.Start.
    explicit BusConsole(BusRouter& router);
    ~BusConsole();
    BusConsole(const BusConsole&) = delete;
    BusConsole& operator=(const BusConsole&) = delete;

    // Listens on `address` ("127.0.0.1:PORT"; port 0 picks a free one; a loopback address only) and
    // starts the console's thread. `token` is what every request must carry.
    bool Start(const std::string& address, const std::string& token, std::string& error);
    void Stop();

    // "http://127.0.0.1:PORT/?token=TOKEN": the page.
    std::string Url() const;
    // How often a connection could not be taken for want of a descriptor.
    uint64_t AcceptFailures() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The page the console serves, with its script and style (ConsolePage.html, built into the binary).
const std::string& ConsolePage();

}  // namespace Tools
}  // namespace BrisvelBoard
