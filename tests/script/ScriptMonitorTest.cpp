#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScriptTestSupport.h"
#include "platform/DirectoryWatch.h"
#include "win32/WineCheck.h"

using namespace BrisvelBoard;
using namespace ScriptTest;

namespace {

// A script that counts its own loads: get_<id>() answers "<version>:<loads>".
std::string CountingScript(const std::string& id, const std::string& version) {
    // The counter is a global that survives a reload, because the engine keeps its Lua state.
    // Version "v1" of id "a" answers "v1:1" after the first load; writing "v2" and loading again
    // gives "v2:2". A skipped or doubled reload therefore shows in the number.
    return "loads_" + id + " = (loads_" + id + " or 0) + 1\n" + "function get_" + id + "() return true, '" +
           version + ":' .. loads_" + id + " end\n";
}

// Destroys the engine on another thread and fails, instead of hanging, when that takes too long.
void DestroyWithin(std::unique_ptr<LuaScriptEngine>& engine, std::chrono::seconds limit) {
    // Shared between this function and the detached thread, so that the promise lives as long as
    // either needs it. A future obtained from a promise does not block when destroyed, unlike one
    // from std::async, so the time limit really holds.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    // The engine is moved into the thread, which leaves the caller's pointer null. The lambda is
    // mutable because reset() changes the captured pointer, and the promise is fulfilled only
    // after the destructor has returned.
    std::thread([doomed = std::move(engine), finished]() mutable {
        doomed.reset();
        finished->set_value();
    }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "engine destruction did not return";
        // _Exit ends the process without flushing streams, so the failure message would otherwise
        // be lost.
        std::fflush(nullptr);
        std::_Exit(1);  // a hung monitor would keep the process alive
    }
}

// A script directory (mixed case, as installations have it) with its engine.
class Rig {
public:
    // m_dir is built from m_tmp, which works only because m_tmp is declared first. The name may
    // have several parts, such as "Opt/Brisvel/Conf".
    explicit Rig(const std::string& directory = "Conf") : m_dir(m_tmp.Path() / directory) {
        fs::create_directories(m_dir);
        m_engine = std::make_unique<LuaScriptEngine>();
        // Attached before a script is loaded, so no change reported by a monitor comes before the
        // record starts.
        m_changes = std::make_unique<ChangeLog>(*m_engine->Impl());
    }

    const fs::path& Dir() const { return m_dir; }
    LuaScriptEngine& Engine() { return *m_engine; }
    // Gives access to the owner itself, so that DestroyWithin can take the engine away. After that
    // Engine(), Call() and IsMarked() must not be used on this Rig.
    std::unique_ptr<LuaScriptEngine>& EnginePtr() { return m_engine; }

    fs::path Load(const std::string& name, const std::string& body) {
        fs::path path = m_dir / name;
        // The file is written before LoadScript starts the watch, so the first script of a
        // directory is not marked by its own creation. For a second script in the same directory
        // this no longer holds.
        WriteFile(path, body);
        EXPECT_TRUE(m_engine->LoadScript(path.string().c_str()));
        return path;
    }

    std::string Call(const std::string& id) {
        // Stays in place when the call does not deliver an answer, so tests can compare with
        // "failed".
        std::string answer = "failed";
        m_engine->CallLuaFunc(answer, ("get_" + id).c_str(), "");
        return answer;
    }

    // Waits until the monitor has handled every change made so far: a file written after them is
    // reported after them.
    void Settle() {
        // The counter makes each name new, so the wait cannot be satisfied by the report of an
        // earlier call. The ASSERT leaves only this function; the test goes on with a recorded
        // failure.
        std::string name = "settle-" + std::to_string(m_nSettle++) + ".txt";
        WriteFile(m_dir / name, "s");
        ASSERT_TRUE(m_changes->WaitFor(name)) << "the monitor reported no change of " << name;
    }

    bool IsMarked(const fs::path& path) { return m_engine->Impl()->IsMarked(path.string()); }

    // Waits, bounded, until the script is marked for reload.
    bool WaitMarked(const fs::path& path) {
        // A steady clock keeps the limit right even if the system time is changed meanwhile.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!IsMarked(path)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    TempDir m_tmp;
    fs::path m_dir;
    std::unique_ptr<LuaScriptEngine> m_engine;
    std::unique_ptr<ChangeLog> m_changes;
    int m_nSettle = 0;
};

TEST(ScriptMonitorTest, WriteReloadsOnceAtTheNextCall) {
    Rig rig;
    fs::path script = rig.Load("Script_A.lua", CountingScript("a", "v1"));
    EXPECT_EQ(rig.Call("a"), "v1:1");

    WriteFile(script, CountingScript("a", "v2"));
    rig.Settle();
    EXPECT_TRUE(rig.IsMarked(script));
    // The reload happens inside this call. The 2 shows that the script was loaded a second time
    // into the same Lua state.
    EXPECT_EQ(rig.Call("a"), "v2:2");
    // The mark is used up by the reload; if it stayed set, the next call would answer "v2:3".
    EXPECT_FALSE(rig.IsMarked(script));
    EXPECT_EQ(rig.Call("a"), "v2:2") << "reloaded without a write";
    EXPECT_EQ(rig.Call("a"), "v2:2");
}

TEST(ScriptMonitorTest, SeveralWritesBetweenCallsGiveOneReload) {
    Rig rig;
    fs::path script = rig.Load("Script_A.lua", CountingScript("a", "v1"));
    // Three writes but only one mark, since it is a flag and not a counter. The next call loads
    // the final text once: "v4:2" and not "v4:4".
    for (int version = 2; version <= 4; ++version) {
        WriteFile(script, CountingScript("a", "v" + std::to_string(version)));
    }
    rig.Settle();
    EXPECT_EQ(rig.Call("a"), "v4:2");
    EXPECT_EQ(rig.Call("a"), "v4:2");
}

TEST(ScriptMonitorTest, ChangesOtherThanAWriteOfTheScriptMarkNothing) {
    // Each action touches the directory without writing the script in place. Renaming it away and
    // back arrives as renames, which do not count, and deleting it leaves the loaded functions
    // callable.
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> act;
    } cases[] = {
        {"write another file of the directory", [](const fs::path& d) { WriteFile(d / "notes.txt", "x"); }},
        {"create a file", [](const fs::path& d) { std::ofstream(d / "Script_New.lua"); }},
        {"delete another file",
         [](const fs::path& d) {
             WriteFile(d / "old.txt", "x");
             fs::remove(d / "old.txt");
         }},
        {"rename the script away and back",
         [](const fs::path& d) {
             fs::rename(d / "Script_A.lua", d / "Script_A.bak");
             fs::rename(d / "Script_A.bak", d / "Script_A.lua");
         }},
        {"change the script's permissions",
         [](const fs::path& d) {
             // The owner keeps read and write access, so only the attributes change and a wrongly
             // triggered reload could still open the file and show up as "v1:2".
             fs::permissions(d / "Script_A.lua", fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"write a file of that name in a subdirectory",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             WriteFile(d / "sub" / "Script_A.lua", CountingScript("a", "sub"));
         }},
        {"delete the script", [](const fs::path& d) { fs::remove(d / "Script_A.lua"); }},
    };
    for (const Case& c : cases) {
        // A new directory and engine for each case, so a late record from one action cannot be
        // taken for the next.
        Rig rig;
        fs::path script = rig.Load("Script_A.lua", CountingScript("a", "v1"));
        c.act(rig.Dir());
        // Needed before checking that something did not happen: without it the mark might be
        // missing only because the monitor had not got that far.
        rig.Settle();
        EXPECT_FALSE(rig.IsMarked(script)) << c.name;
        EXPECT_EQ(rig.Call("a"), "v1:1") << c.name;
    }
}

TEST(ScriptMonitorTest, TwoScriptsShareADirectoryAndReloadApart) {
    LogLines log(Log4::LEVEL_DEBUG);
    Rig rig;
    // Both written before the directory is watched: writing B once A watches it would mark B.
    fs::path b = rig.Dir() / "Script_B.lua";
    WriteFile(b, CountingScript("b", "b1"));
    fs::path a = rig.Load("Script_A.lua", CountingScript("a", "a1"));
    ASSERT_TRUE(rig.Engine().LoadScript(b.string().c_str()));

    WriteFile(a, CountingScript("a", "a2"));
    rig.Settle();
    EXPECT_EQ(rig.Call("a"), "a2:2");
    // The write of A must leave B alone although one monitor serves both, so B still reports its
    // first load.
    EXPECT_EQ(rig.Call("b"), "b1:1");

    // Saved together: both records may arrive in one batch, and each one counts.
    WriteFile(a, CountingScript("a", "a3"));
    WriteFile(b, CountingScript("b", "b2"));
    rig.Settle();
    // The third load of A and the second of B, each counted apart. Marking only the first record
    // of a batch would leave B at "b1:1".
    EXPECT_EQ(rig.Call("a"), "a3:3");
    EXPECT_EQ(rig.Call("b"), "b2:2");

    // The exit line is written while the engine is destroyed, so the count makes sense only after
    // this.
    DestroyWithin(rig.EnginePtr(), std::chrono::seconds(10));
    EXPECT_EQ(log.CountContaining("Notify monitor thread exit."), 1u) << "one monitor per directory";
}

TEST(ScriptMonitorTest, MixedCasePathsAreWatchedAndReopenedAsLoaded) {
    Rig rig("Opt/Brisvel/Conf");
    fs::path script = rig.Load("Script_Mixed.LUA", CountingScript("m", "m1"));
    WriteFile(script, CountingScript("m", "m2"));
    ASSERT_TRUE(rig.WaitMarked(script));
    // Change names are compared without regard to case, but the reload has to open the path as it
    // was given. On a case-sensitive file system a lower-cased path would not be found.
    EXPECT_EQ(rig.Call("m"), "m2:2");
}

TEST(ScriptMonitorTest, CorrectedScriptIsLoadedAfterASyntaxError) {
    LogLines log(Log4::LEVEL_DEBUG);
    Rig rig;
    // The load fails to compile, yet the file exists and is watched from then on, which is what
    // lets the correction below take effect.
    fs::path script = rig.Load("Script_C.lua", "function get_c( return end");
    EXPECT_TRUE(log.Contains("LoadScript() failed: "));
    EXPECT_EQ(rig.Call("c"), "failed");
    EXPECT_TRUE(log.Contains("Can not find global function: get_c"));

    WriteFile(script, CountingScript("c", "fixed"));
    ASSERT_TRUE(rig.WaitMarked(script));
    // The count is 1 and not 2, because the broken text never ran and so never touched the
    // counter.
    EXPECT_EQ(rig.Call("c"), "fixed:1");
}

TEST(ScriptMonitorTest, BrokenRewriteKeepsTheOldDefinitions) {
    LogLines log(Log4::LEVEL_DEBUG);
    Rig rig;
    fs::path script = rig.Load("Script_A.lua", CountingScript("a", "v1"));
    WriteFile(script, "function get_a( broken");
    ASSERT_TRUE(rig.WaitMarked(script));
    // Compilation fails before any line runs, so both the old function and its counter stay as
    // they were. The reload was still attempted, as the log line shows.
    EXPECT_EQ(rig.Call("a"), "v1:1");
    EXPECT_TRUE(log.Contains("LoadScript() failed: "));
}

TEST(ScriptMonitorTest, DestructionEndsEveryMonitor) {
    LogLines log(Log4::LEVEL_DEBUG);
    TempDir tmp;
    auto engine = std::make_unique<LuaScriptEngine>();
    // Three directories need three monitors, even though the script has the same file name in
    // each. Destruction has to notify and end all of them, hence the three exit lines.
    for (const char* directory : {"one", "two", "three"}) {
        fs::create_directories(tmp.Path() / directory);
        fs::path script = tmp.Path() / directory / "Script_X.lua";
        WriteFile(script, "x = 1");
        ASSERT_TRUE(engine->LoadScript(script.string().c_str()));
    }
    DestroyWithin(engine, std::chrono::seconds(10));
    EXPECT_EQ(log.CountContaining("Notify monitor thread exit."), 3u);
}

TEST(ScriptMonitorTest, EngineDestroyedRightAfterLoadingDoesNotWait) {
    TempDir tmp;
    fs::path script = tmp.Path() / "Script_X.lua";
    WriteFile(script, "x = 1");
    // Repeated because the outcome depends on thread timing: over many rounds the destructor meets
    // the monitor at different stages of its start.
    for (int round = 0; round < 50; ++round) {
        auto engine = std::make_unique<LuaScriptEngine>();
        ASSERT_TRUE(engine->LoadScript(script.string().c_str()));
        DestroyWithin(engine, std::chrono::seconds(10));  // the monitor may not have started yet
    }
}

TEST(ScriptMonitorTest, MonitorThatEndedByItselfLeavesNoNotifier) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not end a pending ReadDirectoryChangesW when the directory is deleted";
    }
    LogLines log(Log4::LEVEL_DEBUG);
    TempDir tmp;
    fs::path dir = tmp.Path() / "gone";
    fs::create_directories(dir);
    fs::path script = dir / "Script_G.lua";
    WriteFile(script, CountingScript("g", "g1"));
    auto engine = std::make_unique<LuaScriptEngine>();
    ASSERT_TRUE(engine->LoadScript(script.string().c_str()));

    fs::remove_all(dir);  // the watch goes with its directory and the monitor ends
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until the failed watch is logged or the time is up. The ASSERT after the loop tells
    // the two apart.
    while (!log.Contains("The function [ReadDirectoryChangesW()] fails: 5") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(log.Contains("The function [ReadDirectoryChangesW()] fails: 5"));

    std::string answer;
    EXPECT_TRUE(engine->CallLuaFunc(answer, "get_g", ""));  // still loaded and callable
    EXPECT_EQ(answer, "g1:1");
    DestroyWithin(engine, std::chrono::seconds(10));
    // No monitor was left to notify, so no exit line may appear, and DestroyWithin has shown that
    // the destructor did not wait for the ended thread.
    EXPECT_EQ(log.CountContaining("Notify monitor thread exit."), 0u);
}

TEST(ScriptMonitorTest, MissingScriptIsNotWatched) {
    TempDir tmp;
    LuaScriptEngine engine;
    fs::path script = tmp.Path() / "Script_None.lua";
    EXPECT_FALSE(engine.LoadScript(script.string().c_str()));
    // The file appears only after the failed load. Neither a call nor the marks may know of it, so
    // a caller has to load it again itself.
    WriteFile(script, CountingScript("n", "n1"));
    std::string answer = "before";
    EXPECT_FALSE(engine.CallLuaFunc(answer, "get_n", ""));
    EXPECT_FALSE(engine.Impl()->IsMarked(script.string()));
}

// The marking rule of one batch, without threads.
TEST(ScriptMonitorMarkTest, EveryModifiedRecordOfABatchMarksItsScript) {
    using Platform::DirectoryChange;
    using Platform::FileAction;
    using Platform::WatchStatus;
    struct Case {
        const char* name;
        WatchStatus status;
        std::vector<DirectoryChange> changes;
        std::vector<std::string> marked;  // lower-case keys
    } cases[] = {
        {"one write", WatchStatus::Changes, {{FileAction::Modified, "Script_A.lua"}}, {"script_a.lua"}},
        {"name in another case",
         WatchStatus::Changes,
         {{FileAction::Modified, "SCRIPT_a.LUA"}},
         {"script_a.lua"}},
        {"two scripts in one batch",
         WatchStatus::Changes,
         {{FileAction::Modified, "Script_B.lua"}, {FileAction::Modified, "Script_A.lua"}},
         {"script_a.lua", "script_b.lua"}},
        {"script behind another file",
         WatchStatus::Changes,
         {{FileAction::Modified, "notes.txt"}, {FileAction::Modified, "Script_B.lua"}},
         {"script_b.lua"}},
        {"other actions",
         WatchStatus::Changes,
         {{FileAction::Added, "Script_A.lua"},
          {FileAction::Removed, "Script_A.lua"},
          {FileAction::RenamedOld, "Script_A.lua"},
          {FileAction::RenamedNew, "Script_B.lua"}},
         {}},
        {"not a script", WatchStatus::Changes, {{FileAction::Modified, "Script_C.lua"}}, {}},
        {"lost batch marks every script", WatchStatus::Overflow, {}, {"script_a.lua", "script_b.lua"}},
        {"failed wait", WatchStatus::WaitFailed, {{FileAction::Modified, "Script_A.lua"}}, {}},
    };
    for (const Case& c : cases) {
        LuaScriptEnginePrivate::StatusInfo info;
        {
            MutexLock lock(info.m_filesLock);
            info.m_files["script_a.lua"].strName = "Script_A.lua";
            info.m_files["script_b.lua"].strName = "Script_B.lua";
        }
        size_t count = LuaScriptEnginePrivate::MarkChangedFiles(info, c.status, c.changes);
        std::vector<std::string> marked;
        {
            MutexLock lock(info.m_filesLock);
            for (const auto& file : info.m_files) {
                if (file.second.bChanged) {
                    marked.push_back(file.first);
                }
            }
        }
        EXPECT_EQ(marked, c.marked) << c.name;
        EXPECT_EQ(count, c.marked.size()) << c.name;
    }
}

}  // namespace
