#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/bus/BusRecord.h"
#include "tools/bus/Scenario.h"

namespace BrisvelBoard {
namespace Tools {

// Plays a scenario on a real bus: a router on a free loopback port, the simulated applications
// connected to it, and projector-host carrying the plug-in in a temporary installation. Every record of
// the bus goes to the timeline as it happens; the expectations of each step are checked against what the
// plug-in sends. Run() answers whether every expectation held.
class BusSimulator {
public:
    struct Options {
        std::string strHost;           // projector-host binary
        std::string strPlugin;         // plug-in library
        std::string strConfDir;        // sample configuration copied into the installation
        std::string strDiagram;        // SVG file to write ("" for none)
        std::string strHostLog;        // the host's LOG4_FILE ("" for host.log in the installation)
        std::string strHostEmulator;   // program that runs the host ("" to run it directly)
        std::string strHostLocalData;  // the host's real local application-data folder ("" for its own)
        bool bJson = false;
        bool bColour = false;
        bool bVerbose = false;
        bool bKeep = false;           // keep the installation after a passing run
        unsigned nStartupMs = 10000;  // time for the plug-in's first registration
        FILE* out = stdout;
    };

    BusSimulator(Scenario scenario, Options options);
    ~BusSimulator();
    BusSimulator(const BusSimulator&) = delete;
    BusSimulator& operator=(const BusSimulator&) = delete;

    bool Run();
    // The signal that interrupted the run (ChildProcess::NoteStopSignals), 0 when none did. An
    // interrupted run stops the host, removes its installation (unless kept) and reports what it had
    // checked so far; Run() answers false.
    int StopSignal() const { return m_nStopSignal; }

    // What did not hold, one line each.
    const std::vector<std::string>& Unmet() const { return m_unmet; }
    size_t ExpectationCount() const { return m_nExpectations; }
    // Every record of the run, in order.
    std::vector<BusRecord> Records() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    std::vector<std::string> m_unmet;
    size_t m_nExpectations = 0;
    int m_nStopSignal = 0;
};

}  // namespace Tools
}  // namespace BrisvelBoard
