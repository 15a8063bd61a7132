/*
 * Drives a directory watch with real file operations in a temporary directory and checks which
 * changes come back, in what order and with which status and error code. A test opens the watch
 * first and changes files after, so that the changes fall inside the watched period, then reads
 * batches on its own thread. Because a read blocks until something happens, most reads run beside
 * a helper thread that wakes the watch at a deadline, turning a missing change into a failed
 * check. Where a test must show that something was not reported, it writes one more file
 * afterwards and reads up to that file's record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirectoryWatch.h"
#include "platform/ErrorCodes.h"
#include "tests/TempDir.h"
#include "win32/WineCheck.h"

using namespace BrisvelBoard;
namespace fs = std::filesystem;

namespace {

// Creates the file or replaces its content. The temporary stream is destroyed at the end of the
// statement, which flushes and closes the file, so the change has reached the system before the
// caller's next step.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Wakes a watch when a deadline passes, so that a read that would wait for a change that never comes
// ends as Woken instead of hanging the test.
class Watchdog {
public:
    // Keeps a reference to the watch, so declare the watchdog after the watch: it is then
    // destroyed, and its thread joined, first.
    Watchdog(Platform::DirectoryWatch& watch, std::chrono::milliseconds limit)
        : m_thread([this, &watch, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // False only when the limit passed with m_bDone still unset. The predicate also
              // covers a destructor that ran before this wait began, whose notification would
              // otherwise be missed.
              if (!m_cond.wait_for(lock, limit, [this] { return m_bDone; })) {
                  watch.Wake();
              }
          }) {}
    ~Watchdog() {
        {
            // The lock must be released before the join, since the thread needs the mutex to
            // return from its wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cond.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bDone = false;
    // Declared last because the thread starts in the initializer list and uses the mutex,
    // condition and flag at once; they must be constructed by then.
    std::thread m_thread;
};

class DirectoryWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    // Reads batches until a record for `sentinel` arrives (written after the action under test), and
    // answers every name reported before it. Changes come in order, so nothing of the action is late.
    std::vector<std::string> ReadUntilSentinel(Platform::DirectoryWatch& watch, const std::string& sentinel) {
        std::vector<std::string> names;
        // One deadline for the whole loop, not one per batch.
        Watchdog watchdog(watch, std::chrono::seconds(10));
        for (;;) {
            std::vector<Platform::DirectoryChange> changes;
            int error = 0;
            Platform::WatchStatus status = watch.ReadChanges(changes, error);
            if (status != Platform::WatchStatus::Changes) {
                ADD_FAILURE() << "no sentinel record, status " << static_cast<int>(status);
                return names;
            }
            for (const Platform::DirectoryChange& change : changes) {
                EXPECT_EQ(change.action, Platform::FileAction::Modified);
                if (change.strName == sentinel) {
                    // Records behind the sentinel in the same batch are dropped, and the sentinel
                    // itself is not among the names.
                    return names;
                }
                names.push_back(change.strName);
            }
        }
    }

    TempDir m_temp{"brisvel-watch"};
    // Initialized from m_temp, so it must stay declared after it.
    fs::path m_dir = m_temp.Path();
};

TEST_F(DirectoryWatchTest, ReportsContentChangesOfFilesOnly) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> act;
        // Whether a record named "a.lua" is expected. Each action therefore aims at that name,
        // even the new subdirectory and the target of the rename; records with other names do not
        // count.
        bool bReported;
    } cases[] = {
        {"write to a file", [](const fs::path& d) { WriteFile(d / "a.lua", "x"); },
         [](const fs::path& d) { WriteFile(d / "a.lua", "y"); }, true},
        {"append to a file", [](const fs::path& d) { WriteFile(d / "a.lua", "x"); },
         [](const fs::path& d) { std::ofstream(d / "a.lua", std::ios::app) << "more"; }, true},
        // Wine reports the close of a file opened for writing as a last-write change, also unwritten.
        {"create an empty file", [](const fs::path&) {},
         [](const fs::path& d) { std::ofstream(d / "a.lua"); }, RunningUnderWine()},
        {"delete a file", [](const fs::path& d) { WriteFile(d / "a.lua", "x"); },
         [](const fs::path& d) { fs::remove(d / "a.lua"); }, false},
        {"rename a file", [](const fs::path& d) { WriteFile(d / "b.lua", "x"); },
         [](const fs::path& d) { fs::rename(d / "b.lua", d / "a.lua"); }, false},
        {"change permissions", [](const fs::path& d) { WriteFile(d / "a.lua", "x"); },
         [](const fs::path& d) { fs::permissions(d / "a.lua", fs::perms::owner_all); }, false},
        {"create a subdirectory", [](const fs::path&) {},
         [](const fs::path& d) { fs::create_directory(d / "a.lua"); }, false},
        {"write inside a subdirectory", [](const fs::path& d) { fs::create_directory(d / "sub"); },
         [](const fs::path& d) { WriteFile(d / "sub" / "a.lua", "y"); }, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A directory for each case, so files left by one case cannot affect the next.
        fs::path dir = m_dir / ("case" + std::to_string(round++));
        fs::create_directory(dir);
        // Runs before Open, so that the setup's own writes are not taken for the action's.
        c.prepare(dir);
        Platform::DirectoryWatch watch;
        int error = -1;
        ASSERT_TRUE(watch.Open(dir.string(), error)) << c.name;
        c.act(dir);
        WriteFile(dir / "sentinel", "s");
        std::vector<std::string> names = ReadUntilSentinel(watch, "sentinel");
        // Only presence counts, as one action may yield several records for the same name.
        bool reported = false;
        for (const std::string& name : names) {
            reported = reported || name == "a.lua";
        }
        EXPECT_EQ(reported, c.bReported) << c.name;
    }
}

TEST_F(DirectoryWatchTest, OneBatchCarriesEveryRecord) {
    Platform::DirectoryWatch watch;
    int error = 0;
    ASSERT_TRUE(watch.Open(m_dir.string(), error));
    WriteFile(m_dir / "a.lua", "1");
    WriteFile(m_dir / "b.lua", "2");
    Watchdog watchdog(watch, std::chrono::seconds(10));
    std::vector<Platform::DirectoryChange> changes;
    ASSERT_EQ(watch.ReadChanges(changes, error), Platform::WatchStatus::Changes);
#if defined(_WIN32)
    // A pending ReadDirectoryChangesW completes with the first change: the second may come in the
    // next batch, never before the first and never lost.
    while (!changes.empty() && changes.back().strName != "b.lua") {
        std::vector<Platform::DirectoryChange> more;
        ASSERT_EQ(watch.ReadChanges(more, error), Platform::WatchStatus::Changes);
        changes.insert(changes.end(), more.begin(), more.end());
    }
#endif
    // At least two, not exactly two: a single write may give more than one record, so only the
    // first and last names are fixed.
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes.front().strName, "a.lua");
    EXPECT_EQ(changes.back().strName, "b.lua");
}

TEST_F(DirectoryWatchTest, WakeEndsReadsBeforeAndDuringTheWait) {
    Platform::DirectoryWatch early;
    early.Wake();  // before Open: the wake-up exists from construction on
    int error = 0;
    ASSERT_TRUE(early.Open(m_dir.string(), error));
    std::vector<Platform::DirectoryChange> changes;
    EXPECT_EQ(early.ReadChanges(changes, error), Platform::WatchStatus::Woken);
    EXPECT_EQ(early.ReadChanges(changes, error), Platform::WatchStatus::Woken);  // stays woken

    Platform::DirectoryWatch unopened;
    unopened.Wake();
    EXPECT_EQ(unopened.ReadChanges(changes, error), Platform::WatchStatus::Woken);

    Platform::DirectoryWatch waiting;
    ASSERT_TRUE(waiting.Open(m_dir.string(), error));
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    // Starts as a value other than the expected one, so the final check passes only if the reader
    // stored Woken.
    Platform::WatchStatus status = Platform::WatchStatus::Changes;
    std::thread reader([&] {
        std::vector<Platform::DirectoryChange> batch;
        int readError = 0;
        Platform::WatchStatus result = waiting.ReadChanges(batch, readError);
        std::lock_guard<std::mutex> lock(mutex);
        status = result;
        done = true;
        cond.notify_one();
    });
    // May run before or after the reader has entered ReadChanges. Both orders must give Woken,
    // because a wake-up persists.
    waiting.Wake();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
        // which terminates the program.
        EXPECT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
    reader.join();
    EXPECT_EQ(status, Platform::WatchStatus::Woken);
}

TEST_F(DirectoryWatchTest, OpenFailsWithTheSystemCode) {
    Platform::DirectoryWatch watch;
    int error = 0;
    EXPECT_FALSE(watch.Open((m_dir / "absent").string(), error));
    EXPECT_EQ(error, Platform::ERR_PATH_NOT_FOUND);
    WriteFile(m_dir / "file", "x");
    // The same watch is used again, so a failed Open must leave it able to try another path and
    // report that path's own code.
    EXPECT_FALSE(watch.Open((m_dir / "file").string(), error));
    EXPECT_EQ(error, Platform::ERR_DIRECTORY);
}

TEST_F(DirectoryWatchTest, DeletedDirectoryFailsTheRequest) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not end a pending ReadDirectoryChangesW when the directory is deleted";
    }
    fs::path dir = m_dir / "gone";
    fs::create_directory(dir);
    Platform::DirectoryWatch watch;
    int error = 0;
    ASSERT_TRUE(watch.Open(dir.string(), error));
    // Works because the directory is empty. It is gone before the read starts, and the read must
    // then fail instead of waiting.
    fs::remove(dir);
    Watchdog watchdog(watch, std::chrono::seconds(10));
    std::vector<Platform::DirectoryChange> changes;
    EXPECT_EQ(watch.ReadChanges(changes, error), Platform::WatchStatus::RequestFailed);
    EXPECT_EQ(error, Platform::ERR_ACCESS_DENIED);
}

// More changes than the system keeps while nobody reads: the batch is lost and reported as 1022.
TEST_F(DirectoryWatchTest, LostChangesAreReportedAsOverflow) {
    // Stays 0 where the file cannot be read, which skips the test.
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 200000) {
        GTEST_SKIP() << "inotify queue limit unknown or too large: " << limit;
    }
    Platform::DirectoryWatch watch;
    int error = 0;
    ASSERT_TRUE(watch.Open(m_dir.string(), error));
    // Alternating names, so that the system cannot merge consecutive records.
    std::ofstream a(m_dir / "a.lua");
    std::ofstream b(m_dir / "b.lua");
    // Two writes per round, so a limit of 16384 gives 2 * 16484 = 32968 changes, about twice what
    // the queue holds.
    for (long i = 0; i < limit + 100; ++i) {
        // Without the flush the bytes would gather in the stream's buffer and reach the system as
        // a few large writes, too few to fill the queue.
        a << 'x' << std::flush;
        b << 'y' << std::flush;
    }
    Watchdog watchdog(watch, std::chrono::seconds(20));
    bool overflow = false;
    // Batches queued before the overflow are read and discarded. Any status other than Changes
    // ends the loop, so a wake-up by the watchdog leaves the flag false and fails the test.
    for (;;) {
        std::vector<Platform::DirectoryChange> changes;
        Platform::WatchStatus status = watch.ReadChanges(changes, error);
        if (status == Platform::WatchStatus::Overflow) {
            overflow = true;
            EXPECT_EQ(error, Platform::ERR_NOTIFY_ENUM_DIR);
            EXPECT_TRUE(changes.empty());
            break;
        }
        if (status != Platform::WatchStatus::Changes) {
            break;
        }
    }
    EXPECT_TRUE(overflow);
}

}  // namespace
