// bus-send: its command line, what it prints, and requests over the real router to the real plug-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "tests/tools/ToolsTestSupport.h"
#include "tests/transport/AddressCases.h"
#include "tools/bus/BusSend.h"
#include "tools/bus/HostProcess.h"

using namespace BrisvelBoard;
using namespace ToolsTest;
using BrisvelBoard::Tools::ChildProcess;

namespace {

// The program under test, its path set by a macro. It goes first in the argument lists and is "$0"
// in the shell test below.
const std::string SEND = TOOLS_TEST_SEND;
const std::string TRY_LINE = "Try 'bus-send --help' for more information.\n";
// Nothing listens here: a run that gets as far as connecting fails with 1, not 2.
const std::string UNREACHABLE = "tcp://127.0.0.1:1";

// std::getline drops the line break and adds no entry for a final one, so "a\nb\n" and "a\nb" both
// give two lines. An empty line in the middle is kept as an empty string.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------- bad use

struct BadUseCase {
    const char* name;
    std::vector<std::string> args;  // after the program; "@DIR" stands for a temporary folder
    // Looked for anywhere in that line, so a case can give just the telling part, such as the end
    // of a message that starts with a temporary path.
    const char* message;            // what the first line says after "bus-send: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadUseCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadUseCase& c, std::ostream* os) {
    *os << c.name;
}

class BusSendBadUse : public ::testing::TestWithParam<BadUseCase> {};

TEST_P(BusSendBadUse, ExitsWithTwoSaysWhyInOneLineAndPointsToHelp) {
    TempDir dir;
    // Three ways for a package file to be refused: text that stops in the middle of an object,
    // valid JSON that is an array, and an object whose "Sender" differs from the default name, as
    // the cases using it give no --as.
    WriteText(dir.File("broken.json"), "{\"MsgType\": ");
    WriteText(dir.File("list.json"), "[1, 2]");
    WriteText(dir.File("other-sender.json"), "{\"Sender\": \"Platform\", \"Receiver\": \"X\"}");
    std::vector<std::string> args = {SEND};
    // A copy, because the placeholder is replaced in place and the parameter itself is const.
    for (std::string arg : GetParam().args) {
        size_t at = arg.find("@DIR");
        if (at != std::string::npos) {
            // 4 is the length of "@DIR", so "@DIR/list.json" becomes the folder's path followed by
            // "/list.json". Only the first "@DIR" of an argument is replaced.
            arg.replace(at, 4, dir.Path().string());
        }
        args.push_back(arg);
    }
    std::string output;
    EXPECT_EQ(RunProgram(args, output, 10000), 2) << output;
    std::vector<std::string> lines = SplitLines(output);
    // Has to be an ASSERT, since both lines are indexed below. The exact count also fails a run
    // that prints a log line or the whole help text beside the message.
    ASSERT_EQ(lines.size(), 2u) << output;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(lines[0].rfind("bus-send: ", 0), 0u) << output;
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << output;
    // SplitLines took the line break away; it is put back to compare with the whole of TRY_LINE.
    EXPECT_EQ(lines[1] + "\n", TRY_LINE);
}

// Some cases also fix the order of the checks. "ParamAndParamFile" names a file "f" that the test
// never writes, and "PackageWithReceiver" passes an array that would be refused by itself, yet
// both expect the complaint about the combination of options. The last argument turns each name
// into the test's suffix, so names have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusSendBadUse,
    ::testing::Values(
        BadUseCase{"NoArguments", {}, "--router ADDRESS is required"},
        BadUseCase{"UnknownOption", {"--router", UNREACHABLE, "--bogus"}, "unrecognized option '--bogus'"},
        BadUseCase{"UnknownShortOption", {"-x"}, "unrecognized option '-x'"},
        BadUseCase{"MissingValue", {"--router", UNREACHABLE, "--to"}, "option '--to' requires an argument"},
        BadUseCase{
            "EmptyInlineValue", {"--router=", "--to", "X", "--query", "A"}, "'--router' needs a value"},
        BadUseCase{
            "ValueOnAFlag", {"--router", UNREACHABLE, "--json=yes"}, "'--json' doesn't allow an argument"},
        BadUseCase{"StrayWord", {"--router", UNREACHABLE, "query"}, "unexpected argument 'query'"},
        BadUseCase{"NothingToSend", {"--router", UNREACHABLE, "--to", "X"}, "nothing to send"},
        BadUseCase{"TwoRequests",
                   {"--router", UNREACHABLE, "--to", "X", "--event", "A", "--query", "B"},
                   "give one of --event, --query, --ability, --package and --listen"},
        BadUseCase{"NoReceiver", {"--router", UNREACHABLE, "--event", "Activate"}, "--to NAME is required"},
        BadUseCase{"AbilityWithoutActions",
                   {"--router", UNREACHABLE, "--to", "X", "--ability"},
                   "--ability needs --param"},
        BadUseCase{
            "EmptyQueryKey", {"--router", UNREACHABLE, "--to", "X", "--query", "A,,B"}, "empty member name"},
        BadUseCase{"ZeroTimeout",
                   {"--router", UNREACHABLE, "--to", "X", "--query", "A", "--timeout", "0"},
                   "--timeout '0' is not a whole number of seconds"},
        BadUseCase{"WordTimeout",
                   {"--router", UNREACHABLE, "--to", "X", "--query", "A", "--timeout=soon"},
                   "--timeout 'soon' is not a whole number of seconds"},
        BadUseCase{"ListenWithRequest",
                   {"--router", UNREACHABLE, "--listen", "--to", "X"},
                   "--listen sends nothing"},
        BadUseCase{"PackageWithReceiver",
                   {"--router", UNREACHABLE, "--package", "@DIR/list.json", "--to", "X"},
                   "no --to, --param or --param-file"},
        BadUseCase{
            "ParamAndParamFile",
            {"--router", UNREACHABLE, "--to", "X", "--event", "A", "--param", "{}", "--param-file", "f"},
            "give --param or --param-file, not both"},
        BadUseCase{"NotAnAddress",
                   {"--router", "tcp://localhost:5000", "--to", "X", "--query", "A"},
                   "--router 'tcp://localhost:5000' is not an address"},
        BadUseCase{"ParamNotJson",
                   {"--router", UNREACHABLE, "--to", "X", "--event", "A", "--param", "{oops"},
                   "--param is not JSON"},
        BadUseCase{"QueryParamNotAnObject",
                   {"--router", UNREACHABLE, "--to", "X", "--query", "A", "--param", "[1]"},
                   "a query's --param is an object"},
        BadUseCase{"AbilityParamNotAnObject",
                   {"--router", UNREACHABLE, "--to", "X", "--ability", "--param", "7"},
                   "an ability's --param is its \"Actions\" object"},
        BadUseCase{"MissingParamFile",
                   {"--router", UNREACHABLE, "--to", "X", "--event", "A", "--param-file", "@DIR/absent.json"},
                   "absent.json': No such file or directory"},
        BadUseCase{"MissingPackageFile",
                   {"--router", UNREACHABLE, "--package", "@DIR/absent.json"},
                   "absent.json': No such file or directory"},
        BadUseCase{
            "BrokenPackage", {"--router", UNREACHABLE, "--package", "@DIR/broken.json"}, "is not JSON"},
        BadUseCase{"PackageNotAnObject",
                   {"--router", UNREACHABLE, "--package", "@DIR/list.json"},
                   "is not a JSON object"},
        BadUseCase{"PackageOfAnotherSender",
                   {"--router", UNREACHABLE, "--package", "@DIR/other-sender.json"},
                   "\"Sender\" 'Platform' is not the name bus-send registers under, 'BusSend'"}),
    [](const ::testing::TestParamInfo<BadUseCase>& info) { return std::string(info.param.name); });

// --router takes exactly the addresses the plug-in's channel takes: the others are bad use, the rest
// get as far as connecting (nothing listens on them).
// The tcp addresses of other machines are left out (a connect there may wait long), and the empty text
// (an empty value, BadUse above).
std::vector<AddressGrammar::AddressCase> LocalAddressCases() {
    std::vector<AddressGrammar::AddressCase> cases;
    for (const AddressGrammar::AddressCase& c : AddressGrammar::AddressCases()) {
        // Copied into a std::string so that the comparisons below look at the characters and not
        // at pointers.
        std::string host = c.value1;
        if (c.text[0] != '\0' &&
            (c.type != AddressGrammar::AT_TCP || host == "127.0.0.1" || host == "0.0.0.0")) {
            cases.push_back(c);
        }
    }
    return cases;
}

class BusSendAddress : public ::testing::TestWithParam<AddressGrammar::AddressCase> {};

// All the other arguments are valid, so the exit code depends on the address alone: 2 when it is
// refused while reading the command line, 1 when it is accepted and the connection then fails.
TEST_P(BusSendAddress, RefusesExactlyTheAddressesTheChannelRefuses) {
    const AddressGrammar::AddressCase& c = GetParam();
    std::string output;
    int code =
        RunProgram({SEND, "--router", c.text, "--to", "X", "--query", "A", "--timeout", "1"}, output, 10000);
    if (c.type == AddressGrammar::AT_NONE) {
        EXPECT_EQ(code, 2) << output;
        EXPECT_NE(output.find("is not an address"), std::string::npos) << output;
    } else {
        EXPECT_EQ(code, 1) << output;
        // An exit code of 1 alone would not show that the address was accepted, so the refusal
        // must be absent from the text too.
        EXPECT_EQ(output.find("is not an address"), std::string::npos) << output;
    }
}

// No name function is given, so GoogleTest numbers these cases from 0 in the order of the address
// table, with the left-out ones not counted.
INSTANTIATE_TEST_SUITE_P(Table, BusSendAddress, ::testing::ValuesIn(LocalAddressCases()));

TEST(BusSendCommandLine, HelpNamesEveryOptionTheExitCodesAndTheEnvironment) {
    std::string output;
    ASSERT_EQ(RunProgram({SEND, "--help"}, output, 10000), 0) << output;
    for (const char* option :
         {"--router", "--as", "--to", "--event", "--query", "--ability", "--param", "--param-file",
          "--package", "--no-response", "--timeout", "--json", "--listen", "--help", "--version"}) {
        bool bOwnLine = false;
        for (const std::string& line : SplitLines(output)) {
            // The space after the option keeps a longer one from standing in for it: the line for
            // --param-file starts with "  --param-" and so does not count for --param. One
            // matching line is enough.
            bOwnLine = bOwnLine || line.rfind(std::string("  ") + option + " ", 0) == 0;
        }
        EXPECT_TRUE(bOwnLine) << option << " has no line of its own:\n" << output;
    }
    for (const char* text : {"Exit codes:", "  0 ", "  1 ", "  2 ", "LOG4_LEVEL", "LOG4_FILE"}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
    ASSERT_EQ(RunProgram({SEND, "--version"}, output, 10000), 0) << output;
    // Compared as a whole: the version is the only thing printed, and BRISVEL_TEST_VERSION has to
    // match the one built into the program.
    EXPECT_EQ(output, std::string("bus-send ") + BRISVEL_TEST_VERSION + "\n");
}

// ---------------------------------------------------------------- what it prints

struct OutputCase {
    const char* name;
    // A zero byte would end the text here, so no case can hold one in the middle.
    const char* text;        // a member's value as a peer sent it
    // Rows with two values take the default; only "NoUtf8" sets it to false.
    bool bReadsBack = true;  // bytes that are no UTF-8 are written as some character instead
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class BusSendOutput : public ::testing::TestWithParam<OutputCase> {};

// Calls the formatting function directly, with no process or router, and checks both forms:
// indented and, for --json, on a single line.
TEST_P(BusSendOutput, PeerTextCannotDriveTheTerminalAndReadsBackUnchanged) {
    Package package;
    package.Set("MsgType", "Response");
    package.Set("ErrMsg", GetParam().text);
    for (bool bJson : {false, true}) {
        std::string out = Tools::FormatSendOutput(package, bJson);
        // back() on an empty string is undefined, so the test stops here if nothing was written.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        for (size_t i = 0; i < out.size(); ++i) {
            // Where char is signed, byte 0x9b would otherwise be reported as -101 instead of 155.
            unsigned char c = static_cast<unsigned char>(out[i]);
            // Only printable ASCII and the line break may appear, so even harmless UTF-8 letters
            // have to come out as JSON escapes. 0x7f, Delete, is shut out by the upper bound.
            EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n')
                << "byte " << int(c) << " at " << i << ": " << out;
        }
        // The indented form has four lines: the opening brace, two members and the closing brace.
        // A line break inside a value must be escaped: written raw, the two in "one\r\ntwo\n"
        // would make it six.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), bJson ? 1 : 4) << out;
        Package back;
        // Both forms have to be valid JSON, also for the case whose bytes do not read back as they
        // were.
        ASSERT_TRUE(back.Parse(out).first) << out;
        if (GetParam().bReadsBack) {
            EXPECT_EQ(back.GetErrMsg(), GetParam().text);
        }
    }
}

// The "EightBitControl" text is split into two literals because a hex escape takes every hex digit
// that follows: in one piece, "\x9b31" would be read as a single, too large character.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusSendOutput,
    ::testing::Values(OutputCase{"Plain", "nothing to see"}, OutputCase{"Escape", "\x1b[2J\x1b]0;owned\x07"},
                      OutputCase{"LineBreaks", "one\r\ntwo\n"}, OutputCase{"Delete", "rub\x7f\x7fout"},
                      OutputCase{"EightBitControl",
                                 "\xc2\x9b"
                                 "31m red"},
                      OutputCase{"Utf8", "gr\xc3\xbc\xc3\x9f dich \xe6\x8a\x95\xe5\xbd\xb1"},
                      OutputCase{"NoUtf8", "\x9b\xff\xc0\x80", false}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

#ifdef TOOLS_TEST_PLUGIN

// ---------------------------------------------------------------- over the real bus

const char* const PLUGIN = "Business_ProjectorApp";

// The real router (bus-router, with an address file) and the real plug-in in projector-host on it.
class BusSendLive : public ::testing::Test {
protected:
    // Each step needs the one before: the router has to write its address before the plug-in's
    // host can connect, and the plug-in has to be registered before a test sends it anything.
    void SetUp() override {
        m_strAddressFile = m_dir.File("router.address");
        m_strRouterOut = m_dir.File("router.out");
        std::string error;
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the real
        // address is then known only from the address file. The log level is set because
        // WaitRegistered looks for the router's "registered" lines in this output.
        ASSERT_TRUE(StartProgram(
            m_router,
            {TOOLS_TEST_ROUTER, "--listen", "tcp://127.0.0.1:0", "--address-file", m_strAddressFile},
            {"LOG4_LEVEL=info"}, m_strRouterOut, error))
            << error;
        ASSERT_TRUE(WaitUntil([&] { return !ReadText(m_strAddressFile).empty(); }, 10000))
            << ReadText(m_strRouterOut);
        m_strRouter = "sock://" + m_strAddressFile;

        Tools::HostProcess::Options options;
        options.strHost = TOOLS_TEST_HOST;
        options.strPlugin = TOOLS_TEST_PLUGIN;
        options.strConfDir = TOOLS_TEST_CONF;
        // The version written here is the "ZarvoVersion" the query tests expect, so change them
        // together.
        options.data = {{"Brisvel zarvo/settings.ini", "[version]\nversion=2.4.1\n"}};
        options.strName = PLUGIN;
        options.strRouter = m_strRouter;
        ASSERT_TRUE(m_host.Start(options, error)) << error;
        ASSERT_TRUE(WaitRegistered(PLUGIN)) << ReadText(m_strRouterOut);
    }

    // GoogleTest calls this even when SetUp failed half-way, and some tests have already stopped
    // the host or the router themselves. The results are therefore not checked. The host goes
    // first, while its router is still there.
    void TearDown() override {
        std::string status;
        m_host.Stop(10000, status);
        m_host.Remove();
        StopProgram(m_router, SIGTERM, 10000);
    }

    // Reads the whole router output again on each try. The output only grows, so a name that
    // registered once still counts after it has left. The match is on plain text: "Platform" would
    // also be found in "Business_Platform registered", so wait for full names that do not end one
    // another.
    bool WaitRegistered(const std::string& name) {
        return WaitUntil(
            [&] { return ReadText(m_strRouterOut).find(name + " registered") != std::string::npos; }, 10000);
    }

    // Only builds the argument list and starts nothing. `args` is taken by value, so the program
    // and the router's address go in front of a copy: {"--to", "X"} becomes {SEND, "--router",
    // m_strRouter, "--to", "X"}.
    std::vector<std::string> Send(std::vector<std::string> args) {
        args.insert(args.begin(), {SEND, "--router", m_strRouter});
        return args;
    }

    // A bus-send --listen under `name`, once the router knows it.
    void Listen(ChildProcess& listener, const std::string& name, const std::string& output) {
        std::string error;
        // An ASSERT leaves only this function, not the test that called it, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(StartProgram(listener, Send({"--listen", "--json", "--as", name}), {}, output, error))
            << error;
        // Without this wait a test could send to `name` before the router has a receiver for it.
        ASSERT_TRUE(WaitRegistered(name)) << ReadText(m_strRouterOut);
    }

    // Declared first and so destroyed last, after the router and the host whose files lie in it.
    TempDir m_dir;
    std::string m_strAddressFile;
    std::string m_strRouterOut;
    std::string m_strRouter;
    ChildProcess m_router;
    Tools::HostProcess m_host;
};

TEST_F(BusSendLive, QueryIsAnsweredAndPrintedOnOneLine) {
    std::string output;
    // Gives --to with its value inline and --query with its value as a separate argument, so both
    // spellings are used on a request that succeeds. With no --as, the answer comes back to
    // "BusSend".
    ASSERT_EQ(
        RunProgram(Send({"--to=" + std::string(PLUGIN), "--query", "ZarvoVersion,ProjectorHwnd", "--json"}),
                   output, 20000),
        0)
        << output;
    std::vector<Package> lines = JsonLines(output);
    ASSERT_EQ(lines.size(), 1u) << output;
    const Package& response = lines[0];
    EXPECT_EQ(response.GetMsgType(), "Response");
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_EQ(response.GetSender(), PLUGIN);
    EXPECT_EQ(response.GetReceiver(), "BusSend");
    EXPECT_EQ(response.GetParameter().GetString("ZarvoVersion"), "2.4.1");
    // Compares the type as well as the value: the text "0" would not be equal to the number 0.
    EXPECT_EQ(response.GetParameter().Value()["ProjectorHwnd"], Json::Value(0));
}

TEST_F(BusSendLive, PackageFromStandardInputIsAnsweredAndPrintedIndented) {
    // The package names no "Sender", so the one given with --as has to be filled in; the answer's
    // receiver below proves it was.
    WriteText(m_dir.File("query.json"),
              std::string("{\"MsgType\": \"Request\", \"ReqType\": \"Query\", \"Receiver\": \"") + PLUGIN +
                  "\", \"NeedResponse\": true, \"Timeout\": 5, "
                  "\"Parameter\": {\"ZarvoVersion\": \"\"}}");
    std::string output;
    // The shell is there to redirect the file to standard input, which "--package -" reads. The
    // arguments after the script become $0, $1 and $2, and the quotes keep paths with spaces
    // whole. With exec, bus-send takes the shell's place, so the exit code is its own.
    ASSERT_EQ(RunProgram({"/bin/sh", "-c",
                          "exec \"$0\" --router \"$1\" --as Sender_Of_The_File --package - < \"$2\"", SEND,
                          m_strRouter, m_dir.File("query.json")},
                         output, 20000),
              0)
        << output;
    // Tells the indented form from the single line of --json, which has just one line break.
    EXPECT_GT(std::count(output.begin(), output.end(), '\n'), 5) << output;
    Package response;
    ASSERT_TRUE(response.Parse(output).first) << output;
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_EQ(response.GetReceiver(), "Sender_Of_The_File");
    EXPECT_EQ(response.GetParameter().GetString("ZarvoVersion"), "2.4.1");
}

TEST_F(BusSendLive, FailureIsPrintedAndExitsWithOne) {
    std::string output;
    // The request is well-formed and is answered, but its action is addressed to "SomeoneElse". An
    // answer of "Failure" gives the same exit code as no answer, so the printed package is what
    // tells them apart.
    ASSERT_EQ(RunProgram(Send({"--to", PLUGIN, "--ability", "--param",
                               "{\"SomeoneElse\": {\"State\": \"Show\"}}", "--json"}),
                         output, 20000),
              1)
        << output;
    std::vector<Package> lines = JsonLines(output);
    ASSERT_EQ(lines.size(), 1u) << output;
    EXPECT_EQ(lines[0].GetResult(), "Failure");
    EXPECT_EQ(lines[0].GetErrCode(), "999");
}

TEST_F(BusSendLive, EventWithNoResponseReachesThePluginAndEndsAtOnce) {
    // Stands in for the platform, so that the plug-in's own query has a registered receiver and
    // ends up in a file the test can read.
    ChildProcess platform;
    ASSERT_NO_FATAL_FAILURE(Listen(platform, "Business_Platform", m_dir.File("platform.out")));
    std::string output;
    ASSERT_EQ(RunProgram(Send({"--as", "Platform", "--to", PLUGIN, "--event", "Activate", "--param",
                               "{\"CurrentApp\": \"ProjectorApp\"}", "--no-response"}),
                         output, 20000),
              0)
        << output;
    // With --no-response, success means the event was sent; there is no answer to print.
    EXPECT_EQ(output, "");
    // The plug-in acts on it: it asks the platform for the meeting's status.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The file is read and parsed anew on each try, as the listener adds one line of JSON
            // per package.
            for (const Package& p : JsonLines(ReadText(m_dir.File("platform.out")))) {
                // Checks only that the member is there, since in a query the names carry the
                // question.
                if (p.GetSender() == PLUGIN && p.GetReqType() == "Query" &&
                    p.GetParameter().Value().isMember("MeetingStatus")) {
                    return true;
                }
            }
            return false;
        },
        10000))
        << ReadText(m_dir.File("platform.out"));
    // And was asked for no answer (the host's log is complete once it stopped).
    std::string status;
    ASSERT_TRUE(m_host.Stop(20000, status)) << status;
    std::string log = ReadText(m_host.LogPath());
    size_t request = log.find("\"Action\":\"Activate\"");
    ASSERT_NE(request, std::string::npos) << log.substr(0, 3000);
    // Cuts out the one log line that holds the event, so that a "NeedResponse":false logged for
    // some other package cannot satisfy the check.
    size_t lineEnd = log.find('\n', request);
    size_t lineStart = log.rfind('\n', request);
    EXPECT_NE(log.substr(lineStart, lineEnd - lineStart).find("\"NeedResponse\":false"), std::string::npos)
        << log.substr(lineStart, lineEnd - lineStart);
}

TEST_F(BusSendLive, UnansweredRequestTimesOutWithOne) {
    // A listener prints what it receives and sends nothing, so the receiver exists but no answer
    // can come.
    ChildProcess silent;
    ASSERT_NO_FATAL_FAILURE(Listen(silent, "Silent_App", m_dir.File("silent.out")));
    std::string output;
    ASSERT_EQ(
        RunProgram(Send({"--to", "Silent_App", "--query", "Anything", "--timeout", "1"}), output, 20000), 1)
        << output;
    // The whole output is compared, so the time-out message is the only thing the run may print.
    EXPECT_EQ(output, "bus-send: no response from Silent_App within 1 s\n");
    // The request did arrive, with the time-out it was given.
    std::vector<Package> seen;
    // The listener is a separate process and may write its line after bus-send has already given
    // up, hence the wait.
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen = JsonLines(ReadText(m_dir.File("silent.out")));
            return !seen.empty();
        },
        10000));
    // Exactly one: the request is not sent again while bus-send waits.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].GetReqType(), "Query");
    EXPECT_EQ(seen[0].GetSender(), "BusSend");
    EXPECT_EQ(seen[0].GetTimeout(), 1u);
}

TEST_F(BusSendLive, ListenerEndsWithOneWhenTheRouterGoes) {
    ChildProcess listener;
    ASSERT_NO_FATAL_FAILURE(Listen(listener, "Listener_App", m_dir.File("listener.out")));
    // The router has to end cleanly here, so that the listener's exit below is its reaction to an
    // orderly shutdown and not to a crash.
    ASSERT_EQ(StopProgram(m_router, SIGTERM, 10000), 0);
    // Nothing signals the listener; it has to notice the lost connection and end by itself.
    ASSERT_TRUE(listener.Wait(10000)) << ReadText(m_dir.File("listener.out"));
    EXPECT_EQ(listener.ExitCode(), 1);
    // No package was sent to it, so the message is all there is. It lands in the same file as the
    // packages would.
    EXPECT_EQ(ReadText(m_dir.File("listener.out")), "bus-send: the router closed the connection\n");
}

#endif  // TOOLS_TEST_PLUGIN

TEST(BusSendRouter, UnreachableRouterExitsWithOne) {
    TempDir dir;
    std::string output;
    EXPECT_EQ(RunProgram({SEND, "--router", UNREACHABLE, "--to", "X", "--query", "A"}, output, 10000), 1)
        << output;
    EXPECT_NE(output.find("bus-send: cannot reach the router at tcp://127.0.0.1:1: "), std::string::npos)
        << output;
    EXPECT_EQ(RunProgram({SEND, "--router", "sock://" + dir.File("absent"), "--to", "X", "--query", "A"},
                         output, 10000),
              1)
        << output;
    // Starts at the end of the path because the temporary folder before it differs from run to
    // run.
    EXPECT_NE(output.find("absent': No such file or directory"), std::string::npos) << output;
}

}  // namespace
