#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "tools/bus/LogExchange.h"

namespace BrisvelBoard {
namespace Tools {

// A scenario of bus-sim made from a log: every request the plug-in handled becomes a step from the
// application that sent it; the answers the plug-in got become what the simulated applications
// answer in that step (a "998" makes the application silent for it, a failure answer a "fail" entry);
// the script's answers become a stand-in script written before the step; a lost and remade connection
// a router restart; and everything the plug-in sent becomes the step's `expect`, with `exact`.
// Sequence and SessionId are left out of every match.
struct LogScenarioOptions {
    std::string strName = "from-log";
    std::string strDescription;
    std::string strConfDir;  // the terminal's conf/ ("" for none: the replay uses the sample one)
    std::string strDataDir;  // its local application-data folder ("" for none)
    long nStart = -1;        // which start of the plug-in (1, 2, ...; -1 for the last)
};

// False (with `error`) when there is nothing to replay or a folder cannot be read; `notes` says what
// the scenario could not carry over from the log.
bool MakeLogScenario(const LogExchange& exchange, const LogScenarioOptions& options, Json::Value& scenario,
                     std::vector<std::string>& notes, std::string& error);

// The scenario as the file bus-log writes (indented JSON).
std::string ScenarioText(const Json::Value& scenario);

}  // namespace Tools
}  // namespace BrisvelBoard
