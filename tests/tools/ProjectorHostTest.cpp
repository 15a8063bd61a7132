// projector-host: loading the plug-in, its exports, the stop signals and the exit codes.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/tools/ToolsTestSupport.h"
#include "tests/transport/AddressCases.h"

namespace fs = std::filesystem;
using BrisvelBoard::Tools::ChildProcess;
using namespace ToolsTest;

namespace {

// These tests run the projector-host program as a child process and judge it from outside, by its
// exit code, its output and, with the echo plug-in, the call log that plug-in writes. Two
// table-driven suites cover runs that end by themselves with code 2, where the message tells one
// refusal from another. The fixture suite covers mostly hosts that start a plug-in and run until a
// signal stops them.
const std::string HOST = TOOLS_TEST_HOST;
const std::string ECHO_PLUGIN = TOOLS_TEST_ECHO_PLUGIN;
const std::string NOSTOP_PLUGIN = TOOLS_TEST_NOSTOP_PLUGIN;
const std::string TRY_LINE = "Try 'projector-host --help' for more information.\n";

// Counts line ends, not pieces of text: "a\nb" gives 1, so a last line without its line end is not
// counted.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct RefusalCase {
    // Used as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores. It also picks the expected shape of the output: a name containing "Usage"
    // expects two lines, any other just one.
    const char* name;
    std::vector<std::string> args;  // after the host's path; "@DIR" stands for a temporary folder
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in reports;
// without it the parameter would appear as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ProjectorHostRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProjectorHostRefusal, ExitsWithCodeTwoAndOneClearLine) {
    TempDir dir;
    // The file exists but cannot be loaded, which keeps NotALibrary distinct from MissingLibrary,
    // whose path leads to nothing.
    WriteText(dir.File("not-a-library.so"), "this is text, not a shared library\n");
    std::vector<std::string> args = {HOST};
    for (std::string arg : GetParam().args) {
        // Only a leading "@DIR" is replaced: "@DIR/libAbsent.so" loses its first 4 characters and
        // becomes the temporary folder's path followed by "/libAbsent.so". The folder differs from
        // run to run, so the static table cannot hold its path.
        if (arg.rfind("@DIR", 0) == 0) {
            arg = dir.Path().string() + arg.substr(4);
        }
        args.push_back(arg);
    }
    std::string output;
    EXPECT_EQ(RunProgram(args, output, 10000), 2) << output;
    EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
    // A bad command line is its line and the one that points to --help; a library the host cannot use,
    // its one line.
    if (std::string(GetParam().name).find("Usage") == std::string::npos) {
        EXPECT_EQ(Lines(output), 1) << output;
    } else {
        EXPECT_EQ(Lines(output), 2) << output;
        // The line end in front makes the hint start a line of its own. Together with the count of
        // two, this leaves exactly one line for the message before it.
        EXPECT_NE(output.find("\n" + TRY_LINE), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorHostRefusal,
    ::testing::Values(
        RefusalCase{"MissingLibrary",
                    {"--router", "tcp://127.0.0.1:1", "--plugin", "@DIR/libAbsent.so"},
                    "cannot load plug-in library"},
        RefusalCase{"NotALibrary",
                    {"--router", "tcp://127.0.0.1:1", "--plugin", "@DIR/not-a-library.so"},
                    "cannot load plug-in library"},
        RefusalCase{"NoStopExport",
                    {"--router", "tcp://127.0.0.1:1", "--plugin", NOSTOP_PLUGIN},
                    "does not export StopPlugin"},
        RefusalCase{"UsageWithoutRouter", {"--plugin", ECHO_PLUGIN}, "--router ADDRESS is required"},
        RefusalCase{"UsageUnknownArgument",
                    {"--router", "tcp://127.0.0.1:1", "--bogus"},
                    "unrecognized option '--bogus'"},
        RefusalCase{"UsageMissingValue", {"--router"}, "option '--router' requires an argument"},
        RefusalCase{
            "UsageStrayWord", {"--router", "tcp://127.0.0.1:1", "router"}, "unexpected argument 'router'"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Every text of the channel's address table given as --router: one the channel cannot connect to is a
// bad command line (exit 2, one line naming it); any other passes on to loading the plug-in, here one
// without StopPlugin, which the host refuses next without starting it.
class ProjectorHostAddress : public ::testing::TestWithParam<AddressGrammar::AddressCase> {};

// Each branch ends with exit code 2, so the code alone cannot show whether the address was
// accepted. The text does: a complaint about StopPlugin means the host got past the address check
// to the library.
TEST_P(ProjectorHostAddress, RefusesExactlyTheAddressesTheChannelRefuses) {
    const AddressGrammar::AddressCase& c = GetParam();
    std::string output;
    EXPECT_EQ(RunProgram({HOST, "--router", c.text, "--plugin", NOSTOP_PLUGIN}, output, 10000), 2) << output;
    if (c.text[0] == '\0') {
        EXPECT_NE(output.find("option '--router' needs a value that is not empty"), std::string::npos)
            << output;
    } else if (c.type == AddressGrammar::AT_NONE) {
        EXPECT_NE(output.find(std::string("projector-host: --router '") + c.text +
                              "' is not an address the plug-in accepts: tcp://IPV4:PORT (port 1-65535) or "
                              "sock://FILE\n" +
                              TRY_LINE),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("StopPlugin"), std::string::npos) << "refused before the library is loaded";
        const std::string text = c.text;
        // The refused address is echoed as given, line ends included, so each one adds a line to
        // the usual two: an address with one line end gives 3.
        EXPECT_EQ(Lines(output), 2 + std::count(text.begin(), text.end(), '\n')) << output;
    } else {
        EXPECT_NE(output.find("does not export StopPlugin"), std::string::npos) << output;
        EXPECT_EQ(output.find("is not an address"), std::string::npos) << output;
        EXPECT_EQ(Lines(output), 1) << output;
    }
}

// No name generator is given, so the tests are named by their index in the table.
INSTANTIATE_TEST_SUITE_P(Table, ProjectorHostAddress, ::testing::ValuesIn(AddressGrammar::AddressCases()));

// A host copied into a folder of its own, with the echo plug-in as its default library.
class ProjectorHostRun : public ::testing::Test {
protected:
    // The copies throw on failure, including when the target already exists, so a test body does
    // not run on a half-built folder.
    void SetUp() override {
        fs::copy_file(HOST, m_dir.File("projector-host"));
        fs::permissions(m_dir.File("projector-host"), fs::perms::owner_all);
        fs::copy_file(ECHO_PLUGIN, m_dir.File("libProjectorBusiness.so"));
        for (const auto& entry : fs::directory_iterator(fs::path(HOST).parent_path())) {
            // Matching by prefix also takes names with a suffix after "libLogLibrary", such as a
            // version number.
            if (entry.path().filename().string().rfind("libLogLibrary", 0) == 0) {
                fs::copy_file(entry.path(), m_dir.File(entry.path().filename().string()));
            }
        }
        m_strLog = m_dir.File("calls.log");
    }

    // Reads m_strLog, so it is of use only after SetUp has filled it.
    std::vector<std::string> Env() const {
        return {"ECHO_PLUGIN_LOG=" + m_strLog, "LOG4_FILE=" + m_dir.File("host.log")};
    }

    TempDir m_dir;
    std::string m_strLog;
};

TEST_F(ProjectorHostRun, StopSignalsStopThePluginAndExitZero) {
    for (int signal : {SIGTERM, SIGINT}) {
        // Without this, the second round would find the "start" of the first and stop waiting
        // before its own host had started the plug-in. On the first round there is no file, which
        // remove accepts.
        fs::remove(m_strLog);
        ChildProcess host;
        std::string error;
        ASSERT_TRUE(StartProgram(host, {m_dir.File("projector-host"), "--router", "tcp://127.0.0.1:9"}, Env(),
                                 m_dir.File("out"), error))
            << error;
        // The signal must come after the plug-in's start, or the log could lack the start line
        // expected below.
        ASSERT_TRUE(WaitUntil([&] { return ReadText(m_strLog).find("start") != std::string::npos; }, 10000))
            << ReadText(m_dir.File("out"));
        EXPECT_EQ(ReadText(m_strLog), "start Business_ProjectorApp tcp://127.0.0.1:9\n");
        EXPECT_EQ(StopProgram(host, signal, 10000), 0)
            << "signal " << signal << ": " << ReadText(m_dir.File("out"));
        // Read after the host has ended, the exact text shows one start followed by one stop for
        // each signal.
        EXPECT_EQ(ReadText(m_strLog), "start Business_ProjectorApp tcp://127.0.0.1:9\nstop\n");
    }
}

// The name differs from the Business_ProjectorApp that the other tests get without --name, so a
// host that ignored the option would fail here.
TEST_F(ProjectorHostRun, NameAndAddressArePassedUnchanged) {
    ChildProcess host;
    std::string error;
    ASSERT_TRUE(StartProgram(
        host,
        {m_dir.File("projector-host"), "--name", "Business_OtherApp", "--router", "sock:///tmp/no-such-file"},
        Env(), m_dir.File("out"), error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(m_strLog).empty(); }, 10000));
    EXPECT_EQ(ReadText(m_strLog), "start Business_OtherApp sock:///tmp/no-such-file\n");
    EXPECT_EQ(StopProgram(host, SIGTERM, 10000), 0);
}

TEST_F(ProjectorHostRun, MissingDefaultLibraryIsNamedInTheError) {
    // This folder receives the host but no plug-in, so the full path in the message shows that the
    // default is sought beside the program.
    TempDir alone;
    fs::copy_file(m_dir.File("projector-host"), alone.File("projector-host"));
    fs::permissions(alone.File("projector-host"), fs::perms::owner_all);
    std::string output;
    EXPECT_EQ(RunProgram({alone.File("projector-host"), "--router", "tcp://127.0.0.1:9"}, output, 10000), 2);
    EXPECT_NE(output.find("cannot load plug-in library " + alone.File("libProjectorBusiness.so")),
              std::string::npos)
        << output;
}

TEST_F(ProjectorHostRun, DefaultLibraryIsFoundBesideTheRealPathOfTheHost) {
    TempDir elsewhere;
    // The link's folder holds no library: a host that took its folder from the path it was started
    // by would look there and fail to load the plug-in.
    fs::create_symlink(m_dir.File("projector-host"), elsewhere.File("host-link"));
    ChildProcess host;
    std::string error;
    ASSERT_TRUE(StartProgram(host, {elsewhere.File("host-link"), "--router", "tcp://127.0.0.1:9"}, Env(),
                             m_dir.File("out"), error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(m_strLog).empty(); }, 10000)) << ReadText(m_dir.File("out"));
    EXPECT_EQ(StopProgram(host, SIGTERM, 10000), 0);
    EXPECT_EQ(ReadText(m_strLog), "start Business_ProjectorApp tcp://127.0.0.1:9\nstop\n");
}

}  // namespace
