// The logging library's file: its rotation by size and when its lines reach it (at once for warn and
// error, within a second for the others, and at a normal exit). Every case starts the library afresh
// on a file of its own, in a process of its own (a death test), and the test reads the file after.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "logging/Log4.h"
#include "platform/SystemInfo.h"
#include "tests/WaitUntil.h"
#include "tests/logging/DeathTestFolder.h"

namespace {

// The threads of the death-test process before the library started, for the check at its exit.
int g_nThreadsBeforeTheLog = 0;

// An exit handler of the process registered before the library starts, so it runs after the
// library's own: every thread the library started has ended by then.
void EndWhenTheLibraryLeftAThread() {
    if (BrisvelBoard::Platform::CountProcessThreads() != g_nThreadsBeforeTheLog) {
        std::_Exit(3);
    }
}

// The folder of the case's files: made by the test, found again by its death-test process through
// the environment.
const char* const LOG4_FILE_TEST_DIR = "BRISVEL_LOG4_FILE_TEST_DIR";

constexpr uintmax_t ROTATE_BYTES = 10 * 1024 * 1024;
constexpr int ROTATE_FILES = 5;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileHas(const std::string& path, const std::string& text) {
    return ReadAll(path).find(text) != std::string::npos;
}

// Starts the library on `path` at info level.
Log4* StartOn(const std::string& path) {
    unsetenv("LOG4_LEVEL");
    setenv("LOG4_FILE", path.c_str(), 1);
    Log4* log = Log4::Instance();
    if (log == nullptr) {
        std::_Exit(2);
    }
    return log;
}

class Log4File : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the library starts anew
        ASSERT_TRUE(m_folder.Open(LOG4_FILE_TEST_DIR, "brisvel-log4-file"));
    }
    std::string File(const std::string& name) const { return m_folder.Path() + "/" + name; }

    DeathTestFolder m_folder;
};

// More than the file and its five older copies hold: the oldest lines are gone, no copy grows past the
// size and none beyond the fifth is made.
TEST_F(Log4File, RotatesAtTenMegabytesAndKeepsFiveOlderFiles) {
    const std::string path = File("host.log");
    constexpr int LINES = 62 * 1024;  // about 62 MB of lines of about 1 KB
    EXPECT_EXIT(
        {
            Log4* log = StartOn(path);
            const std::string pad(960, 'r');
            for (int i = 0; i < LINES; ++i) {
                log->WriteInfoLog("Log4FileTest", "Rotate", __LINE__, "line %06d %s", i, pad.c_str());
            }
            log->Flush();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(std::filesystem::exists(path));
    for (int n = 1; n <= ROTATE_FILES; ++n) {
        const std::string older = File("host." + std::to_string(n) + ".log");
        ASSERT_TRUE(std::filesystem::exists(older)) << older;
        EXPECT_LE(std::filesystem::file_size(older), ROTATE_BYTES) << older;
    }
    EXPECT_FALSE(std::filesystem::exists(File("host.6.log"))) << "more than five older files are kept";
    EXPECT_LE(std::filesystem::file_size(path), ROTATE_BYTES);
    char last[32];
    std::snprintf(last, sizeof(last), "line %06d ", LINES - 1);
    EXPECT_TRUE(FileHas(path, last)) << "the newest line is not in the file itself";
    EXPECT_FALSE(FileHas(File("host.5.log"), "line 000000 ")) << "the oldest lines were kept";
    EXPECT_GT(std::filesystem::file_size(File("host.5.log")), ROTATE_BYTES / 2)
        << "the oldest copy is not full";
}

// What the process sees in the file, from inside it, without asking for a flush; the process ends
// without the flush of a normal exit.
struct FlushCase {
    const char* name;
    Log4::Level level;  // of the line written after an info line
    int waitMs;         // how long the process looks for both lines in the file
};

void PrintTo(const FlushCase& c, std::ostream* os) {
    *os << c.name;
}

class Log4Flush : public Log4File, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(Log4Flush, LinesReachTheFileWithoutAskingAndWithoutAnExit) {
    const FlushCase& c = GetParam();
    const std::string path = File("host.log");
    EXPECT_EXIT(
        {
            Log4* log = StartOn(path);
            log->WriteInfoLog("Log4FileTest", "Flush", __LINE__, "the info line");
            if (c.level == Log4::LEVEL_WARN) {
                log->WriteWarnLog("Log4FileTest", "Flush", __LINE__, "the second line");
            } else if (c.level == Log4::LEVEL_ERROR) {
                log->WriteErrorLog("Log4FileTest", "Flush", __LINE__, "the second line");
            } else {
                log->WriteInfoLog("Log4FileTest", "Flush", __LINE__, "the second line");
            }
            bool found = WaitUntil(
                [&] { return FileHas(path, "the info line") && FileHas(path, "the second line"); }, c.waitMs);
            std::_Exit(found ? 0 : 1);  // no flush at the exit
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Policy, Log4Flush,
                         ::testing::Values(
                             // At once: the process looks once, right after writing.
                             FlushCase{"WarnAtOnce", Log4::LEVEL_WARN, 0},
                             FlushCase{"ErrorAtOnce", Log4::LEVEL_ERROR, 0},
                             // Within the second of the periodic flush (looked for a little longer).
                             FlushCase{"InfoWithinASecond", Log4::LEVEL_INFO, 3000}),
                         [](const ::testing::TestParamInfo<FlushCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Log4File, ANormalExitWritesWhatIsBuffered) {
    const std::string path = File("host.log");
    EXPECT_EXIT(
        {
            Log4* log = StartOn(path);
            log->WriteInfoLog("Log4FileTest", "Exit", __LINE__, "the last words");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(FileHas(path, "the last words"));
}

// The flusher ends among the process's exit handlers, before the system ends the threads left (on
// Windows it ends them wherever they are, a thread still starting among them, and under Wine that
// has taken a process down after its last line); its last flush still writes the line.
TEST_F(Log4File, ANormalExitEndsTheFlusherBeforeTheSystemEndsThreads) {
    const std::string path = File("host.log");
    EXPECT_EXIT(
        {
            // A sanitizer starts a thread of its own beside the process's first one: that one has come
            // and gone before the count.
            std::thread([] {}).join();
            g_nThreadsBeforeTheLog = BrisvelBoard::Platform::CountProcessThreads();
            if (g_nThreadsBeforeTheLog < 1 || std::atexit(EndWhenTheLibraryLeftAThread) != 0) {
                std::_Exit(4);
            }
            Log4* log = StartOn(path);
            log->WriteInfoLog("Log4FileTest", "Exit", __LINE__, "the words before the exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(FileHas(path, "the words before the exit"));
}

// Threads that go on logging while the process exits: on Windows the system ends them wherever they
// are, one perhaps in the middle of a line with the sink's lock taken, before the library's own flush
// at its end; that flush gives up on the lock instead of waiting for ever. The race is the exit's, so
// a few processes run it (a hang ends the case at the test's time-out).
TEST_F(Log4File, AnExitWhileThreadsLogEnds) {
#if !defined(_WIN32)
    GTEST_SKIP() << "POSIX does not end the other threads at the exit: they go on and let go of the lock";
#endif
    constexpr int kThreads = 4;
    constexpr int kProcesses = 6;
    for (int run = 0; run < kProcesses; ++run) {
        const std::string path = File("host" + std::to_string(run) + ".log");
        EXPECT_EXIT(
            {
                Log4* log = StartOn(path);
                static std::atomic<int> s_nWriting{0};
                for (int i = 0; i < kThreads; ++i) {
                    std::thread([log, i] {
                        s_nWriting.fetch_add(1);
                        for (unsigned n = 0;; ++n) {
                            log->WriteInfoLog("Log4FileTest", "Writer", __LINE__, "line %u of writer %d", n,
                                              i);
                        }
                    }).detach();
                }
                if (!WaitUntil([] { return s_nWriting.load() == kThreads; }, 10000)) {
                    std::_Exit(2);
                }
                log->WriteInfoLog("Log4FileTest", "Exit", __LINE__, "the words before the exit");
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "process " << run;
        EXPECT_TRUE(FileHas(path, "the words before the exit")) << "process " << run;
    }
}

}  // namespace
