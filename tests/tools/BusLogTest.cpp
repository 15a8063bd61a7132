// bus-log: the records of a log file (rotated sets, line ends, records over several lines, records cut
// by a crash), the exchange rebuilt from them (starts, reconnects, time-outs, requests never
// answered), the program's outputs, and logs of real runs turned into scenarios that bus-sim plays.

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/LogText.h"
#include "runtime/Package.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"
#include "tools/bus/LogScenario.h"
#include "tools/bus/Scenario.h"

namespace fs = std::filesystem;
using namespace ToolsTest;
using namespace BrisvelBoard::Tools;

namespace {

// One log line as the logging library writes it.
std::string Line(const std::string& time, char level, int thread, const std::string& text,
                 const char* eol = "\n") {
    // The date and the source location are fixed, so cases differ only in time, level, thread,
    // text and line end. The thread number matters in the exchange tests: lines of one handling
    // share it. Passing an empty `eol` leaves the line open, which is how a case makes a file that
    // stops inside a record, or puts one line into the text of another.
    return "2026-12-24 " + time + " [" + std::string(1, level) + "] [" + std::to_string(thread) +
           "] [Processor.cpp:BrisvelBoard::Processor::ProcessingThread:239] " + text + eol;
}

// The text is parsed under the name "host.log", which is why expected sources and problems in
// these tests begin with "host.log:" and a line number, though no such file is on the disk.
std::vector<LogRecord> Parse(const std::string& text, std::vector<std::string>& problems) {
    std::vector<LogRecord> records;
    ParseLogText(text, "host.log", records, problems);
    return records;
}

// One input of the splitting test: `text` is a whole log file, and the rest is what must come out
// of it. The texts are compared without their prefixes, so a record whose line has nothing after
// the prefix is expected as an empty string, not as a missing record.
struct RecordCase {
    const char* name;
    std::string text;
    std::vector<std::string> texts;  // the records' texts, in order
    const char* problem;             // in the one problem reported ("" for none)
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture holds nothing; it only carries the parameter. TEST_P below uses this class, while
// the plain TEST(LogRecords, ...) tests use the name alone. The two do not clash, because the
// parameterised suite is registered as "Cases/LogRecords".
class LogRecords : public ::testing::TestWithParam<RecordCase> {};

// Compares the texts as one vector, so a record lost, split in two or out of order fails as surely
// as a wrong text does.
TEST_P(LogRecords, AreSplitAndCutAsWritten) {
    std::vector<std::string> problems;
    std::vector<LogRecord> records = Parse(GetParam().text, problems);
    std::vector<std::string> texts;
    for (const LogRecord& r : records) {
        texts.push_back(r.strText);
    }
    EXPECT_EQ(texts, GetParam().texts);
    // A case without a problem demands an empty list, and a case with one demands exactly one
    // report. The size is asserted before `problems[0]` is read, and `problems.front()` is
    // evaluated only when the check has failed, that is, when there is an element.
    if (std::string(GetParam().problem).empty()) {
        EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(GetParam().problem), std::string::npos) << problems[0];
    }
}

// Continuation lines are joined to their record with "\n", whatever line end the file has. In
// RecordOverSeveralLines the lines "Drop a packet: ...", "  Missing '}'" and an empty one become a
// text that ends in "\n": that last character is the empty line. A record with no line end at the
// end of the file is left out of the records and reported by its line, here 2. Two stray lines
// give one report that counts them, not two. The lambda supplies the test names, so `name` may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRecords,
    ::testing::Values(
        RecordCase{"LinuxLineEnds",
                   Line("10:00:00.000", 'I', 1, "one") + Line("10:00:00.001", 'W', 1, "two"),
                   {"one", "two"},
                   ""},
        RecordCase{"WindowsLineEnds",
                   Line("10:00:00.000", 'I', 1, "one", "\r\n") + Line("10:00:00.001", 'I', 1, "two", "\r\n"),
                   {"one", "two"},
                   ""},
        RecordCase{"RecordOverSeveralLines",
                   Line("10:00:00.000", 'W', 1, "Drop a packet: * Line 1, Column 95", "\r\n") +
                       "  Missing '}'\r\n\r\n" + Line("10:00:00.001", 'I', 1, "next"),
                   {"Drop a packet: * Line 1, Column 95\n  Missing '}'\n", "next"},
                   ""},
        RecordCase{"EmptyText", "2026-12-24 10:00:00.000 [I] [1] [a.cpp:f:1]\n", {""}, ""},
        RecordCase{
            "LastRecordCutByTheEndOfTheFile",
            Line("10:00:00.000", 'I', 1, "one") + Line("10:00:00.001", 'I', 1, "Request: {\"MsgTy", ""),
            {"one"},
            "host.log:2: a record cut short (the file ends inside it)"},
        // A record starts only at the start of a line: the logging library ends a line a crash left
        // open before it writes again, and a peer's text never holds a line end.
        RecordCase{
            "RecordCutByARestart",
            Line("10:00:00.000", 'I', 1, "Request: {\"MsgTy") + Line("10:00:05.000", 'I', 2, "StartPlugin()"),
            {"Request: {\"MsgTy", "StartPlugin()"},
            ""},
        RecordCase{
            "APrefixInsideALineIsText",
            Line("10:00:00.000", 'W', 1, "errmsg=no\\n" + Line("10:00:05.000", 'I', 2, "Request: {}", "")),
            {"errmsg=no\\n" + Line("10:00:05.000", 'I', 2, "Request: {}", "")},
            ""},
        RecordCase{"LinesBeforeTheFirstRecord",
                   "the tail of an older file\nand more\n" + Line("10:00:00.000", 'I', 1, "one"),
                   {"one"},
                   "host.log:1: 2 line(s) that belong to no record"},
        RecordCase{"NotALog", "2026-12-24 10:00:00 no level\n[I] [1] [a:b:1] no time\n", {}, "2 line(s)"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Takes one prefix apart field by field. The function is itself full of colons, so file, function
// and line must be separated at the first and the last colon: "Plugin.cpp",
// "BrisvelBoard::Plugin::QueryStatus" and 178.
TEST(LogRecords, PrefixFieldsAndTime) {
    std::vector<std::string> problems;
    std::vector<LogRecord> records = Parse(
        "2026-12-24 21:09:12.789 [E] [24184] [Plugin.cpp:BrisvelBoard::Plugin::QueryStatus:178] Wait "
        "failed.\n",
        problems);
    ASSERT_EQ(records.size(), 1u);
    const LogRecord& r = records[0];
    EXPECT_EQ(r.strTime, "2026-12-24 21:09:12.789");
    EXPECT_EQ(r.cLevel, 'E');
    EXPECT_EQ(r.nThread, 24184u);
    EXPECT_EQ(r.strFile, "Plugin.cpp");
    EXPECT_EQ(r.strFunction, "BrisvelBoard::Plugin::QueryStatus");
    EXPECT_EQ(r.nLine, 178);
    EXPECT_EQ(r.strSource, "host.log:1");
    uint64_t midnight = 0;
    ASSERT_TRUE(ParseLogTime("2026-12-25 00:00:00", midnight));
    // The time is checked as a distance to midnight, so the test does not depend on where the
    // count of milliseconds starts. From 21:09:12.789 it is 2 h 50 min 47.211 s, that is 10247 *
    // 1000 + 211 = 10247211 ms. The midnight text has no milliseconds, so this also shows that
    // they may be left out.
    EXPECT_EQ(midnight - r.nMs, ((2 * 60 + 50) * 60 + 47) * 1000u + 211u);
    // Formatting must give back the very text that was parsed. The times are picked at edges: a
    // leap day in a year divisible by 400, the first millisecond after the start of 1970, and the
    // last one of a year.
    for (const char* time : {"2026-12-24 21:09:12.789", "2000-02-29 00:00:00.000", "1970-01-01 00:00:00.001",
                             "2099-12-31 23:59:59.999"}) {
        uint64_t ms = 0;
        ASSERT_TRUE(ParseLogTime(time, ms)) << time;
        EXPECT_EQ(FormatLogTime(ms), time);
    }
    uint64_t ignored = 0;
    // Fields out of range (month 13, hour 24) must be refused, not carried over into the next year
    // or day as some calendar functions would do.
    for (const char* bad : {"2026-13-01 00:00:00", "2026-12-24 24:00:00", "2026-12-24T10:00", "yesterday"}) {
        EXPECT_FALSE(ParseLogTime(bad, ignored)) << bad;
    }
}

// In a rotated set a higher number means an older file, and the file without a number is the
// newest. Order matters because the exchange is rebuilt from the records in sequence: an answer
// read before its request could not be matched to it.
TEST(LogRecords, RotatedSetsAreReadOldestFirst) {
    EXPECT_EQ(OrderLogFiles({"d/host.log", "d/host.1.log", "d/host.5.log", "d/host.2.log"}),
              (std::vector<std::string>{"d/host.5.log", "d/host.2.log", "d/host.1.log", "d/host.log"}));
    // Two sets given mixed are each put in order on their own and stay together, and a name that
    // is not part of a numbered set is kept, not dropped.
    EXPECT_EQ(OrderLogFiles({"a.log", "b.1.log", "a.1.log", "b.log", "other.txt"}),
              (std::vector<std::string>{"a.1.log", "a.log", "b.1.log", "b.log", "other.txt"}));
    // The numbers in the names and the times in the lines agree here, and the middle file has
    // Windows line ends, so one set may mix both kinds.
    TempDir dir;
    WriteText(dir.File("host.2.log"), Line("10:00:00.000", 'I', 1, "first"));
    WriteText(dir.File("host.1.log"), Line("10:00:01.000", 'I', 1, "second", "\r\n"));
    WriteText(dir.File("host.log"), Line("10:00:02.000", 'I', 1, "third"));
    std::vector<LogRecord> records;
    std::vector<std::string> problems;
    std::string error;
    // The files are handed over newest first and out of order on purpose: the reading function
    // must sort them itself, not rely on its caller.
    ASSERT_TRUE(ReadLogFiles({dir.File("host.log"), dir.File("host.2.log"), dir.File("host.1.log")}, records,
                             problems, error))
        << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].strText, "first");
    EXPECT_EQ(records[1].strText, "second");
    EXPECT_EQ(records[2].strText, "third");
    // The source holds the file name without its folder, and the line number starts again at 1 in
    // each file, so a record can be found in the file it came from.
    EXPECT_EQ(records[1].strSource, "host.1.log:1");
    // A file that cannot be read is an error of the whole call (false and a message), unlike
    // damaged lines, which go to `problems` while reading goes on.
    EXPECT_FALSE(ReadLogFiles({dir.File("absent.log")}, records, problems, error));
    EXPECT_NE(error.find("absent.log: cannot be read"), std::string::npos);
}

// Packages of a log, short.
std::string Req(const std::string& from, const std::string& to, const std::string& reqType, bool need,
                const std::string& seq, const std::string& parameter) {
    // `parameter` is inserted as it is, so it must be JSON already, and the names are not escaped.
    // The members stand in alphabetical order, the order in which JsonCpp writes an object. `need`
    // sets two members: NeedResponse, and a Timeout of 5 instead of 0.
    return "{\"MsgType\":\"Request\",\"NeedResponse\":" + std::string(need ? "true" : "false") +
           ",\"Parameter\":" + parameter + ",\"Receiver\":\"" + to + "\",\"ReqType\":\"" + reqType +
           "\",\"Sender\":\"" + from + "\",\"Sequence\":\"" + seq +
           "\",\"SessionId\":\"S1\",\"Timeout\":" + (need ? "5" : "0") + "}";
}
std::string Resp(const std::string& from, const std::string& to, const std::string& reqType,
                 const std::string& seq, const std::string& result) {
    // `from` is the one that answers, so sender and receiver are the reverse of the request's,
    // while `seq` must repeat the request's to belong to it. `result` is a run of members such as
    // "Result":"Success", without a comma at either end. It must not be empty, or two commas would
    // meet and the text would not be JSON.
    return "{\"MsgType\":\"Response\",\"NeedResponse\":true,\"Parameter\":{},\"Receiver\":\"" + to +
           "\",\"ReqType\":\"" + reqType + "\"," + result + ",\"Sender\":\"" + from + "\",\"Sequence\":\"" +
           seq + "\",\"SessionId\":\"S1\",\"Timeout\":5}";
}

// Objects at namespace scope are initialised from top to bottom within a file, and the constants
// below are built from this one, so it has to stay above them.
const std::string PLUGIN = "Business_ProjectorApp";
const std::string START = "StartPlugin():name=Business_ProjectorApp|addr=tcp://127.0.0.1:5000";
const std::string ACTIVATE =
    Req("Platform", PLUGIN, "Event", false, "SEQ1", "{\"Action\":\"Activate\",\"Parameter\":{}}");
// What the plug-in asks while it handles something. It runs the other way from ACTIVATE and HWND,
// which come to the plug-in. Each of the two queries has its own sequence, SEQ2 here and SEQ3 for
// HWND, and the answers in the tests repeat it.
const std::string ASK = Req(PLUGIN, "Business_Platform", "Query", true, "SEQ2", "{\"MeetingStatus\":\"\"}");
const std::string HWND = Req("MeetingApp", PLUGIN, "Query", true, "SEQ3", "{\"ProjectorHwnd\":\"\"}");

// The exchange in short: one entry per record, "KIND FROM>TO WHAT".
std::vector<std::string> Summary(const std::string& log, const std::string& plugin = "") {
    // Problems met in parsing are collected but not looked at here; the summary shows only what
    // the exchange made of the records.
    std::vector<std::string> problems;
    LogExchange x;
    BuildExchange(Parse(log, problems), plugin, x);
    std::vector<std::string> out;
    for (const BusRecord& r : x.records) {
        std::string line = std::string(KindName(r.kind)) + " " + r.strFrom + ">" + r.strReceiver;
        // Starts, lost connections and notes have no package, so their entry ends after the names,
        // as in "started Business_ProjectorApp>" with nothing behind the arrow.
        if (r.package.IsObject()) {
            line += " " + MessageKind(r.package) + " " + MessageAction(r.package);
        }
        // Only these two kinds need their note to be told apart: a first connection from a
        // reconnection, and the reason why a request stayed open. The text from " after" on is cut
        // away so that cases need not spell it out. Where " after" does not occur, `find` gives
        // npos and the whole note is kept.
        if (r.kind == BusRecord::Kind::Connected || r.kind == BusRecord::Kind::Unanswered) {
            line += " | " + r.strNote.substr(0, r.strNote.find(" after"));
        }
        out.push_back(line);
    }
    return out;
}

// One log and the entries Summary() must give for it. `plugin` names the plug-in to follow when a
// log holds several; OnePluginOfTwo is the case that uses it.
struct ExchangeCase {
    const char* name;
    std::string log;
    std::string plugin;
    std::vector<std::string> summary;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

// As with LogRecords, the class only carries the parameter, and the plain tests that share its
// name are a suite of their own.
class LogExchangeCases : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(LogExchangeCases, ShowsWhatHappened) {
    EXPECT_EQ(Summary(GetParam().log, GetParam().plugin), GetParam().summary);
}

// A response with ErrCode 998 is shown as "timed-out", not "routed". A request counts as
// unanswered only if it wants a response, so ACTIVATE, sent with NeedResponse false, leaves no
// such entry. In RequestsNeverAnswered the plug-in's own open query is listed before the request
// it was handling. A new start closes what was open: in TwoStarts the "unanswered" entry comes
// before the second "started". In OnePluginOfTwo the start, the request and the response of the
// other plug-in vanish, while the discarded packet, logged on the followed plug-in's thread 8,
// stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogExchangeCases,
    ::testing::Values(
        ExchangeCase{
            "RequestAnsweredAndQueryAnswered",
            Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
                Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
                Line("10:00:01.002", 'I', 7,
                     "Query request response: " +
                         Resp("Business_Platform", PLUGIN, "Query", "SEQ2", "\"Result\":\"Success\"")),
            "",
            {"started Business_ProjectorApp>", "routed Platform>Business_ProjectorApp Event Activate",
             "routed Business_ProjectorApp>Business_Platform Query MeetingStatus",
             "routed Business_Platform>Business_ProjectorApp Response Success"}},
        ExchangeCase{
            "TimeOutIs998",
            Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
                Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
                Line("10:00:06.002", 'I', 7,
                     "Query request response: " +
                         Resp("Business_Platform", PLUGIN, "Query", "SEQ2",
                              "\"ErrCode\":\"998\",\"ErrMsg\":\"Response timeout.\",\"Result\":\"Failure\"")),
            "",
            {"routed Platform>Business_ProjectorApp Event Activate",
             "routed Business_ProjectorApp>Business_Platform Query MeetingStatus",
             "timed-out Business_Platform>Business_ProjectorApp Response Failure 998"}},
        ExchangeCase{
            "RequestsNeverAnswered",
            Line("10:00:01.000", 'I', 7, "Request: " + HWND) +
                Line("10:00:01.001", 'I', 7, "Request query status: " + ASK),
            "",
            {"routed MeetingApp>Business_ProjectorApp Query ProjectorHwnd",
             "routed Business_ProjectorApp>Business_Platform Query MeetingStatus",
             "unanswered Business_Platform>Business_ProjectorApp Query MeetingStatus | Business_Platform "
             "never answered Query MeetingStatus of Business_ProjectorApp (the log ends)",
             "unanswered Business_ProjectorApp>MeetingApp Query ProjectorHwnd | Business_ProjectorApp "
             "never answered MeetingApp's Query ProjectorHwnd (the log ends)"}},
        ExchangeCase{
            "TwoStarts",
            Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + HWND) +
                Line("10:05:00.000", 'I', 1, START) + Line("10:05:01.000", 'I', 9, "Request: " + ACTIVATE),
            "",
            {"started Business_ProjectorApp>", "routed MeetingApp>Business_ProjectorApp Query ProjectorHwnd",
             "unanswered Business_ProjectorApp>MeetingApp Query ProjectorHwnd | Business_ProjectorApp "
             "never answered MeetingApp's Query ProjectorHwnd (the plug-in started again)",
             "started Business_ProjectorApp>", "routed Platform>Business_ProjectorApp Event Activate"}},
        ExchangeCase{
            "Reconnect",
            Line("10:00:00.000", 'I', 3,
                 "Channel Business_ProjectorApp_Router(1)(tcp://127.0.0.1:5000) connected.") +
                Line("10:00:02.000", 'I', 3,
                     "Client Channel Business_ProjectorApp_Router(1)(tcp://127.0.0.1:5000) disconnected.") +
                Line("10:00:03.500", 'I', 4,
                     "Channel Business_ProjectorApp_Router(1)(tcp://127.0.0.1:5000) connected."),
            "",
            {"connected Business_ProjectorApp> | connected to tcp://127.0.0.1:5000",
             "disconnected Business_ProjectorApp>",
             "connected Business_ProjectorApp> | reconnected to tcp://127.0.0.1:5000"}},
        ExchangeCase{"LateAnswerAndDroppedPackets",
                     Line("10:00:00.000", 'E', 5, "The response package session was not found.") +
                         Line("10:00:00.001", 'W', 5, "Discarded packet data: \n42x") +
                         Line("10:00:00.002", 'W', 5, "Drop a packet that is not valid JSON: * Line 1"),
                     "",
                     {"note >", "stray router>", "malformed router>"}},
        ExchangeCase{
            "OnePluginOfTwo",
            Line("10:00:00.000", 'I', 1, START) +
                Line("10:00:00.001", 'I', 1, "StartPlugin():name=Business_MeetingApp|addr=tcp://x") +
                Line("10:00:01.000", 'I', 7, "Request: " + HWND) +
                Line("10:00:01.001", 'I', 8,
                     "Request: " + Req("Platform", "Business_MeetingApp", "Event", false, "SEQ9",
                                       "{\"Action\":\"Join\",\"Parameter\":{}}")) +
                Line("10:00:01.002", 'I', 8, "Discarded empty packet.") +
                Line("10:00:01.003", 'I', 7,
                     "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", "\"Result\":\"Success\"")),
            "Business_MeetingApp",
            {"started Business_MeetingApp>", "routed Platform>Business_MeetingApp Event Join",
             "stray router>"}}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// Follows the grouping by thread: what thread 7 logs after a "Request:" belongs to that handling
// until the next "Request:" on it. The "Socket=1" line of thread 3 falls between the two and must
// join neither.
TEST(LogExchangeCases, ARequestAndWhatItsHandlingSentAndGot) {
    std::string log =
        Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
        Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
        Line("10:00:01.003", 'I', 7,
             "Query request response: " +
                 Resp("Business_Platform", PLUGIN, "Query", "SEQ2", "\"Result\":\"Success\"")) +
        Line("10:00:01.004", 'I', 7, "Call Lua function [OnX] return: False|declined") +
        Line("10:00:01.010", 'I', 3, "Socket=1") + Line("10:00:02.000", 'I', 7, "Request: " + HWND) +
        Line("10:00:02.001", 'I', 7,
             "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", "\"Result\":\"Success\""));
    std::vector<std::string> problems;
    LogExchange x;
    BuildExchange(Parse(log, problems), "", x);
    EXPECT_EQ(x.strPlugin, PLUGIN);
    ASSERT_EQ(x.handlings.size(), 2u);
    // The query the plug-in sent counts as sent, and what came back for it as an answer. In the
    // second handling the one package sent is the plug-in's own response.
    EXPECT_EQ(x.handlings[0].sent.size(), 1u);
    EXPECT_EQ(x.handlings[0].answers.size(), 1u);
    ASSERT_EQ(x.handlings[0].script.size(), 1u);
    EXPECT_EQ(x.handlings[0].script[0].strFunction, "OnX");
    // The logged return "False|declined" is split at the bar: the part before it is the function's
    // result, the part after it the script's answer.
    EXPECT_FALSE(x.handlings[0].script[0].bResult);
    EXPECT_EQ(x.handlings[0].script[0].strAnswer, "declined");
    // The handling runs from its request at 01.000 to the last package at 01.003, which makes 3
    // ms. The script's line at 01.004 does not lengthen it.
    EXPECT_EQ(x.handlings[0].nEndMs - x.handlings[0].nMs, 3u);
    EXPECT_EQ(x.handlings[1].sent.size(), 1u);
    // One number for each record of the exchange: the index of its handling, or -1 for a record
    // outside any, here the start. The script call and "Socket=1" are not bus records, so there
    // are six entries, while `nRecords` below counts all eight records of the log.
    EXPECT_EQ(x.handlingOf, (std::vector<long>{-1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(x.nRecords, 8u);
}

// The steps of a scenario made from a log, in short: "VERB VALUE MEMBER=JSON ...".
std::vector<std::string> ScenarioSteps(const std::string& log, Json::Value& scenario) {
    // Runs the whole way from log text to scenario. The scenario itself is handed back through the
    // parameter, so that a test can look at members the short form leaves out, such as "expect"
    // and "within".
    std::vector<std::string> problems;
    LogExchange x;
    BuildExchange(Parse(log, problems), "", x);
    std::vector<std::string> notes;
    std::string error;
    // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(MakeLogScenario(x, LogScenarioOptions(), scenario, notes, error)) << error;
    std::vector<std::string> out;
    for (const Json::Value& step : scenario["steps"]) {
        std::string line;
        // A step is known by the one verb it has. A step with none of these verbs would begin with
        // an empty text and so fail the comparison, which makes a new kind of step show up.
        for (const char* verb : {"set", "event", "query", "send", "restartRouter", "writeConf", "pause"}) {
            if (step.isMember(verb)) {
                line = std::string(verb) + " " + BrisvelBoard::Package::WriteJson(step[verb]);
            }
        }
        // The members are looked up in this fixed order, so the expected texts do not depend on
        // how the step was built.
        for (const char* member : {"status", "replies", "fail", "silent", "needResponse"}) {
            if (step.isMember(member)) {
                line += std::string(" ") + member + "=" + BrisvelBoard::Package::WriteJson(step[member]);
            }
        }
        out.push_back(line);
    }
    return out;
}

// Three equal events get three different answers to the plug-in's query: a time-out, an error 501
// and a success. The scenario must therefore change what the application says before each event.
// The router's break lies between the second and the third, and the last request has a script call
// in its handling.
TEST(LogScenarioMaker, AnswersBecomeWhatTheApplicationsSayInTheirStep) {
    std::string answered = "\"Result\":\"Success\"";
    std::string log =
        Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
        Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
        Line("10:00:06.002", 'I', 7,
             "Query request response: " +
                 Resp("Business_Platform", PLUGIN, "Query", "SEQ2",
                      "\"ErrCode\":\"998\",\"ErrMsg\":\"Response timeout.\",\"Result\":\"Failure\"")) +
        Line("10:00:07.000", 'I', 7, "Request: " + ACTIVATE) +
        Line("10:00:07.001", 'I', 7,
             "Request query status: " +
                 Req(PLUGIN, "Business_Platform", "Query", true, "SEQ5", "{\"MeetingStatus\":\"\"}")) +
        Line("10:00:07.002", 'I', 7,
             "Query request response: " +
                 Resp("Business_Platform", PLUGIN, "Query", "SEQ5",
                      "\"ErrCode\":\"501\",\"ErrMsg\":\"not ready\",\"Result\":\"Failure\"")) +
        Line("10:00:08.000", 'I', 3,
             "Client Channel Business_ProjectorApp_Router(1)(tcp://127.0.0.1:5000) disconnected.") +
        Line("10:00:10.000", 'I', 4,
             "Channel Business_ProjectorApp_Router(1)(tcp://127.0.0.1:5000) connected.") +
        Line("10:00:11.000", 'I', 7, "Request: " + ACTIVATE) +
        Line("10:00:11.001", 'I', 7,
             "Request query status: " +
                 Req(PLUGIN, "Business_Platform", "Query", true, "SEQ6", "{\"MeetingStatus\":\"\"}")) +
        Line("10:00:11.002", 'I', 7,
             "Query request response: " +
                 std::string("{\"MsgType\":\"Response\",\"Parameter\":{\"MeetingStatus\":\"InUse\"},"
                             "\"ReqType\":\"Query\",\"Result\":\"Success\",\"Sender\":\"Business_Platform\","
                             "\"Receiver\":\"Business_ProjectorApp\",\"Sequence\":\"SEQ6\"}")) +
        Line("10:00:12.000", 'I', 7, "Request: " + HWND) +
        Line("10:00:12.001", 'I', 7, "Call Lua function [OnX] return: True|{\"Receiver\":\"ToolbarApp\"}]]") +
        Line("10:00:12.002", 'I', 7, "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", answered));
    Json::Value scenario;
    // Each "set" holds only what changes. The time-out becomes silent=true; the 501 needs
    // silent=false again as well as the failure; the success gives the status and takes the
    // failure back with null, or the 501 would still hold. The disconnect and the connect after it
    // become one restartRouter step. The logged script answer becomes a script file, followed by a
    // pause, both ahead of the query that needs them.
    EXPECT_EQ(ScenarioSteps(log, scenario),
              (std::vector<std::string>{
                  "set \"Platform\" silent=true",
                  "event \"Activate\"",
                  "set \"Platform\" fail={\"MeetingStatus\":{\"ErrCode\":\"501\",\"ErrMsg\":\"not ready\"}} "
                  "silent=false",
                  "event \"Activate\"",
                  "restartRouter 1000",
                  "set \"Platform\" status={\"MeetingStatus\":\"InUse\"} fail={\"MeetingStatus\":null}",
                  "event \"Activate\"",
                  "writeConf \"Script_ProjectorApp.lua\"",
                  "pause 400",
                  "query {\"ProjectorHwnd\":\"\"}",
              }));
    // Indexes into the list above: 1 is the first "event", 7 the "writeConf". The script's answer
    // itself holds "]]", which would end a plain Lua long string early, so the text is expected in
    // the [=[ ... ]=] form, which only "]=]" closes.
    const Json::Value& steps = scenario["steps"];
    // The "998" step waits as long as the plug-in did, and more.
    EXPECT_GE(steps[1]["within"].asUInt(), 5000u + 2000u);
    // What the plug-in sent is expected, exactly, without the members that change from run to run.
    ASSERT_EQ(steps[1]["expect"].size(), 1u);
    EXPECT_EQ(steps[1]["expect"][0]["to"], "Business_Platform");
    EXPECT_EQ(steps[1]["expect"][0]["action"], "MeetingStatus");
    EXPECT_FALSE(steps[1]["expect"][0]["match"].isMember("Sequence"));
    EXPECT_FALSE(steps[1]["expect"][0]["match"].isMember("SessionId"));
    EXPECT_TRUE(steps[1]["exact"].asBool());
    // The stand-in script gives the logged answer, a "]]" in it included.
    EXPECT_NE(steps[7]["text"].asString().find("return true, [=[{\"Receiver\":\"ToolbarApp\"}]]]=]"),
              std::string::npos)
        << steps[7]["text"];
    // bus-sim reads it.
    Scenario parsed;
    // The comparison above checks a short form only; this passes the complete text through the
    // parser that bus-sim's scenarios go through, so a step with a member it refuses fails here.
    std::string error;
    EXPECT_TRUE(ParseScenario(ScenarioText(scenario), ".", parsed, error)) << error;
}

// A request longer than the plug-in writes into a line, its ability call and its response, all cut,
// then a whole request: the cut ones are shown as cut, the scenario says so and replays the rest.
TEST(LogScenarioMaker, ARecordCutInTheLogIsShownCutAndNotReplayed) {
    // The padding alone is 200 characters, so the JSON is well over the 100 bytes kept below and
    // the cut falls inside it. The request wants a response, which matters for the check on
    // unanswered requests further down.
    const std::string big =
        Req("Platform", PLUGIN, "Event", true, "SEQ8",
            "{\"Action\":\"ChangeLanguage\",\"Parameter\":{\"Pad\":\"" + std::string(200, 'x') + "\"}}");
    // Uses the plug-in's own function for bounding JSON in its log, not an imitation, so a change
    // of the mark it leaves shows up here if the reader does not follow.
    auto cut = [](const std::string& json) { return BrisvelBoard::BoundLogJson(json, 100); };
    std::string log =
        Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + cut(big)) +
        Line("10:00:01.001", 'I', 7, "Capability Call: " + cut(big)) +
        Line("10:00:01.002", 'I', 7, "Response: " + cut(big)) +
        Line("10:00:02.000", 'I', 7, "Request: " + HWND) +
        Line("10:00:02.001", 'I', 7,
             "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", "\"Result\":\"Success\""));
    std::vector<std::string> problems;
    LogExchange x;
    BuildExchange(Parse(log, problems), "", x);
    // A cut record is not a problem of the log: it gets a note in the exchange and a mark on its
    // handling instead.
    EXPECT_TRUE(x.problems.empty()) << x.problems.front();
    ASSERT_EQ(x.handlings.size(), 2u);
    EXPECT_TRUE(x.handlings[0].bCut);
    // The size is that of the whole package as it was before the cut, not the 100 bytes that are
    // left. The two cut packages sent are the ability call and the response.
    EXPECT_EQ(x.handlings[0].nCutBytes, big.size());
    EXPECT_EQ(x.handlings[0].nCutSent, 2u);
    EXPECT_FALSE(x.handlings[1].bCut);
    std::vector<std::string> notes;
    for (const BusRecord& r : x.records) {
        if (r.kind == BusRecord::Kind::Note) {
            notes.push_back(r.strNote);
        }
    }
    const std::string size =
        "(" + std::to_string(big.size()) + " bytes, the log keeps the first 100: what it held is not known)";
    // All three lines hold the same cut JSON, so the different wording can only come from the text
    // before it: "Request:", "Capability Call:" or "Response:".
    EXPECT_EQ(notes, (std::vector<std::string>{"\u2702 a request handled, cut in the log " + size,
                                               "\u2702 a package sent, cut in the log " + size,
                                               "\u2702 a response sent, cut in the log " + size}));
    // Nothing is taken as unanswered: the cut request's response is in the log, if cut.
    for (const BusRecord& r : x.records) {
        // The cut request's sequence cannot be matched with that of its response. Reporting it as
        // unanswered would claim something the log does not say.
        EXPECT_NE(r.kind, BusRecord::Kind::Unanswered) << r.strNote;
    }

    Json::Value scenario;
    // Of two requests only the whole one becomes a step. The other is named in the scenario's
    // comment by its number, counted from 1, so that whoever reads the scenario knows that it does
    // not replay everything.
    EXPECT_EQ(ScenarioSteps(log, scenario), (std::vector<std::string>{"query {\"ProjectorHwnd\":\"\"}"}));
    EXPECT_NE(
        scenario["comment"].asString().find("request 1 is cut in the log (" + std::to_string(big.size()) +
                                            " bytes): what it asked and what the plug-in did are not "
                                            "known; not replayed"),
        std::string::npos)
        << scenario["comment"];
}

// What the plug-in wrote escaped is read back as the bytes it was made from.
TEST(LogExchangeCases, EscapedTextsReadBackAndCountsOfRepeats) {
    // The texts are escaped with the plug-in's own function, which keeps line ends out of the log
    // line: unescaped, the 300 line ends would break one record into hundreds of lines. The second
    // text is also bounded to 256 bytes, and the last two lines are the counts written in place of
    // repeated reports.
    std::string log =
        Line("10:00:00.001", 'W', 5, "Discarded packet data: " + BrisvelBoard::EscapeLogText("\n42x\x01")) +
        Line("10:00:00.002", 'W', 5,
             "Discarded packet data: " + BrisvelBoard::EscapeLogText(std::string(300, '\n'), 256)) +
        Line("10:00:00.003", 'W', 5,
             "Drop a packet that is not valid JSON: " +
                 BrisvelBoard::EscapeLogText("* Line 1\n  Missing '}'")) +
        Line("10:00:01.002", 'W', 5,
             "Discarded packet data repeated 12 times (3400 bytes) since the last report") +
        Line("10:00:01.003", 'W', 5, "Discarded empty packet repeated 3 times since the last report");
    std::vector<std::string> problems;
    LogExchange x;
    BuildExchange(Parse(log, problems), "", x);
    ASSERT_EQ(x.records.size(), 5u);
    // The size is counted in original bytes: a line end, "42x" and the byte 1 make 5, although the
    // escaped text in the log is longer.
    EXPECT_EQ(x.records[0].nBytes, 5u);
    EXPECT_EQ(x.records[0].strNote, EscapeBytes("\n42x\x01", 60));
    // 300 is the size before the cut; only 256 bytes of it are in the log. The note must say both,
    // or the reader would take the kept part for the whole packet.
    EXPECT_EQ(x.records[1].nBytes, 300u);
    EXPECT_NE(x.records[1].strNote.find("(300 bytes, the log keeps the first 256)"), std::string::npos)
        << x.records[1].strNote;
    // Only the first line of the parser's message goes into the note, so an entry stays one line
    // long.
    EXPECT_EQ(x.records[2].strNote, "not valid JSON: * Line 1");
    // A count of repeats is one record of the same kind as the discards it stands for, and its
    // bytes are the sum the line gives, 3400 for 12 packets.
    EXPECT_EQ(x.records[3].kind, BusRecord::Kind::Stray);
    EXPECT_EQ(x.records[3].nBytes, 3400u);
    EXPECT_EQ(x.records[3].strNote,
              "12 more discards since the last report (counted, not logged one by one)");
    EXPECT_EQ(x.records[4].strNote,
              "3 more empty frames since the last report (counted, not logged one by one)");
}

// ---------------------------------------------------------------- the program

#ifdef TOOLS_TEST_BUS_LOG

const std::string BUS_LOG = TOOLS_TEST_BUS_LOG;

// A log written at warn level has no requests in it, so there is nothing to show. The program must
// end with status 2 and one single line that names the cause and the setting to change, which the
// count of line ends checks.
TEST(BusLog, AWarnLogGetsOneMessageSayingTheLevel) {
    TempDir dir;
    WriteText(dir.File("host.log"), Line("10:00:00.000", 'W', 1, "Discarded empty packet.") +
                                        Line("10:00:01.000", 'E', 1, "Wait event was not created."));
    std::string output;
    EXPECT_EQ(RunProgram({BUS_LOG, dir.File("host.log")}, output), 2);
    EXPECT_NE(output.find("warn and error lines only"), std::string::npos) << output;
    EXPECT_NE(output.find("LOG4_LEVEL=info"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST(BusLog, BadInputIsAClearMessage) {
    TempDir dir;
    WriteText(dir.File("notes.txt"), "shopping list\n");
    WriteText(dir.File("host.log"), Line("10:00:00.000", 'I', 1, START));
    // Only the arguments after the program's name, and a piece of the message they must lead to.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each row is refused for one reason, with status 2. The host.log used here is valid but holds
    // only a start, which is why a scenario cannot be made from it: there is no request to replay.
    // The rows for --conf and --start show that options are checked against each other and for
    // their range, not only for their spelling.
    for (const Case& c : std::vector<Case>{
             {{dir.File("absent.log")}, "absent.log: cannot be read"},
             {{dir.File("notes.txt")}, "no log records in"},
             {{"--from", "yesterday", dir.File("host.log")}, "--from yesterday is not a time"},
             {{"--scenario", dir.File("s.json"), dir.File("host.log")},
              "no scenario: the log holds no request"},
             {{"--conf", dir.Path().string(), dir.File("host.log")}, "go with --scenario"},
             {{"--start", "0", "--scenario", dir.File("s.json"), dir.File("host.log")}, "--start takes"},
             {{"--plugin", "Business_NobodyApp", dir.File("host.log")},
              "nothing of the plug-in Business_NobodyApp"},
             {{"--bogus", dir.File("host.log")}, "unrecognized option '--bogus'"},
             {{dir.File("host.log"), "--diagram"}, "bus-log: option '--diagram' requires an argument"}}) {
        std::vector<std::string> args = {BUS_LOG};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(RunProgram(args, output), 2) << c.message << ": " << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

// Reading one file of a set is allowed, so the program succeeds, but it names the older file,
// since a request at the start of the given one may belong to what that file holds.
TEST(BusLog, OlderFilesOfTheSetBesideTheGivenOneAreNamed) {
    TempDir dir;
    WriteText(dir.File("host.1.log"), Line("09:00:00.000", 'I', 1, START));
    WriteText(dir.File("host.log"), Line("10:00:00.000", 'I', 1, START));
    std::string output;
    ASSERT_EQ(RunProgram({BUS_LOG, "--no-color", dir.File("host.log")}, output), 0) << output;
    EXPECT_NE(output.find(dir.File("host.1.log") + " is older and beside it"), std::string::npos) << output;
    // With both files given the hint must go away, although they are named newest first. Two
    // starts, one from each file, show that both were read.
    ASSERT_EQ(RunProgram({BUS_LOG, "--no-color", dir.File("host.log"), dir.File("host.1.log")}, output), 0)
        << output;
    EXPECT_EQ(output.find("is older"), std::string::npos) << output;
    EXPECT_NE(output.find("2 start(s)"), std::string::npos) << output;
}

TEST(BusLog, CutsTheDayDownAndWritesJsonAndADiagram) {
    TempDir dir;
    std::string log =
        Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
        Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
        Line("11:00:00.000", 'I', 7, "Request: " + HWND) +
        Line("11:00:00.001", 'I', 7,
             "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", "\"Result\":\"Success\""));
    WriteText(dir.File("host.log"), log);
    std::string output;
    // Choosing by action keeps whole requests: the query and its response are shown, while the
    // handling of Activate an hour earlier is left out and not counted.
    ASSERT_EQ(RunProgram({BUS_LOG, "--no-color", "--action", "ProjectorHwnd", dir.File("host.log")}, output),
              0)
        << output;
    EXPECT_NE(output.find("MeetingApp \u2192 Business_ProjectorApp"), std::string::npos) << output;
    EXPECT_EQ(output.find("Activate"), std::string::npos) << output;
    EXPECT_NE(output.find("1 request(s) handled"), std::string::npos) << output;

    // The bounds are given without a date and are taken on the day of the log. 10:00:00.500 lies
    // after the start and before the first request, and 10:30 before the second, so only the
    // handling of Activate remains. Its open query must be reported in the text as well as in the
    // diagram.
    ASSERT_EQ(RunProgram({BUS_LOG, "--no-color", "--from", "10:00:00.500", "--to", "10:30", "--diagram",
                          dir.File("d.svg"), dir.File("host.log")},
                         output),
              0)
        << output;
    EXPECT_NE(output.find("Event    Activate"), std::string::npos) << output;
    EXPECT_EQ(output.find("ProjectorHwnd"), std::string::npos) << output;
    EXPECT_NE(output.find("never answered Query MeetingStatus"), std::string::npos) << output;
    std::string svg = ReadText(dir.File("d.svg"));
    EXPECT_NE(svg.find("never answered: Query MeetingStatus"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    ASSERT_EQ(RunProgram({BUS_LOG, "--json", dir.File("host.log")}, output), 0) << output;
    std::vector<BrisvelBoard::Package> lines = JsonLines(output);
    ASSERT_FALSE(lines.empty()) << output;
    lines.pop_back();  // the summary (BusLog.JsonEndsWithASummaryLine)
    std::vector<std::string> kinds;
    for (const BrisvelBoard::Package& p : lines) {
        kinds.push_back(p.Document()["record"].asString());
        if (kinds.size() == 1) {
            EXPECT_EQ(p.Document()["clock"], "2026-12-24 10:00:00.000") << p.ToString();
            EXPECT_EQ(p.Document()["source"], "host.log:1") << p.ToString();
        }
        EXPECT_FALSE(p.Document().isMember("delivered")) << "a log does not say who got it: " << p.ToString();
    }
    // Five log lines give six records. The one added is "unanswered", and it stands before the
    // request of 11:00, where the handling it belongs to ends, and not at the end of the log.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"started", "routed", "routed", "unanswered", "routed", "routed"}));
}

// --json ends with one line that sums up what was shown, as bus-sim's --json does.
TEST(BusLog, JsonEndsWithASummaryLine) {
    TempDir dir;
    WriteText(dir.File("host.log"),
              Line("10:00:00.000", 'I', 1, START) + Line("10:00:01.000", 'I', 7, "Request: " + ACTIVATE) +
                  Line("10:00:01.001", 'I', 7, "Request query status: " + ASK) +
                  Line("11:00:00.000", 'I', 7, "Request: " + HWND) +
                  Line("11:00:00.001", 'I', 7,
                       "Response: " + Resp(PLUGIN, "MeetingApp", "Query", "SEQ3", "\"Result\":\"Success\"")));
    struct Case {
        std::vector<std::string> args;
        // Written with its members in alphabetical order, because it is compared as text with what
        // WriteJson makes.
        std::string summary;  // the summary line's members but the times and the problems
    };
    // Without a filter there are 6 records: the five lines and the query that was not answered.
    // With --action there are 3: the start, the query for ProjectorHwnd and its response. The
    // start is kept by the filter, so `starts` stays 1 and the first clock is the same in both
    // cases. The path of the diagram appears only when one was asked for.
    for (const Case& c : std::vector<Case>{
             {{},
              "{\"plugin\":\"Business_ProjectorApp\",\"records\":6,\"requests\":2,\"result\":\"read\","
              "\"starts\":1,\"timeouts\":0,\"unanswered\":1}"},
             {{"--action", "ProjectorHwnd", "--diagram", dir.File("d.svg")},
              "{\"diagram\":\"" + dir.File("d.svg") +
                  "\",\"plugin\":\"Business_ProjectorApp\",\"records\":3,\"requests\":1,\"result\":\"read\","
                  "\"starts\":1,\"timeouts\":0,\"unanswered\":0}"}}) {
        std::vector<std::string> args = {BUS_LOG, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.File("host.log"));
        std::string output;
        ASSERT_EQ(RunProgram(args, output), 0) << output;
        std::vector<BrisvelBoard::Package> lines = JsonLines(output);
        ASSERT_GE(lines.size(), 2u) << output;
        // A line of a record has the member "record". Counting with i + 1 leaves out the last
        // line, the summary.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].Document().isMember("record")) << "a summary before the end: " << output;
        }
        Json::Value summary = lines.back().Document();
        EXPECT_EQ(summary["clock"], "2026-12-24 10:00:00.000") << output;
        EXPECT_EQ(summary["lastClock"], "2026-12-24 11:00:00.001") << output;
        // Problems must be an empty list, not null or absent, so a reader of the JSON can go
        // through it without a check of its own.
        EXPECT_EQ(summary["problems"], Json::Value(Json::arrayValue)) << output;
        // These were compared above; taking them out leaves the counts, which can then be compared
        // in one piece.
        for (const char* member : {"clock", "lastClock", "problems"}) {
            summary.removeMember(member);
        }
        EXPECT_EQ(BrisvelBoard::Package::WriteJson(summary), c.summary) << output;
    }
}

#endif

// ---------------------------------------------------------------- logs of real runs, played again

#if defined(TOOLS_TEST_BUS_LOG) && defined(TOOLS_TEST_PLUGIN)

const std::string SIM = TOOLS_TEST_SIM;

// Writes the files of a map into a folder (made on demand).
void WriteFiles(const std::map<std::string, std::string>& files, const std::string& dir) {
    // The keys are paths relative to `dir` and may have folders in them, so the parent folder is
    // made for each file. An absolute key would replace `dir` when the two are joined and write
    // outside it.
    for (const auto& entry : files) {
        fs::path path = fs::path(dir) / entry.first;
        fs::create_directories(path.parent_path());
        WriteText(path.string(), entry.second);
    }
}

// bus-sim plays `scenario` with the real plug-in and keeps the host's log in `log`.
void PlayAndKeepTheLog(const std::string& scenario, const std::string& log) {
    // A fatal failure here marks the test as failed but leaves only this helper, so the caller
    // still goes on to its next step.
    std::string output;
    ASSERT_EQ(RunProgram({SIM, "--no-color", "--host-log", log, scenario}, output, 120000), 0) << output;
}

// The parameter is the name of a scenario file without ".json".
class LogReplay : public ::testing::TestWithParam<std::string> {};

// The full circle: bus-sim plays a scenario and keeps the log, bus-log turns the log into a new
// scenario, and bus-sim plays that one against the same plug-in. It can pass only if the generated
// expectations match what the plug-in does on a second run.
TEST_P(LogReplay, TheLogOfAScenarioPlaysAgainGreen) {
    std::string path = std::string(TOOLS_SIM_SCENARIOS) + "/" + GetParam() + ".json";
    Scenario original;
    std::string error;
    // The original is loaded only to learn which configuration and data files it brings. They are
    // written to folders and handed to bus-log with --conf and --data, since the replay needs them
    // as the first run did.
    ASSERT_TRUE(LoadScenario(path, original, error)) << error;
    TempDir dir;
    PlayAndKeepTheLog(path, dir.File("host.log"));
    // The name given here comes back in bus-sim's output, where the last check looks for it
    // together with the tick of a passed scenario.
    std::vector<std::string> args = {BUS_LOG,  "--no-color",          "--scenario", dir.File("replay.json"),
                                     "--name", "replay-" + GetParam()};
    if (!original.conf.empty()) {
        WriteFiles(original.conf, dir.File("conf"));
        args.insert(args.end(), {"--conf", dir.File("conf")});
    }
    if (!original.data.empty()) {
        WriteFiles(original.data, dir.File("data"));
        args.insert(args.end(), {"--data", dir.File("data")});
    }
    args.push_back(dir.File("host.log"));
    std::string output;
    ASSERT_EQ(RunProgram(args, output), 0) << output;
    Scenario replay;
    ASSERT_TRUE(LoadScenario(dir.File("replay.json"), replay, error)) << error;
    EXPECT_GE(replay.steps.size(), 1u);
    for (const Step& step : replay.steps) {
        for (const Expectation& e : step.expect) {
            // Both members differ from run to run, so an expectation that held one could not be
            // met by the replay.
            EXPECT_FALSE(e.match.isMember("Sequence") || e.match.isMember("SessionId")) << e.strText;
        }
    }
    ASSERT_EQ(RunProgram({SIM, "--no-color", dir.File("replay.json")}, output, 120000), 0) << output;
    EXPECT_NE(output.find("replay-" + GetParam() + ": \u2713"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Shipped, LogReplay,
                         ::testing::Values("bad-input", "hosted-network", "meeting", "platform-silent",
                                           "projection", "router-restart"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name, so "platform-silent" becomes "platformsilent". Two scenarios
                             // that differ only in their hyphens would get the same name.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The list above is written by hand, so a scenario added to the folder would go untested without
// notice. Counting the .json files makes that fail; the number and the list have to be changed
// together.
TEST(LogReplay, EveryShippedScenarioIsReplayed) {
    size_t shipped = 0;
    for (const auto& entry : fs::directory_iterator(TOOLS_SIM_SCENARIOS)) {
        shipped += entry.path().extension() == ".json" ? 1 : 0;
    }
    EXPECT_EQ(shipped, 6u) << "add the new scenario to LogReplay's list";
}

TEST(LogReplay, AFailingAnswerIsPlayedAgain) {
    TempDir dir;
    PlayAndKeepTheLog(std::string(TOOLS_TEST_SCENARIOS) + "/fail-reply.json", dir.File("host.log"));
    std::string output;
    ASSERT_EQ(RunProgram({BUS_LOG, "--scenario", dir.File("replay.json"), dir.File("host.log")}, output), 0)
        << output;
    Scenario replay;
    std::string error;
    ASSERT_TRUE(LoadScenario(dir.File("replay.json"), replay, error)) << error;
    // The replay must both set the failure and take it back later, or the queries after it would
    // go on failing. A failure is taken back by a member that is null. `isMember` is asked first
    // because JsonCpp gives null for an absent member too, which would otherwise pass for one
    // taken back.
    bool bFails = false, bAnswersAgain = false;
    for (const Step& step : replay.steps) {
        if (step.type == Step::Type::Set && step.failures.isMember("MeetingStatus")) {
            bFails = bFails || step.failures["MeetingStatus"]["ErrCode"] == "501";
            bAnswersAgain = bAnswersAgain || step.failures["MeetingStatus"].isNull();
        }
    }
    EXPECT_TRUE(bFails) << ReadText(dir.File("replay.json"));
    EXPECT_TRUE(bAnswersAgain) << ReadText(dir.File("replay.json"));
    ASSERT_EQ(RunProgram({SIM, "--no-color", dir.File("replay.json")}, output, 120000), 0) << output;
}

// The counterpart of the green replays: the expectations come from a run of the good plug-in, and
// the replay is then played with one that behaves differently. It shows that a generated scenario
// notices a change and says where it is.
TEST(LogReplay, ABrokenHandlerFailsAtItsStepWithTheDifference) {
    TempDir dir;
    PlayAndKeepTheLog(std::string(TOOLS_SIM_SCENARIOS) + "/meeting.json", dir.File("host.log"));
    std::string output;
    ASSERT_EQ(RunProgram({BUS_LOG, "--scenario", dir.File("replay.json"), dir.File("host.log")}, output), 0)
        << output;
    // Status 1 is expected: the scenario was played, but expectations were not met.
    ASSERT_EQ(RunProgram({SIM, "--no-color", "--plugin", TOOLS_TEST_BROKEN_PLUGIN, dir.File("replay.json")},
                         output, 120000),
              1)
        << output;
    // Cuts the output down to the closing summary, so that the texts looked for below cannot be
    // found in the running report above it.
    size_t summary = output.find("expectations unmet:");
    ASSERT_NE(summary, std::string::npos) << output;
    std::string unmet = output.substr(summary);
    // One wrong package is reported from both sides: the expected one did not come, with the
    // member and the two values that differ, and the one that came was not expected. The second
    // report exists because the step is exact, which forbids packages beyond those listed. That
    // fits the count of 2 checked last.
    EXPECT_NE(unmet.find("(event AnnotationStateNotify from MeetingApp): not seen within"), std::string::npos)
        << unmet;
    EXPECT_NE(unmet.find("differs at Parameter.Actions.ToolbarApp.IsEnable: expected 1, got 0"),
              std::string::npos)
        << unmet;
    EXPECT_NE(unmet.find("(event AnnotationStateNotify from MeetingApp): sent besides what was expected"),
              std::string::npos)
        << unmet;
    // Only that step.
    EXPECT_NE(output.find("\u2717 2 of "), std::string::npos) << unmet;
}

#endif

}  // namespace
