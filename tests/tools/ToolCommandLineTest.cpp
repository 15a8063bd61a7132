// Every tool's command line in the one convention: --help, --version, a bad use, --opt=value; and the
// reason given when a file cannot be used.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/tools/ToolsTestSupport.h"

using namespace ToolsTest;

namespace {

// Holds the command-line tools to one set of rules, driven by two tables. Tools() has a row for
// each binary, and the ToolCommandLine tests run that binary with --help, --version, bad options
// and --opt=value forms; FileCases() lists runs that must end with code 2 and a reason for the
// unusable file or option. The tables are built before a test has its temporary folder, so they
// write "@DIR" and InDir puts the real path in when the test runs, in the arguments and in the
// expected text alike. Rows for bus-log exist only where TOOLS_TEST_BUS_LOG is defined. A new tool
// needs only a row in Tools() to get the four command-line tests.
const std::string LOG_START =
    "2026-12-24 10:00:00.000 [I] [1] [Plugin.cpp:StartPlugin:1] "
    "StartPlugin():name=Business_ProjectorApp|addr=tcp://127.0.0.1:5000\n";

struct ToolCase {
    const char* tool;                     // its name, as it calls itself
    std::string path;                     // its binary
    std::vector<std::string> options;     // every option it takes, --help and --version among them
    // Used bare and with an empty value to provoke the two messages about a missing value, so it
    // must be an option that refuses both.
    const char* lastValueOption;          // an option that takes a value
    std::vector<std::string> equalsArgs;  // a run with --opt=value forms; "@DIR" stands for a folder
    // Not 0 for each tool: a run may be meant to fail once its options are read, as long as the
    // message shows that the value arrived.
    int equalsCode;                       // its exit code
    const char* equalsOutput;             // what it prints (in part), showing the values reached it
};

// GoogleTest finds this overload through the type's namespace and uses it in failure messages;
// without it a struct like this is shown as raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.tool;
}

// A line break at the very end adds no empty line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". The exact comparison of a bad use's output relies on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Works on its own copy and replaces each "@DIR", 4 characters long, until none is left:
// "@DIR/absent.so" becomes "/tmp/x/absent.so" for a folder /tmp/x. The search starts from the
// front each time, so the folder's path must not contain "@DIR" itself, or the loop would not end.
std::string InDir(std::string text, const TempDir& dir) {
    for (size_t at; (at = text.find("@DIR")) != std::string::npos;) {
        text.replace(at, 4, dir.Path().string());
    }
    return text;
}

class ToolCommandLine : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolCommandLine, HelpListsEachOptionOnItsOwnLineTheExitCodesAndTheEnvironment) {
    const ToolCase& c = GetParam();
    std::string help;
    ASSERT_EQ(RunProgram({c.path, "--help"}, help, 10000), 0) << help;
    for (const std::string& option : c.options) {
        bool bOwnLine = false;
        for (const std::string& line : Lines(help)) {
            // rfind with position 0 tests only the start of the line. The space after the option
            // keeps "--host" from being satisfied by the line of "--host-log"; the second form
            // accepts an option that stands alone on its line.
            bOwnLine = bOwnLine || line.rfind("  " + option + " ", 0) == 0 || line == "  " + option;
        }
        EXPECT_TRUE(bOwnLine) << option << " has no line of its own:\n" << help;
    }
    // The line break in front ties each text to the start of a line. Only codes 0 and 2 are looked
    // for, as the table covers all the tools and code 1 is not asked of each.
    for (const char* text :
         {"\nExit codes:\n", "\n  0  ", "\n  2  ", "\nEnvironment:\n", "\n  LOG4_LEVEL ", "\n  LOG4_FILE "}) {
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    }
    std::string shortHelp;
    ASSERT_EQ(RunProgram({c.path, "-h"}, shortHelp, 10000), 0) << shortHelp;
    EXPECT_EQ(shortHelp, help);
}

TEST_P(ToolCommandLine, VersionIsTheToolsNameAndTheVersion) {
    std::string output;
    ASSERT_EQ(RunProgram({GetParam().path, "--version"}, output, 10000), 0) << output;
    // The whole output is compared, so an extra line or a path in place of the bare name fails.
    EXPECT_EQ(output, std::string(GetParam().tool) + " " + BRISVEL_TEST_VERSION + "\n");
}

TEST_P(ToolCommandLine, ABadUseIsOneLineAndThePointerToHelp) {
    const ToolCase& c = GetParam();
    const std::string tool = c.tool;
    const std::string tryLine = "Try '" + tool + " --help' for more information.";
    struct Use {
        std::vector<std::string> args;
        std::string line;
    };
    // The second use puts --help after the unknown option and still expects the error, and the
    // message must leave out the "=1". The last two keep a missing value apart from an empty one:
    // for bus-sim, "--host" requires an argument while "--host=" needs one that is not empty.
    for (const Use& use : std::vector<Use>{
             {{"--bogus"}, tool + ": unrecognized option '--bogus'"},
             {{"--bogus=1", "--help"}, tool + ": unrecognized option '--bogus'"},
             {{"--version=1"}, tool + ": option '--version' doesn't allow an argument"},
             {{c.lastValueOption}, tool + ": option '" + c.lastValueOption + "' requires an argument"},
             {{std::string(c.lastValueOption) + "="},
              tool + ": option '" + c.lastValueOption + "' needs a value that is not empty"}}) {
        std::vector<std::string> args = {c.path};
        args.insert(args.end(), use.args.begin(), use.args.end());
        std::string output;
        EXPECT_EQ(RunProgram(args, output, 10000), 2) << output;
        // RunProgram collects standard output and errors together, so these two lines must be all
        // that the tool prints on either.
        EXPECT_EQ(Lines(output), (std::vector<std::string>{use.line, tryLine})) << output;
    }
}

TEST_P(ToolCommandLine, TakesAValueAfterAnEqualsSign) {
    const ToolCase& c = GetParam();
    TempDir dir;
    // Written for each tool, though only the bus-log row names it.
    WriteText(dir.File("host.log"), LOG_START);
    std::vector<std::string> args = {c.path};
    for (const std::string& arg : c.equalsArgs) {
        args.push_back(InDir(arg, dir));
    }
    std::string output;
    EXPECT_EQ(RunProgram(args, output, 60000), c.equalsCode) << output;
    // The expected text goes through InDir too, since messages such as the one about the address
    // file quote the path in the temporary folder.
    EXPECT_NE(output.find(InDir(c.equalsOutput, dir)), std::string::npos) << output;
}

std::vector<ToolCase> Tools() {
    // The bus-sim row runs a scenario to its end, which needs the host and plug-in given after the
    // equals signs. The next three rows fail on purpose, and their messages quote a value given in
    // that form: 'soon', the address file's path and the library's path.
    std::vector<ToolCase> tools = {
        {"bus-sim",
         TOOLS_TEST_SIM,
         {"--json", "--diagram", "--verbose", "--keep", "--color", "--no-color", "--host", "--plugin",
          "--conf", "--host-log", "--host-emulator", "--host-local-data", "--window-helper", "--help",
          "--version"},
         "--host",
         {std::string("--host=") + TOOLS_TEST_HOST, std::string("--plugin=") + TOOLS_TEST_ECHO_PLUGIN,
          "--no-color", std::string(TOOLS_TEST_SCENARIOS) + "/echo.json"},
         0,
         "7 of 7 expectations met"},
        {"bus-send",
         TOOLS_TEST_SEND,
         {"--router", "--as", "--to", "--event", "--query", "--ability", "--param", "--param-file",
          "--package", "--no-response", "--timeout", "--json", "--listen", "--help", "--version"},
         "--to",
         {"--router=tcp://127.0.0.1:1", "--to=X", "--query=A", "--timeout=soon"},
         2,
         "--timeout 'soon' is not a whole number"},
        {"bus-router",
         TOOLS_TEST_ROUTER,
         {"--listen", "--address-file", "--strict-sender", "--allow-remote", "--help", "--version"},
         "--listen",
         {"--listen=tcp://127.0.0.1:0", "--address-file=@DIR/absent/address"},
         1,
         "cannot write the address file @DIR/absent/address: No such file or directory"},
        {"projector-host",
         TOOLS_TEST_HOST,
         {"--router", "--name", "--plugin", "--help", "--version"},
         "--name",
         {"--router=tcp://127.0.0.1:1", "--plugin=@DIR/absent.so"},
         2,
         "cannot load plug-in library @DIR/absent.so"},
    };
#ifdef TOOLS_TEST_BUS_LOG
    // The values fit the one record in LOG_START: it is stamped 10:00, after --from=09:59, and
    // names the plug-in that --plugin asks for, so one start is counted and no request.
    tools.push_back({"bus-log",
                     TOOLS_TEST_BUS_LOG,
                     {"--json", "--diagram", "--from", "--to", "--action", "--plugin", "--scenario", "--conf",
                      "--data", "--start", "--name", "--color", "--no-color", "--help", "--version"},
                     "--plugin",
                     {"--no-color", "--plugin=Business_ProjectorApp", "--from=09:59", "@DIR/host.log"},
                     0,
                     "Business_ProjectorApp: 0 request(s) handled, 1 start(s)"});
#endif
    return tools;
}

INSTANTIATE_TEST_SUITE_P(EveryTool, ToolCommandLine, ::testing::ValuesIn(Tools()),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             std::string name = info.param.tool;
                             // GoogleTest does not accept a hyphen in a test name, so
                             // "projector-host" becomes "projectorhost". std::remove only moves
                             // the kept characters forward; erase then cuts off the rest.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// ---------------------------------------------------------------- files that cannot be used

struct FileCase {
    // Becomes the test's name unchanged, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Unlike in ToolCase the program is the first element here, so the list can be run as it
    // stands.
    std::vector<std::string> args;  // the program and its arguments; "@DIR" stands for a folder
    const char* message;            // the line, in part
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolFileReason : public ::testing::TestWithParam<FileCase> {};

TEST_P(ToolFileReason, SaysWhyTheFileCannotBeUsed) {
    TempDir dir;
    WriteText(dir.File("host.log"), LOG_START);
    // The scenario itself is readable, but its source absent.txt is not written, so the failure
    // comes from the file it refers to. The expected message has the scenario's folder in front of
    // the name, which shows that a relative source is looked up there and not in the working
    // directory.
    WriteText(dir.File("needs-file.json"),
              "{\"name\":\"needs-file\",\"steps\":[{\"writeConf\":\"x.ini\",\"source\":\"absent.txt\"}]}");
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(InDir(arg, dir));
    }
    std::string output;
    // All rows share this code, so a case that should end with another one does not belong in this
    // table.
    EXPECT_EQ(RunProgram(args, output, 20000), 2) << output;
    EXPECT_NE(output.find(InDir(GetParam().message, dir)), std::string::npos) << output;
}

std::vector<FileCase> FileCases() {
    // "@DIR" alone hands the tool the folder itself, which exists but cannot be read as a file;
    // that keeps its reason apart from that of a missing file.
    std::vector<FileCase> cases = {
        {"ScenarioMissing",
         {TOOLS_TEST_SIM, "--host", TOOLS_TEST_HOST, "--plugin", TOOLS_TEST_ECHO_PLUGIN, "@DIR/absent.json"},
         "@DIR/absent.json: cannot be read: No such file or directory"},
        {"ScenarioIsAFolder",
         {TOOLS_TEST_SIM, "--host", TOOLS_TEST_HOST, "--plugin", TOOLS_TEST_ECHO_PLUGIN, "@DIR"},
         "@DIR: cannot be read: Is a directory"},
        {"ScenarioSourceMissing",
         {TOOLS_TEST_SIM, "--host", TOOLS_TEST_HOST, "--plugin", TOOLS_TEST_ECHO_PLUGIN,
          "@DIR/needs-file.json"},
         "cannot read @DIR/absent.txt: No such file or directory"},
        // Real windows are for a Windows host: on Linux only one run through an emulator has them.
        {"WindowHelperWithoutEmulator",
         {TOOLS_TEST_SIM, "--host", TOOLS_TEST_HOST, "--plugin", TOOLS_TEST_ECHO_PLUGIN, "--window-helper",
          "@DIR/window-helper.exe", "@DIR/needs-file.json"},
         "bus-sim: --window-helper needs --host-emulator"},
    };
#ifdef TOOLS_TEST_BUS_LOG
    cases.push_back({"LogMissing",
                     {TOOLS_TEST_BUS_LOG, "@DIR/absent.log"},
                     "@DIR/absent.log: cannot be read: No such file or directory"});
    cases.push_back({"LogIsAFolder", {TOOLS_TEST_BUS_LOG, "@DIR"}, "@DIR: cannot be read: Is a directory"});
    // The log is present and readable here, so the missing folder of the drawing is the only thing
    // that can fail.
    cases.push_back({"DiagramInAMissingFolder",
                     {TOOLS_TEST_BUS_LOG, "--diagram", "@DIR/absent/d.svg", "@DIR/host.log"},
                     "cannot write @DIR/absent/d.svg: No such file or directory"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolFileReason, ::testing::ValuesIn(FileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
