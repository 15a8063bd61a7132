#include "script/LuaScriptEnginePrivate.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <lua.hpp>

#include <json/json.h>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/PathName.h"
#include "platform/SystemInfo.h"
#include "runtime/Package.h"

// How this engine talks to Lua: a Lua error is a longjmp, and a longjmp must never cross a C++ frame
// that owns anything. So every interpreter call that can raise runs inside a small C function started
// with lua_pcall (the "protected" functions below). Those functions and everything they call keep only
// trivially destructible locals and never allocate C++ objects; the C++ work (parsing type lists,
// taking the arguments, copying JSON values, building texts, logging) happens before or after, outside
// the protected region. Values that leave the interpreter are read without allocating (strings in
// place, numbers formatted here), so nothing after a lua_pcall can raise either.
//
// The hook and the allocator below run inside the interpreter; the hook ends a script run by raising a
// Lua error from where the script is, which unwinds only the interpreter's own frames up to the
// engine's lua_pcall.

// Tests (tests/script/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

// Why the hook ended a script run.
enum EndReason { ER_NONE = 0, ER_OVERDUE, ER_STOPPED };

struct ScriptLimits {
    const std::atomic<bool>* pStop = nullptr;  // set from another thread
    uint32_t nBudgetMs = MAX_SCRIPT_RUN_MS;
    uint64_t nDeadline = 0;  // the tick at which the running script run ends; 0 while none runs
    size_t nInUse = 0;       // bytes the interpreter holds
    size_t nLimit = MAX_SCRIPT_MEMORY;
    bool bRefused = false;  // an allocation was refused during the running script run
    int nEnded = ER_NONE;   // set by the hook; until the run is over, every allocation is refused
    char szWhere[LUA_IDSIZE + 24] = {};  // "source:line: " of the script where the hook ended it
};

namespace {

// How long a monitor pauses after a failed wait before it waits again, so that a persistent failure
// cannot turn into a busy loop.
constexpr uint32_t MT_RETRY_PAUSE_MS = 100;

// Lua instructions a script runs between two looks at the clock and the stop flag.
constexpr int MAX_UNCHECKED_INSTRUCTIONS = 1000;

// Outcome of pushing a value. It travels back as a plain return code, so a refused value ends the
// recursion without raising a Lua error.
enum PushStatus { PS_OK = 0, PS_TOO_DEEP, PS_NO_ROOM };

// One argument or global, taken from the variable arguments before Lua is entered.
struct ScriptValue {
    // Selects the member that holds the value: bFlag, nInteger, dNumber, strText for both text
    // types, or json for PT_OBJECT and PT_CONTEXT. bNil overrides it.
    int nType = PT_INVALID;
    bool bNil = false;  // "nil", or a missing (null) argument
    bool bFlag = false;
    lua_Integer nInteger = 0;
    double dNumber = 0.0;
    std::string strText;
    Json::Value json;
    std::string strGlobal;  // PushGlobal: the name of the global
};

// Folds only A to Z, whatever the locale; other bytes stay as they are. The keys of m_dirs and
// m_files are built with it, so paths that differ only in ASCII case meet in one entry.
std::string ToLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Only `a` is folded, so `b` must already be lower case.
bool SameName(const std::string& a, const char* b) {
    return ToLower(a) == b;
}

const char* ParameterLogText(int code) {
    switch (code) {
        case PT_BOOLEAN:
            return "PT_BOOLEAN 1";
        case PT_CHARS:
            return "PT_CHARS 2";
        case PT_STRING:
            return "PT_STRING 3";
        case PT_INTEGER:
            return "PT_INTEGER 4";
        case PT_FLOAT:
            return "PT_FLOAT 5";
        case PT_OBJECT:
            return "PT_OBJECT 6";
        default:
            return "";
    }
}

// The text of a string or number on the stack, as Lua's tostring gives it, without touching the value
// (lua_tolstring would turn a number into a string in place, which allocates and may raise). Texts end
// at their first zero byte.
bool ToText(lua_State* L, int index, std::string& text) {
    int type = lua_type(L, index);
    if (type == LUA_TSTRING) {
        text = lua_tolstring(L, index, nullptr);
        return true;
    }
    if (type != LUA_TNUMBER) {
        return false;
    }
    char buffer[64];
    if (lua_isinteger(L, index)) {
        std::snprintf(buffer, sizeof(buffer), LUA_INTEGER_FMT,
                      static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
    } else {
        std::snprintf(buffer, sizeof(buffer), LUA_NUMBER_FMT,
                      static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
        // A float with a whole value prints without a point: 3.0 gives "3", which holds only
        // digits and so becomes "3.0". Texts such as "2.5", "1e+20" or "inf" contain another
        // character and stay unchanged.
        if (buffer[std::strspn(buffer, "-0123456789")] == '\0') {
            std::strncat(buffer, ".0", sizeof(buffer) - std::strlen(buffer) - 1);  // looks like an int
        }
    }
    text = buffer;
    return true;
}

// Takes the next argument for `code` (one of PT_BOOLEAN .. PT_NIL) into `value`.
void TakeArgument(int code, va_list* args, ScriptValue& value) {
    // The list comes by pointer so that each argument taken here moves the caller's position on.
    // Every case must read exactly the promoted type that was passed, which is why a bool is read
    // as an int.
    value.nType = code;
    switch (code) {
        case PT_BOOLEAN:
            value.bFlag = va_arg(*args, int) != 0;
            break;
        case PT_CHARS: {
            const char* text = va_arg(*args, const char*);
            // A null pointer still uses up its place in the list, so the arguments after it stay
            // aligned.
            value.bNil = text == nullptr;
            value.strText = text ? text : "";
            break;
        }
        case PT_STRING: {
            const std::string* text = va_arg(*args, const std::string*);
            value.bNil = text == nullptr;
            value.strText = text ? *text : std::string();
            break;
        }
        case PT_INTEGER:
            value.nInteger = va_arg(*args, int);
            break;
        case PT_FLOAT:
            // A float argument arrives promoted to double; it is taken at its 32-bit precision.
            value.dNumber = static_cast<float>(va_arg(*args, double));
            break;
        case PT_OBJECT: {
            const Parameter* parameter = va_arg(*args, const Parameter*);
            value.bNil = parameter == nullptr;
            if (parameter) {
                value.json = parameter->Value();
            }
            break;
        }
        case PT_CONTEXT: {
            const Package* package = va_arg(*args, const Package*);
            value.bNil = package == nullptr;
            if (package) {
                value.json = package->Document();
            }
            break;
        }
        default:
            value.bNil = true;  // PT_NIL takes no argument
            break;
    }
    if (value.bNil && code != PT_NIL) {
        LOG_WARN("Null argument for parameter type %d: nil is passed.", code);
    }
}

// ---- Protected region: only trivially destructible locals from here to the end of the namespace. ----

// The interpreter's allocator: the C library's, counting what the interpreter holds and refusing a
// block that would take it past the limit (Lua then collects garbage, retries, and raises its
// "not enough memory" error). Freeing and shrinking never fail.
void* LimitedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    ScriptLimits* limits = static_cast<ScriptLimits*>(ud);
    size_t held = ptr != nullptr ? osize : 0;  // without a block, osize tells the kind of object
    if (nsize == 0) {
        std::free(ptr);
        limits->nInUse -= held;
        return nullptr;
    }
    if (nsize > held) {
        if (limits->nEnded != ER_NONE) {
            return nullptr;  // the hook is ending the run
        }
        if (limits->nInUse > limits->nLimit || nsize - held > limits->nLimit - limits->nInUse) {
            limits->bRefused = true;
            return nullptr;
        }
    }
    void* block = std::realloc(ptr, nsize);
    if (block != nullptr) {
        limits->nInUse = limits->nInUse - held + nsize;
    }
    return block;
}

// Called every MAX_UNCHECKED_INSTRUCTIONS instructions of a script: ends the script run once the stop
// flag is set or the run's time is up.
//
// It ends the run with Lua's memory error, by allocating while the allocator refuses everything: an
// error raised by lua_error here would first call the message handler of a script's xpcall, and Lua
// runs that handler with hooks off, so a handler that loops would never end; a memory error reaches
// no message handler. From then on every instruction comes here, so a script that catches the error
// (pcall) cannot run on: it comes back at the next instruction outside the protected call. The
// engine reports the reason recorded here instead of the memory error's text.
void LimitHook(lua_State* L, lua_Debug* ar) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    ScriptLimits* limits = static_cast<ScriptLimits*>(ud);
    if (limits->nEnded == ER_NONE) {
        bool stopping = limits->pStop != nullptr && limits->pStop->load(std::memory_order_relaxed);
        if (!stopping && (limits->nDeadline == 0 || Platform::GetTickCount64() < limits->nDeadline)) {
            return;
        }
        limits->nEnded = stopping ? ER_STOPPED : ER_OVERDUE;
        limits->szWhere[0] = '\0';
        if (lua_getinfo(L, "Sl", ar) != 0 && ar->currentline > 0) {
            std::snprintf(limits->szWhere, sizeof(limits->szWhere), "%s:%d: ", ar->short_src,
                          ar->currentline);
        }
    }
    lua_sethook(L, LimitHook, LUA_MASKCOUNT, 1);
    lua_newuserdata(L, 0);  // refused: raises
}

// The auxiliary library's panic handler, which is not exported: reports the error; Lua then aborts.
// Every interpreter call of the engine that can raise is protected, so this is not reached.
int PanicHandler(lua_State* L) {
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", text);
    std::fflush(stderr);
    return 0;
}

void PushJsonScalar(lua_State* L, const Json::Value& value) {
    switch (value.type()) {
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            // These tests look at the value, not at its stored type. A whole number in the 32-bit
            // ranges becomes a Lua integer: 5.0 gives 5, 3000000000 passes as unsigned, and -7
            // passes the signed test below. 5000000000 fits neither and is pushed as a float.
            if (value.isUInt()) {
                lua_pushinteger(L, static_cast<lua_Integer>(value.asUInt()));
            } else if (value.isInt()) {
                lua_pushinteger(L, static_cast<lua_Integer>(value.asInt()));
            } else {
                lua_pushnumber(L, static_cast<lua_Number>(value.asDouble()));
            }
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // Reads the text in place, because building a std::string is not allowed in the
            // protected region. The explicit length keeps zero bytes inside the text.
            if (value.getString(&begin, &end)) {
                lua_pushlstring(L, begin, static_cast<size_t>(end - begin));
            } else {
                lua_pushliteral(L, "");
            }
            break;
        }
        case Json::booleanValue:
            lua_pushboolean(L, value.asBool() ? 1 : 0);
            break;
        default:
            lua_pushnil(L);
            break;
    }
}

// Pushes one JSON value: objects and arrays as tables (arrays indexed from 0), null members and
// elements left out. On failure the stack holds partial values; the caller restores it.
PushStatus PushJsonValue(lua_State* L, const Json::Value& value, int depth) {
    if (!value.isObject() && !value.isArray()) {
        PushJsonScalar(L, value);
        return PS_OK;
    }
    // The outermost container has depth 1, so exactly MAX_JSON_DEPTH nested containers are
    // accepted. Scalars returned above are not counted: the deepest permitted table may still hold
    // them.
    if (depth > MAX_JSON_DEPTH) {
        return PS_TOO_DEEP;
    }
    // The table, a key and a value.
    if (!lua_checkstack(L, 3)) {
        // The enclosing levels still hold their tables and keys on the stack, so every level asks
        // for its own room. lua_checkstack() reports a lack of it by its result instead of
        // raising.
        return PS_NO_ROOM;
    }
    int count = static_cast<int>(value.size());
    if (value.isArray()) {
        lua_createtable(L, count, 0);
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const Json::Value& element = value[i];
            // A skipped element leaves a gap and the later ones keep their index: [7, null, 9]
            // becomes t[0] = 7 and t[2] = 9.
            if (element.isNull()) {
                continue;
            }
            PushStatus status = PushJsonValue(L, element, depth + 1);
            if (status != PS_OK) {
                return status;
            }
            // Takes the value off the stack and leaves the table on top again, ready for the next
            // element.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i));
        }
        return PS_OK;
    }
    lua_createtable(L, 0, count);
    for (Json::ValueConstIterator it = value.begin(); it != value.end(); ++it) {
        if (it->isNull()) {
            continue;
        }
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        lua_pushlstring(L, name, static_cast<size_t>(end - name));
        PushStatus status = PushJsonValue(L, *it, depth + 1);
        if (status != PS_OK) {
            return status;
        }
        // The key lies at -2 and the value at -1, so the table is at -3; both are popped. The raw
        // form stores without consulting metamethods.
        lua_rawset(L, -3);
    }
    return PS_OK;
}

// Leaves exactly one new stack slot when it returns PS_OK, which the argument count of the call
// and lua_setglobal() rely on. A null argument therefore pushes nil rather than nothing, and the
// arguments after it keep their positions.
PushStatus PushValue(lua_State* L, const ScriptValue& value) {
    if (value.bNil) {
        lua_pushnil(L);
        return PS_OK;
    }
    switch (value.nType) {
        case PT_BOOLEAN:
            lua_pushboolean(L, value.bFlag ? 1 : 0);
            return PS_OK;
        case PT_CHARS:
        case PT_STRING:
            lua_pushlstring(L, value.strText.data(), value.strText.size());
            return PS_OK;
        case PT_INTEGER:
            lua_pushinteger(L, value.nInteger);
            return PS_OK;
        case PT_FLOAT:
            lua_pushnumber(L, static_cast<lua_Number>(value.dNumber));
            return PS_OK;
        case PT_OBJECT:
        case PT_CONTEXT:
            return PushJsonValue(L, value.json, 1);
        default:
            lua_pushnil(L);
            return PS_OK;
    }
}

// luaL_requiref() runs the open function, records the module in package.loaded, sets the global of
// that name and leaves a copy on the stack. The pop after each one keeps the stack level. All of
// this allocates and may raise, hence the protected call.
int OpenLibrariesProtected(lua_State* L) {
    static const luaL_Reg LIBRARIES[] = {
        {"_G", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},
        {LUA_DBLIBNAME, luaopen_debug},
    };
    for (const luaL_Reg& library : LIBRARIES) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    return 0;
}

// Argument: the path. Compiles and runs the file; whatever the main chunk returns is dropped.
int RunScriptProtected(lua_State* L) {
    // The light userdata is only a pointer to the caller's string, which outlives the call, so it
    // remains usable after the stack is cleared.
    const char* path = static_cast<const char*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // A failed load leaves its message on the stack, and lua_error() raises that same value.
    // Compile errors and run-time errors thus reach the caller's lua_pcall() in the same way.
    if (luaL_loadfilex(L, path, nullptr) != LUA_OK) {
        return lua_error(L);
    }
    lua_call(L, 0, 0);
    return 0;
}

// Argument: the name. Answers the global of that name.
int GetGlobalProtected(lua_State* L) {
    // Even a plain lookup needs protection: creating the name string may run out of memory, and
    // the globals table may carry an __index metamethod that raises.
    const char* name = static_cast<const char*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getglobal(L, name);
    return 1;
}

// Handed over as a light userdata. The values belong to CallLuaFunc() and outlive the protected
// call; the status carries back a push failure, which is not a Lua error.
struct CallJob {
    const std::vector<ScriptValue>* values;
    PushStatus status;
};

// Arguments: the function and the job. Calls the function with the job's values; answers exactly two
// results, or none when an argument could not be pushed.
int CallFunctionProtected(lua_State* L) {
    CallJob* job = static_cast<CallJob*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    const std::vector<ScriptValue>& values = *job->values;
    // One slot per argument plus the usual reserve, since a C function starts with only
    // LUA_MINSTACK guaranteed slots and the argument list may be longer than that.
    if (!lua_checkstack(L, static_cast<int>(values.size()) + LUA_MINSTACK)) {
        job->status = PS_NO_ROOM;
        return 0;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        PushStatus status = PushValue(L, values[i]);
        if (status != PS_OK) {
            job->status = status;
            return 0;
        }
    }
    // Asking for two results makes Lua pad with nil or drop extras. A completed call therefore
    // leaves two values whatever the script returns, which keeps it distinct from the single error
    // value of a failed one.
    lua_call(L, static_cast<int>(values.size()), 2);
    return 2;
}

// Holds a status for each value because one that cannot be pushed must not keep the others from
// being set.
struct GlobalJob {
    const std::vector<ScriptValue>* values;
    std::vector<int>* statuses;  // one per value, sized by the caller
};

// Argument: the job. Sets one global per value; a value that cannot be pushed is skipped.
int SetGlobalsProtected(lua_State* L) {
    GlobalJob* job = static_cast<GlobalJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const std::vector<ScriptValue>& values = *job->values;
    for (size_t i = 0; i < values.size(); ++i) {
        PushStatus status = PushValue(L, values[i]);
        (*job->statuses)[i] = status;
        if (status != PS_OK) {
            // Removes the partly built tables, so that the next value starts on an empty stack.
            lua_settop(L, 0);
            continue;
        }
        lua_setglobal(L, values[i].strGlobal.c_str());
    }
    return 0;
}

// ---- End of the protected region. ----

// One script run (a load, a call, the setting of globals): its time budget starts now; on leaving, the
// hook is back at its pace and a refused allocation is reported.
class RunScope {
public:
    RunScope(lua_State* L, ScriptLimits& limits) : m_L(L), m_limits(limits) {
        m_limits.bRefused = false;
        m_limits.nEnded = ER_NONE;
        m_limits.nDeadline = Platform::GetTickCount64() + m_limits.nBudgetMs;
    }
    ~RunScope() {
        m_limits.nDeadline = 0;
        m_limits.nEnded = ER_NONE;
        lua_sethook(m_L, LimitHook, LUA_MASKCOUNT, MAX_UNCHECKED_INSTRUCTIONS);
        if (m_limits.bRefused) {
            LOG_WARN("Script memory limit of %s bytes reached: an allocation was refused.",
                     std::to_string(m_limits.nLimit).c_str());
        }
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

    // Whether the hook ended the run (then it failed, whatever the protected call answered), and why.
    bool Ended(std::string& text) const {
        if (m_limits.nEnded == ER_NONE) {
            return false;
        }
        text = m_limits.szWhere;
        if (m_limits.nEnded == ER_STOPPED) {
            text += "script stopped: the plug-in is stopping";
        } else {
            text += "script ran longer than " + std::to_string(m_limits.nBudgetMs) + " ms";
        }
        return true;
    }

private:
    lua_State* m_L;
    ScriptLimits& m_limits;
};

void LogPushFailure(int status) {
    // Called after the protected region has been left, because logging may allocate. PS_OK logs
    // nothing.
    if (status == PS_TOO_DEEP) {
        LOG_ERROR("JSON value nested deeper than %d levels cannot be passed to the script.", MAX_JSON_DEPTH);
    } else if (status == PS_NO_ROOM) {
        LOG_ERROR("Not enough room on the Lua stack for the script arguments.");
    }
}

}  // namespace

// What a monitor thread shares with its exit notifier. Both hold it by shared_ptr, so the watch
// still exists while a copied notifier calls Wake(), even if the thread has ended in the meantime.
struct LuaScriptEnginePrivate::MonitorState {
    Platform::DirectoryWatch watch;
    // Atomic because the destroying thread sets it while the monitor reads it.
    std::atomic<bool> bExit{false};
};

LuaScriptEnginePrivate::LuaScriptEnginePrivate(const std::atomic<bool>* stopFlag)
    : m_L(nullptr), m_pLimits(std::make_unique<ScriptLimits>()) {
    m_pLimits->pStop = stopFlag;
    m_L = lua_newstate(LimitedAlloc, m_pLimits.get());
    if (m_L == nullptr) {
        LOG_ERROR("Lua interpreter cannot be created.");
        return;
    }
    lua_atpanic(m_L, PanicHandler);
    lua_sethook(m_L, LimitHook, LUA_MASKCOUNT, MAX_UNCHECKED_INSTRUCTIONS);
    lua_pushcfunction(m_L, OpenLibrariesProtected);
    if (lua_pcall(m_L, 0, 0, 0) != LUA_OK) {
        std::string text;
        ToText(m_L, -1, text);
        LOG_ERROR("Lua standard libraries cannot be opened: %s", text.c_str());
    }
    lua_settop(m_L, 0);
}

LuaScriptEnginePrivate::~LuaScriptEnginePrivate() {
    std::vector<StatusInfo*> infos;
    {
        MutexLock lock(m_lock);
        for (auto& entry : m_dirs) {
            infos.push_back(entry.second.get());
        }
    }
    for (StatusInfo* info : infos) {
        std::function<void()> notify;
        {
            MutexLock lock(info->m_notifyLock);
            notify = info->m_notifyExit;
        }
        if (notify) {
            notify();
        }
        if (info->m_thread.joinable()) {
            info->m_thread.join();
        }
    }
    if (m_L != nullptr) {
        lua_close(m_L);
    }
}

// NAMES must keep the order of the type codes, which start at 1: code 4 reads NAMES[3], "integer".
// Case is ignored, and an unknown name gives PT_INVALID.
int LuaScriptEnginePrivate::ParameterTypeFromName(const std::string& name) {
    static const char* const NAMES[] = {"bool",  "chars",  "string",  "integer",
                                        "float", "object", "context", "nil"};
    for (int code = PT_BOOLEAN; code <= PT_NIL; ++code) {
        if (SameName(name, NAMES[code - 1])) {
            return code;
        }
    }
    return PT_INVALID;
}

// Empty entries are dropped, but unknown names stay in the result as PT_INVALID so that the caller
// can report them: "bool||Integer" gives PT_BOOLEAN and PT_INTEGER. A null list gives no codes.
std::vector<int> LuaScriptEnginePrivate::ParseTypes(const char* types) {
    std::vector<int> codes;
    std::string list = types ? types : "";
    size_t begin = 0;
    // After the last piece, `begin` becomes size + 1, which ends the loop.
    while (begin <= list.size()) {
        size_t end = list.find('|', begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > begin) {
            codes.push_back(ParameterTypeFromName(list.substr(begin, end - begin)));
        }
        begin = end + 1;
    }
    return codes;
}

// Splits at '|' and then at the first '=', so "a=integer|b=chars" gives (a, PT_INTEGER) and (b,
// PT_CHARS). A piece without '=' is logged and skipped; this includes an empty piece, so an empty
// list logs one error and gives no pairs.
std::vector<std::pair<std::string, int>> LuaScriptEnginePrivate::ParseName(const char* globals) {
    std::vector<std::pair<std::string, int>> pairs;
    std::string list = globals ? globals : "";
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find('|', begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(begin, end - begin);
        begin = end + 1;
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            LOG_ERROR("format string error: %s", item.c_str());
            continue;
        }
        pairs.emplace_back(item.substr(0, equals), ParameterTypeFromName(item.substr(equals + 1)));
    }
    return pairs;
}

bool LuaScriptEnginePrivate::LoadScript(const char* path) {
    LOG_TRACE_SCOPE();
    std::string given = path ? path : "";
    std::string full = given.empty() ? std::string() : Platform::GetFullPathName(given);
    if (full.empty() || !Platform::FileExists(full)) {
        LOG_ERROR("Script file [%s] not exists.", given.c_str());
        LOG_TRACE_END("False");
        return false;
    }
    if (m_L == nullptr) {
        LOG_ERROR("LoadScript() failed: %s", "no Lua interpreter");
        LOG_TRACE_END("False");
        return false;
    }

    // Watched even when it fails, so that a corrected file is loaded at the next call; watched before
    // it runs, so that a write while it is read is not missed.
    std::string directory = Platform::DirectoryOf(full);
    std::string fileName = Platform::FileNameOf(full);
    std::string directoryKey = ToLower(directory);
    StatusInfo* info = nullptr;
    bool created = false;
    {
        MutexLock lock(m_lock);
        std::unique_ptr<StatusInfo>& slot = m_dirs[directoryKey];
        if (!slot) {
            slot = std::make_unique<StatusInfo>();
            slot->strKey = directoryKey;
            slot->strDirectory = directory;
            created = true;
        }
        info = slot.get();
    }
    {
        MutexLock lock(info->m_filesLock);
        FileEntry entry;
        entry.strName = fileName;
        info->m_files.emplace(ToLower(fileName), entry);
    }
    if (created) {
        CreateMonitorThread(*info, directory);
    }

    {
        RunScope run(m_L, *m_pLimits);
        lua_pushcfunction(m_L, RunScriptProtected);
        lua_pushlightuserdata(m_L, const_cast<char*>(full.c_str()));
        int status = lua_pcall(m_L, 1, 0, 0);
        std::string text;
        if (run.Ended(text) || (status != LUA_OK && ToText(m_L, -1, text))) {
            LOG_ERROR("LoadScript() failed: %s", text.c_str());
        }
        lua_settop(m_L, 0);
    }

    LOG_TRACE_END("Success.");
    return true;
}

bool LuaScriptEnginePrivate::CallLuaFunc(std::string& answer, const char* name, const char* types,
                                         va_list args) {
    std::string functionName = name ? name : "";
    if (m_L == nullptr) {
        LOG_ERROR("Call Lua function [%s] failed: no Lua interpreter.", functionName.c_str());
        return false;
    }
    ReloadChangedScripts();

    RunScope run(m_L, *m_pLimits);
    lua_pushcfunction(m_L, GetGlobalProtected);
    lua_pushlightuserdata(m_L, const_cast<char*>(functionName.c_str()));
    int lookup = lua_pcall(m_L, 1, 1, 0);
    std::string failure;
    if (run.Ended(failure) || lookup != LUA_OK) {
        if (failure.empty()) {
            ToText(m_L, -1, failure);
        }
        lua_settop(m_L, 0);
        LOG_ERROR("Calling script exception: %s", failure.c_str());
        return false;
    }
    if (lua_type(m_L, -1) != LUA_TFUNCTION) {
        lua_settop(m_L, 0);
        LOG_ERROR("Can not find global function: %s", functionName.c_str());
        return false;
    }

    std::vector<ScriptValue> values;
    va_list local;
    va_copy(local, args);
    for (int code : ParseTypes(types)) {
        if (code < PT_BOOLEAN || code > PT_OBJECT) {
            LOG_WARN("Unknown parameter type.");
            continue;
        }
        LOG_INFO("%s", ParameterLogText(code));
        values.emplace_back();
        TakeArgument(code, &local, values.back());
    }
    va_end(local);

    // Stack: the function. Below it goes the protected caller, above it the job.
    CallJob job{&values, PS_OK};
    lua_pushcfunction(m_L, CallFunctionProtected);
    lua_insert(m_L, -2);
    lua_pushlightuserdata(m_L, &job);
    int callStatus = lua_pcall(m_L, 2, LUA_MULTRET, 0);
    int count = lua_gettop(m_L);
    if (callStatus == LUA_OK && job.status != PS_OK) {
        lua_settop(m_L, 0);
        LogPushFailure(job.status);
        return false;
    }

    bool result = false;
    std::string text;
    if (run.Ended(text) || (count == 1 && ToText(m_L, 1, text))) {
        LOG_ERROR("Calling script exception: %s", text.c_str());
    } else {
        if (lua_type(m_L, 1) == LUA_TBOOLEAN) {
            result = lua_toboolean(m_L, 1) != 0;
        } else {
            LOG_WARN("Return value 1 is not a boolean value.");
        }
        if (count >= 2 && ToText(m_L, 2, text)) {
            answer = text;
        } else {
            LOG_WARN("Return value 2 is not a string value.");
        }
    }
    lua_settop(m_L, 0);
    // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
    LOG_INFO("Call Lua function [%s] return: %s|%s", functionName.c_str(), result ? "True" : "False",
             answer.c_str());
    return result;
}

bool LuaScriptEnginePrivate::PushGlobal(const char* globals, va_list args) {
    std::vector<ScriptValue> values;
    va_list local;
    va_copy(local, args);
    for (const auto& pair : ParseName(globals)) {
        if (pair.second < PT_BOOLEAN || pair.second > PT_NIL) {
            LOG_WARN("Unknown parameter type.");
            continue;
        }
        values.emplace_back();
        TakeArgument(pair.second, &local, values.back());
        values.back().strGlobal = pair.first;
    }
    va_end(local);
    if (m_L == nullptr) {
        LOG_ERROR("PushGlobal() failed: %s", "no Lua interpreter");
        return false;
    }

    std::vector<int> statuses(values.size(), PS_OK);
    GlobalJob job{&values, &statuses};
    RunScope run(m_L, *m_pLimits);
    lua_pushcfunction(m_L, SetGlobalsProtected);
    lua_pushlightuserdata(m_L, &job);
    bool ok = true;
    int status = lua_pcall(m_L, 1, 0, 0);
    std::string text;
    if (run.Ended(text) || status != LUA_OK) {
        if (text.empty()) {
            ToText(m_L, -1, text);
        }
        LOG_ERROR("PushGlobal() failed: %s", text.c_str());
        ok = false;
    }
    lua_settop(m_L, 0);
    for (int status : statuses) {
        if (status != PS_OK) {
            LogPushFailure(status);
            ok = false;
        }
    }
    return ok;
}

void LuaScriptEnginePrivate::ReloadChangedScripts() {
    std::vector<std::string> keys;
    {
        MutexLock lock(m_lock);
        for (const auto& entry : m_dirs) {
            keys.push_back(entry.first);
        }
    }
    for (const std::string& key : keys) {
        StatusInfo* info = nullptr;
        {
            MutexLock lock(m_lock);
            auto it = m_dirs.find(key);
            if (it == m_dirs.end()) {
                continue;
            }
            info = it->second.get();
        }
        std::vector<std::string> names;
        {
            MutexLock lock(info->m_filesLock);
            for (auto& file : info->m_files) {
                if (file.second.bChanged) {
                    file.second.bChanged = false;
                    names.push_back(file.second.strName);
                }
            }
        }
        for (const std::string& name : names) {
            LoadScript(Platform::JoinPath(info->strDirectory, name).c_str());
        }
    }
}

size_t LuaScriptEnginePrivate::MarkChangedFiles(StatusInfo& info, Platform::WatchStatus status,
                                                const std::vector<Platform::DirectoryChange>& changes) {
    size_t marked = 0;
    MutexLock lock(info.m_filesLock);
    if (status == Platform::WatchStatus::Overflow) {
        // The records are lost: any script of the directory may have been written.
        for (auto& file : info.m_files) {
            file.second.bChanged = true;
            ++marked;
        }
        return marked;
    }
    if (status != Platform::WatchStatus::Changes) {
        return 0;
    }
    for (const Platform::DirectoryChange& change : changes) {
        if (change.action != Platform::FileAction::Modified) {
            continue;
        }
        auto it = info.m_files.find(ToLower(change.strName));
        if (it != info.m_files.end()) {
            it->second.bChanged = true;
            ++marked;
        }
    }
    return marked;
}

void LuaScriptEnginePrivate::SetTimeBudget(uint32_t milliseconds) {
    m_pLimits->nBudgetMs = milliseconds;
}

size_t LuaScriptEnginePrivate::MemoryInUse() const {
    return m_pLimits->nInUse;
}

void LuaScriptEnginePrivate::SetChangeObserver(ChangeObserver observer) {
    MutexLock lock(m_observerLock);
    m_observer = std::move(observer);
}

// The operations clear the stack before they return, so between calls this is 0, as it is without
// an interpreter.
int LuaScriptEnginePrivate::StackSize() const {
    return m_L ? lua_gettop(m_L) : 0;
}

bool LuaScriptEnginePrivate::IsMarked(const std::string& path) {
    std::string full = Platform::GetFullPathName(path);
    StatusInfo* info = nullptr;
    {
        MutexLock lock(m_lock);
        auto it = m_dirs.find(ToLower(Platform::DirectoryOf(full)));
        if (it == m_dirs.end()) {
            return false;
        }
        info = it->second.get();
    }
    MutexLock lock(info->m_filesLock);
    auto it = info->m_files.find(ToLower(Platform::FileNameOf(full)));
    return it != info->m_files.end() && it->second.bChanged;
}

void LuaScriptEnginePrivate::CreateMonitorThread(StatusInfo& info, const std::string& directory) {
    LOG_TRACE_SCOPE();
    // The directory is opened here, before the loading call returns, so that no write after the load
    // can slip past an unstarted monitor; and the wake-up exists before the thread does, so that an
    // engine destroyed at once still reaches it.
    std::shared_ptr<MonitorState> state = std::make_shared<MonitorState>();
    int error = 0;
    if (!state->watch.Open(directory, error)) {
        LOG_ERROR("Open directory error: %d", error);
        LOG_TRACE_END("False");
        return;
    }
    {
        MutexLock lock(info.m_notifyLock);
        info.m_notifyExit = [state] {
            LOG_INFO("Notify monitor thread exit.");
            state->bExit = true;
            state->watch.Wake();
        };
    }
    try {
        info.m_thread = std::thread(&LuaScriptEnginePrivate::MonitorThread, this, &info, state);
    } catch (const std::system_error& failure) {
        LOG_ERROR("Create monitor thread failed: %s", failure.what());
        MutexLock lock(info.m_notifyLock);
        info.m_notifyExit = nullptr;
        LOG_TRACE_END("False");
        return;
    }
    LOG_TRACE_END("True");
}

void LuaScriptEnginePrivate::MonitorThread(StatusInfo* info, std::shared_ptr<MonitorState> state) {
    if (DoMonitorWork(*info, *state)) {
        // Ended by itself: nobody is left to notify, so destruction finds no notifier and only joins.
        MutexLock lock(info->m_notifyLock);
        info->m_notifyExit = nullptr;
    }
}

bool LuaScriptEnginePrivate::DoMonitorWork(StatusInfo& info, MonitorState& state) {
    std::vector<Platform::DirectoryChange> changes;
    while (!state.bExit) {
        int error = 0;
        Platform::WatchStatus status = state.watch.ReadChanges(changes, error);
        if (state.bExit) {
            return false;
        }
        switch (status) {
            case Platform::WatchStatus::Woken:
                return false;
            case Platform::WatchStatus::WaitFailed:
                LOG_ERROR("Wait change event failed: %d", error);
                Platform::Sleep(MT_RETRY_PAUSE_MS);
                break;
            case Platform::WatchStatus::RequestFailed:
                if (error == Platform::ERR_NOT_SUPPORTED) {
                    LOG_ERROR(
                        "The target file system does not support this operation: ReadDirectoryChangesW().");
                } else {
                    LOG_ERROR("The function [ReadDirectoryChangesW()] fails: %d", error);
                }
                return true;
            case Platform::WatchStatus::Overflow:
                LOG_WARN("Change notifications of [%s] were lost: every script of it is reloaded.",
                         info.strDirectory.c_str());
                NotifyChange(info.strKey, std::string(), MarkChangedFiles(info, status, changes) > 0);
                break;
            case Platform::WatchStatus::Changes:
                MarkChangedFiles(info, status, changes);
                for (const Platform::DirectoryChange& change : changes) {
                    bool marked = false;
                    {
                        MutexLock lock(info.m_filesLock);
                        marked = info.m_files.count(ToLower(change.strName)) > 0;
                    }
                    NotifyChange(info.strKey, change.strName, marked);
                }
                break;
        }
    }
    return false;
}

void LuaScriptEnginePrivate::NotifyChange(const std::string& directory, const std::string& fileName,
                                          bool bMarked) {
    ChangeObserver observer;
    {
        MutexLock lock(m_observerLock);
        observer = m_observer;
    }
    if (observer) {
        observer(directory, fileName, bMarked);
    }
}

}  // namespace BrisvelBoard
