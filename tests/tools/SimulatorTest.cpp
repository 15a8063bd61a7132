// bus-sim end to end, with a stand-in plug-in: the installation it makes, its expectations, its outputs
// and its exit codes. (The scenarios of sim/scenarios run the real plug-in as tests of their own.)

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "runtime/Package.h"
#include "tests/tools/ToolsTestSupport.h"

using namespace ToolsTest;

namespace {

// Runs the bus-sim binary as a child process and checks what a caller sees of it: the exit code,
// the printed lines and the files left behind. Runs that end by themselves go through RunProgram,
// which returns the output as one string; paths are then cut out of that string by the fixed text
// in front of them, so rewording a message breaks the checks and the clean-up that relies on the
// path. Exit code 0 is a pass, 1 a run that failed, 2 a command line or scenario that cannot be
// played. The signal tests need a program still running, so they use StartProgram and StopProgram,
// and they are built only where TOOLS_TEST_PLUGIN is defined.
const std::string SIM = TOOLS_TEST_SIM;
const std::string HOST = TOOLS_TEST_HOST;
const std::string SCENARIOS = TOOLS_TEST_SCENARIOS;

// The fixed options come first and `more` is appended in order, so a test puts its extra options
// before the scenario path. With --no-color no escape sequences split the texts the tests search
// for.
std::vector<std::string> SimArgs(const std::string& plugin, std::vector<std::string> more) {
    std::vector<std::string> args = {SIM, "--no-color", "--host", HOST, "--plugin", plugin};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Simulator, PassingScenarioExitsZeroAndDrawsItsDiagram) {
    TempDir dir;
    std::string svg = dir.File("echo.svg");
    std::string output;
    int code =
        RunProgram(SimArgs(TOOLS_TEST_ECHO_PLUGIN, {"--diagram", svg, SCENARIOS + "/echo.json"}), output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("echo: \u2713 7 of 7 expectations met"), std::string::npos) << output;
    EXPECT_NE(output.find("MeetingApp \u2192 Business_EchoApp"), std::string::npos) << output;
    EXPECT_NE(output.find("sequence diagram: " + svg), std::string::npos) << output;
    std::string drawing = ReadText(svg);
    EXPECT_NE(drawing.find("Business_EchoApp"), std::string::npos);
    EXPECT_NE(drawing.find("</svg>"), std::string::npos);
    // The temporary installation is gone after a pass.
    size_t at = output.find("projector-host started in ");
    ASSERT_NE(at, std::string::npos);
    // 26 is the length of "projector-host started in "; the path runs from there to the end of
    // that line.
    std::string installation = output.substr(at + 26, output.find('\n', at) - at - 26);
    EXPECT_FALSE(std::filesystem::exists(installation)) << installation;
}

TEST(Simulator, UnmetExpectationsAreListedAndExitOne) {
    std::string output;
    int code = RunProgram(SimArgs(TOOLS_TEST_ECHO_PLUGIN, {SCENARIOS + "/echo-unmet.json"}), output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("step 1 (event Ping from Platform): not seen within 300 ms"), std::string::npos)
        << output;
    EXPECT_NE(output.find("step 2 (event Ping from Platform): sent besides what was expected"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("expectations unmet"), std::string::npos) << output;
    // A failed run keeps its installation for a look at the host's log.
    size_t at = output.find("installation kept: ");
    ASSERT_NE(at, std::string::npos) << output;
    // 19 is the length of "installation kept: ", and the path ends at the next space. The ASSERT
    // above matters: with `at` at npos the cut would yield some unrelated text, which is later
    // handed to remove_all.
    std::string installation = output.substr(at + 19, output.find(' ', at + 19) - at - 19);
    EXPECT_TRUE(std::filesystem::exists(installation + "/conf")) << installation;
    EXPECT_TRUE(std::filesystem::is_regular_file(installation + "/projector-host"))
        << "a copy, not a link: the plug-in finds conf/ beside the host's real path";
    EXPECT_FALSE(std::filesystem::is_symlink(installation + "/projector-host"));
    // bus-sim leaves this folder in place on a failed run, so the test has to delete it.
    std::filesystem::remove_all(installation);
}

TEST(Simulator, InstallationIsMadeInTheFolderTmpdirNames) {
    TempDir tmp("bus-sim-tmpdir");
    ASSERT_FALSE(tmp.Path().empty());
    std::string output;
    // --keep makes a passing run leave its installation, so that its place can be checked
    // afterwards. The default timeout is spelled out only to reach the environment parameter
    // behind it.
    int code = RunProgram(SimArgs(TOOLS_TEST_ECHO_PLUGIN, {"--keep", SCENARIOS + "/echo.json"}), output,
                          60000, {"TMPDIR=" + tmp.Path().string()});
    EXPECT_EQ(code, 0) << output;
    size_t at = output.find("installation kept: ");
    ASSERT_NE(at, std::string::npos) << output;
    // After a pass the path may be followed by a space or by the end of the line, so whichever
    // comes first ends it.
    std::filesystem::path installation =
        output.substr(at + 19, output.find_first_of(" \n", at + 19) - at - 19);
    EXPECT_EQ(installation.parent_path(), tmp.Path()) << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(installation / "projector-host")) << installation;
    // An installation inside `tmp` is left to the TempDir; only one that landed elsewhere has to
    // be removed here.
    if (installation.parent_path() != tmp.Path()) {
        std::filesystem::remove_all(installation);
    }
}

TEST(Simulator, HostThatCannotRunThePluginFailsTheRun) {
    std::string output;
    // Two exit codes are in play: the host ends with 2 because the plug-in lacks StopPlugin, and
    // bus-sim reports that as a failed run with 1.
    int code = RunProgram(SimArgs(TOOLS_TEST_NOSTOP_PLUGIN, {SCENARIOS + "/echo.json"}), output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("projector-host ended during the run (exit code 2)"), std::string::npos) << output;
    EXPECT_NE(output.find("does not export StopPlugin"), std::string::npos) << "the host's own line is shown";
    size_t at = output.find("installation kept: ");
    // Whether the installation is kept is not what this test checks, so a missing line is no
    // failure; the search only serves the clean-up.
    if (at != std::string::npos) {
        std::filesystem::remove_all(output.substr(at + 19, output.find(' ', at + 19) - at - 19));
    }
}

TEST(Simulator, JsonLinesEndWithTheSummary) {
    std::string output;
    int code = RunProgram(SimArgs(TOOLS_TEST_ECHO_PLUGIN, {"--json", SCENARIOS + "/echo.json"}), output);
    ASSERT_EQ(code, 0) << output;
    std::vector<BrisvelBoard::Package> parsed = JsonLines(output);
    // At least four documents are needed, which also keeps back() from being called on an empty
    // vector.
    ASSERT_GT(parsed.size(), 3u);
    const Json::Value& summary = parsed.back().Document();
    EXPECT_EQ(summary["result"].asString(), "pass");
    EXPECT_EQ(summary["expectations"].asUInt(), 7u);
    bool sawResponse = false;
    // Looks for a routed Response that carries the text of the conf file, which shows that the
    // reply's content, and not just its arrival, reaches the JSON records.
    for (const auto& p : parsed) {
        const Json::Value& d = p.Document();
        if (d["record"].asString() == "routed" && d["kind"].asString() == "Response" &&
            d["package"]["Parameter"]["Conf"].asString() == "conf written by the scenario") {
            sawResponse = true;
        }
    }
    EXPECT_TRUE(sawResponse) << output;
}

TEST(Simulator, BadCommandLinesAndScenariosExitTwo) {
    TempDir dir;
    // The file is valid JSON with a wrong type: "pause" holds a string. The refusal therefore has
    // to come from the check of the steps, and its message names the place, steps[0].
    WriteText(dir.File("bad.json"), "{\"name\":\"bad\",\"steps\":[{\"pause\":\"soon\"}]}");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // --host stands last in the third case so that nothing is left to be its value. The last case
    // combines a missing host with the bad scenario and expects the message about the host.
    for (const Case& c : std::vector<Case>{
             {{SIM}, "bus-sim: no scenario to play"},
             {{SIM, "--frobnicate", "x.json"}, "unrecognized option '--frobnicate'"},
             {{SIM, dir.File("bad.json"), "--host"}, "bus-sim: option '--host' requires an argument"},
             {SimArgs(TOOLS_TEST_ECHO_PLUGIN, {dir.File("bad.json")}), "steps[0]: \"pause\" is a number"},
             {SimArgs(TOOLS_TEST_ECHO_PLUGIN, {dir.File("absent.json")}), "cannot be read"},
             {{SIM, "--host", dir.File("no-host"), dir.File("bad.json")}, "does not exist"}}) {
        std::string output;
        // A run that hangs for 20 seconds makes RunProgram return -1, so it fails this check as
        // well.
        EXPECT_EQ(RunProgram(c.args, output, 20000), 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

#ifdef TOOLS_TEST_PLUGIN
// bus-sim stopped by a signal to it alone (a script's timeout, kill): the run under way, its host up and
// registered, a pause of ten minutes ahead.
struct StopCase {
    int signal;
    // Compared with the signal name in both forms of the report, and cut down to make the test's
    // name, so it must be the full name with its SIG prefix.
    const char* name;
    bool bJson;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name << (c.bJson ? " --json" : "");
}

// The fields are filled in as the test learns the values from the output. TearDown also runs after
// a failed ASSERT, so a test that stops halfway still clears away what it had found by then.
class SimulatorStopped : public ::testing::TestWithParam<StopCase> {
protected:
    void TearDown() override {
        // What an unstopped host and its installation would leave behind.
        if (!m_strHostPid.empty() && !ProcessEnded(m_strHostPid)) {
            ::kill(std::stoi(m_strHostPid), SIGKILL);
        }
        if (!m_strInstallation.empty()) {
            // With an error_code remove_all does not throw, and a folder that is already gone, as
            // after a good run, is no error.
            std::error_code ignored;
            std::filesystem::remove_all(m_strInstallation, ignored);
        }
    }

    std::string m_strHostPid;
    std::string m_strInstallation;
};

TEST_P(SimulatorStopped, EndsItsHostRemovesItsInstallationAndReportsTheRunSoFar) {
    const StopCase& c = GetParam();
    TempDir dir;
    std::string out = dir.File("out");
    std::vector<std::string> args = {SIM, "--no-color", "--host", HOST, "--plugin", TOOLS_TEST_PLUGIN};
    if (c.bJson) {
        args.push_back("--json");
    }
    args.push_back(SCENARIOS + "/long-pause.json");
    BrisvelBoard::Tools::ChildProcess sim;
    std::string error;
    ASSERT_TRUE(StartProgram(sim, args, {}, out, error)) << error;

    // The host is up once the plug-in has registered and the pause begins; its log names its process.
    const std::string started = "projector-host started in ";
    // The text output puts a marker in front of the step and the JSON output does not, so the text
    // to wait for depends on the form.
    const std::string pausing = c.bJson ? "step 1: pause 600000 ms" : "\u25b6 step 1: pause 600000 ms";
    // The pause lasts 600000 ms against a wait of at most 20000 ms, so the run cannot finish by
    // itself before the signal is sent.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(out).find(pausing) != std::string::npos; }, 20000))
        << ReadText(out);
    std::string output = ReadText(out);
    size_t at = output.find(started);
    ASSERT_NE(at, std::string::npos) << output;
    at += started.size();
    // In JSON the path ends at the closing quote of its string, in plain text at the end of the
    // line. It goes straight into the field so that TearDown knows it from here on.
    m_strInstallation = output.substr(at, output.find_first_of("\"\n", at) - at);
    ASSERT_TRUE(std::filesystem::is_directory(m_strInstallation)) << m_strInstallation;
    const std::string marker = ": starting plug-in";
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(m_strInstallation + "/host.log").find(marker) != std::string::npos; }, 10000));
    std::string log = ReadText(m_strInstallation + "/host.log");
    size_t end = log.find(marker);
    // The process id is the word directly before the marker: from "host 4242: starting plug-in"
    // this takes "4242". Without a space before it, rfind gives npos, and adding 1 starts the cut
    // at 0.
    size_t begin = log.rfind(' ', end) + 1;
    m_strHostPid = log.substr(begin, end - begin);
    // ProcessEnded also returns true for an id that does not exist. Seeing the process alive now
    // is what gives the check after the stop its meaning.
    ASSERT_FALSE(ProcessEnded(m_strHostPid)) << m_strHostPid;

    // The signal goes to bus-sim alone, so the host can only end through bus-sim's own clean-up.
    // The expected codes are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP; -1 would mean
    // that bus-sim had to be killed.
    EXPECT_EQ(StopProgram(sim, c.signal, 20000), 128 + c.signal) << ReadText(out);
    EXPECT_TRUE(ProcessEnded(m_strHostPid)) << "projector-host " << m_strHostPid << " outlived bus-sim";
    EXPECT_FALSE(std::filesystem::exists(m_strInstallation)) << m_strInstallation;
    output = ReadText(out);
    if (c.bJson) {
        std::vector<BrisvelBoard::Package> lines = JsonLines(output);
        ASSERT_FALSE(lines.empty()) << output;
        const Json::Value& summary = lines.back().Document();
        EXPECT_EQ(summary["result"].asString(), "interrupted") << output;
        EXPECT_EQ(summary["signal"].asString(), c.name) << output;
        // The pause was cut short, so it does not count as a step done.
        EXPECT_EQ(summary["steps"].asUInt(), 0u) << output;
        EXPECT_EQ(summary["expectations"].asUInt(), 2u) << "registration and the host's clean stop";
        EXPECT_TRUE(summary["unmet"].empty()) << output;
    } else {
        EXPECT_NE(output.find(std::string("long-pause: \u2717 interrupted by ") + c.name +
                              " after 0 of 1 steps; 2 of 2 expectations met so far\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("projector-host stopped (exit code 0)"), std::string::npos) << output;
    }
}

// One of the three signals is paired with --json, so both forms of the report are covered without
// running each signal twice.
INSTANTIATE_TEST_SUITE_P(Signals, SimulatorStopped,
                         ::testing::Values(StopCase{SIGINT, "SIGINT", false},
                                           StopCase{SIGTERM, "SIGTERM", false},
                                           StopCase{SIGHUP, "SIGHUP", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             // Skipping three characters drops "SIG": the cases are named INT,
                             // TERM and HUPJson. GoogleTest needs names that are unique and made
                             // of letters, digits or underscores.
                             return std::string(info.param.name + 3) + (info.param.bJson ? "Json" : "");
                         });
#endif

}  // namespace
