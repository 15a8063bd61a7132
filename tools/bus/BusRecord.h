#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Package.h"

namespace BrisvelBoard {
namespace Tools {

// One thing that happened on the bus, as the router saw it (or as a plug-in's log tells it).
struct BusRecord {
    enum class Kind {
        Connected,     // a connection was accepted (no name yet)
        Registered,    // a connection was named by the "Sender" of its first frame
        Routed,        // a package was delivered to the peers in `delivered`
        Unrouted,      // a package for a receiver no peer answers to; dropped
        Malformed,     // a frame whose payload is not a routable package; dropped
        Stray,         // bytes between frames; dropped
        Injected,      // raw bytes written by the simulator straight into a peer's connection
        Disconnected,  // a connection ended
        Note,          // a remark of the simulator (a step, a router restart)
        // Read back from a plug-in's log (bus-log):
        Started,     // the host started the plug-in `strFrom` on the router at `strNote`
        TimedOut,    // `strFrom` never answered the plug-in's request; the plug-in went on with "998"
        Unanswered,  // a request that asked for a response got none before the log ends or restarts
    };

    Kind kind = Kind::Note;
    uint64_t nTick = 0;       // Platform::GetTickCount64() when it happened
    int32_t nConnection = 0;  // the router's number of the connection (1, 2, ...)
    std::string strFrom;      // bus name of the connection ("" while it has none)
    std::string strReceiver;  // the receiver the package asked for ("All" for a broadcast)
    std::vector<std::string> delivered;
    Package package;             // Registered, Routed, Unrouted
    std::string strPayload;      // the same as received, for an observer of raw payloads
    size_t nBytes = 0;           // payload or byte count
    std::string strNote;         // why it was dropped, a preview of stray bytes, the simulator's remark
    bool bRegistration = false;  // the frame that named its connection
    bool bLogged = false;        // read back from a log, which does not tell who got a broadcast
};

const char* KindName(BusRecord::Kind kind);

// What a package is, in the words of the timeline: "Event", "Query", "Ability", "RegTrace" for requests,
// "Response" for responses (with the request kind as `reqType`), or the raw "MsgType" text.
std::string MessageKind(const Package& package);
// The action of a message: an event's "Action"; a direct ability's action for its receiver ("Action",
// else "State"); a broadcast ability's receiving applications joined with "+"; a query's keys joined
// with ","; a response's "Result" (and "ErrCode" on failure); "register" for a registration.
std::string MessageAction(const Package& package);
// The payload shown on a timeline line: the compact "Parameter" text, cut to `limit` bytes.
std::string CompactPayload(const Package& package, size_t limit);
// Printable form of raw bytes: control characters escaped, cut to `limit` bytes.
std::string EscapeBytes(const std::string& bytes, size_t limit);

}  // namespace Tools
}  // namespace BrisvelBoard
