#include "tools/bus/LogScenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tools/bus/Scenario.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

const char* const SCN_BUSINESS_PREFIX = "Business_";
// Bounds for a step's "within": the logged duration plus the margin, but not less than this
// minimum.
constexpr uint32_t SCN_MIN_WITHIN_MS = 3000;
constexpr uint32_t SCN_WITHIN_MARGIN_MS = 2000;
constexpr uint64_t SCN_MAX_WITHIN_MS =
    120000;  // a handling longer than this in the log (a clock step) waits no longer
constexpr uint32_t SCN_SCRIPT_PAUSE_MS = 400;  // time for the plug-in's directory monitor to see a new script
// Taken off the logged outage before it becomes the length of a restart; the result is then held
// between the two limits below.
constexpr uint64_t SCN_RECONNECT_RETRY_MS = 1000;
constexpr uint64_t SCN_MIN_DOWN_MS = 300;
constexpr uint64_t SCN_MAX_DOWN_MS = 5000;

std::string AppOf(const std::string& busName) {
    // "Business_Abc" gives "Abc" and a name without the prefix stays as it is. The bare prefix
    // gives an empty string, so callers test for that before using the result as an application.
    const std::string prefix = SCN_BUSINESS_PREFIX;
    return busName.compare(0, prefix.size(), prefix) == 0 ? busName.substr(prefix.size()) : busName;
}

// The package as a pattern: everything but the members that change from run to run and the names,
// which the expectation's "from" and "to" check.
Json::Value MatchOf(const Package& package) {
    Json::Value match(Json::objectValue);
    const Json::Value& doc = package.Document();
    for (const std::string& name : doc.getMemberNames()) {
        if (IsRunToRunMember(name) || name == "Sender" || name == "Receiver") {
            continue;
        }
        match[name] = doc[name];
    }
    return match;
}

const Json::Value* Member(const Json::Value& object, const std::string& key) {
    // Looks a member up without creating it and gives null for a missing one or for a value that
    // is not an object. The pointer leads into `object` and is good only while that lives
    // unchanged.
    return object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
}

// A Lua long-bracket literal holding `text` as it is.
std::string LuaLongString(const std::string& text) {
    // Adds "=" until the closing bracket no longer occurs in the text: "x]]y" is written as
    // "[=[x]]y]=]".
    std::string level;
    while (text.find("]" + level + "]") != std::string::npos) {
        level += "=";
    }
    // A line break right after the opening bracket would be dropped by Lua: keep one more.
    return "[" + level + "[" + (!text.empty() && text[0] == '\n' ? "\n" : "") + text + "]" + level + "]";
}

std::string StandInScript(const LogHandling::ScriptCall& call) {
    // The function ignores its parameter and returns the logged result and answer text, whatever
    // it is asked.
    return "-- Stand-in made by bus-log: the answer the terminal's script gave at this point of its log.\n"
           "function " +
           call.strFunction + "(param)\n  return " + (call.bResult ? "true" : "false") + ", " +
           LuaLongString(call.strAnswer) + "\nend\n";
}

// What the simulated applications answer, as the scenario has set it so far.
struct AppState {
    // Values by name, merged from successful answers to queries.
    Json::Value status = Json::Value(Json::objectValue);
    // The "Parameter" of the last successful answer, by action.
    Json::Value replies = Json::Value(Json::objectValue);
    // ErrCode and ErrMsg by action, for the actions that fail at present.
    Json::Value failures = Json::Value(Json::objectValue);
    bool bSilent = false;
};

// Builds one scenario. It keeps references to the exchange, the options and the notes, so they
// must outlive it, and its state is never reset, so one object serves one call of Make.
class ScenarioMaker {
public:
    ScenarioMaker(const LogExchange& x, const LogScenarioOptions& o, std::vector<std::string>& notes)
        : m_x(x), m_o(o), m_notes(notes) {}

    bool Make(Json::Value& scenario, std::string& error);

private:
    bool ReadFolder(const std::string& dir, bool bRecursive, Json::Value& out, std::string& error);
    std::string Peer(const std::string& busName);
    void AnswersOf(const LogHandling& h, Json::Value& steps);
    bool RequestStep(const LogHandling& h, size_t index, Json::Value& step);

    const LogExchange& m_x;
    const LogScenarioOptions& m_o;
    std::vector<std::string>& m_notes;
    // Applications that need no new entry in "apps": the default ones, and those Peer has already
    // added.
    std::set<std::string> m_known;
    Json::Value m_apps = Json::Value(Json::objectValue);
    // What the steps made so far have left each application answering; AnswersOf compares against
    // it and then moves it on.
    std::map<std::string, AppState> m_state;
    LogHandling::ScriptCall m_lastScript;
    bool m_bScriptWritten = false;
};

// Fills `out` with the text of each regular file, keyed by its path relative to `dir` with forward
// slashes, so the keys look the same on Windows and Linux.
bool ScenarioMaker::ReadFolder(const std::string& dir, bool bRecursive, Json::Value& out,
                               std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = dir + " is not a folder";
        return false;
    }
    std::vector<fs::path> files;
    if (bRecursive) {
        // An error while stepping ends the loop through `ec` and is reported after it, so a
        // listing that broke off is not taken for the whole folder.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file()) {
                files.push_back(it->path());
            }
        }
    } else {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file()) {
                files.push_back(it->path());
            }
        }
    }
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    // Directory iteration has no fixed order; sorting makes a failure name the same file on each
    // run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string text;
        std::string reason;
        if (!ReadTextFile(file.string(), text, reason)) {
            error = file.string() + ": cannot be read: " + reason;
            return false;
        }
        out[fs::relative(file, dir).generic_string()] = text;
    }
    return true;
}

std::string ScenarioMaker::Peer(const std::string& busName) {
    std::string app = AppOf(busName);
    // Called for each application a step will name, so that one outside the defaults is declared
    // in "apps", once and with an empty entry.
    if (m_known.count(app) == 0) {
        m_known.insert(app);
        m_apps[app] = Json::Value(Json::objectValue);
    }
    return app;
}

// Set steps that make the simulated applications answer the way the log says they did.
void ScenarioMaker::AnswersOf(const LogHandling& h, Json::Value& steps) {
    // The state each application should have for this handling. It starts as a copy of m_state and
    // is changed by the answers in log order; only the difference becomes a step.
    std::map<std::string, AppState> wanted;
    std::map<std::string, Package> asked;  // sequence -> the plug-in's request
    for (const Package& p : h.sent) {
        if (p.GetMsgType() == "Request" && p.GetNeedResponse()) {
            asked[p.GetSequence()] = p;
        }
    }
    std::set<std::string> touched;
    std::set<std::string> answeredSequences;
    for (const Package& a : h.answers) {
        // Noted before the checks below, so that an answer which cannot be simulated still counts
        // as an answer to its request.
        answeredSequences.insert(a.GetSequence());
        if (a.GetSender() == m_x.strPlugin || AppOf(a.GetSender()).empty()) {
            continue;  // no simulated application can give this answer
        }
        std::string app = Peer(a.GetSender());
        auto found = asked.find(a.GetSequence());
        // Without its request the action is unknown, so nothing can be set, though the sender has
        // been declared.
        if (found == asked.end()) {
            continue;
        }
        const Package& request = found->second;
        // emplace copies m_state only at the first answer of an application; later ones find the
        // copy already changed by those before.
        AppState& state = wanted.emplace(app, m_state[app]).first->second;
        touched.insert(app);
        std::string action = MessageAction(request);
        bool bQuery = request.GetReqType() == "Query";
        // A "998" answer makes the application silent and leaves its status, replies and failures
        // alone. The next answer with another code lifts the silence again, so the last answer of
        // the handling decides.
        if (a.GetErrCode() == "998") {
            state.bSilent = true;
            continue;
        }
        state.bSilent = false;
        if (a.GetResult() == "Success") {
            // A success ends an earlier failure of the same action; the comparison below then has
            // to undo it in the simulation.
            state.failures.removeMember(action);
            Json::Value parameter = a.Document().get("Parameter", Json::Value());
            if (bQuery && parameter.isObject()) {
                for (const std::string& key : parameter.getMemberNames()) {
                    // Merged key by key, as a query may ask for only part of the status; values
                    // learned earlier remain.
                    state.status[key] = parameter[key];
                }
            } else if (!bQuery && !action.empty()) {
                // A success without a parameter is still recorded, as an empty object, so the
                // action has a reply.
                state.replies[action] = parameter.isNull() ? Json::Value(Json::objectValue) : parameter;
            }
        } else {
            Json::Value failure(Json::objectValue);
            failure["ErrCode"] = a.GetErrCode();
            failure["ErrMsg"] = a.GetErrMsg();
            state.failures[action] = failure;
        }
    }
    // Asked and never answered, not even by the plug-in's own time-out: silent too.
    for (const auto& entry : asked) {
        std::string receiver = entry.second.GetReceiver();
        // Requests to "All" or to the plug-in itself are passed over, as no single simulated
        // application owes the answer.
        if (answeredSequences.count(entry.first) == 0 && receiver != "All" && receiver != m_x.strPlugin &&
            !AppOf(receiver).empty()) {
            std::string app = Peer(entry.second.GetReceiver());
            wanted.emplace(app, m_state[app]).first->second.bSilent = true;
            touched.insert(app);
        }
    }
    for (const std::string& app : touched) {
        // Both states are needed for the comparison, so m_state is replaced only at the end of the
        // loop.
        const AppState& now = m_state[app];
        const AppState& want = wanted[app];
        Json::Value step(Json::objectValue);
        step["set"] = app;
        Json::Value status(Json::objectValue), replies(Json::objectValue), failures(Json::objectValue);
        for (const std::string& key : want.status.getMemberNames()) {
            if (!now.status.isMember(key) || now.status[key] != want.status[key]) {
                status[key] = want.status[key];
            }
        }
        for (const std::string& key : want.replies.getMemberNames()) {
            if (!now.replies.isMember(key) || now.replies[key] != want.replies[key]) {
                replies[key] = want.replies[key];
            }
        }
        for (const std::string& key : want.failures.getMemberNames()) {
            if (!now.failures.isMember(key) || now.failures[key] != want.failures[key]) {
                failures[key] = want.failures[key];
            }
        }
        // An action that no longer fails is absent from `want`, so the loop above cannot see it; a
        // null tells the simulation to drop the failure.
        for (const std::string& key : now.failures.getMemberNames()) {
            if (!want.failures.isMember(key)) {
                failures[key] = Json::Value();  // answers again
            }
        }
        if (!status.empty()) {
            step["status"] = status;
        }
        if (!replies.empty()) {
            step["replies"] = replies;
        }
        if (!failures.empty()) {
            step["fail"] = failures;
        }
        if (want.bSilent != now.bSilent) {
            step["silent"] = want.bSilent;
        }
        // A step holding only "set" changes nothing and is left out. An application that gives the
        // same answer in ten handlings thus gets one step, not ten.
        if (step.size() > 1) {
            steps.append(step);
        }
        m_state[app] = want;
    }
}

bool ScenarioMaker::RequestStep(const LogHandling& h, size_t index, Json::Value& step) {
    const Package& r = h.request;
    const Json::Value& doc = r.Document();
    const Json::Value* sender = Member(doc, "Sender");
    // Read from the document rather than through a getter, so a sender that is missing, empty or
    // not a string is told apart and noted.
    if (sender == nullptr || !sender->isString() || sender->asString().empty()) {
        m_notes.push_back(
            "request " + std::to_string(index + 1) +
            " names no sender that could send it again; left out: " + r.ToString().substr(0, 120));
        return false;
    }
    std::string from = sender->asString();
    if (from == m_x.strPlugin || AppOf(from).empty()) {
        m_notes.push_back("request " + std::to_string(index + 1) + " came from " + from +
                          ", which no simulated application can be; left out");
        return false;
    }
    Peer(from);
    // A copy, so looking up a missing member below, which adds a null one, does not touch the
    // logged document.
    Json::Value parameter = doc.get("Parameter", Json::Value());
    std::string reqType = r.GetReqType();
    const Json::Value* needValue = Member(doc, "NeedResponse");
    bool bNeedKnown = needValue != nullptr && needValue->isBool();
    std::string receiver = r.GetReceiver();
    bool bToPlugin = receiver == m_x.strPlugin;
    // The short forms are used only when they can carry the request in full: an event must hold
    // exactly "Action" and "Parameter". With any further member it goes to the last branch, so
    // nothing logged is lost.
    if (reqType == "Event" && bNeedKnown && parameter.isObject() && parameter.size() == 2 &&
        parameter["Action"].isString() && !parameter["Action"].asString().empty() &&
        parameter.isMember("Parameter")) {
        step["event"] = parameter["Action"];
        step["parameter"] = parameter["Parameter"];
        if (needValue->asBool()) {
            step["needResponse"] = true;
        }
    } else if (reqType == "Query" && bNeedKnown && needValue->asBool() && parameter.isObject()) {
        step["query"] = parameter;
    } else if (reqType == "Ability" && bNeedKnown && parameter.isObject() && parameter.size() == 1 &&
               parameter["Actions"].isObject()) {
        step["ability"] = parameter["Actions"];
        if (needValue->asBool()) {
            step["needResponse"] = true;
        }
    } else {
        step["send"] = doc;  // sent as it was logged
        // The document carries its own receiver; setting this only keeps the "to" below from being
        // added.
        bToPlugin = true;
    }
    step["from"] = from;
    if (!bToPlugin) {
        step["to"] = receiver;
    }
    Json::Value expect(Json::arrayValue);
    // One expectation for each package in the order it was sent, the response last.
    for (const Package& p : h.sent) {
        Json::Value e(Json::objectValue);
        e["to"] = p.GetReceiver();
        e["kind"] = MessageKind(p);
        std::string action = MessageAction(p);
        if (!action.empty()) {
            e["action"] = action;
        }
        e["match"] = MatchOf(p);
        expect.append(e);
    }
    if (!expect.empty()) {
        step["expect"] = expect;
    }
    // A package the log cut cannot be expected; with it missing the step cannot be exact.
    step["exact"] = h.nCutSent == 0;
    if (h.nCutSent > 0) {
        m_notes.push_back(
            "request " + std::to_string(index + 1) + ": " + std::to_string(h.nCutSent) +
            " package(s) the plug-in sent are cut in the log; the step expects the others only");
    }
    // The clock may have been set back during the handling; that counts as no time taken.
    uint64_t took = h.nEndMs >= h.nMs ? h.nEndMs - h.nMs : 0;
    // 500 ms gives 2500, raised to 3000; 4000 ms gives 6000; 200000 ms is first cut to 120000, and
    // with the margin cut to that again. A result equal to the minimum is not written.
    uint64_t within = std::min(
        SCN_MAX_WITHIN_MS,
        std::max<uint64_t>(SCN_MIN_WITHIN_MS, std::min(took, SCN_MAX_WITHIN_MS) + SCN_WITHIN_MARGIN_MS));
    if (within != SCN_MIN_WITHIN_MS) {
        step["within"] = static_cast<Json::UInt64>(within);
    }
    return true;
}

// The steps are built before "apps" is written, because Peer collects the applications along the
// way. On false, `error` tells why and `scenario` may be filled in part.
bool ScenarioMaker::Make(Json::Value& scenario, std::string& error) {
    if (m_x.strPlugin.empty()) {
        error = "the log names no plug-in (no \"StartPlugin()\" record and no package of one)";
        return false;
    }
    for (const AppConfig& app : DefaultApps()) {
        m_known.insert(app.strName);
    }
    // A log without a start record is treated as one start. The option counts from 1 and a
    // negative value means the last: with three starts -1 picks the third, while 0 and 4 are
    // refused.
    size_t starts = std::max<size_t>(m_x.starts.size(), 1);
    long start = m_o.nStart < 0 ? static_cast<long>(starts) : m_o.nStart;
    if (start < 1 || static_cast<size_t>(start) > starts) {
        error = "the log holds " + std::to_string(starts) + " start(s) of the plug-in, not " +
                std::to_string(start);
        return false;
    }
    scenario = Json::Value(Json::objectValue);
    scenario["name"] = m_o.strName;
    std::string description = m_o.strDescription;
    if (description.empty()) {
        description = "made by bus-log from the log of " + m_x.strPlugin;
        if (!m_x.starts.empty()) {
            description += ", start " + std::to_string(start) + " of " + std::to_string(m_x.starts.size()) +
                           " (" + m_x.starts[static_cast<size_t>(start - 1)] + ")";
        }
    }
    scenario["description"] = description;
    scenario["plugin"] = m_x.strPlugin;
    // A folder given on the command line goes into the scenario under `key` (when it holds files); a
    // folder not given is worth the note `absent`.
    auto addFolder = [&](const std::string& folder, bool bRecursive, const char* key, const char* absent) {
        // A folder not given is no error, only a note; a given one that cannot be read stops the
        // whole scenario.
        if (folder.empty()) {
            m_notes.push_back(absent);
            return true;
        }
        Json::Value files(Json::objectValue);
        if (!ReadFolder(folder, bRecursive, files, error)) {
            return false;
        }
        if (!files.empty()) {
            scenario[key] = files;
        }
        return true;
    };
    if (!addFolder(
            m_o.strConfDir, false, "conf",
            "no --conf: the log holds no configuration; the replay uses the sample conf/ beside bus-sim") ||
        !addFolder(m_o.strDataDir, true, "data",
                   "no --data: the terminal's local application-data files (the screen-sharing component's "
                   "settings) are not in the log; the replay has none")) {
        return false;
    }

    Json::Value steps(Json::arrayValue);
    size_t index = 0;
    for (const LogHandling& h : m_x.handlings) {
        // nStart counts from 0 and `start` from 1. When no start was logged, all handlings are
        // taken.
        if (h.nStart + 1 != static_cast<size_t>(start) && !m_x.starts.empty()) {
            continue;
        }
        // Counted before anything is skipped, so the numbers in the notes also cover requests that
        // are not replayed.
        ++index;
        if (h.bCut) {
            // Its text is not whole in the log: a step made of the rest would be a guess.
            m_notes.push_back("request " + std::to_string(index) + " is cut in the log (" +
                              std::to_string(h.nCutBytes) +
                              " bytes): what it asked and what the plug-in did are not known; not replayed");
        }
        // Comes before the skip of a cut request: the outage happened all the same, and later
        // requests should meet the router as it was after it.
        if (h.bReconnectBefore) {
            // 3500 ms lost gives a restart of 2500 and a "within" of 7500; 800 ms gives 0, raised
            // to 300; 20000 ms is held to 5000.
            uint64_t down = h.nDownMs > SCN_RECONNECT_RETRY_MS ? h.nDownMs - SCN_RECONNECT_RETRY_MS : 0;
            down = std::min(std::max(down, SCN_MIN_DOWN_MS), SCN_MAX_DOWN_MS);
            Json::Value restart(Json::objectValue);
            restart["restartRouter"] = static_cast<Json::UInt64>(down);
            restart["within"] = static_cast<Json::UInt64>(5000 + down);
            restart["comment"] = "the log shows the connection to the router lost for " +
                                 std::to_string(h.nDownMs) + " ms and made again";
            Json::Value reg(Json::objectValue);
            reg["kind"] = "RegTrace";
            restart["expect"].append(reg);
            steps.append(restart);
        }
        if (h.bCut) {
            continue;
        }
        // Must come before the request step, as the applications have to be set up by the time the
        // plug-in asks them. What it sets stays in force for later requests, even if this one is
        // left out.
        AnswersOf(h, steps);
        if (h.nCutAnswers > 0) {
            m_notes.push_back(
                "request " + std::to_string(index) + ": " + std::to_string(h.nCutAnswers) +
                " answer(s) the plug-in got are cut in the log; the applications answer as before");
        }
        std::string scriptApp = AppOf(m_x.strPlugin);
        // The name becomes part of a file name, where a slash would turn it into a path.
        bool bScriptName = !scriptApp.empty() && scriptApp.find_first_of("/\\") == std::string::npos;
        if (!h.script.empty() && !bScriptName) {
            m_notes.push_back("request " + std::to_string(index) + " called the script, whose file name \"" +
                              scriptApp + "\" cannot give: no stand-in written");
        }
        if (!h.script.empty() && bScriptName) {
            const LogHandling::ScriptCall& call = h.script.front();
            bool bSame = m_bScriptWritten && call.strFunction == m_lastScript.strFunction &&
                         call.bResult == m_lastScript.bResult && call.strAnswer == m_lastScript.strAnswer;
            if (!bSame) {
                Json::Value write(Json::objectValue);
                write["writeConf"] = "Script_" + scriptApp + ".lua";
                write["text"] = StandInScript(call);
                write["comment"] = "the script's answer at this point of the log";
                steps.append(write);
                Json::Value pause(Json::objectValue);
                pause["pause"] = SCN_SCRIPT_PAUSE_MS;
                steps.append(pause);
                m_lastScript = call;
                m_bScriptWritten = true;
            }
            if (h.script.size() > 1) {
                m_notes.push_back("request " + std::to_string(index) +
                                  " called the script more than once; the stand-in gives the first answer");
            }
        }
        Json::Value step(Json::objectValue);
        // RequestStep adds 1 for its notes, hence index - 1. On false it has already noted the
        // reason.
        if (RequestStep(h, index - 1, step)) {
            steps.append(step);
        }
    }
    bool bRequests = false;
    for (const Json::Value& step : steps) {
        // Only request steps carry "from", so restarts, "set" steps and scripts alone do not make
        // a scenario.
        bRequests = bRequests || step.isMember("from");
    }
    if (!bRequests) {
        error =
            "the log holds no request the plug-in handled (\"Request: \" records at info): nothing to replay";
        return false;
    }
    if (!m_apps.empty()) {
        scenario["apps"] = m_apps;
    }
    scenario["steps"] = steps;
    if (!m_notes.empty()) {
        std::string comment;
        // Takes in whatever the caller had already put into the notes, joined as "first; second".
        for (const std::string& note : m_notes) {
            comment += (comment.empty() ? "" : "; ") + note;
        }
        scenario["comment"] = comment;
    }
    return true;
}

}  // namespace

bool MakeLogScenario(const LogExchange& exchange, const LogScenarioOptions& options, Json::Value& scenario,
                     std::vector<std::string>& notes, std::string& error) {
    // A new maker for each call, so nothing set for one scenario leaks into the next. The notes
    // are added to those the caller passes in.
    ScenarioMaker maker(exchange, options, notes);
    return maker.Make(scenario, error);
}

std::string ScenarioText(const Json::Value& scenario) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, scenario) + "\n";
}

}  // namespace Tools
}  // namespace BrisvelBoard
