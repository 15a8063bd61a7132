// What the tools write to a terminal: colour only where the terminal can show it (not TERM=dumb, not
// NO_COLOR) unless asked for. The tools run with a pseudo-terminal as their standard output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/tools/ToolsTestSupport.h"

using namespace ToolsTest;

namespace {

// A pseudo-terminal: a program writes to Path() as to a terminal, and what it wrote is read here.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_nMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_nMaster < 0 || ::grantpt(m_nMaster) != 0 || ::unlockpt(m_nMaster) != 0) {
            return;
        }
        m_strPath = ::ptsname(m_nMaster);
        // Held open while the program runs, so that the terminal stays up between its writes.
        m_nSlave = ::open(m_strPath.c_str(), O_RDWR | O_NOCTTY);
        m_reader = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(m_nMaster, buffer, sizeof buffer)) > 0) {
                m_strRead.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~PseudoTerminal() {
        Close();
        if (m_nMaster >= 0) {
            ::close(m_nMaster);
        }
    }
    bool IsOpen() const { return m_nSlave >= 0; }
    const std::string& Path() const { return m_strPath; }
    // Everything written to it, once the programs writing have ended.
    const std::string& Read() {
        Close();
        return m_strRead;
    }

private:
    void Close() {
        // With the last writer gone, the reader gets the rest and then an end.
        if (m_nSlave >= 0) {
            ::close(m_nSlave);
            m_nSlave = -1;
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }

    int m_nMaster = -1;
    int m_nSlave = -1;
    std::string m_strPath;
    std::thread m_reader;
    std::string m_strRead;
};

struct TerminalCase {
    const char* name;
    const char* tool;               // "bus-log" or "bus-sim"
    std::vector<std::string> args;  // before the log or scenario
    std::vector<std::string> env;
    bool bEscapes;  // escape sequences reach the terminal
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ToolOnTerminal, ColoursOnlyWhereTheTerminalShowsColour) {
    const TerminalCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args;
    if (std::string(c.tool) == "bus-sim") {
        args = {TOOLS_TEST_SIM, "--host", TOOLS_TEST_HOST, "--plugin", TOOLS_TEST_ECHO_PLUGIN};
    } else {
#ifdef TOOLS_TEST_BUS_LOG
        args = {TOOLS_TEST_BUS_LOG};
#else
        GTEST_SKIP() << "bus-log is built with the plug-in";
#endif
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::string(c.tool) == "bus-sim") {
        args.push_back(std::string(TOOLS_TEST_SCENARIOS) + "/echo.json");
    } else {
        WriteText(dir.File("host.log"),
                  "2026-12-24 10:00:00.000 [I] [1] [Plugin.cpp:StartPlugin:1] "
                  "StartPlugin():name=Business_ProjectorApp|addr=tcp://127.0.0.1:5000\n");
        args.push_back(dir.File("host.log"));
    }
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    BrisvelBoard::Tools::ChildProcess child;
    std::string error;
    ASSERT_TRUE(StartProgram(child, args, c.env, terminal.Path(), error)) << error;
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.ExitCode(), 0);
    const std::string& shown = terminal.Read();
    EXPECT_NE(shown.find("Business_"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.bEscapes) << shown;
}

// NO_COLOR is set empty where it should not count (an empty NO_COLOR asks for nothing).
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOnTerminal,
    ::testing::Values(
        TerminalCase{"LogOnATerminal", "bus-log", {}, {"TERM=xterm", "NO_COLOR="}, true},
        TerminalCase{"LogOnADumbTerminal", "bus-log", {}, {"TERM=dumb", "NO_COLOR="}, false},
        TerminalCase{
            "LogAskedForColourOnADumbTerminal", "bus-log", {"--color"}, {"TERM=dumb", "NO_COLOR="}, true},
        TerminalCase{"LogWithNoColor", "bus-log", {}, {"TERM=xterm", "NO_COLOR=1"}, false},
        TerminalCase{"SimOnATerminal", "bus-sim", {}, {"TERM=xterm", "NO_COLOR="}, true},
        TerminalCase{"SimOnADumbTerminal", "bus-sim", {}, {"TERM=dumb", "NO_COLOR="}, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

}  // namespace
