#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Package.h"
#include "tools/bus/BusRecord.h"
#include "tools/bus/LogRecord.h"

namespace BrisvelBoard {
namespace Tools {

// One request the plug-in handled, as its log tells it, and what it did while handling it.
struct LogHandling {
    Package request;               // as the plug-in logged it when it took it from its queue
    uint64_t nMs = 0;              // when it was taken
    uint64_t nEndMs = 0;           // the last record of its handling
    size_t nStart = 0;             // which start of the plug-in (0, 1, ...)
    std::vector<Package> sent;     // what the plug-in sent meanwhile, its response last
    std::vector<Package> answers;  // the answers it got to its own requests, in order ("998" ones too)
    // The script calls: function name, whether it answered true, and its answer text.
    struct ScriptCall {
        std::string strFunction;
        bool bResult = false;
        std::string strAnswer;
    };
    std::vector<ScriptCall> script;
    bool bReconnectBefore = false;  // the connection to the router was lost and made again before it
    uint64_t nDownMs = 0;           // how long it was lost
    // What the log cut (a text longer than the plug-in writes into one line): the request itself (its
    // size then in nCutBytes, and `request` is empty), packages it sent, answers it got.
    bool bCut = false;
    uint64_t nCutBytes = 0;
    size_t nCutSent = 0;
    size_t nCutAnswers = 0;
};

// The exchange rebuilt from a log: the records the timeline and the diagram show, and the requests
// handled, for a scenario.
struct LogExchange {
    std::string strPlugin;  // the plug-in's bus name (the first started one, or the one asked for)
    std::vector<BusRecord> records;
    std::vector<std::string> sources;  // where each record comes from ("host.log:17")
    std::vector<long> handlingOf;      // the handling each record belongs to, -1 for none
    std::vector<LogHandling> handlings;
    std::vector<std::string> starts;  // "name on address" of each start
    size_t nRecords = 0;              // log records read
    size_t nBelowWarn = 0;            // of them at info, debug or trace
    std::vector<std::string> problems;
};

// Rebuilds the exchange of one plug-in (`plugin`; "" for the first one started) from log records.
void BuildExchange(const std::vector<LogRecord>& records, const std::string& plugin, LogExchange& exchange);

// Members of a package that differ from run to run and say nothing about what was sent.
bool IsRunToRunMember(const std::string& name);

}  // namespace Tools
}  // namespace BrisvelBoard
