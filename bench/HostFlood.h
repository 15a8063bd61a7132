#pragma once

// The memory rows of the end-to-end benchmark: a peer that stands in for the router (the host connects
// to it, not to bus-router, which would drop a peer whose backlog grows too large) writes a flood of
// events as fast as the socket takes them while it reads nothing for a while, then reads everything.
// It checks that every event was handled and every response came, in order, and reports the host's
// peak resident memory.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/bus/HostProcess.h"

namespace BrisvelBench {

struct FloodOptions {
    std::string strSender;    // the bus name the events come from
    std::string strReceiver;  // the plug-in's bus name
    std::string strAction;    // an "Action" the plug-in's event table ignores
    size_t nEvents = 0;
    // Each event wants a response; otherwise none does, and one more event that wants one follows the
    // flood: its answer shows that every event before it was taken off the queues (they go in order).
    bool bWantResponse = true;
    int nSilentMs = 0;  // nothing is read for this long after the flood starts
    // The host is stopped once its resident memory passes this: a host that bounds nothing would
    // otherwise take the machine's memory. The row then reports the bound as passed.
    uint64_t nRssLimitKb = 0;
};

struct FloodResult {
    bool bOk = false;  // every event handled, every response in order
    std::string strError;
    bool bStopped = false;  // the host passed the memory limit and was stopped
    uint64_t nStartKb = 0;  // host resident memory once registered
    uint64_t nPeakKb = 0;   // the host's peak resident memory (VmHWM)
    size_t nAnswered = 0;   // responses read, in order
    double dSeconds = 0;    // from the first event to the last response
};

// Starts a host whose plug-in connects to `address`; its process id goes to `pid`.
using HostStarter = std::function<bool(const std::string& address, BrisvelBoard::Tools::HostProcess& host,
                                       pid_t& pid, std::string& error)>;

FloodResult FloodHost(const FloodOptions& options, const HostStarter& startHost);

}  // namespace BrisvelBench
