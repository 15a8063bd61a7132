#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "tools/bus/BusRecord.h"

namespace BrisvelBoard {
namespace Tools {

// The readable account of a bus: one line per message (time, sender -> receiver, kind, action, compact
// payload), with the router's drops and the simulator's notes between them; or the same as JSON lines.
// Colour only when asked for (a terminal). Safe from any thread; lines come out whole and in order.
class Timeline {
public:
    struct Options {
        bool bJson = false;
        bool bColour = false;
        bool bVerbose = false;  // also the simulated applications' own connections and registrations
        size_t nPayloadLimit = 120;
    };

    Timeline(Options options, uint64_t startTick, std::string plugin, std::set<std::string> simulated);

    void Print(const BusRecord& record, FILE* out);
    // Whether a record is worth a line (bookkeeping of the simulated applications is not, unless verbose).
    bool Visible(const BusRecord& record) const;

    std::string FormatText(const BusRecord& record) const;
    std::string FormatJson(const BusRecord& record) const;

    // Seconds since the start, as the lines show it.
    double Seconds(uint64_t tick) const;

private:
    std::string Paint(const char* colour, const std::string& text) const;
    std::string KindColour(const BusRecord& record) const;

    Options m_options;
    uint64_t m_nStartTick;
    std::string m_strPlugin;
    std::set<std::string> m_simulated;
    std::mutex m_mutex;
};

// Whether a tool's timeline is painted: `choice` 1 (--color), 0 (--no-color) or -1 (a terminal that
// has not asked for none with a NO_COLOR that is not empty, is not TERM=dumb, and not JSON).
bool WantColour(int choice, bool bJson, FILE* out);

}  // namespace Tools
}  // namespace BrisvelBoard
