// The tools' child processes: where their output goes, the environment and signal handling they start
// with, and how their end is told.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/WaitUntil.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/ChildProcess.h"

namespace {

using BrisvelBoard::Tools::ChildProcess;
using ToolsTest::ProcessEnded;

constexpr int LINE_WAIT_MS = 10000;
constexpr unsigned END_WAIT_MS = 10000;

// Wrapped this way the script gets redirections, traps and `$$`, which is the process id of the
// shell itself. A script that runs `kill -KILL $$` therefore ends the very process that
// ChildProcess started.
std::vector<std::string> Shell(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// The first line a shell script prints.
std::string FirstLine(const std::string& script, const std::vector<std::string>& env = {}) {
    ChildProcess child;
    ChildProcess::Options options;
    options.args = Shell(script);
    options.env = env;
    // ReadLine below takes its line from this pipe.
    options.bPipeOutput = true;
    std::string error;
    std::string line;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they don't compile
    // in a function that returns a string. After a failure the function goes on and the caller
    // compares whatever the line holds.
    EXPECT_TRUE(child.Start(options, error)) << error;
    EXPECT_TRUE(child.ReadLine(line, LINE_WAIT_MS)) << script;
    return line;
}

// Ignored here, as the router, the simulator and the fault runs ignore it: the child still gets the
// default (a host writing to a closed pipe must end as it would from a shell).
TEST(ChildProcess, StartsWithDefaultSignalHandlingWhateverTheParentIgnores) {
    // An ignored signal stays ignored across fork and exec, so without a reset in Start the child
    // would inherit this.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    // exec puts grep in the shell's place, so /proc/self is the process that was started and not a
    // child of it.
    std::string line = FirstLine("exec grep ^SigIgn: /proc/self/status");
    // Put back before the first ASSERT, which would leave the test and let the later ones run with
    // SIGPIPE ignored.
    std::signal(SIGPIPE, previous);
    ASSERT_EQ(line.compare(0, 7, "SigIgn:"), 0) << line;
    // Skips the 7 characters of "SigIgn:"; strtoull passes over the blank after them and reads the
    // mask as hexadecimal.
    unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, 0x1000, must be clear.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ChildProcess, EnvironmentEntriesReplaceTheInheritedOnes) {
    setenv("CHILD_TEST_VALUE", "inherited", 1);
    setenv("CHILD_TEST_KEPT", "kept", 1);
    // The three words check three things: the given value wins, a variable not named in the
    // entries is still inherited, and env lists the replaced name once.
    EXPECT_EQ(FirstLine("echo $CHILD_TEST_VALUE $CHILD_TEST_KEPT $(env | grep -c ^CHILD_TEST_VALUE=)",
                        {"CHILD_TEST_VALUE=given"}),
              "given kept 1");
    // A name that only begins like an inherited one replaces nothing.
    EXPECT_EQ(FirstLine("echo $CHILD_TEST_VALUE", {"CHILD_TEST_VAL=other"}), "inherited");
    // The environment belongs to the whole test process, so the children of later tests would
    // inherit these two. The checks above are EXPECTs, so this is reached even when one fails.
    unsetenv("CHILD_TEST_VALUE");
    unsetenv("CHILD_TEST_KEPT");
}

TEST(ChildProcess, OutputAndErrorsGoToOneFile) {
    TempDir dir;
    ChildProcess child;
    ChildProcess::Options options;
    options.args = Shell("echo out; echo err >&2");
    options.strOutputFile = dir.File("output");
    // Both streams have to share one file position. With two separate opens each would write from
    // offset 0, and "err" would land on top of "out".
    options.bErrorToOutput = true;
    std::string error;
    ASSERT_TRUE(child.Start(options, error)) << error;
    std::string status;
    // Each poll fills status again, so after the wait it holds the answer of the call that found
    // the child ended.
    ASSERT_TRUE(WaitUntil([&] { return !child.IsRunning(&status); }, END_WAIT_MS));
    EXPECT_EQ(status, "exit code 0");
    EXPECT_EQ(ToolsTest::ReadText(dir.File("output")), "out\nerr\n");
}

// How a child's end is told, by how it ended.
TEST(ChildProcess, TellsHowItEnded) {
    struct Case {
        const char* script;
        const char* status;
        // The exit code itself, or 128 plus the signal's number: 128 + 9 = 137 for SIGKILL, 128 +
        // 11 = 139 for SIGSEGV.
        int code;  // as a shell tells it
    };
    const Case cases[] = {
        {"exit 0", "exit code 0", 0},
        {"exit 3", "exit code 3", 3},
        {"kill -KILL $$", "signal 9 (Killed)", 128 + SIGKILL},
        {"kill -SEGV $$", "signal 11 (Segmentation fault)", 128 + SIGSEGV},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ChildProcess::Options options;
        options.args = Shell(c.script);
        std::string error;
        ASSERT_TRUE(child.Start(options, error)) << error;
        // A script as short as `exit 0` may already be over here. The check still expects -1, so
        // it relies on ExitCode not looking for the end itself; Wait below does that.
        EXPECT_EQ(child.ExitCode(), -1) << "not ended yet: " << c.script;
        std::string status;
        EXPECT_TRUE(child.Wait(END_WAIT_MS, &status)) << c.script;
        EXPECT_EQ(status, c.status) << c.script;
        EXPECT_EQ(child.ExitCode(), c.code) << c.script;
        // Asked again, after the end: the same answer, nothing signalled.
        EXPECT_TRUE(child.Stop(SIGTERM, END_WAIT_MS, status));
        EXPECT_EQ(status, c.status) << c.script;
        EXPECT_EQ(child.ExitCode(), c.code) << c.script;
    }
}

TEST(ChildProcess, StopEndsAChildBySignalAndKillsOneThatIgnoresIt) {
    ChildProcess polite;
    std::string error;
    // With exec the signal reaches sleep directly, and no separate sleep process is left behind
    // holding the pipe.
    ASSERT_TRUE(polite.StartReading(Shell("echo ready; exec sleep 60"), error)) << error;
    std::string line;
    ASSERT_TRUE(polite.ReadLine(line, LINE_WAIT_MS));
    std::string status;
    // A limit of 0 asks without waiting: the child is still running, so the answer is false.
    EXPECT_FALSE(polite.Wait(0, &status)) << status;
    EXPECT_EQ(polite.ExitCode(), -1);
    EXPECT_TRUE(polite.Stop(SIGTERM, END_WAIT_MS, status));
    EXPECT_EQ(status, "signal 15 (Terminated)");
    EXPECT_EQ(polite.ExitCode(), 128 + SIGTERM);

    ChildProcess stubborn;
    // The trap is set before "ready" is printed, so once that line has been read SIGTERM is surely
    // ignored. Without the wait the signal could arrive first and end the shell, and Stop would
    // succeed.
    ASSERT_TRUE(stubborn.StartReading(Shell("trap '' TERM; echo ready; while :; do sleep 1; done"), error));
    ASSERT_TRUE(stubborn.ReadLine(line, LINE_WAIT_MS));
    // The limit is short because this call is meant to run into it; Stop then kills the child,
    // which shows below as 128 + 9 = 137.
    EXPECT_FALSE(stubborn.Stop(SIGTERM, 300, status));
    EXPECT_EQ(status, "did not stop within 300 ms (killed)");
    EXPECT_EQ(stubborn.ExitCode(), 128 + SIGKILL);
    EXPECT_FALSE(stubborn.IsRunning());
}

TEST(ChildProcess, AToolStoppedBySignalEndsItsChildrenFirst) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ChildProcess owner;
        std::string error;
        ASSERT_TRUE(owner.StartReading({TOOLS_TEST_CHILD_OWNER}, error)) << error;
        std::string pid;
        ASSERT_TRUE(owner.ReadLine(pid, LINE_WAIT_MS)) << "the tool prints its child's process id";
        // The id is that of a grandchild, which this process can't wait for, so it is looked up by
        // number. Seeing it alive first gives the later check its meaning.
        ASSERT_FALSE(ProcessEnded(pid));
        std::string status;
        EXPECT_TRUE(owner.Stop(signal, END_WAIT_MS, status)) << status;
        // 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP. A tool that cleaned up and then called
        // exit(0) would fail here.
        EXPECT_EQ(owner.ExitCode(), 128 + signal) << "the tool still ends by the signal: " << status;
        // The grandchild sleeps 120 s, so an end within these 10 s is not its own. It is polled
        // because its end may be seen a little after the owner's.
        EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }, static_cast<int>(END_WAIT_MS)))
            << "the tool's child " << pid << " outlived it (signal " << signal << ")";
    }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
    ChildProcess child;
    std::string error;
    // The failure must come from the start itself, not later as the exit code of a child that
    // could not run the program.
    EXPECT_FALSE(child.StartReading({"/nonexistent/program"}, error));
    EXPECT_NE(error.find("cannot start /nonexistent/program"), std::string::npos) << error;
    std::string status;
    EXPECT_FALSE(child.IsRunning(&status));
    EXPECT_EQ(status, "not started");
    EXPECT_EQ(child.ExitCode(), -1);
    std::string line;
    EXPECT_FALSE(child.ReadLine(line, 0));
}

TEST(ChildProcess, ReadLineGivesEachLineOnceAndFalseAtTheEnd) {
    ChildProcess child;
    std::string error;
    // The shell receives `\n` and printf turns it into line ends. Both full lines may arrive in
    // one read, so the second must be kept for the next ReadLine.
    ASSERT_TRUE(child.StartReading(Shell("printf 'one\\ntwo\\nthree'"), error)) << error;
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, LINE_WAIT_MS));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(child.ReadLine(line, LINE_WAIT_MS));
    EXPECT_EQ(line, "two");
    // "three" has no end of line: the output closes without a complete line.
    EXPECT_FALSE(child.ReadLine(line, LINE_WAIT_MS));
}

}  // namespace
