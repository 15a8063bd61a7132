/*
 * Turns the JSON text of a bus scenario into a Scenario, or refuses it with one error text that
 * says where the trouble lies. LoadScenario reads the file and hands its text to ParseScenario,
 * which parses the JSON, swaps window handles for real ones if it is given some, and lets
 * ScenarioReader check and copy the members. The reader takes the plug-in's name and the default
 * wait first, then the applications, then the steps, because steps are checked against what was
 * read before them. Files a scenario names are read at once, so the result holds their content.
 */
#include "tools/bus/Scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "runtime/Package.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// PluginApp strips this prefix and PeerNames adds it, so the two must agree on it.
const char* const SCENARIO_BUSINESS_PREFIX = "Business_";

// A file a scenario names: relative to the scenario's folder unless it is absolute, in the form of
// either system (a separator first, or a drive letter), so that a scenario reads the same on both.
std::string JoinDir(const std::string& dir, const std::string& name) {
    // A leading separator of either kind, or a letter and a colon, makes a name absolute. With the
    // folder "sim", "a.txt" gives "sim/a.txt", while "/a.txt" and "C:/a.txt" stay as they are. The
    // cast is needed because isalpha is undefined for negative character values.
    bool bAbsolute =
        !name.empty() &&
        (name[0] == '/' || name[0] == '\\' ||
         (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'));
    if (name.empty() || bAbsolute || dir.empty()) {
        return name;
    }
    return dir + "/" + name;
}

// Parser of one scenario with its error context.
class ScenarioReader {
public:
    // Keeps references to the scenario and the error, so both must outlive the reader; the base
    // folder is copied.
    ScenarioReader(const std::string& baseDir, Scenario& scenario, std::string& error)
        : m_strDir(baseDir), m_scenario(scenario), m_strError(error) {}

    bool Read(const Json::Value& root);

private:
    // The result is false in every case, so a check can report and leave in one statement. With
    // the place at "steps[2]" the error reads "steps[2]: a step is an object"; with no place set,
    // the text stands alone.
    bool Fail(const std::string& text) {
        m_strError = m_strWhere.empty() ? text : m_strWhere + ": " + text;
        return false;
    }
    bool CheckKeys(const Json::Value& object, const std::set<std::string>& allowed);
    bool Text(const Json::Value& object, const char* key, std::string& out, bool required = false);
    bool Unsigned(const Json::Value& object, const char* key, uint32_t& out);
    bool FileText(const Json::Value& value, std::string& out);
    bool ReadApp(const std::string& name, const Json::Value& object);
    bool ReadFailures(const Json::Value& object, bool bRemovable, Json::Value& out);
    bool ReadStep(const Json::Value& object, Step& step);
    // The steps of ReadStep: which verb the step has and its members; the verb's own value, by kind of
    // verb; what the step then expects and how long it waits.
    bool ReadVerb(const Json::Value& object, std::string& verb);
    bool ReadRequestVerb(const std::string& verb, const Json::Value& object, Step& step);
    bool ReadRawVerb(const Json::Value& object, Step& step);
    bool ReadSetVerb(const Json::Value& object, Step& step);
    bool ReadWriteConfVerb(const Json::Value& object, Step& step);
    bool ReadStepChecks(const Json::Value& object, Step& step);
    bool ReadExpectations(const Json::Value& list, std::vector<Expectation>& out);
    bool KnownPeer(const std::string& name) const;

    std::string m_strDir;
    Scenario& m_scenario;
    std::string& m_strError;
    // Where the reading stands, put before the error text. Code that moves on to another part of
    // the scenario must set it first, or an error would name the part before.
    std::string m_strWhere;
};

// Stops at the first member outside the set, so a misspelt name is an error and does not go
// unnoticed.
bool ScenarioReader::CheckKeys(const Json::Value& object, const std::set<std::string>& allowed) {
    for (const std::string& key : object.getMemberNames()) {
        if (allowed.count(key) == 0) {
            return Fail("unknown member \"" + key + "\"");
        }
    }
    return true;
}

// A missing optional member leaves `out` as it was, so the caller puts the default there first:
// ReadStep sets the plug-in as receiver before it reads "to".
bool ScenarioReader::Text(const Json::Value& object, const char* key, std::string& out, bool required) {
    if (!object.isMember(key)) {
        return required ? Fail(std::string("\"") + key + "\" is missing") : true;
    }
    if (!object[key].isString()) {
        return Fail(std::string("\"") + key + "\" must be a text");
    }
    out = object[key].asString();
    return true;
}

// As in Text, a missing member keeps the value already in `out`. Negative numbers, fractions and
// texts such as "500" are refused.
bool ScenarioReader::Unsigned(const Json::Value& object, const char* key, uint32_t& out) {
    if (!object.isMember(key)) {
        return true;
    }
    if (!object[key].isUInt()) {
        return Fail(std::string("\"") + key + "\" must be a number of milliseconds (0 or more)");
    }
    out = object[key].asUInt();
    return true;
}

// A file's text: given inline as a text, or {"source": file relative to the scenario}.
bool ScenarioReader::FileText(const Json::Value& value, std::string& out) {
    if (value.isString()) {
        out = value.asString();
        return true;
    }
    // The size test refuses any other member beside "source", which would otherwise be dropped
    // without a word.
    if (value.isObject() && value.isMember("source") && value["source"].isString() && value.size() == 1) {
        std::string path = JoinDir(m_strDir, value["source"].asString());
        std::string reason;
        if (!ReadTextFile(path, out, reason)) {
            return Fail("cannot read " + path + ": " + reason);
        }
        return true;
    }
    return Fail("a file is given as its text or as {\"source\": FILE}");
}

// Asks the scenario as read so far, so the answer is right only once the plug-in's name and the
// applications are in place.
bool ScenarioReader::KnownPeer(const std::string& name) const {
    std::vector<std::string> names = m_scenario.PeerNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Changes the application of that name or adds a new one. A member given here replaces the whole
// of the old value, and one left out keeps it; nothing is merged.
bool ScenarioReader::ReadApp(const std::string& name, const Json::Value& object) {
    m_strWhere = "apps." + name;
    if (!object.isObject()) {
        return Fail("an application is an object");
    }
    if (!CheckKeys(object, {"status", "replies", "fail", "silent"})) {
        return false;
    }
    auto it = std::find_if(m_scenario.apps.begin(), m_scenario.apps.end(),
                           [&](const AppConfig& app) { return app.strName == name; });
    if (it == m_scenario.apps.end()) {
        AppConfig app;
        app.strName = name;
        m_scenario.apps.push_back(app);
        // push_back may move the vector's elements, after which the old iterator must not be used.
        it = m_scenario.apps.end() - 1;
    }
    if (object.isMember("status")) {
        if (!object["status"].isObject()) {
            return Fail("\"status\" must be an object");
        }
        it->status = object["status"];
    }
    if (object.isMember("replies")) {
        if (!object["replies"].isObject()) {
            return Fail("\"replies\" must be an object of action -> result");
        }
        it->replies = object["replies"];
    }
    if (object.isMember("fail") && !ReadFailures(object["fail"], false, it->failures)) {
        return false;
    }
    if (object.isMember("silent")) {
        if (!object["silent"].isBool()) {
            return Fail("\"silent\" must be true or false");
        }
        it->bSilent = object["silent"].asBool();
    }
    return true;
}

// "fail": {action: {"ErrCode": TEXT, "ErrMsg": TEXT}} (null: answers that action again, in a set step).
bool ScenarioReader::ReadFailures(const Json::Value& object, bool bRemovable, Json::Value& out) {
    if (!object.isObject()) {
        return Fail("\"fail\" must be an object of action -> {\"ErrCode\": ..., \"ErrMsg\": ...}");
    }
    // Starts from an empty object, so "fail": {} is valid and stands for no failures.
    out = Json::Value(Json::objectValue);
    for (const std::string& action : object.getMemberNames()) {
        const Json::Value& failure = object[action];
        // Kept as a null member and not left out, so that the step still carries the wish to have
        // the action answered. When `bRemovable` is false, as in ReadApp's call, a null falls
        // through to the error below.
        if (failure.isNull() && bRemovable) {
            out[action] = failure;
            continue;
        }
        // The size test catches extra members. With "ErrMsg" present there must be exactly 2; with
        // "ErrCode" and a misspelt "ErrMsg" the expected size is 1 but the object has 2, so it is
        // refused.
        if (!failure.isObject() || !failure.isMember("ErrCode") || !failure["ErrCode"].isString() ||
            (failure.isMember("ErrMsg") && !failure["ErrMsg"].isString()) ||
            failure.size() != (failure.isMember("ErrMsg") ? 2u : 1u)) {
            return Fail("\"fail\"." + action + " must be {\"ErrCode\": TEXT, \"ErrMsg\": TEXT}" +
                        (bRemovable ? " or null" : ""));
        }
        out[action] = failure;
    }
    return true;
}

bool ScenarioReader::ReadExpectations(const Json::Value& list, std::vector<Expectation>& out) {
    if (!list.isArray()) {
        return Fail("expectations are a list");
    }
    // The place is kept so that each item can add its index to it, as in "steps[0][1]", and is put
    // back once the whole list is read.
    std::string where = m_strWhere;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& item = list[i];
        m_strWhere = where + "[" + std::to_string(i) + "]";
        if (!item.isObject()) {
            return Fail("an expectation is an object");
        }
        if (!CheckKeys(item, {"from", "to", "kind", "action", "match", "absent"})) {
            return false;
        }
        Expectation e;
        if (!Text(item, "from", e.strFrom) || !Text(item, "to", e.strTo) || !Text(item, "kind", e.strKind) ||
            !Text(item, "action", e.strAction)) {
            return false;
        }
        // An expectation with no sender, or an empty one, is about what the plug-in sends.
        if (e.strFrom.empty()) {
            e.strFrom = m_scenario.strPlugin;
        }
        if (item.isMember("match")) {
            if (!item["match"].isObject()) {
                return Fail("\"match\" must be an object (a part of the package)");
            }
            e.match = item["match"];
        }
        if (item.isMember("absent")) {
            const Json::Value& absent = item["absent"];
            if (!absent.isArray()) {
                return Fail("\"absent\" must be a list of member paths");
            }
            for (const Json::Value& path : absent) {
                if (!path.isString() || path.asString().empty()) {
                    return Fail("\"absent\" must be a list of member paths");
                }
                e.absent.push_back(path.asString());
            }
        }
        e.strText = Package::WriteJson(item);
        out.push_back(e);
    }
    m_strWhere = where;
    return true;
}

// Finds the one verb of a step and checks the members that go with it. `verb` must come in empty,
// because a filled one is taken for a first verb already found.
bool ScenarioReader::ReadVerb(const Json::Value& object, std::string& verb) {
    static const std::set<std::string> common = {"expect", "none", "exact", "within", "quiet", "comment"};
    static const std::map<std::string, std::set<std::string>> verbs = {
        {"event", {"from", "to", "parameter", "needResponse", "padBytes"}},
        {"query", {"from", "to"}},
        {"ability", {"from", "to", "needResponse"}},
        {"send", {"from"}},
        {"raw", {"to", "from", "repeat", "frame"}},
        {"pause", {}},
        {"set", {"status", "replies", "fail", "silent"}},
        {"restartRouter", {}},
        {"writeConf", {"text", "source"}},
    };
    if (!object.isObject()) {
        return Fail("a step is an object");
    }
    // The map runs in alphabetical order, whatever the order in the scenario: a step with both
    // "set" and "event" is refused with "event" named first.
    for (const auto& entry : verbs) {
        if (object.isMember(entry.first)) {
            if (!verb.empty()) {
                return Fail("a step does one thing (\"" + verb + "\" and \"" + entry.first + "\")");
            }
            verb = entry.first;
        }
    }
    if (verb.empty()) {
        return Fail(
            "a step needs one of event, query, ability, send, raw, pause, set, restartRouter, writeConf");
    }
    // Allowed are the verb's own members, the verb itself and the common ones. So "padBytes" is
    // accepted beside "event" but unknown beside "pause", and the methods that read a verb need
    // not look for members of another.
    std::set<std::string> allowed = verbs.at(verb);
    allowed.insert(verb);
    allowed.insert(common.begin(), common.end());
    return CheckKeys(object, allowed);
}

// "event", "query", "ability" and "send": a package a simulated application sends.
bool ScenarioReader::ReadRequestVerb(const std::string& verb, const Json::Value& object, Step& step) {
    const Json::Value& value = object[verb];
    if (step.strFrom.empty()) {
        return Fail("\"from\" names the simulated application that sends it");
    }
    // The plug-in's own name is not among the peers, so a scenario cannot send a package in the
    // plug-in's place.
    if (!KnownPeer(step.strFrom)) {
        return Fail("\"from\": no simulated application connects as " + step.strFrom);
    }
    if (verb == "event") {
        step.type = Step::Type::Event;
        if (!value.isString() || value.asString().empty()) {
            return Fail("\"event\" is the event's name");
        }
        step.strAction = value.asString();
        // The parameter is taken as it is, with no check of its type. An event without one gets an
        // empty object, not null.
        step.parameter = object.isMember("parameter") ? object["parameter"] : Json::Value(Json::objectValue);
        if (object.isMember("padBytes")) {
            if (!object["padBytes"].isUInt()) {
                return Fail("\"padBytes\" must be a byte count");
            }
            step.nPadBytes = object["padBytes"].asUInt();
        }
        step.strTitle = "event " + step.strAction + " from " + step.strFrom;
    } else if (verb == "query") {
        step.type = Step::Type::Query;
        if (!value.isObject()) {
            return Fail("\"query\" is the object of status keys asked for");
        }
        step.parameter = value;
        // ReadVerb does not let a query carry "needResponse", so this is the only place where it
        // is set for one.
        step.bNeedResponse = true;
        step.strTitle = "query " + Package::WriteJson(value) + " from " + step.strFrom;
    } else if (verb == "ability") {
        step.type = Step::Type::Ability;
        if (!value.isObject()) {
            return Fail("\"ability\" is the \"Actions\" object");
        }
        step.parameter = value;
        step.strTitle = "ability to " + step.strTo + " from " + step.strFrom;
    } else {
        // Whatever is not one of the three verbs above is taken as "send", so ReadStep must call
        // this method for these four verbs only.
        step.type = Step::Type::Send;
        if (!value.isObject()) {
            return Fail("\"send\" is the whole package, sent as it is");
        }
        step.parameter = value;
        step.strTitle = "package from " + step.strFrom;
    }
    return true;
}

// The sender is optional here, unlike in ReadRequestVerb: without "from" the bytes are meant for
// the receiver's connection, with it they go from that peer to the router. It is checked only when
// it is named.
bool ScenarioReader::ReadRawVerb(const Json::Value& object, Step& step) {
    const Json::Value& value = object["raw"];
    step.type = Step::Type::Raw;
    if (!value.isString() || value.asString().empty()) {
        return Fail("\"raw\" is the text of the bytes to write");
    }
    step.strBytes = value.asString();
    if (object.isMember("repeat")) {
        if (!object["repeat"].isUInt() || object["repeat"].asUInt() == 0) {
            return Fail("\"repeat\" must be 1 or more");
        }
        step.nRepeat = static_cast<int>(object["repeat"].asUInt());
    }
    if (object.isMember("frame")) {
        if (!object["frame"].isBool()) {
            return Fail("\"frame\" must be true or false");
        }
        if (object["frame"].asBool()) {
            // The frame is put on while reading, so `strBytes` already holds the framed form and
            // the step needs no flag for it.
            step.strBytes = Package::Frame(step.strBytes);
        }
    }
    if (!step.strFrom.empty() && !KnownPeer(step.strFrom)) {
        return Fail("\"from\": no simulated application connects as " + step.strFrom);
    }
    step.strTitle = step.strFrom.empty() ? "raw bytes into " + step.strTo + "'s connection"
                                         : "raw bytes from " + step.strFrom + " to the router";
    return true;
}

bool ScenarioReader::ReadSetVerb(const Json::Value& object, Step& step) {
    const Json::Value& value = object["set"];
    step.type = Step::Type::Set;
    if (!value.isString()) {
        return Fail("\"set\" names the simulated application");
    }
    step.strAction = value.asString();
    // Compared with the application's own name, not with the names it can connect under. With the
    // default applications "MeetingApp" is found here and "Business_MeetingApp" is not, though
    // KnownPeer may accept both.
    bool found = std::any_of(m_scenario.apps.begin(), m_scenario.apps.end(),
                             [&](const AppConfig& app) { return app.strName == step.strAction; });
    if (!found) {
        return Fail("\"set\": no simulated application " + step.strAction);
    }
    if (object.isMember("status")) {
        if (!object["status"].isObject()) {
            return Fail("\"status\" must be an object");
        }
        step.status = object["status"];
    }
    if (object.isMember("replies")) {
        if (!object["replies"].isObject()) {
            return Fail("\"replies\" must be an object");
        }
        step.replies = object["replies"];
    }
    // A null is allowed here, unlike in ReadApp, because a set step can take back a failure that
    // was set before.
    if (object.isMember("fail") && !ReadFailures(object["fail"], true, step.failures)) {
        return false;
    }
    if (object.isMember("silent")) {
        if (!object["silent"].isBool()) {
            return Fail("\"silent\" must be true or false");
        }
        // 1 stands for true and 0 for false; without the member the field keeps its starting
        // value.
        step.nSilent = object["silent"].asBool() ? 1 : 0;
    }
    step.strTitle = "set " + step.strAction;
    return true;
}

bool ScenarioReader::ReadWriteConfVerb(const Json::Value& object, Step& step) {
    const Json::Value& value = object["writeConf"];
    step.type = Step::Type::WriteConf;
    if (!value.isString() || value.asString().empty() || value.asString().find('/') != std::string::npos) {
        return Fail("\"writeConf\" is a file name in conf/");
    }
    step.strAction = value.asString();
    // The two are equal when both members are there or neither is, and both cases are refused: two
    // contents would leave open which one counts, and none would leave nothing to write. An empty
    // "text" is still a content.
    if (object.isMember("text") == object.isMember("source")) {
        return Fail("\"writeConf\" takes the new content as \"text\" or as \"source\"");
    }
    if (object.isMember("text")) {
        if (!FileText(object["text"], step.strBytes)) {
            return false;
        }
    } else {
        // FileText knows a file on disk only as {"source": FILE}, so the member is wrapped in such
        // an object. It then gets the same type check and the same path rule as the files of
        // "conf" and "data".
        Json::Value source(Json::objectValue);
        source["source"] = object["source"];
        if (!FileText(source, step.strBytes)) {
            return false;
        }
    }
    step.strTitle = "write conf/" + step.strAction;
    return true;
}

// What the step expects afterwards, and how long it waits for it.
bool ScenarioReader::ReadStepChecks(const Json::Value& object, Step& step) {
    if (object.isMember("expect") && !ReadExpectations(object["expect"], step.expect)) {
        return false;
    }
    if (object.isMember("none") && !ReadExpectations(object["none"], step.none)) {
        return false;
    }
    if (object.isMember("exact")) {
        if (!object["exact"].isBool()) {
            return Fail("\"exact\" must be true or false");
        }
        step.bExact = object["exact"].asBool();
    }
    // The scenario's wait is the starting value, and the step's own "within" replaces it: with
    // 2000 for the scenario and 500 in the step, the step gets 500. That is why Read takes the
    // scenario's "within" before any step.
    step.nWithinMs = m_scenario.nWithinMs;
    return Unsigned(object, "within", step.nWithinMs) && Unsigned(object, "quiet", step.nQuietMs);
}

// The order matters. The verb comes first, since it decides which members may be there; then
// sender, receiver and "needResponse", which the verb's own method relies on or overrides; and
// last the checks, which are the same for every verb.
bool ScenarioReader::ReadStep(const Json::Value& object, Step& step) {
    std::string verb;
    if (!ReadVerb(object, verb)) {
        return false;
    }
    const Json::Value& value = object[verb];
    step.strTo = m_scenario.strPlugin;
    if (!Text(object, "from", step.strFrom) || !Text(object, "to", step.strTo)) {
        return false;
    }
    if (object.isMember("needResponse")) {
        if (!object["needResponse"].isBool()) {
            return Fail("\"needResponse\" must be true or false");
        }
        step.bNeedResponse = object["needResponse"].asBool();
    }
    bool bRead = true;
    if (verb == "event" || verb == "query" || verb == "ability" || verb == "send") {
        bRead = ReadRequestVerb(verb, object, step);
    } else if (verb == "raw") {
        bRead = ReadRawVerb(object, step);
    } else if (verb == "pause") {
        step.type = Step::Type::Pause;
        if (!value.isUInt()) {
            return Fail("\"pause\" is a number of milliseconds");
        }
        step.nMs = value.asUInt();
        step.strTitle = "pause " + std::to_string(step.nMs) + " ms";
    } else if (verb == "set") {
        bRead = ReadSetVerb(object, step);
    } else if (verb == "restartRouter") {
        step.type = Step::Type::RestartRouter;
        if (!value.isUInt()) {
            return Fail("\"restartRouter\" is the time in milliseconds the router stays down");
        }
        step.nMs = value.asUInt();
        step.strTitle = "router restart (" + std::to_string(step.nMs) + " ms down)";
    } else if (verb == "writeConf") {
        bRead = ReadWriteConfVerb(object, step);
    }
    return bRead && ReadStepChecks(object, step);
}

// The first errors, up to the check of "plugin", carry no place, as `m_strWhere` is still empty
// then.
bool ScenarioReader::Read(const Json::Value& root) {
    if (!root.isObject()) {
        return Fail("a scenario is a JSON object");
    }
    if (!CheckKeys(root,
                   {"name", "description", "plugin", "within", "conf", "data", "apps", "steps", "comment"})) {
        return false;
    }
    if (!Text(root, "name", m_scenario.strName, true) ||
        !Text(root, "description", m_scenario.strDescription) ||
        !Text(root, "plugin", m_scenario.strPlugin) || !Unsigned(root, "within", m_scenario.nWithinMs)) {
        return false;
    }
    // An empty name would also empty the default sender of the expectations and the default
    // receiver of the steps.
    if (m_scenario.strPlugin.empty()) {
        return Fail("\"plugin\" must not be empty");
    }
    // The defaults must be in place before "apps" is read, as its entries change or extend them. A
    // scenario without "apps" keeps these eight.
    m_scenario.apps = DefaultApps();
    // "conf" and "data": objects of file name -> content, each name checked by `valid`.
    auto files = [&](const char* key, const char* shape, bool (*valid)(const std::string&),
                     const char* invalid, std::map<std::string, std::string>& out) {
        // A missing member is no error and leaves the map as it is. Otherwise each name is checked
        // before its content is read, and the place becomes "conf.NAME" or "data.NAME", so that an
        // error points to the file.
        if (!root.isMember(key)) {
            return true;
        }
        m_strWhere = key;
        if (!root[key].isObject()) {
            return Fail(shape);
        }
        for (const std::string& file : root[key].getMemberNames()) {
            m_strWhere = std::string(key) + "." + file;
            if (!valid(file)) {
                return Fail(invalid);
            }
            if (!FileText(root[key][file], out[file])) {
                return false;
            }
        }
        return true;
    };
    auto plainName = [](const std::string& file) {
        return !file.empty() && file.find('/') == std::string::npos;
    };
    auto relativePath = [](const std::string& file) {
        // Looks for ".." anywhere in the text, so "logs/../x" is refused, and "a..b" too, although
        // it is a plain name.
        return !file.empty() && file[0] != '/' && file.find("..") == std::string::npos;
    };
    if (!files("conf", "\"conf\" is an object of file name -> content", plainName,
               "a conf file is a plain file name", m_scenario.conf) ||
        !files("data", "\"data\" is an object of relative path -> content", relativePath,
               "a data file is a relative path without \"..\"", m_scenario.data)) {
        return false;
    }
    if (root.isMember("apps")) {
        m_strWhere = "apps";
        if (!root["apps"].isObject()) {
            return Fail("\"apps\" is an object of application name -> settings");
        }
        for (const std::string& name : root["apps"].getMemberNames()) {
            if (!ReadApp(name, root["apps"][name])) {
                return false;
            }
        }
    }
    // Set anew because ReadApp leaves the place at the last application it read.
    m_strWhere = "steps";
    if (!root.isMember("steps") || !root["steps"].isArray() || root["steps"].empty()) {
        return Fail("\"steps\" is a list of at least one step");
    }
    for (Json::ArrayIndex i = 0; i < root["steps"].size(); ++i) {
        m_strWhere = "steps[" + std::to_string(i) + "]";
        Step step;
        if (!ReadStep(root["steps"][i], step)) {
            return false;
        }
        m_scenario.steps.push_back(step);
    }
    m_strWhere.clear();
    return true;
}

}  // namespace

// Changes `text` only after the file is read, so on failure it keeps its old value and `reason`
// says why.
bool ReadTextFile(const std::string& path, std::string& text, std::string& reason) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // Opened for reading, a folder would read as an empty file.
        reason = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    // Cleared so that the code of an earlier, unrelated call is not reported. The C++ standard
    // does not oblige a stream to set errno, hence the plain words used when it is still 0.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = errno != 0 ? std::generic_category().message(errno) : "it cannot be opened";
        return false;
    }
    std::ostringstream out;
    // For an empty file this marks `out` as failed but not `in`, so the result is an empty text
    // and no error.
    out << in.rdbuf();
    if (in.bad()) {
        reason = errno != 0 ? std::generic_category().message(errno) : "it cannot be read to its end";
        return false;
    }
    text = out.str();
    return true;
}

std::vector<AppConfig> DefaultApps() {
    std::vector<AppConfig> apps;
    for (const char* name : {"Platform", "ProjectorApp", "MeetingApp", "ToolbarApp", "ScreensaverApp",
                             "PromptApp", "HomepageApp", "EBoardApp"}) {
        AppConfig app;
        app.strName = name;
        apps.push_back(app);
    }
    return apps;
}

// "Business_MeetingApp" gives "MeetingApp". A name without the prefix gives "", which the caller
// must take as no application.
std::string Scenario::PluginApp() const {
    const std::string prefix = SCENARIO_BUSINESS_PREFIX;
    if (strPlugin.compare(0, prefix.size(), prefix) == 0) {
        return strPlugin.substr(prefix.size());
    }
    return std::string();
}

// Each application counts with two names, its own and the prefixed one, less the name the plug-in
// itself has. With the eight defaults and the plug-in "Business_MeetingApp" that makes 15:
// "MeetingApp" stays and only the prefixed form is left out.
std::vector<std::string> Scenario::PeerNames() const {
    std::vector<std::string> names;
    for (const AppConfig& app : apps) {
        if (app.strName != strPlugin) {
            names.push_back(app.strName);
        }
        std::string business = SCENARIO_BUSINESS_PREFIX + app.strName;
        if (business != strPlugin) {
            names.push_back(business);
        }
    }
    return names;
}

namespace {

// Walks the document and replaces handles in place, in members whose names end in "Hwnd". The map
// is shared by the whole walk, so one number gets the same window wherever it stands: with the
// windows 5001 and 5002, the handles 7, 8, 7 become 5001, 5002, 5001. Content held as text, such
// as an inline file, is not searched.
bool MapWindowHandles(Json::Value& value, const std::vector<int64_t>& windows,
                      std::map<int64_t, int64_t>& map, std::string& error) {
    if (value.isArray()) {
        for (Json::Value& item : value) {
            if (!MapWindowHandles(item, windows, map, error)) {
                return false;
            }
        }
    } else if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            // Zero stays zero and uses up no window. A member with such a name that holds no whole
            // number is searched like any other.
            bool bHandle = name.size() >= 4 && name.compare(name.size() - 4, 4, "Hwnd") == 0 &&
                           member.isIntegral() && !member.isBool() && member.asLargestInt() != 0;
            if (!bHandle) {
                if (!MapWindowHandles(member, windows, map, error)) {
                    return false;
                }
                continue;
            }
            int64_t made = member.asLargestInt();
            auto found = map.find(made);
            if (found == map.end()) {
                // Only a number not met before needs a window, so repeated handles do not count
                // towards the limit.
                if (map.size() >= windows.size()) {
                    error =
                        "more window handles than the " + std::to_string(windows.size()) + " real windows";
                    return false;
                }
                // The size is read before the entry is added, so the first new handle gets
                // windows[0] and the next one windows[1].
                found = map.emplace(made, windows[map.size()]).first;
            }
            member = Json::Value(static_cast<Json::LargestInt>(found->second));
        }
    }
    return true;
}

}  // namespace

bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario& scenario,
                   std::string& error, const std::vector<int64_t>* windows) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Without this the parser would let a repeated member replace the earlier one, and a setting
    // would be lost without an error.
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors)) {
        error = "not valid JSON: " + parseErrors;
        // The parser's messages end in a line break, which would split the text when LoadScenario
        // puts it after the path.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        return false;
    }
    // Done on the whole document before the reader runs, so that a handle in a step's parameter
    // and the same handle in an expectation change together and still agree.
    if (windows != nullptr) {
        std::map<int64_t, int64_t> map;
        if (!MapWindowHandles(root, *windows, map, error)) {
            return false;
        }
    }
    // Reset only now, so a text that does not parse or has too many handles leaves the caller's
    // scenario untouched. An error found by the reader leaves it filled up to that point, so it is
    // of use only when the result is true.
    scenario = Scenario();
    ScenarioReader scenarioReader(baseDir, scenario, error);
    return scenarioReader.Read(root);
}

bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error,
                  const std::vector<int64_t>* windows) {
    std::string text;
    std::string reason;
    if (!ReadTextFile(path, text, reason)) {
        error = path + ": cannot be read: " + reason;
        return false;
    }
    // "sim/a.json" gives the folder "sim", and a bare "a.json" gives ".", the current folder. Both
    // separators are looked for, as in JoinDir.
    size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (!ParseScenario(text, dir, scenario, error, windows)) {
        error = path + ": " + error;
        return false;
    }
    // Set last, because ParseScenario starts the scenario afresh and would wipe it.
    scenario.strPath = path;
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
