/*
 * Turns a command line into one bus request, sends it over a router connection and recognises its
 * response. ParseSendCommandLine fills a SendOptions and refuses options that do not fit together;
 * BuildSendPackage relies on those checks when it makes the package from options or from a file.
 * ResolveRouterAddress yields the tcp address that SendConnection connects to. Received packages
 * go from the peer's callback into a queue guarded by a mutex, Next takes them out in order,
 * IsResponseTo picks the matching one and FormatSendOutput makes it printable. Failures come back
 * as one line of text in `error`; nothing is printed here.
 */
#include "tools/bus/BusSend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/LogText.h"
#include "tools/bus/CommandLine.h"
#include "transport/ChannelAddress.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// ParseTimeout accepts at most five digits, which this limit just fits; a limit of six digits
// needs that length check changed too.
constexpr uint32_t SEND_MAX_TIMEOUT_S = 86400;
constexpr int64_t SEND_CLOSE_CHECK_MS = 50;  // how soon a wait notices that the connection ended

// The options besides --help and --version, and whether each takes a value.
const std::vector<CommandOption> SEND_OPTIONS = {
    {"--router", true},  {"--as", true},           {"--to", true},      {"--event", true},
    {"--query", true},   {"--ability", false},     {"--param", true},   {"--param-file", true},
    {"--package", true}, {"--no-response", false}, {"--timeout", true}, {"--json", false},
    {"--listen", false},
};

std::string Quoted(const std::string& text) {
    return "'" + EscapeLogText(text, 200) + "'";
}

// Parses any kind of JSON value, so callers that need an object check for one themselves. On
// failure `error` gets the reader's message on one line.
bool ParseJson(const std::string& text, Json::Value& value, std::string& error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string message;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &message)) {
        // The reader's message spans lines; one is enough here.
        std::replace(message.begin(), message.end(), '\n', ' ');
        // The message's closing line end has just become a space, so it is trimmed before callers
        // use the text as the end of their own error line.
        while (!message.empty() && message.back() == ' ') {
            message.pop_back();
        }
        error = message;
        return false;
    }
    return true;
}

// Records the kind of request and refuses a second, different one. Repeating the same kind is
// allowed and the later value wins: --event A --event B sends B. --listen is not a Request value,
// so CheckCombination rules out mixing it with these.
bool SetRequest(SendOptions& options, SendOptions::Request request, std::string& error) {
    if (options.request != SendOptions::Request::None && options.request != request) {
        error = "give one of --event, --query, --ability, --package and --listen";
        return false;
    }
    options.request = request;
    return true;
}

bool ParseTimeout(const std::string& text, uint32_t& seconds) {
    // The length is checked before the conversion, so std::stoul cannot throw for overflow, and
    // the digit check leaves no sign, space or empty text for it. Leading zeros count towards the
    // length: "00005" gives 5, while "000005" is refused.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(text);
    // Five digits still reach 99999, so the range is checked as well; 86400 passes and 86401 does
    // not.
    if (value == 0 || value > SEND_MAX_TIMEOUT_S) {
        return false;
    }
    seconds = static_cast<uint32_t>(value);
    return true;
}

// Whether the options read make one complete command.
bool CheckCombination(const SendOptions& options, bool bTimeoutGiven, std::string& error) {
    using Request = SendOptions::Request;
    // Checked first because listening and sending both need a router. Here and below an option
    // counts as given when its text is not empty, so an empty value is treated like a missing
    // option.
    if (options.strRouter.empty()) {
        error = "--router ADDRESS is required";
        return false;
    }
    if (options.bListen) {
        // The timeout has a default of 5, so its value cannot show whether --timeout was on the
        // command line; the parser passes that separately in `bTimeoutGiven`.
        if (options.request != Request::None || !options.strTo.empty() || !options.strParam.empty() ||
            !options.strParamFile.empty() || options.bNoResponse || bTimeoutGiven) {
            error = "--listen sends nothing: it takes only --router, --as and --json";
            return false;
        }
        return true;
    }
    if (options.request == Request::None) {
        error = "nothing to send: give --event, --query, --ability or --package (or --listen)";
        return false;
    }
    if (!options.strParam.empty() && !options.strParamFile.empty()) {
        error = "give --param or --param-file, not both";
        return false;
    }
    // A package from a file carries its own receiver and parameter, so options that would set them
    // are refused rather than ignored. --no-response and --timeout stay allowed. This branch
    // returns before --to is demanded below.
    if (options.request == Request::Package) {
        if (!options.strTo.empty() || !options.strParam.empty() || !options.strParamFile.empty()) {
            error = "--package sends the file's package as it is: no --to, --param or --param-file";
            return false;
        }
        return true;
    }
    if (options.strTo.empty()) {
        error = "--to NAME is required (the receiver of the request)";
        return false;
    }
    // An event or a query makes sense without a parameter, but an ability call consists of nothing
    // else, so one of the two sources must be there. Whether it is an object is only known once
    // BuildSendPackage has parsed it.
    if (options.request == Request::Ability && options.strParam.empty() && options.strParamFile.empty()) {
        error = "--ability needs --param or --param-file with its \"Actions\" object";
        return false;
    }
    return true;
}

std::string Escaped(const std::string& json) {
    // The writer escapes every byte below 0x20 and, writing ASCII, everything beyond it; DEL is left.
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '\x7f') {
            out += "\\u007f";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Options are handled from left to right and the first error ends the reading. --help and
// --version also return at once, so what follows them is not looked at and the combination check
// is skipped. `options` may be partly filled unless the result is Run.
SendCommand ParseSendCommandLine(int argc, char** argv, SendOptions& options, std::string& error) {
    bool bTimeoutGiven = false;
    CommandLine words("bus-send", argc, argv, SEND_OPTIONS);
    std::string name;
    while (words.Next(name)) {
        const std::string& value = words.Value();
        if (words.IsOperand()) {
            error = "unexpected argument " + Quoted(name);
            return SendCommand::BadUse;
        }
        if (name == "--help") {
            return SendCommand::Help;
        } else if (name == "--version") {
            return SendCommand::Version;
        } else if (name == "--router") {
            options.strRouter = value;
        } else if (name == "--as") {
            options.strName = value;
        } else if (name == "--to") {
            options.strTo = value;
        } else if (name == "--event") {
            if (!SetRequest(options, SendOptions::Request::Event, error)) {
                return SendCommand::BadUse;
            }
            options.strAction = value;
        } else if (name == "--query") {
            if (!SetRequest(options, SendOptions::Request::Query, error)) {
                return SendCommand::BadUse;
            }
            // A repeated --query replaces the earlier list instead of adding to it, as repeating
            // the other options does.
            options.queryKeys.clear();
            std::istringstream keys(value);
            std::string key;
            while (std::getline(keys, key, ',')) {
                // Catches a leading or doubled comma: "a,,b" gives "a", then an empty key, and is
                // refused.
                if (key.empty()) {
                    error = "--query " + Quoted(value) + " has an empty member name";
                    return SendCommand::BadUse;
                }
                options.queryKeys.push_back(key);
            }
            // std::getline yields no last empty piece after a closing comma: "a," gives only "a"
            // and the loop ends. The trailing comma therefore needs its own check.
            if (value.back() == ',') {
                error = "--query " + Quoted(value) + " has an empty member name";
                return SendCommand::BadUse;
            }
        } else if (name == "--ability") {
            if (!SetRequest(options, SendOptions::Request::Ability, error)) {
                return SendCommand::BadUse;
            }
        } else if (name == "--package") {
            if (!SetRequest(options, SendOptions::Request::Package, error)) {
                return SendCommand::BadUse;
            }
            options.strPackageFile = value;
        } else if (name == "--param") {
            options.strParam = value;
        } else if (name == "--param-file") {
            options.strParamFile = value;
        } else if (name == "--no-response") {
            options.bNoResponse = true;
        } else if (name == "--timeout") {
            if (!ParseTimeout(value, options.nTimeoutSeconds)) {
                error = "--timeout " + Quoted(value) + " is not a whole number of seconds from 1 to " +
                        std::to_string(SEND_MAX_TIMEOUT_S);
                return SendCommand::BadUse;
            }
            bTimeoutGiven = true;
        } else if (name == "--json") {
            options.bJson = true;
        } else if (name == "--listen") {
            options.bListen = true;
        }
    }
    // The loop also ends when the reader meets a bad option, so its failure has to be asked for
    // before the options are judged as a whole.
    if (words.Failed()) {
        error = words.Error();
        return SendCommand::BadUse;
    }
    // Rules between options can only be checked here, after the whole line is read, because the
    // options may come in any order.
    return CheckCombination(options, bTimeoutGiven, error) ? SendCommand::Run : SendCommand::BadUse;
}

std::string SendHelpText() {
    return "usage: bus-send --router ADDRESS [--as NAME] --to NAME\n"
           "                (--event ACTION | --query KEY[,KEY...] | --ability)\n"
           "                [--param JSON | --param-file FILE] [--no-response] [--timeout S] [--json]\n"
           "       bus-send --router ADDRESS [--as NAME] --package FILE [--no-response] [--timeout S] "
           "[--json]\n"
           "       bus-send --router ADDRESS [--as NAME] --listen [--json]\n"
           "       bus-send --help | --version\n"
           "Sends one request over a running bus router and prints its response.\n"
           "Options (a value follows as the next word or after '=': --to=NAME):\n"
           "  --router ADDRESS    the router: tcp://IPV4:PORT, or sock://FILE naming a file that holds one\n"
           "  --as NAME           the bus name to register under (default BusSend, which no application\n"
           "                      has)\n"
           "  --to NAME           the receiver of the request (Business_ProjectorApp is the plug-in)\n"
           "  --event ACTION      send an event: \"Parameter\" is {\"Action\": ACTION, \"Parameter\": JSON}\n"
           "  --query KEYS        send a query for the members named (comma-separated): \"Parameter\" is\n"
           "                      {\"KEY\": \"\", ...} with the members of --param added\n"
           "  --ability           call an ability: \"Parameter\" is {\"Actions\": JSON}\n"
           "  --param JSON        the request's parameter, as above\n"
           "  --param-file FILE   the same, read from FILE ('-': standard input)\n"
           "  --package FILE      send FILE's package as it is ('-': standard input); \"MsgType\", "
           "\"Sender\",\n"
           "                      \"Sequence\" and \"SessionId\" are filled in when it lacks them\n"
           "  --no-response       ask for no response (a package: wait for none) and end once it is sent\n"
           "  --timeout S         seconds to wait for the response (default 5; also the request's\n"
           "                      \"Timeout\")\n"
           "  --json              print each package on one line (default: indented)\n"
           "  --listen            print every package addressed to NAME until interrupted (Ctrl+C)\n"
           "  --help              print this help and end\n"
           "  --version           print the version and end\n"
           "Exit codes:\n"
           "  0  the response said \"Result\": \"Success\" (or nothing was to wait for)\n"
           "  1  it said something else, none came within S seconds, or the router could not be reached or\n"
           "     went away\n"
           "  2  bad use: a bad command line, parameter or package\n"
           "Environment:\n"
           "  LOG4_LEVEL  trace, debug, info, warn, error or off: the level of the tool's log lines (info)\n"
           "  LOG4_FILE   a file for the log lines, rotated by size (default: standard error)\n";
}

// Expects options that passed CheckCombination. `package` is assigned only after the checks on the
// input have passed, so a false return leaves it as it was. File access goes through `readFile`,
// which keeps this function independent of where the text comes from.
bool BuildSendPackage(
    const SendOptions& options,
    const std::function<bool(const std::string& path, std::string& text, std::string& error)>& readFile,
    Package& package, std::string& error) {
    using Request = SendOptions::Request;
    if (options.request == Request::Package) {
        std::string text;
        std::string reason;
        if (!readFile(options.strPackageFile, text, reason)) {
            error = "cannot read " + Quoted(options.strPackageFile) + ": " + reason;
            return false;
        }
        Json::Value document;
        if (!ParseJson(text, document, reason)) {
            error = "the package of " + Quoted(options.strPackageFile) + " is not JSON: " + reason;
            return false;
        }
        if (!document.isObject()) {
            error = "the package of " + Quoted(options.strPackageFile) + " is not a JSON object";
            return false;
        }
        // These members are read as text later, and asString throws on an object or array. The
        // isMember test comes first because operator[] on a missing name would add a null member,
        // which the filling below would then take for present. A missing "Receiver" is accepted
        // and not filled in.
        for (const char* member : {"MsgType", "Sender", "Sequence", "SessionId", "Receiver"}) {
            if (document.isMember(member) && !document[member].isString()) {
                error = std::string("the package's \"") + member + "\" is not a text";
                return false;
            }
        }
        // A differing sender is refused rather than overwritten, so the file's package is not
        // silently changed.
        if (document.isMember("Sender") && document["Sender"].asString() != options.strName) {
            error = "the package's \"Sender\" " + Quoted(document["Sender"].asString()) +
                    " is not the name bus-send registers under, " + Quoted(options.strName) +
                    " (give --as with it)";
            return false;
        }
        package = Package(std::move(document));
        // `document` has been moved from, so the filling works on the package's own document.
        Json::Value& filled = package.Document();
        if (!filled.isMember("MsgType")) {
            filled["MsgType"] = "Request";
        }
        // Set without a test: the sender is either missing or already equal to this name.
        filled["Sender"] = options.strName;
        // "Sequence" and "SessionId" are what IsResponseTo matches on, so both must exist before
        // the package is sent. Values from the file are kept.
        if (!filled.isMember("Sequence")) {
            filled["Sequence"] = "SEQ" + Package::GenSequence();
        }
        if (!filled.isMember("SessionId")) {
            filled["SessionId"] = options.strName + Package::GenSequence();
        }
        return true;
    }

    Json::Value parameter;
    // Tells a missing parameter from a JSON null: with --event, --param null sends "Parameter":
    // null, while no --param leaves the member out.
    bool bParameter = false;
    if (!options.strParam.empty() || !options.strParamFile.empty()) {
        std::string text = options.strParam;
        std::string source = "--param";
        std::string reason;
        // At most one source is set, since CheckCombination refuses both. `source` names the one
        // used, for the error about bad JSON.
        if (!options.strParamFile.empty()) {
            source = "--param-file " + Quoted(options.strParamFile);
            if (!readFile(options.strParamFile, text, reason)) {
                error = "cannot read " + Quoted(options.strParamFile) + ": " + reason;
                return false;
            }
        }
        if (!ParseJson(text, parameter, reason)) {
            error = source + " is not JSON: " + reason;
            return false;
        }
        bParameter = true;
    }
    Parameter body;
    std::string reqType;
    switch (options.request) {
        case Request::Event:
            reqType = "Event";
            body.Set("Action", options.strAction);
            if (bParameter) {
                body.Value()["Parameter"] = parameter;
            }
            break;
        case Request::Query:
            reqType = "Query";
            if (bParameter && !parameter.isObject()) {
                error = "a query's --param is an object of members to add";
                return false;
            }
            // The body starts from the --param members and the keys are added after. A member
            // already there keeps its value: --query a,b with --param {"a":1} gives
            // {"a":1,"b":""}.
            body = Parameter(bParameter ? parameter : Json::Value(Json::objectValue));
            for (const std::string& key : options.queryKeys) {
                if (!body.Value().isMember(key)) {
                    body.Value()[key] = "";
                }
            }
            break;
        case Request::Ability:
            reqType = "Ability";
            if (!parameter.isObject()) {
                error = "an ability's --param is its \"Actions\" object";
                return false;
            }
            body.Value()["Actions"] = parameter;
            break;
        // Reached for Request::None, which the command line check refuses earlier; a package from
        // a file has already returned above.
        default:
            error = "nothing to send";
            return false;
    }
    package = BusPeer::MakeRequest(options.strName, options.strTo, reqType, body, !options.bNoResponse);
    package.SetUInt("Timeout", options.bNoResponse ? 0 : options.nTimeoutSeconds);
    return true;
}

// Both identifiers must agree, so a response to another request, or a request that reuses these
// values, is not taken for the answer.
bool IsResponseTo(const Package& response, const Package& request) {
    return response.GetMsgType() == "Response" && response.GetSessionId() == request.GetSessionId() &&
           response.GetSequence() == request.GetSequence();
}

std::string FormatSendOutput(const Package& package, bool bJson) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer leave out line breaks, giving one package per line.
    // With "  " the line breaks are layout and remain.
    builder["indentation"] = bJson ? "" : "  ";
    builder["emitUTF8"] = false;
    std::string text = Escaped(Json::writeString(builder, package.Document()));
    text += '\n';
    return text;
}

bool ResolveRouterAddress(const std::string& router, std::string& address, std::string& error) {
    AddressInfo info = ParseChannelAddress(router);
    if (info.type == AT_SOCK) {
        const std::string& path = info.value1;
        std::ifstream file(path);
        std::string word;
        if (!file) {
            error = "cannot read the address file " + Quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        if (!(file >> word) || (info = ParseChannelAddress(word)).type != AT_TCP) {
            error = "the address file " + Quoted(path) + " names no tcp address";
            return false;
        }
    }
    if (info.type != AT_TCP) {
        error = "--router " + Quoted(router) +
                " is not an address: tcp://IPV4:PORT (port 1-65535) or sock://FILE";
        return false;
    }
    address =
        "tcp://" + (info.value1 == "0.0.0.0" ? std::string("127.0.0.1") : info.value1) + ":" + info.value2;
    return true;
}

// The callback keeps `this`, so the object must stay where it is; the header deletes copying.
// m_peer is declared last, so the mutex, condition and queue it uses are built before it.
SendConnection::SendConnection(const std::string& name)
    : m_peer(name, [this](BusPeer&, const Package& package) { OnPackage(package); }) {}

// Closes the peer while the queue and its mutex still exist, because the peer's callback uses
// them.
SendConnection::~SendConnection() {
    m_peer.Close();
}

bool SendConnection::Connect(const std::string& address, std::string& error) {
    return m_peer.Connect(address, error);
}

bool SendConnection::Send(const Package& package) {
    return m_peer.Send(package);
}

// The peer's callback. It stores its own copy under the mutex and wakes a waiting Next; the queue
// has no size limit, so packages pile up until Next takes them.
void SendConnection::OnPackage(const Package& package) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(package);
    m_arrived.notify_all();
}

// A timeout of 0 does not wait: it returns a queued package or false. `bClosed` separates the two
// false results, a passed deadline and an ended connection.
bool SendConnection::Next(Package& package, int64_t timeoutMs, bool& bClosed) {
    // A negative timeout is raised to 0 only to keep this sum harmless; the deadline is not used
    // in that case. The steady clock keeps a change of the system time from stretching or cutting
    // the wait.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(m_mutex);
    bClosed = false;
    for (;;) {
        // The queue comes before the connection test, so packages already queued are still handed
        // out after the connection has ended.
        if (!m_queue.empty()) {
            package = m_queue.front();
            m_queue.pop_front();
            return true;
        }
        if (!m_peer.IsConnected()) {
            bClosed = true;
            return false;
        }
        auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0 && now >= deadline) {
            return false;
        }
        // The peer tells of packages; the end of its connection is only seen by asking.
        auto slice = std::chrono::milliseconds(SEND_CLOSE_CHECK_MS);
        // Waits in slices of at most 50 ms, releasing the mutex so OnPackage can add to the queue.
        // With a timeout of 120 ms and no package, the waits end at about 50, 100 and 120 ms.
        // Waking early is harmless, since the loop tests everything again.
        m_arrived.wait_until(lock, timeoutMs >= 0 ? std::min(deadline, now + slice) : now + slice);
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
