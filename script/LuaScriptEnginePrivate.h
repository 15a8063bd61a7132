#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DirectoryWatch.h"
#include "platform/Mutex.h"

struct lua_State;

namespace BrisvelBoard {

// Parameter types of the type lists ("bool|object", "context=context"); names compared without regard
// to letter case.
enum ParameterType {
    PT_INVALID = 0,
    PT_BOOLEAN = 1,  // "bool"
    PT_CHARS = 2,    // "chars"
    PT_STRING = 3,   // "string"
    PT_INTEGER = 4,  // "integer"
    PT_FLOAT = 5,    // "float"
    PT_OBJECT = 6,   // "object": a Parameter, as a table
    PT_CONTEXT = 7,  // "context": a Package's whole document, as a table
    PT_NIL = 8,      // "nil"
};

// Nesting depth of a JSON value (containers counted) that a script can receive: everything the bus
// delivers (its reader stops at depth 1000). Deeper values fail the call instead of exhausting stacks.
constexpr int MAX_JSON_DEPTH = 1000;

// How long one script run (a load, a call, the setting of globals) may take before it ends with a
// script error. A script of this system answers within microseconds; a second is a loop.
constexpr uint32_t MAX_SCRIPT_RUN_MS = 1000;
// The interpreter's memory: an allocation beyond it fails as Lua's "not enough memory" error.
constexpr size_t MAX_SCRIPT_MEMORY = 64u * 1024u * 1024u;

// The time budget, the stop flag and the memory count of one interpreter.
struct ScriptLimits;

// The embedded Lua 5.3 interpreter and the reload watch of its script directories.
//
// Every call into the interpreter that can raise a Lua error runs in protected mode, and the
// interpreter stack is left empty between operations. LoadScript, CallLuaFunc and PushGlobal must not
// run concurrently. For every directory that holds a loaded script one monitor thread waits for write
// notifications and marks the written scripts; CallLuaFunc reloads the marked ones first, on its own
// thread, so a reload never overlaps a script call.
//
// A script run is bounded: every 1000 Lua instructions a hook ends it with a script error once it has
// run longer than its time budget, or once the stop flag is set (from any thread); the script's own
// pcall cannot keep it going. The interpreter allocates through a counting allocator that refuses what
// would pass MAX_SCRIPT_MEMORY. The hook reaches neither into one long call of a C function nor into a
// finaliser (Lua runs those with hooks off), and a script can replace it through the debug library.
class LuaScriptEnginePrivate {
public:
    // One loaded script of a watched directory.
    struct FileEntry {
        bool bChanged = false;
        std::string strName;  // the file name as it was loaded; reloads open this name
    };

    // One watched directory.
    struct StatusInfo {
        std::string strKey;        // the lower-case directory, the key in m_dirs
        std::string strDirectory;  // the directory as it was loaded; the monitor opens this path
        // Each lock is held alone: between the engine and the monitor; the files.
        Mutex m_notifyLock;
        // Asks the monitor to end; empty once it ended by itself.
        std::function<void()> m_notifyExit GUARDED_BY(m_notifyLock);
        std::thread m_thread;
        Mutex m_filesLock;
        std::map<std::string, FileEntry> m_files
            GUARDED_BY(m_filesLock);  // keyed by the lower-case file name
    };

    // Reports every "modified" record that a monitor handled, after marking: the directory key, the
    // reported file name and whether it marked a script. Called on monitor threads.
    using ChangeObserver =
        std::function<void(const std::string& directory, const std::string& fileName, bool bMarked)>;

    // `stopFlag` (may be null; outlives the engine): once set, the running script run and every later
    // one end with a script error.
    explicit LuaScriptEnginePrivate(const std::atomic<bool>* stopFlag = nullptr);
    ~LuaScriptEnginePrivate();
    LuaScriptEnginePrivate(const LuaScriptEnginePrivate&) = delete;
    LuaScriptEnginePrivate& operator=(const LuaScriptEnginePrivate&) = delete;

    // Runs a script file and puts it under the reload watch. False only when the file does not exist;
    // a script that fails to compile or run is logged, watched, and answers true.
    bool LoadScript(const char* path);
    // Calls the global function `name` with the arguments described by `types`; true when it ran and
    // returned true first. `answer` receives its second result when that is a string or a number.
    bool CallLuaFunc(std::string& answer, const char* name, const char* types, va_list args);
    // Sets the globals described by "name=type|name=type" from the arguments.
    bool PushGlobal(const char* globals, va_list args);
    // Reloads every script whose file was written since the last call.
    void ReloadChangedScripts();

    static int ParameterTypeFromName(const std::string& name);
    static std::vector<int> ParseTypes(const char* types);
    static std::vector<std::pair<std::string, int>> ParseName(const char* globals);
    // Marks the scripts of `info` named by the "modified" records of one batch, or every script of the
    // directory when the batch was lost to an overflow. Answers how many marks it set.
    static size_t MarkChangedFiles(StatusInfo& info, Platform::WatchStatus status,
                                   const std::vector<Platform::DirectoryChange>& changes);

    // The time budget of every later script run (MAX_SCRIPT_RUN_MS unless set).
    void SetTimeBudget(uint32_t milliseconds);
    // Bytes the interpreter holds now. Not while a script runs.
    size_t MemoryInUse() const;

    void SetChangeObserver(ChangeObserver observer);
    // Values on the interpreter stack (0 between operations).
    int StackSize() const;
    // Whether a script is marked for reload (its path as loaded).
    bool IsMarked(const std::string& path);

private:
    struct MonitorState;

    void CreateMonitorThread(StatusInfo& info, const std::string& directory);
    void MonitorThread(StatusInfo* info, std::shared_ptr<MonitorState> state);
    bool DoMonitorWork(StatusInfo& info, MonitorState& state);
    void NotifyChange(const std::string& directory, const std::string& fileName, bool bMarked);

    lua_State* m_L;
    std::unique_ptr<ScriptLimits> m_pLimits;  // the allocator's and the hook's state; outlives m_L
    // Each lock is held alone (a directory's own locks are taken after m_lock is let go).
    Mutex m_lock;
    std::map<std::string, std::unique_ptr<StatusInfo>> m_dirs
        GUARDED_BY(m_lock);  // keyed by the lower-case directory
    Mutex m_observerLock;
    ChangeObserver m_observer GUARDED_BY(m_observerLock);
};

}  // namespace BrisvelBoard
