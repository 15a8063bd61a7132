#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

namespace BrisvelBoard {
namespace Tools {

// What the simulator expects the plug-in (or any named sender) to put on the bus. Every field that is
// set must hold; `match` is a subset of the package document (objects: every member named must be there
// and match; other values: equal, with integers compared by value); `absent` lists dotted member paths
// that must not exist ("Parameter.Actions.MeetingApp").
struct Expectation {
    std::string strFrom;    // sender's bus name; the plug-in's when not given
    std::string strTo;      // the package's receiver ("All" for a broadcast)
    std::string strKind;    // "Event", "Query", "Ability", "Response", "RegTrace"
    std::string strAction;  // MessageAction() of the package
    Json::Value match;      // null: no constraint
    std::vector<std::string> absent;
    std::string strText;  // the expectation as written, for reports
};

// A simulated application: it connects as its own name and as "Business_" + its name (except the
// application whose business plug-in is under test), answers status queries from `status`, abilities
// from `replies` (by action name, an empty object otherwise), and every request that asks for a response
// unless it is `silent`. A request whose action (MessageAction: an event's or ability's action, a
// query's keys joined by ",") is in `failures` gets a failure answer instead: "Result" "Failure" with
// that entry's "ErrCode" and "ErrMsg".
struct AppConfig {
    std::string strName;
    Json::Value status = Json::Value(Json::objectValue);
    Json::Value replies = Json::Value(Json::objectValue);
    Json::Value failures = Json::Value(Json::objectValue);
    bool bSilent = false;
};

struct Step {
    enum class Type { Event, Query, Ability, Send, Raw, Pause, Set, RestartRouter, WriteConf };
    Type type = Type::Pause;
    std::string strFrom;    // sending peer (Event, Query, Ability, Send)
    std::string strTo;      // receiver (Event, Query, Ability, Raw); the plug-in when not given
    std::string strAction;  // event name (Event); application name (Set); file name (WriteConf)
    Json::Value parameter;  // event fields, query keys, ability actions, the package (Send)
    bool bNeedResponse = false;
    size_t nPadBytes = 0;  // Event: a "Padding" text of this many bytes is added to its fields
    std::string strBytes;  // Raw: the bytes; WriteConf: the file's new text
    int nRepeat = 1;       // Raw
    uint32_t nMs = 0;      // Pause; RestartRouter (time the router stays down)
    Json::Value status;    // Set
    Json::Value replies;   // Set
    Json::Value failures;  // Set: action -> failure, or null to answer it again
    int nSilent = -1;      // Set: -1 unchanged, 0 answers, 1 silent

    std::vector<Expectation> expect;  // in this order, each after the one before
    std::vector<Expectation> none;    // must not be seen
    bool bExact = false;              // nothing from the plug-in besides `expect`
    uint32_t nWithinMs = 0;           // time for `expect`, from the start of the step
    uint32_t nQuietMs = 0;            // further watching for `none` and `exact`
    std::string strTitle;             // "event FoundWnd from ProjectorApp"
};

struct Scenario {
    std::string strName;
    std::string strDescription;
    std::string strPath;
    std::string strPlugin = "Business_ProjectorApp";
    uint32_t nWithinMs = 3000;
    std::map<std::string, std::string> conf;  // file in conf/ -> its text
    std::map<std::string, std::string> data;  // file under the local application-data folder -> its text
    std::vector<AppConfig> apps;              // the default applications, changed and extended by the file
    std::vector<Step> steps;

    // The application whose business plug-in is under test ("ProjectorApp" for Business_ProjectorApp).
    std::string PluginApp() const;
    // Every bus name a simulated application connects as.
    std::vector<std::string> PeerNames() const;
};

// Reads a scenario file; on failure `error` names the file, the step and what is wrong.
// With `windows`, every made-up window handle of the file (a non-zero integer under a name ending
// in "Hwnd") becomes one of these real ones, the same made-up value the same real one, in the order
// they first appear; 0 stays 0, the handle that is no window.
bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error,
                  const std::vector<int64_t>* windows = nullptr);
// The same from text; `baseDir` resolves "source" file names.
bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario& scenario,
                   std::string& error, const std::vector<int64_t>* windows = nullptr);

// The whole content of a file, as it is; false when it cannot be read, with the reason the system gives
// ("No such file or directory").
bool ReadTextFile(const std::string& path, std::string& text, std::string& reason);

// The applications every scenario starts with.
std::vector<AppConfig> DefaultApps();

}  // namespace Tools
}  // namespace BrisvelBoard
