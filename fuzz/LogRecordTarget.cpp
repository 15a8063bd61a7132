// A plug-in's log read back as bus-log reads it: the records, the exchange, its timeline lines, its
// diagram and the scenario made from it. For every input nothing throws or crashes, every record keeps
// where it came from, every problem is a line of text, and a scenario that is made is one bus-sim reads.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"
#include "tools/bus/LogScenario.h"
#include "tools/bus/Scenario.h"
#include "tools/bus/SequenceDiagram.h"
#include "tools/bus/Timeline.h"

namespace BrisvelFuzz {

int FuzzLogRecords(const uint8_t* data, size_t size) {
    using namespace BrisvelBoard::Tools;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<LogRecord> records;
    std::vector<std::string> problems;
    ParseLogText(text, "fuzz.log", records, problems);
    size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    Check(records.size() <= lines, "no more records than lines");
    for (const LogRecord& r : records) {
        Check(r.strSource.compare(0, 9, "fuzz.log:") == 0, "every record says where it starts");
        Check(std::string("TDIWEC").find(r.cLevel) != std::string::npos, "every record has a level");
    }
    LogExchange exchange;
    BuildExchange(records, "", exchange);
    Check(exchange.records.size() == exchange.sources.size() &&
              exchange.records.size() == exchange.handlingOf.size(),
          "every record of the exchange has its source and its handling");
    for (long h : exchange.handlingOf) {
        Check(h < static_cast<long>(exchange.handlings.size()), "a record's handling exists");
    }
    Timeline::Options options;
    options.bVerbose = true;
    Timeline timeline(options, records.empty() ? 0 : records.front().nMs, exchange.strPlugin, {});
    SequenceDiagram diagram("fuzz", exchange.strPlugin, 0);
    for (const BusRecord& r : exchange.records) {
        timeline.FormatText(r);
        timeline.FormatJson(r);
        diagram.Add(r);
    }
    Check(diagram.ToSvg().find("</svg>") != std::string::npos, "the diagram is whole");

    Json::Value made;
    std::vector<std::string> notes;
    std::string error;
    LogScenarioOptions scenarioOptions;
    if (MakeLogScenario(exchange, scenarioOptions, made, notes, error)) {
        Scenario scenario;
        std::string parseError;
        bool bRead = ParseScenario(ScenarioText(made), ".", scenario, parseError);
        if (!bRead) {
            std::fprintf(stderr, "scenario not read: %s\n", parseError.c_str());
        }
        Check(bRead, "a scenario made from a log is one bus-sim reads");
    } else {
        Check(!error.empty(), "no scenario says why");
    }
    return 0;
}

}  // namespace BrisvelFuzz
