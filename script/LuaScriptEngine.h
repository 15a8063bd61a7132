#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

namespace BrisvelBoard {

class LuaScriptEnginePrivate;

// The plug-in's Lua interpreter as the runtime sees it. Without an implementation every operation
// returns false at once and leaves its outputs unchanged. The operations must not run concurrently.
//
// Variable arguments follow the type list, one per type: "bool" an int (promoted bool), "chars" a
// const char*, "string" a const std::string*, "integer" an int, "float" a double (promoted float; taken at
// float precision), "object" a const Parameter*, "context" a const Package*, "nil" nothing.
class LuaScriptEngine {
public:
    LuaScriptEngine();
    // `stopFlag` (outlives the engine): once set, a running script call ends with a script error.
    explicit LuaScriptEngine(const std::atomic<bool>* stopFlag);
    explicit LuaScriptEngine(std::unique_ptr<LuaScriptEnginePrivate> impl);
    ~LuaScriptEngine();
    LuaScriptEngine(const LuaScriptEngine&) = delete;
    LuaScriptEngine& operator=(const LuaScriptEngine&) = delete;

    // Loads and runs a script file and puts it under the reload watch.
    bool LoadScript(const char* path);
    // Calls the global function `name`; `answer` receives its text answer.
    bool CallLuaFunc(std::string& answer, const char* name, const char* types, ...);
    bool CallLuaFuncV(std::string& answer, const char* name, const char* types, va_list args);
    // Sets globals described by "name=type|name=type".
    bool PushGlobal(const char* globals, ...);
    bool PushGlobalV(const char* globals, va_list args);

    LuaScriptEnginePrivate* Impl() const { return m_pImpl.get(); }

private:
    std::unique_ptr<LuaScriptEnginePrivate> m_pImpl;
};

}  // namespace BrisvelBoard
