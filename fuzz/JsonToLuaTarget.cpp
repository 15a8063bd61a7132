// A parsed document handed to a script twice, as the plug-in hands them: as the global "context" (a
// Package's whole document) and as an "object" argument (a Parameter) of a script function. The script counts
// the entries of the tables it gets; the count must be that of the document's non-null members and elements
// (nulls are left out), the call must succeed for every document the bus reader accepts, and the interpreter
// stack must be empty after the call.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "runtime/Package.h"
#include "script/LuaScriptEngine.h"
#include "script/LuaScriptEnginePrivate.h"

namespace BrisvelFuzz {

namespace {

const char* const FUZZ_SCRIPT = R"(
local function entries(value)
  if type(value) ~= "table" then
    return 0
  end
  local n = 0
  for _, member in pairs(value) do
    n = n + 1 + entries(member)
  end
  return n
end

function FuzzCount(object)
  return true, tostring(entries(object)) .. " " .. tostring(entries(context))
end
)";

// Entries as the script counts them: one per non-null member or element, at every level.
long Entries(const Json::Value& value) {
    if (!value.isObject() && !value.isArray()) {
        return 0;
    }
    long n = 0;
    for (const Json::Value& member : value) {
        if (!member.isNull()) {
            n += 1 + Entries(member);
        }
    }
    return n;
}

int Depth(const Json::Value& value) {
    if (!value.isObject() && !value.isArray()) {
        return 0;
    }
    int deepest = 0;
    for (const Json::Value& member : value) {
        deepest = std::max(deepest, Depth(member));
    }
    return deepest + 1;
}

struct Engine {
    Engine() {
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error) /
                                    ("brisvel-fuzz-lua-" + std::to_string(std::random_device{}()));
        Check(std::filesystem::create_directories(dir, error), "a temporary folder for the script");
        strDir = dir.string();
        strPath = strDir + "/Script_Fuzz.lua";
        std::ofstream(strPath) << FUZZ_SCRIPT;
        pImpl = new BrisvelBoard::LuaScriptEnginePrivate();
        engine = std::make_unique<BrisvelBoard::LuaScriptEngine>(
            std::unique_ptr<BrisvelBoard::LuaScriptEnginePrivate>(pImpl));
        Check(engine->LoadScript(strPath.c_str()), "the fuzz script loads");
        // The interpreter lives for the whole run; its folder goes when the process ends.
        s_strDirToRemove = strDir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_strDirToRemove, ignored);
        });
    }
    static inline std::string s_strDirToRemove;
    std::string strDir;
    std::string strPath;
    BrisvelBoard::LuaScriptEnginePrivate* pImpl = nullptr;
    std::unique_ptr<BrisvelBoard::LuaScriptEngine> engine;
};

}  // namespace

int FuzzJsonToLua(const uint8_t* data, size_t size) {
    static Engine* s_engine = new Engine();  // one interpreter for the run, as the plug-in keeps one
    BrisvelBoard::Package package;
    package.Parse(std::string(reinterpret_cast<const char*>(data), size));
    BrisvelBoard::Parameter object(package.Document());
    std::string answer;
    bool bGlobal = s_engine->engine->PushGlobal("context=context", &package);
    Check(s_engine->pImpl->StackSize() == 0, "the interpreter stack is empty after setting a global");
    bool bCalled = s_engine->engine->CallLuaFunc(answer, "FuzzCount", "object", &object);
    Check(s_engine->pImpl->StackSize() == 0, "the interpreter stack is empty after a call");
    const Json::Value& document = package.Document();
    if (Depth(document) > BrisvelBoard::MAX_JSON_DEPTH) {
        Check(!bGlobal && !bCalled, "a document deeper than the limit is refused");
        return 0;
    }
    Check(bGlobal && bCalled, "every document the bus reader accepts reaches the script");
    long entries = Entries(document);
    Check(answer == std::to_string(entries) + " " + std::to_string(entries),
          "the script sees every non-null member and element");
    return 0;
}

}  // namespace BrisvelFuzz
