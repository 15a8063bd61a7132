// The contract of the platform's child processes (platform/ChildProcess.h), the temporary folders
// (platform/TemporaryFolder.h) and the noted stop requests (platform/StopSignal.h), both backends, with a
// child program of the tests' own (ChildHelperMain.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/StopSignal.h"
#include "platform/TemporaryFolder.h"
#include "tests/TempDir.h"

namespace Platform = BrisvelBoard::Platform;

namespace {

constexpr unsigned END_MS = 20000;  // how long a child that ends by itself may take, at most

// A child of the helper program, with its output read back whole.
class ChildProcessTest : public ::testing::Test {
protected:
    bool Start(std::vector<std::string> args, Platform::ChildProcess::Options options = {}) {
        args.insert(args.begin(), PLATFORM_CHILD_HELPER);
        options.args = args;
        std::string error;
        bool bStarted = m_child.Start(options, error);
        EXPECT_TRUE(bStarted) << error;
        return bStarted;
    }
    // Everything the child writes to its piped output until its end (or `timeoutMs`).
    std::string ReadAll(unsigned timeoutMs = END_MS) {
        std::string text;
        char buffer[100];
        int n;
        while ((n = m_child.Read(buffer, sizeof buffer, timeoutMs)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(n, -1) << "the output did not end within " << timeoutMs << " ms";
        return text;
    }
    // The next line (its end of line dropped), read a piece at a time.
    std::string ReadLine() {
        std::string line;
        char c;
        while (m_child.Read(&c, 1, END_MS) == 1 && c != '\n') {
            if (c != '\r') {
                line += c;
            }
        }
        return line;
    }
    static Platform::ChildProcess::Options Piped() {
        Platform::ChildProcess::Options options;
        options.bPipeOutput = true;
        return options;
    }
    static std::string WithoutCarriageReturns(std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    Platform::ChildProcess m_child;
};

struct EndCase {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    int nExitCode;
};

// What a child prints and how it ends come back: its lines, its arguments as given (spaces, quotes,
// backslashes, empty ones), its exit code.
TEST_F(ChildProcessTest, ItsOutputAndExitCodeComeBack) {
    const EndCase cases[] = {
        {"exit code 0", {"print", "hello", "0"}, "hello\n", 0},
        {"exit code 3", {"print", "bye", "3"}, "bye\n", 3},
        {"exit code 200", {"print", "x", "200"}, "x\n", 200},
        {"arguments",
         {"args", "a b", "q\"uote", "back\\", "tail\\\\", "", "plain"},
         "[a b]\n[q\"uote]\n[back\\]\n[tail\\\\]\n[]\n[plain]\n",
         0},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(c.args, Piped()));
        EXPECT_GT(m_child.Id(), 0);
        EXPECT_EQ(WithoutCarriageReturns(ReadAll()), c.output);
        ASSERT_TRUE(m_child.Wait(END_MS));
        EXPECT_EQ(m_child.ExitCode(), c.nExitCode);
        EXPECT_EQ(m_child.Status(), "exit code " + std::to_string(c.nExitCode));
        EXPECT_TRUE(m_child.Poll()) << "an ended child stays ended";
    }
}

// The environment is this process's with the overrides put over it: an override replaces the inherited
// value, a new name is added, and the rest is inherited.
TEST_F(ChildProcessTest, EnvironmentOverridesReplaceInheritedValues) {
    ASSERT_EQ(setenv("BRISVEL_CHILD_INHERITED", "inherited", 1), 0);
    ASSERT_EQ(setenv("BRISVEL_CHILD_REPLACED", "old", 1), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"BRISVEL_CHILD_INHERITED", "inherited"},
        {"BRISVEL_CHILD_REPLACED", "new"},
        {"BRISVEL_CHILD_ADDED", "added"},
        {"BRISVEL_CHILD_UNSET", "(unset)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Platform::ChildProcess::Options options = Piped();
        options.env = {"BRISVEL_CHILD_REPLACED=new", "BRISVEL_CHILD_ADDED=added"};
        ASSERT_TRUE(Start({"env", c.first}, options));
        EXPECT_EQ(WithoutCarriageReturns(ReadAll()), std::string(c.second) + "\n");
        EXPECT_TRUE(m_child.Wait(END_MS));
    }
}

// Output and errors go to the files named (made empty first), errors along with the output when asked.
TEST_F(ChildProcessTest, OutputAndErrorsGoToTheirFiles) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string output = dir.File("out.txt");
    const std::string errors = dir.File("err.txt");
    std::ofstream(output) << "stale content of an earlier run\n";
    struct Case {
        const char* name;
        bool bErrorToOutput;
        std::string outputText;
        std::string errorText;
    } cases[] = {
        {"apart", false, "one\n", "error one\n"},
        {"together", true, "one\nerror one\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(errors);
        Platform::ChildProcess::Options options;
        options.strOutputFile = output;
        options.bErrorToOutput = c.bErrorToOutput;
        options.strErrorFile = c.bErrorToOutput ? "" : errors;
        ASSERT_TRUE(Start({"print", "one", "0"}, options));
        ASSERT_TRUE(m_child.Wait(END_MS));
        EXPECT_EQ(m_child.ExitCode(), 0);
        std::ostringstream out;
        out << std::ifstream(output).rdbuf();
        EXPECT_EQ(WithoutCarriageReturns(out.str()), c.outputText);
        std::ostringstream err;
        err << std::ifstream(errors).rdbuf();
        EXPECT_EQ(WithoutCarriageReturns(err.str()), c.errorText);
    }
}

// A piped standard input stays open until it is closed; the child then reads its end.
TEST_F(ChildProcessTest, ClosingThePipedInputEndsTheChildsInput) {
    Platform::ChildProcess::Options options = Piped();
    options.bPipeInput = true;
    ASSERT_TRUE(Start({"drain"}, options));
    EXPECT_FALSE(m_child.Poll()) << "the child waits for its input";
    m_child.CloseInput();
    EXPECT_EQ(WithoutCarriageReturns(ReadAll()), "end of input\n");
    ASSERT_TRUE(m_child.Wait(END_MS));
    EXPECT_EQ(m_child.ExitCode(), 0);
}

// A child that runs until stopped: a wait ends without it, a read without output answers 0, and it ends
// as asked (SIGTERM; killed) with the exit code a shell tells.
TEST_F(ChildProcessTest, ARunningChildIsStoppedOrKilled) {
    struct Case {
        const char* name;
        bool bKill;
        int nExitCode;
    } cases[] = {
        {"SIGTERM", false, 128 + SIGTERM},
        {"killed", true, 128 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start({"wait"}, Piped()));
        EXPECT_EQ(ReadLine(), "ready");
        EXPECT_FALSE(m_child.Wait(50));
        EXPECT_FALSE(m_child.Poll());
        EXPECT_EQ(m_child.ExitCode(), -1);
        EXPECT_EQ(m_child.Status(), "");
        char buffer[16];
        EXPECT_EQ(m_child.Read(buffer, sizeof buffer, 20), 0) << "no output came";
        if (c.bKill) {
            m_child.Kill();
        } else {
            EXPECT_TRUE(m_child.Signal(SIGTERM));
        }
        ASSERT_TRUE(m_child.Wait(END_MS));
        EXPECT_EQ(m_child.ExitCode(), c.nExitCode);
        EXPECT_FALSE(m_child.Status().empty());
        EXPECT_FALSE(m_child.Signal(SIGTERM)) << "an ended child takes no request";
        EXPECT_EQ(ReadAll(), "");
    }
}

// The stop request of this system reaches a child that waits for one (as projector-host and bus-router
// do), even where no console passes control events on (a Windows child under Wine with its output
// piped): it stops by itself, with exit code 0.
TEST_F(ChildProcessTest, AChildWaitingForItsStopRequestStopsOnIt) {
    ASSERT_TRUE(Start({"stop-request"}, Piped()));
    ASSERT_EQ(ReadLine(), "ready");
    ASSERT_TRUE(m_child.Signal(Platform::ChildProcess::StopRequestSignal()));
    ASSERT_TRUE(m_child.Wait(END_MS)) << "the child did not take its stop request";
    EXPECT_EQ(m_child.ExitCode(), 0) << m_child.Status();
    EXPECT_EQ(ReadLine(), "stopped");
}

// A child stopped with SIGTERM takes its own children with it: the grandchild holds the pipe the test
// reads as its standard error, whose end comes only when every holder has gone.
TEST_F(ChildProcessTest, ItsChildrenEndWithIt) {
    Platform::ChildProcess::Options options = Piped();
    options.bErrorToOutput = true;
    ASSERT_TRUE(Start({"parent", PLATFORM_CHILD_HELPER}, options));
    std::string first = ReadLine();
    std::string second = ReadLine();
    EXPECT_TRUE(first == "ready" || second == "ready") << first << " / " << second;  // the grandchild's
    ASSERT_TRUE(m_child.Signal(SIGTERM));
    ASSERT_TRUE(m_child.Wait(END_MS));
    EXPECT_EQ(ReadAll(), "") << "the grandchild ended with its parent and closed the pipe";
}

TEST_F(ChildProcessTest, AProgramThatCannotStartSaysWhy) {
    Platform::ChildProcess::Options options;
    options.args = {"/nonexistent/brisvel-no-such-program"};
    std::string error;
    EXPECT_FALSE(m_child.Start(options, error));
    EXPECT_EQ(error.rfind("cannot start /nonexistent/brisvel-no-such-program: ", 0), 0u) << error;
    EXPECT_FALSE(m_child.IsStarted());
    EXPECT_EQ(m_child.Id(), -1);
    EXPECT_FALSE(m_child.Signal(SIGTERM));
    options.args.clear();
    EXPECT_FALSE(m_child.Start(options, error));
    EXPECT_EQ(error, "no program to start");
}

// Two folders made one after the other are new, empty, apart, and named with the prefix, in the folder
// for temporary files.
TEST(TemporaryFolder, MakesANewEmptyFolderEachTime) {
    std::string first;
    std::string second;
    std::string error;
    ASSERT_TRUE(Platform::MakeTemporaryFolder("brisvel-tf-", first, error)) << error;
    ASSERT_TRUE(Platform::MakeTemporaryFolder("brisvel-tf-", second, error)) << error;
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
        EXPECT_TRUE(std::filesystem::is_empty(path)) << path;
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("brisvel-tf-", 0), 0u) << path;
        std::filesystem::remove(path);
    }
}

#if !defined(_WIN32)
// TMPDIR names the base (POSIX); a base that does not exist is an error that names it.
TEST(TemporaryFolder, HonoursTmpdir) {
    TempDir base;
    ASSERT_FALSE(base.Path().empty());
    const char* old = getenv("TMPDIR");
    std::string saved = old != nullptr ? old : "";
    struct Case {
        std::string tmpdir;
        bool bMade;
    } cases[] = {{base.Path().string(), true}, {base.File("missing"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        setenv("TMPDIR", c.tmpdir.c_str(), 1);
        std::string path;
        std::string error;
        EXPECT_EQ(Platform::MakeTemporaryFolder("brisvel-tf-", path, error), c.bMade) << error;
        if (c.bMade) {
            EXPECT_EQ(std::filesystem::path(path).parent_path(), base.Path());
        } else {
            EXPECT_EQ(error.rfind("cannot make a temporary folder in " + c.tmpdir + ": ", 0), 0u) << error;
        }
    }
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// Noted stop requests: the first is remembered, later ones do not replace it, and the process goes on.
TEST(StopSignal, NotesTheFirstRequestAndGoesOn) {
    EXPECT_EQ(Platform::NotedStopSignal(), 0);
    Platform::NoteStopSignals();
    EXPECT_EQ(Platform::NotedStopSignal(), 0);
    std::raise(SIGTERM);
    EXPECT_EQ(Platform::NotedStopSignal(), SIGTERM);
    std::raise(SIGHUP);
    std::raise(SIGINT);
    EXPECT_EQ(Platform::NotedStopSignal(), SIGTERM);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, SIG_DFL);
    }
}
#endif

TEST(StopSignal, NamesTheRequests) {
    const std::pair<int, const char*> cases[] = {{Platform::STOP_INTERRUPT, "SIGINT"},
                                                 {Platform::STOP_TERMINATE, "SIGTERM"},
                                                 {Platform::STOP_HANGUP, "SIGHUP"},
                                                 {9, "signal 9"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::StopSignalName(c.first), c.second);
    }
}

}  // namespace
