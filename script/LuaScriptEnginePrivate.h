#pragma once

#include <cstdarg>
#include <string>

namespace BrisvelBoard {

// The embedded Lua 5.3 interpreter and the reload watch of its script directories.
class LuaScriptEnginePrivate {
public:
    LuaScriptEnginePrivate();
    ~LuaScriptEnginePrivate();
    LuaScriptEnginePrivate(const LuaScriptEnginePrivate&) = delete;
    LuaScriptEnginePrivate& operator=(const LuaScriptEnginePrivate&) = delete;

    bool LoadScript(const char* path);
    bool CallLuaFunc(std::string& answer, const char* name, const char* types, va_list args);
    bool PushGlobal(const char* globals, va_list args);
};

}  // namespace BrisvelBoard
