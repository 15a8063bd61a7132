#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ScriptTestSupport.h"
#include "tests/WaitUntil.h"

using namespace BrisvelBoard;
using namespace ScriptTest;

namespace {

// Short enough that a runaway script costs the test little, long enough for the functions that do
// finish (a few hundred instructions) on a loaded machine.
constexpr uint32_t TEST_BUDGET_MS = 50;

// Scripts that never end or that want more memory than the interpreter may have, in the ways a script
// can try to outlast its end: catching the error, running in a coroutine, looping in a message handler,
// returning what its own protected call caught.
const char* const RUNAWAY_SCRIPT = R"lua(
function r_ok() return true, 'ok' end
function spin() while true do end end
function spin_catching()
  while true do pcall(function() while true do end end) end
end
function spin_in_coroutine()
  coroutine.wrap(function() while true do end end)()
end
function spin_catching_coroutines()
  while true do pcall(coroutine.wrap(function() while true do end end)) end
end
function spin_in_handler()
  while true do
    xpcall(function() error('first') end, function() while true do end end)
  end
end
function spin_handled()
  return xpcall(spin, function() while true do end end)
end
function huge_block() local s = string.rep('x', 1 << 30); return true, tostring(#s) end
function growing_table()
  local t = {}
  for i = 1, 200 do t[i] = string.rep('x', 1 << 20) .. i end
  return true, tostring(#t)
end
function catching_memory()
  while true do pcall(string.rep, 'x', 1 << 30) end
end
function busy_for(seconds)
  local start = os.clock()
  while os.clock() - start < seconds do end
  return true, 'done'
end
)lua";

class ScriptLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_engine = std::make_unique<LuaScriptEngine>(&m_stop);
        ASSERT_NE(m_engine->Impl(), nullptr);
        m_engine->Impl()->SetTimeBudget(TEST_BUDGET_MS);
        m_script = m_tmp.Path() / "Script_Runaway.lua";
        WriteFile(m_script, RUNAWAY_SCRIPT);
        ASSERT_TRUE(m_engine->LoadScript(m_script.string().c_str()));
    }

    bool CallOk() {
        std::string answer;
        return m_engine->CallLuaFunc(answer, "r_ok", "") && answer == "ok";
    }

    TempDir m_tmp;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<LuaScriptEngine> m_engine;
    fs::path m_script;
};

// Each ends as a failing call does, with the engine answering the next call at once.
TEST_F(ScriptLimitsTest, RunawayCallEndsWithAScriptError) {
    struct Case {
        const char* function;
        const char* error;  // part of the logged exception text
    } cases[] = {
        {"spin", "script ran longer than 50 ms"},
        {"spin_catching", "script ran longer than 50 ms"},
        {"spin_in_coroutine", "script ran longer than 50 ms"},
        {"spin_catching_coroutines", "script ran longer than 50 ms"},
        {"spin_in_handler", "script ran longer than 50 ms"},
        {"spin_handled", "script ran longer than 50 ms"},
        {"huge_block", "not enough memory"},
        {"growing_table", "not enough memory"},
        {"catching_memory", "script ran longer than 50 ms"},
    };
    for (const Case& c : cases) {
        LogLines log(Log4::LEVEL_DEBUG);
        std::string answer = "before";
        EXPECT_FALSE(m_engine->CallLuaFunc(answer, c.function, "")) << c.function;
        EXPECT_EQ(answer, "before") << c.function;
        EXPECT_TRUE(log.Contains("Calling script exception: ")) << c.function;
        EXPECT_TRUE(log.Contains(c.error)) << c.function << ": " << c.error;
        EXPECT_EQ(m_engine->Impl()->StackSize(), 0) << c.function;
        EXPECT_LE(m_engine->Impl()->MemoryInUse(), MAX_SCRIPT_MEMORY) << c.function;
        EXPECT_TRUE(CallOk()) << "after " << c.function;
    }
}

TEST_F(ScriptLimitsTest, RefusedMemoryIsReported) {
    LogLines log(Log4::LEVEL_DEBUG);
    std::string answer;
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "huge_block", ""));
    EXPECT_TRUE(log.Has(Log4::LEVEL_WARN, "Script memory limit of " + std::to_string(MAX_SCRIPT_MEMORY) +
                                              " bytes reached: an allocation was refused."));
    EXPECT_EQ(log.CountContaining("Script memory limit"), 1u);
    EXPECT_TRUE(CallOk());
    EXPECT_EQ(log.CountContaining("Script memory limit"), 1u) << "reported again for a call that got all";
}

// Every run has a budget of its own: an overrun earlier does not shorten a later run, and a run that
// takes a while within the product's budget is not cut.
TEST_F(ScriptLimitsTest, EachRunHasItsOwnBudget) {
    std::string answer;
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "spin", ""));
    m_engine->Impl()->SetTimeBudget(MAX_SCRIPT_RUN_MS);
    answer.clear();
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "busy_for", "float", 0.2));
    EXPECT_EQ(answer, "done");
}

// A main chunk that never ends fails the load like a broken one; the file stays watched, and the
// corrected file is loaded at the next call after its change.
TEST_F(ScriptLimitsTest, RunawayLoadFailsTheLoadAndTheFixedFileLoadsLater) {
    ChangeLog changes(*m_engine->Impl());
    fs::path looping = m_tmp.Path() / "Script_Loop.lua";
    WriteFile(looping, "function early() return true, 'defined' end\nwhile true do end\n");
    {
        LogLines log(Log4::LEVEL_DEBUG);
        EXPECT_TRUE(m_engine->LoadScript(looping.string().c_str()));
        EXPECT_TRUE(log.Contains("LoadScript() failed: "));
        EXPECT_TRUE(log.Contains("Script_Loop.lua:2: script ran longer than 50 ms"));
    }
    EXPECT_EQ(m_engine->Impl()->StackSize(), 0);
    std::string answer;
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "early", ""));
    EXPECT_EQ(answer, "defined");
    EXPECT_TRUE(CallOk());

    WriteFile(looping, "function fixed() return true, 'loaded' end\n");
    ASSERT_TRUE(WaitUntil([&] { return m_engine->Impl()->IsMarked(looping.string()); }, 10000));
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "fixed", ""));
    EXPECT_EQ(answer, "loaded");
}

TEST_F(ScriptLimitsTest, RunawayGlobalSettingIsEnded) {
    WriteFile(m_tmp.Path() / "Script_Trap.lua",
              "setmetatable(_G, {__newindex = function(t, k, v) while true do end end})\n");
    ASSERT_TRUE(m_engine->LoadScript((m_tmp.Path() / "Script_Trap.lua").string().c_str()));
    LogLines log(Log4::LEVEL_DEBUG);
    EXPECT_FALSE(m_engine->PushGlobal("trapped=integer", 1));
    EXPECT_TRUE(log.Contains("PushGlobal() failed: "));
    EXPECT_TRUE(log.Contains("script ran longer than 50 ms"));
    EXPECT_TRUE(CallOk());
}

// The stop flag, set on another thread, ends a call that would otherwise run for its whole budget.
TEST_F(ScriptLimitsTest, StopEndsARunningCall) {
    m_engine->Impl()->SetTimeBudget(30000);  // the call ends by itself only long after the wait below
    LogLines log(Log4::LEVEL_DEBUG);
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread caller([&] {
        std::string answer;
        result = m_engine->CallLuaFunc(answer, "spin_catching", "integer", 1);
        returned = true;
    });
    ASSERT_TRUE(log.AwaitContaining("PT_INTEGER 4", 1, 10000));  // the call has its argument: about to run
    m_stop = true;
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 10000)) << "the stop did not end the call";
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.Contains("script stopped: the plug-in is stopping"));
    EXPECT_FALSE(log.Contains("script ran longer than"));
}

}  // namespace
