// bus-log: a plug-in's log file read back as the exchange it tells: the timeline of bus-sim, its
// sequence diagram, and a scenario that bus-sim plays.
//
//   bus-log [--json] [--diagram FILE.svg] [--from TIME] [--to TIME] [--action NAME] [--plugin NAME]
//           [--scenario FILE.json [--conf DIR] [--data DIR] [--start N] [--name NAME]]
//           [--color | --no-color] FILE...
//   bus-log --help | --version
//
// Exit codes: 0 read, 2 bad command line, unreadable file, or a log without the exchange in it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bus/CommandLine.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"
#include "tools/bus/LogScenario.h"
#include "tools/bus/SequenceDiagram.h"
#include "tools/bus/Timeline.h"

namespace {

// Turns log files into a filtered timeline and, on request, a sequence diagram, a scenario file
// and a JSON summary. The steps run in a fixed order: parse the options, read the records and
// rebuild the exchange, select what to show, print it, then write the optional outputs. Printing
// also collects the counts and clock times that the diagram and the JSON summary reuse, so it has
// to come before them. The scenario is built from the whole exchange, so --from, --to and --action
// do not narrow it. Problems are reported on standard error, which leaves standard output to the
// results.
constexpr int EXIT_USAGE = 2;

// The options besides --help and --version; a value follows those marked true.
const std::vector<BrisvelBoard::Tools::CommandOption> LOG_OPTIONS = {
    {"--json"},           {"--color"},      {"--colour"},     {"--no-color"},     {"--no-colour"},
    {"--diagram", true},  {"--from", true}, {"--to", true},   {"--action", true}, {"--plugin", true},
    {"--scenario", true}, {"--conf", true}, {"--data", true}, {"--name", true},   {"--start", true}};

// An option lives in three places that must agree: LOG_OPTIONS says whether a value follows,
// ParseOptions stores it, and this text explains it.
const char* const LOG_HELP =
    "usage: bus-log [--json] [--diagram FILE.svg] [--from TIME] [--to TIME] [--action NAME]\n"
    "               [--plugin NAME] [--scenario FILE.json [--conf DIR] [--data DIR] [--start N]\n"
    "               [--name NAME]] [--color | --no-color] FILE...\n"
    "       bus-log --help | --version\n"
    "Reads a plug-in's log file back as the exchange it tells: bus-sim's timeline, its sequence diagram,\n"
    "and a scenario that bus-sim plays.\n"
    "  FILE...             a log file (LOG4_FILE) or a rotated set (NAME.log NAME.1.log ... NAME.5.log),\n"
    "                      read oldest first\n"
    "Options (a value follows as the next word or after '=': --from=10:00):\n"
    "  --json              the timeline as JSON lines, and a JSON summary last\n"
    "  --diagram FILE.svg  also draw the exchange as an SVG sequence diagram\n"
    "  --from TIME         only what happened from TIME (\"HH:MM[:SS[.mmm]]\" on the log's first day,\n"
    "                      or \"YYYY-MM-DD HH:MM:SS[.mmm]\")\n"
    "  --to TIME           only what happened until TIME\n"
    "  --action NAME       only the requests with this action (event, ability action, query key) and\n"
    "                      what the plug-in did while it handled them\n"
    "  --plugin NAME       the plug-in to follow when several write into one log (its bus name)\n"
    "  --scenario FILE.json  write a scenario of bus-sim that plays the requests of the log again and\n"
    "                      expects what the plug-in sent\n"
    "  --conf DIR          with --scenario: the terminal's configuration folder, which the log does not\n"
    "                      hold\n"
    "  --data DIR          with --scenario: the terminal's local application-data folder\n"
    "  --start N           with --scenario: the start of the plug-in to play (1, 2, ...; default the\n"
    "                      last)\n"
    "  --name NAME         with --scenario: the scenario's name\n"
    "  --color             colour the timeline (default: on a terminal, unless NO_COLOR or TERM=dumb)\n"
    "  --no-color          never colour it\n"
    "  --help              print this help and end\n"
    "  --version           print the version and end\n"
    "Exit codes:\n"
    "  0  the log was read\n"
    "  2  bad use: a bad command line, a file that cannot be read, a log without the exchange in it\n"
    "Environment:\n"
    "  LOG4_LEVEL  trace, debug, info, warn, error or off: the level of the tool's log lines (info)\n"
    "  LOG4_FILE   a file for the tool's log lines (default: standard error)\n"
    "  NO_COLOR    set: no colour without --color\n"
    "  TERM        dumb: no colour without --color\n";

// TIME as milliseconds: a full "YYYY-MM-DD HH:MM:SS[.mmm]", or a time of day on `day` (the date part
// of the log's first record).
bool ParseWhen(const std::string& text, const std::string& day, uint64_t& ms) {
    using BrisvelBoard::Tools::ParseLogTime;
    std::string full = text;
    // The longest time of day, "HH:MM:SS.mmm", has 12 characters; longer text, or text with a
    // hyphen, is taken as a full date and time.
    if (text.size() <= 12 && text.find('-') == std::string::npos) {
        full = day + " " + text;
        // Only "HH:MM" has five characters: "10:05" on 2024-03-01 becomes "2024-03-01 10:05:00".
        if (text.size() == 5) {
            full += ":00";
        }
    }
    // 19 characters are exactly "YYYY-MM-DD HH:MM:SS", with no fraction to fill up.
    if (full.size() == 19) {
        return ParseLogTime(full, ms);
    }
    if (full.size() > 19 && full.size() <= 23 && full[19] == '.') {
        // Fills the fraction on the right to three digits, so that it reads as a decimal fraction:
        // "10:05:00.5" is 21 characters with its date, gets two zeros and means 500 ms, not 5.
        full += std::string(23 - full.size(), '0');
        return ParseLogTime(full, ms);
    }
    // Other lengths are refused: "9:05" comes to 15 characters with the date, so hours need their
    // leading zero.
    return false;
}

using namespace BrisvelBoard;

// What the command line asks for.
struct BusLogOptions {
    std::vector<std::string> files;
    std::string diagramPath, fromText, toText, action, plugin, scenarioPath;
    Tools::LogScenarioOptions scenarioOptions;
    bool bJson = false;
    // -1 means that neither colour option was given and WantColour decides; 1 asks for colour and
    // 0 forbids it.
    int colour = -1;
};

constexpr int PARSED_RUN = -1;  // ParseOptions: go on (otherwise the exit code)

// Walks the words once and stores each value as it comes, so the last of a repeated option wins,
// while files add up in the order given. --help and --version print and return 0 at once, before
// later words are looked at. Checks that involve several options wait until the loop is over.
int ParseOptions(int argc, char** argv, BusLogOptions& o) {
    Tools::CommandLine words("bus-log", argc, argv, LOG_OPTIONS);
    std::string arg;
    while (words.Next(arg)) {
        if (words.IsOperand()) {
            o.files.push_back(arg);
        } else if (arg == "--help") {
            std::fputs(LOG_HELP, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("bus-log %s\n", BRISVEL_VERSION);
            return 0;
        } else if (arg == "--json") {
            o.bJson = true;
        } else if (arg == "--color" || arg == "--colour") {
            o.colour = 1;
        } else if (arg == "--no-color" || arg == "--no-colour") {
            o.colour = 0;
        } else if (arg == "--diagram") {
            o.diagramPath = words.Value();
        } else if (arg == "--from") {
            o.fromText = words.Value();
        } else if (arg == "--to") {
            o.toText = words.Value();
        } else if (arg == "--action") {
            o.action = words.Value();
        } else if (arg == "--plugin") {
            o.plugin = words.Value();
        } else if (arg == "--scenario") {
            o.scenarioPath = words.Value();
        } else if (arg == "--conf") {
            o.scenarioOptions.strConfDir = words.Value();
        } else if (arg == "--data") {
            o.scenarioOptions.strDataDir = words.Value();
        } else if (arg == "--name") {
            o.scenarioOptions.strName = words.Value();
        } else if (arg == "--start") {
            std::string text = words.Value();
            char* end = nullptr;
            long n = std::strtol(text.c_str(), &end, 10);
            // Refuses text without a number (end has not moved), a number with something after it
            // ("2x"), and anything below 1.
            if (end == text.c_str() || *end != '\0' || n < 1) {
                return words.BadUse("--start takes a start number (1, 2, ...), not " + text);
            }
            o.scenarioOptions.nStart = n;
        }
    }
    // Asked before the checks below, so that a fault in the words themselves is reported ahead of
    // a missing file name.
    if (words.Failed()) {
        return words.BadUse();
    }
    if (o.files.empty()) {
        return words.BadUse("no log file to read (bus-log [OPTION]... FILE...)");
    }
    // A start above 0 counts as given, because --start accepts nothing lower.
    if (o.scenarioPath.empty() && (!o.scenarioOptions.strConfDir.empty() ||
                                   !o.scenarioOptions.strDataDir.empty() || o.scenarioOptions.nStart > 0)) {
        return words.BadUse("--conf, --data and --start go with --scenario");
    }
    return PARSED_RUN;
}

// Older files of a rotated set lying beside the ones given are worth a word.
void MentionOlderFiles(const std::vector<std::string>& files) {
    // Only prints hints: the list of files to read stays as the user gave it.
    for (const std::string& file : files) {
        const std::string suffix = ".log";
        // The <= also passes over a file named just ".log", which has no stem to build the older
        // names from.
        if (file.size() <= suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::string stem = file.substr(0, file.size() - suffix.size());
        for (int n = 1; n <= 5; ++n) {
            std::string older = stem + "." + std::to_string(n) + suffix;
            // For "plugin.log" this tries "plugin.1.log" to "plugin.5.log", and mentions only
            // those that are not in the list and can be opened.
            if (std::find(files.begin(), files.end(), older) == files.end() && std::ifstream(older).good()) {
                std::fprintf(stderr,
                             "bus-log: %s is older and beside it; give it too to read that part of the day\n",
                             older.c_str());
            }
        }
    }
}

// The log's records and the exchange they tell; false (said on standard error) when there is none.
bool ReadExchange(const BusLogOptions& o, std::vector<Tools::LogRecord>& records,
                  std::vector<std::string>& problems, Tools::LogExchange& exchange) {
    std::string error;
    if (!Tools::ReadLogFiles(o.files, records, problems, error)) {
        std::fprintf(stderr, "bus-log: %s\n", error.c_str());
        return false;
    }
    // Problems of reading are not fatal. They are printed here and stay in the caller's vector,
    // from which the diagram's footer and the JSON summary list them again.
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "bus-log: %s\n", problem.c_str());
    }
    Tools::BuildExchange(records, o.plugin, exchange);
    for (const std::string& problem : exchange.problems) {
        std::fprintf(stderr, "bus-log: %s\n", problem.c_str());
    }
    // Checked before anything else about the exchange; the later steps take the log's first and
    // last record for granted.
    if (exchange.nRecords == 0) {
        std::fprintf(stderr,
                     "bus-log: no log records in %s (lines that start with a time, a level and a thread)\n",
                     o.files.front().c_str());
        return false;
    }
    // The log has records, but none belong to the plug-in asked for. Without --plugin an empty
    // exchange is no error here, and the run goes on.
    if (!o.plugin.empty() && exchange.records.empty()) {
        std::fprintf(
            stderr,
            "bus-log: nothing of the plug-in %s in the log (its bus name, as in \"StartPlugin():name=\")\n",
            o.plugin.c_str());
        return false;
    }
    // Stops with advice, since a timeline made from such a log would be missing the messages
    // themselves.
    if (exchange.nBelowWarn == 0) {
        std::fprintf(stderr,
                     "bus-log: the log holds warn and error lines only (%zu of them): it was written at "
                     "LOG4_LEVEL=warn or error, where the exchange is not logged. Collect it again with "
                     "LOG4_LEVEL=info (or debug, trace) on the terminal.\n",
                     exchange.nRecords);
        return false;
    }
    return true;
}

// The records to show: within --from and --to, and of the handlings of --action; false (said) when a
// time does not parse.
bool SelectShown(const BusLogOptions& o, const std::vector<Tools::LogRecord>& records,
                 const Tools::LogExchange& exchange, std::vector<Tools::BusRecord>& shown,
                 std::vector<std::string>& shownSources) {
    // The defaults span every possible tick, so a limit that was not given excludes nothing.
    uint64_t fromMs = 0, toMs = UINT64_MAX;
    // The date part of the first record. In a log that runs past midnight, a bare "00:10"
    // therefore still means the first day; a later day needs the full form.
    std::string day = records.front().strTime.substr(0, 10);
    if (!o.fromText.empty() && !ParseWhen(o.fromText, day, fromMs)) {
        std::fprintf(stderr, "bus-log: --from %s is not a time (HH:MM[:SS[.mmm]] or YYYY-MM-DD HH:MM:SS)\n",
                     o.fromText.c_str());
        return false;
    }
    if (!o.toText.empty() && !ParseWhen(o.toText, day, toMs)) {
        std::fprintf(stderr, "bus-log: --to %s is not a time (HH:MM[:SS[.mmm]] or YYYY-MM-DD HH:MM:SS)\n",
                     o.toText.c_str());
        return false;
    }
    // Without --action every handling is wanted. With it, all start as unwanted and the loop below
    // marks the matches.
    std::vector<bool> wantedHandling(exchange.handlings.size(), o.action.empty());
    if (!o.action.empty()) {
        for (size_t i = 0; i < exchange.handlings.size(); ++i) {
            const Package& request = exchange.handlings[i].request;
            wantedHandling[i] = Tools::MessageAction(request) == o.action;
            // get() returns a value, which the const reference keeps alive until the end of the
            // loop body.
            const Json::Value& parameter = request.Document().get("Parameter", Json::Value());
            // A query can also be named by a key in its parameters: a request whose Parameter is
            // {"Status": ...} matches --action Status. The isObject() test guards isMember(),
            // which is meant for objects.
            if (!wantedHandling[i] && request.GetReqType() == "Query" && parameter.isObject()) {
                wantedHandling[i] = parameter.isMember(o.action);
            }
        }
    }
    for (size_t i = 0; i < exchange.records.size(); ++i) {
        const Tools::BusRecord& r = exchange.records[i];
        // Both limits are inclusive and exact to the millisecond: --to 10:05 keeps a record at
        // 10:05:00.000 and drops one at 10:05:00.001.
        if (r.nTick < fromMs || r.nTick > toMs) {
            continue;
        }
        // The index of the handling this record belongs to; a negative one means it belongs to
        // none.
        long h = exchange.handlingOf[i];
        // Within the time limits, starts are kept whatever the action. Other records follow their
        // handling, and those outside any handling are shown only when no --action was given.
        bool bKeep = r.kind == Tools::BusRecord::Kind::Started ||
                     (h >= 0 ? wantedHandling[static_cast<size_t>(h)] : o.action.empty());
        if (bKeep) {
            // The two vectors grow together: shownSources[i] is the place in the log of shown[i],
            // and PrintTimeline relies on that.
            shown.push_back(r);
            shownSources.push_back(exchange.sources[i]);
        }
    }
    return true;
}

// What the timeline showed, for its summary line, the diagram and the scenario.
struct Shown {
    // Time 0 of both the timeline and the diagram.
    uint64_t startTick = 0;
    size_t records = 0, requests = 0, starts = 0, timeouts = 0, unanswered = 0;
    std::string summary;
    std::string firstTime;
    std::string lastTime;
};

// Prints the timeline (text or JSON lines) and, for text, its summary line.
Shown PrintTimeline(const BusLogOptions& o, const std::vector<Tools::LogRecord>& records,
                    const Tools::LogExchange& exchange, const std::vector<Tools::BusRecord>& shown,
                    const std::vector<std::string>& shownSources) {
    Tools::Timeline::Options options;
    options.bJson = o.bJson;
    options.bColour = Tools::WantColour(o.colour, o.bJson, stdout);
    options.bVerbose = true;
    Shown result;
    // With nothing to show, time 0 falls back to the log's first record, so the timeline and the
    // summary still have a start.
    result.startTick = shown.empty() ? records.front().nMs : shown.front().nTick;
    Tools::Timeline timeline(options, result.startTick, exchange.strPlugin, {});
    size_t requests = 0, timeouts = 0, unanswered = 0, starts = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        const Tools::BusRecord& r = shown[i];
        if (o.bJson) {
            // The timeline's JSON line, with the record's clock time and where it is in the log.
            Package line;
            // The formatted line is parsed again so that two members can be added to it before it
            // is printed.
            line.Parse(timeline.FormatJson(r));
            line.Document()["clock"] = Tools::FormatLogTime(r.nTick);
            line.Document()["source"] = shownSources[i];
            std::printf("%s\n", line.ToString().c_str());
        } else {
            timeline.Print(r, stdout);
        }
        starts += r.kind == Tools::BusRecord::Kind::Started ? 1 : 0;
        timeouts += r.kind == Tools::BusRecord::Kind::TimedOut ? 1 : 0;
        unanswered += r.kind == Tools::BusRecord::Kind::Unanswered ? 1 : 0;
        // Counts only requests routed to the followed plug-in; requests that it sends itself, and
        // answers in either direction, are left out.
        requests += r.kind == Tools::BusRecord::Kind::Routed && r.strReceiver == exchange.strPlugin &&
                            r.package.GetMsgType() == "Request"
                        ? 1
                        : 0;
    }
    for (const Tools::LogRecord& rec : records) {
        // Takes the clock text of the first log record at or after time 0; the empty() test keeps
        // later ones from replacing it. With time 0 at 10:00:02 and records at 10:00:01, 10:00:02
        // and 10:00:03, the second is taken.
        if (rec.nMs >= result.startTick && result.firstTime.empty()) {
            result.firstTime = rec.strTime;
        }
    }
    // The end of the whole log, which --to does not move.
    result.lastTime = records.back().strTime;
    result.records = shown.size();
    result.requests = requests;
    result.starts = starts;
    result.timeouts = timeouts;
    result.unanswered = unanswered;
    result.summary = std::to_string(requests) + " request(s) handled, " + std::to_string(starts) +
                     " start(s), " + std::to_string(timeouts) + " time-out(s) (\"998\"), " +
                     std::to_string(unanswered) + " never answered; time 0 is " + result.firstTime;
    // In JSON mode this text would break the stream of JSON lines; the same numbers go out through
    // PrintJsonSummary instead.
    if (!o.bJson) {
        std::printf("\n%s: %s\n", exchange.strPlugin.c_str(), result.summary.c_str());
    }
    return result;
}

bool WriteDiagram(const BusLogOptions& o, const Tools::LogExchange& exchange, const Shown& view,
                  const std::vector<Tools::BusRecord>& shown, const std::vector<std::string>& problems) {
    std::string title =
        exchange.strPlugin + " \u2014 from its log (" + view.firstTime + " .. " + view.lastTime + ")";
    // The footer repeats the summary and the problems of reading, so the drawing can be understood
    // without the console output.
    std::vector<std::string> footer = {view.summary};
    for (const std::string& problem : problems) {
        footer.push_back("\u26a0 " + problem);
    }
    std::string error;
    // The filter accepts every record, because SelectShown has already made the choice; the start
    // tick is the timeline's, so times in both agree.
    if (!Tools::DrawSequenceDiagram(
            o.diagramPath, title, exchange.strPlugin, view.startTick, shown,
            [](const Tools::BusRecord&) { return true; }, footer, error)) {
        std::fprintf(stderr, "bus-log: %s\n", error.c_str());
        return false;
    }
    if (!o.bJson) {
        std::printf("sequence diagram: %s\n", o.diagramPath.c_str());
    }
    return true;
}

bool WriteScenario(const BusLogOptions& o, const Tools::LogExchange& exchange) {
    Json::Value scenario;
    std::vector<std::string> notes;
    std::string error;
    // Fails before the output file is opened, so an existing scenario is not overwritten when none
    // can be made.
    if (!Tools::MakeLogScenario(exchange, o.scenarioOptions, scenario, notes, error)) {
        std::fprintf(stderr, "bus-log: no scenario: %s\n", error.c_str());
        return false;
    }
    // Binary mode keeps line ends as they are written on Windows too; trunc replaces an older
    // file.
    std::ofstream out(o.scenarioPath, std::ios::binary | std::ios::trunc);
    out << Tools::ScenarioText(scenario);
    // One test after writing covers both a file that did not open and a write that the stream
    // reports as failed.
    if (!out) {
        std::fprintf(stderr, "bus-log: cannot write %s\n", o.scenarioPath.c_str());
        return false;
    }
    // Notes are remarks on a scenario that was made, not errors, so they follow only once it is
    // written.
    for (const std::string& note : notes) {
        std::fprintf(stderr, "bus-log: scenario: %s\n", note.c_str());
    }
    if (!o.bJson) {
        std::printf("scenario: %s (%u steps; play it with bus-sim %s)\n", o.scenarioPath.c_str(),
                    scenario["steps"].size(), o.scenarioPath.c_str());
    }
    return true;
}

// The last JSON line, in the shape of bus-sim's: what was read, in numbers.
void PrintJsonSummary(const BusLogOptions& o, const Tools::LogExchange& exchange, const Shown& view,
                      const std::vector<std::string>& problems) {
    Json::Value summary(Json::objectValue);
    summary["result"] = "read";
    summary["plugin"] = exchange.strPlugin;
    // The casts pick one integer type of Json::Value; a plain size_t can be ambiguous between its
    // constructors on some platforms.
    summary["records"] = static_cast<Json::UInt64>(view.records);
    summary["requests"] = static_cast<Json::UInt64>(view.requests);
    summary["starts"] = static_cast<Json::UInt64>(view.starts);
    summary["timeouts"] = static_cast<Json::UInt64>(view.timeouts);
    summary["unanswered"] = static_cast<Json::UInt64>(view.unanswered);
    summary["clock"] = view.firstTime;  // time 0
    summary["lastClock"] = view.lastTime;
    // Set as an array up front, so a log without problems gives [] rather than a missing member.
    summary["problems"] = Json::Value(Json::arrayValue);
    for (const std::string& problem : problems) {
        summary["problems"].append(problem);
    }
    // The paths appear only for outputs that were asked for. main returns early when writing one
    // fails, so a path listed here belongs to a completed step.
    if (!o.diagramPath.empty()) {
        summary["diagram"] = o.diagramPath;
    }
    if (!o.scenarioPath.empty()) {
        summary["scenario"] = o.scenarioPath;
    }
    std::printf("%s\n", Package::WriteJson(summary).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    BusLogOptions options;
    int parsed = ParseOptions(argc, argv, options);
    // Anything but PARSED_RUN is already the exit code: 0 after --help or --version, otherwise
    // that of a bad command line.
    if (parsed != PARSED_RUN) {
        return parsed;
    }
    // Comes before reading, so the hint is given even when the files then turn out to be unusable.
    MentionOlderFiles(options.files);
    std::vector<Tools::LogRecord> records;
    std::vector<std::string> problems;
    Tools::LogExchange exchange;
    if (!ReadExchange(options, records, problems, exchange)) {
        return EXIT_USAGE;
    }
    std::vector<Tools::BusRecord> shown;
    std::vector<std::string> shownSources;
    if (!SelectShown(options, records, exchange, shown, shownSources)) {
        return EXIT_USAGE;
    }
    Shown view = PrintTimeline(options, records, exchange, shown, shownSources);
    // The writer runs only when a path was given. If it fails, the program ends here, with the
    // timeline already printed but no scenario or JSON summary.
    if (!options.diagramPath.empty() && !WriteDiagram(options, exchange, view, shown, problems)) {
        return EXIT_USAGE;
    }
    if (!options.scenarioPath.empty() && !WriteScenario(options, exchange)) {
        return EXIT_USAGE;
    }
    // Kept last, so a reader of the JSON lines can take the summary as the sign that every
    // requested output succeeded.
    if (options.bJson) {
        PrintJsonSummary(options, exchange, view, problems);
    }
    return 0;
}
