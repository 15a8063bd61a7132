#include "script/LuaScriptEngine.h"

#include "script/LuaScriptEnginePrivate.h"

namespace BrisvelBoard {

LuaScriptEngine::LuaScriptEngine() : m_pImpl(std::make_unique<LuaScriptEnginePrivate>()) {}
LuaScriptEngine::LuaScriptEngine(const std::atomic<bool>* stopFlag)
    : m_pImpl(std::make_unique<LuaScriptEnginePrivate>(stopFlag)) {}
LuaScriptEngine::LuaScriptEngine(std::unique_ptr<LuaScriptEnginePrivate> impl) : m_pImpl(std::move(impl)) {}
LuaScriptEngine::~LuaScriptEngine() = default;

bool LuaScriptEngine::LoadScript(const char* path) {
    return m_pImpl ? m_pImpl->LoadScript(path) : false;
}

bool LuaScriptEngine::CallLuaFunc(std::string& answer, const char* name, const char* types, ...) {
    va_list args;
    va_start(args, types);
    bool ok = CallLuaFuncV(answer, name, types, args);
    va_end(args);
    return ok;
}

bool LuaScriptEngine::CallLuaFuncV(std::string& answer, const char* name, const char* types, va_list args) {
    return m_pImpl ? m_pImpl->CallLuaFunc(answer, name, types, args) : false;
}

bool LuaScriptEngine::PushGlobal(const char* globals, ...) {
    va_list args;
    va_start(args, globals);
    bool ok = PushGlobalV(globals, args);
    va_end(args);
    return ok;
}

bool LuaScriptEngine::PushGlobalV(const char* globals, va_list args) {
    return m_pImpl ? m_pImpl->PushGlobal(globals, args) : false;
}

}  // namespace BrisvelBoard
