/*
 * Sends values into Lua through LuaScriptEngine and checks what the script sees and what comes
 * back. Arguments and globals go in under a format string whose items are split by "|", and a call
 * returns a boolean while the script's text lands in an answer string. The fixture writes
 * TEST_SCRIPT to a temporary file and loads it into a new engine, so the describe and probe
 * functions can turn Lua values into text that plain string comparisons can check. Many cases also
 * require a Lua stack size of zero afterwards, because values left behind by one call would still
 * be there for the next. Log output is captured where a failure shows itself only as a log line.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "ScriptTestSupport.h"
#include "runtime/Package.h"

using namespace BrisvelBoard;
using namespace ScriptTest;

namespace {

// Functions the cases call: describe lists its arguments as type:value, probe evaluates an expression
// over its first argument (t) and the globals, and the r_* functions answer in every shape.
const char* const TEST_SCRIPT = R"lua(
function describe(...)
  local parts = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    local t = math.type(v) or type(v)
    if t == 'table' then
      parts[#parts + 1] = 'table'
    elseif t == 'string' then
      parts[#parts + 1] = 'string:' .. (v:gsub('%z', '<0>'))
    else
      parts[#parts + 1] = t .. ':' .. tostring(v)
    end
  end
  return true, table.concat(parts, ',')
end

function probe(t, expr)
  local f = assert(load('local t = ...; return ' .. expr))
  return true, tostring(f(t))
end

function depth(t)
  local n = 0
  while type(t) == 'table' do n = n + 1; t = t[0] end
  return true, n .. ':' .. tostring(t)
end

function r_ok() return true, 'ok' end
function r_none() end
function r_false_text() return false, 'no' end
function r_integer() return true, 42 end
function r_float() return true, 1.5 end
function r_whole_float() return true, 2.0 end
function r_zero_byte() return true, 'ab\0cd' end
function r_table() return true, {} end
function r_not_boolean() return 1, 'x' end
function r_one() return true end
function r_boom() error('boom') end
function r_boom_number() error(7, 0) end
function r_boom_table() error({}) end
)lua";

// A parse failure is recorded with EXPECT, so it fails the test but does not stop it, and the
// caller still gets whatever value the reader left. The end pointer comes from size(), so the text
// needs no terminator.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

// Nested arrays, `levels` containers deep, with 7 in the innermost.
Json::Value NestedArrays(int levels) {
    // The root already counts as one container, which is why the loop starts at 1. For levels = 3
    // it runs twice and gives [[[7]]]. For levels = 1 it does not run and the result is [7].
    Json::Value root(Json::arrayValue);
    Json::Value* current = &root;
    for (int i = 1; i < levels; ++i) {
        current->append(Json::Value(Json::arrayValue));
        // The pointer moves into the array just appended. It stays valid because nothing more is
        // added to the parent after this step.
        current = &(*current)[0];
    }
    // The 7 gives a script something to find at the bottom, so that a test can tell a complete
    // conversion from one cut short.
    current->append(7);
    return root;
}

// GoogleTest builds a new fixture object for each test, so globals, loaded functions and files of
// one test do not reach another.
class ScriptEngineTest : public ::testing::Test {
protected:
    // The ASSERT checks come before the steps that rely on them: without a temporary directory
    // there is nowhere to write the script, and StackSize() goes through Impl() without a null
    // check of its own.
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_engine = std::make_unique<LuaScriptEngine>();
        ASSERT_NE(m_engine->Impl(), nullptr);
        m_script = Load("Script_Test.lua", TEST_SCRIPT);
    }

    // Writes the body to a file first, since the engine loads by path. The EXPECT proves only that
    // the file was found: a script with a syntax error also makes LoadScript return true, as
    // LoadScriptOutcomes shows. The returned path lets another engine load the same file.
    std::string Load(const std::string& name, const std::string& body) {
        fs::path path = m_tmp.Path() / name;
        WriteFile(path, body);
        EXPECT_TRUE(m_engine->LoadScript(path.string().c_str()));
        return path.string();
    }

    // Size of the engine's Lua stack. Between calls the tests expect 0, whether the call
    // succeeded, failed or never started.
    int StackSize() const { return m_engine->Impl()->StackSize(); }

    // Evaluates a Lua expression over the globals.
    std::string Global(const std::string& expression) {
        // probe takes a table as its first parameter, which is of no use for globals, so a 0 fills
        // that place. The expression must not be nil-valued inside a concatenation, or Lua raises
        // an error and the EXPECT fails; callers wrap such values in tostring().
        std::string answer;
        EXPECT_TRUE(m_engine->CallLuaFunc(answer, "probe", "integer|chars", 0, expression.c_str()))
            << expression;
        return answer;
    }

    // Declared before the engine, so it is destroyed after it: the scripts' directory still exists
    // while the engine shuts down.
    TempDir m_tmp;
    std::unique_ptr<LuaScriptEngine> m_engine;
    std::string m_script;
};

// Passing an empty pointer for the implementation gives an engine with nothing behind it. Each
// operation has to answer false and leave the answer string as it was.
TEST(ScriptEngineHandleTest, WithoutImplementationEveryOperationFails) {
    LuaScriptEngine engine{std::unique_ptr<LuaScriptEnginePrivate>()};
    std::string answer = "before";
    EXPECT_FALSE(engine.LoadScript("/tmp/none.lua"));
    EXPECT_FALSE(engine.CallLuaFunc(answer, "f", "integer", 1));
    EXPECT_FALSE(engine.PushGlobal("a=integer", 1));
    EXPECT_EQ(answer, "before");
}

TEST_F(ScriptEngineTest, ArgumentsArriveWithTheirTypes) {
    Parameter object(ParseJson(R"({"a":1})"));
    const std::string text("x");
    // The length 3 is needed because the constructor that takes only a literal would stop at the
    // zero byte and keep just "a".
    const std::string withZero("a\0b", 3);
    // Each call is wrapped in a lambda because the number and types of the arguments differ from
    // case to case. For the 32-bit case, 0.1 narrowed to a float is about 0.100000001490116, which
    // Lua prints with 14 significant digits as 0.10000000149012. A double passed through unchanged
    // would print 0.1.
    struct Case {
        const char* name;
        std::function<bool(LuaScriptEngine&, std::string&)> call;
        const char* expected;
    } cases[] = {
        {"bool true",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "bool", 1); },
         "boolean:true"},
        {"bool false",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "bool", 0); },
         "boolean:false"},
        {"chars",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "chars", "abc"); },
         "string:abc"},
        {"string keeps every byte",
         [&](LuaScriptEngine& e, std::string& a) {
             // describe rewrites the zero byte as <0> before it answers. This matters because an
             // answer is cut at its first zero byte, as r_zero_byte shows, so the raw text would
             // come back as "a" even if all three bytes had arrived.
             return e.CallLuaFunc(a, "describe", "string", &withZero);
         },
         "string:a<0>b"},
        {"integer",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "integer", -5); },
         "integer:-5"},
        {"float",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "float", 2.5); },
         "float:2.5"},
        {"float is taken as a 32-bit number",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "float", 0.1); },
         "float:0.10000000149012"},
        {"object",
         [&](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "object", &object); },
         "table"},
        {"names ignore case",
         [&](LuaScriptEngine& e, std::string& a) {
             // The second argument belongs to "Bool", so the 1 arrives as true and not as a
             // number.
             return e.CallLuaFunc(a, "describe", "OBJECT|Bool", &object, 1);
         },
         "table,boolean:true"},
        {"empty pieces skipped",
         [&](LuaScriptEngine& e, std::string& a) {
             // Empty pieces must not use up an argument. If the one between the two bars did, the
             // integer would not receive the 7.
             return e.CallLuaFunc(a, "describe", "string||integer|", &text, 7);
         },
         "string:x,integer:7"},
        {"unknown type takes no argument",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "bogus|integer", 9); },
         "integer:9"},
        {"context is no argument type",
         [](LuaScriptEngine& e, std::string& a) {
             // A type that is not accepted here is passed over without taking an argument, so the
             // 3 goes to integer. Were it to take one, the following items would read the wrong
             // values.
             return e.CallLuaFunc(a, "describe", "context|integer", 3);
         },
         "integer:3"},
        {"nil is no argument type",
         [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", "nil|chars", "z"); },
         "string:z"},
        {"no types", [](LuaScriptEngine& e, std::string& a) { return e.CallLuaFunc(a, "describe", ""); }, ""},
        {"null chars is nil",
         [](LuaScriptEngine& e, std::string& a) {
             // The cast gives the null the pointer type that a chars item stands for. Lua receives
             // nil, which describe reports as "nil:nil" and still counts as an argument.
             return e.CallLuaFunc(a, "describe", "chars", static_cast<const char*>(nullptr));
         },
         "nil:nil"},
    };
    for (const Case& c : cases) {
        // The start value tells an empty answer from an unwritten one: "no types" expects "",
        // which can only appear if the call replaced "unset".
        std::string answer = "unset";
        EXPECT_TRUE(c.call(*m_engine, answer)) << c.name;
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(StackSize(), 0) << c.name;
    }
}

TEST_F(ScriptEngineTest, EachArgumentIsLoggedByItsType) {
    LogLines log(Log4::LEVEL_INFO);
    Parameter object(ParseJson("{}"));
    std::string answer;
    const std::string text("s");
    // Seven items but six arguments, since "bogus" takes none. The numbers in the PT_ lines run
    // with the items and are not the values passed: the integer argument is 2 and its line reads
    // PT_INTEGER 4.
    m_engine->CallLuaFunc(answer, "describe", "bool|chars|string|integer|float|object|bogus", 1, "c", &text,
                          2, 1.0, &object);
    for (const char* line : {"PT_BOOLEAN 1", "PT_CHARS 2", "PT_STRING 3", "PT_INTEGER 4", "PT_FLOAT 5",
                             "PT_OBJECT 6", "Unknown parameter type."}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    // The result line joins the boolean and the answer with a bar. The 1.0 shows as "1.0" because
    // Lua keeps floats and integers apart when it prints them.
    EXPECT_TRUE(
        log.Contains("Call Lua function [describe] return: True|boolean:true,string:c,string:s,integer:2,"
                     "float:1.0,table"));
}

TEST_F(ScriptEngineTest, JsonBecomesTablesWithArraysFromZero) {
    // The sample mixes the conversions that are easy to break. A null leaves its key or index
    // unset without moving its neighbours, so [1,null,3] still has 3 at index 2. Whole numbers
    // arrive as integers even when written 3.0, and 4294967295 still does, since a float would
    // print with ".0". 1e12 is whole too but arrives as a float.
    Parameter object(ParseJson(R"({"a":1,"b":[10,20],"x":null,"s":"txt","f":1.5,"t":true,"whole":3.0,
        "big":4294967295,"neg":-3,"huge":1e12,"holes":[1,null,3],"o":{"in":{"deep":"yes"}},"e":[],"z":{}})"));
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"t.a", "1"},
        {"math.type(t.a)", "integer"},
        {"t.b[0]", "10"},
        {"t.b[1]", "20"},
        {"t.b[2]", "nil"},
        {"t.x", "nil"},
        {"t.s", "txt"},
        {"math.type(t.f)", "float"},
        {"t.t", "true"},
        {"math.type(t.whole)", "integer"},
        {"t.big", "4294967295"},
        {"t.neg", "-3"},
        {"math.type(t.huge)", "float"},
        {"t.holes[0]", "1"},
        {"t.holes[1]", "nil"},
        {"t.holes[2]", "3"},
        {"t.o['in'].deep", "yes"},
        {"next(t.e)", "nil"},
        {"next(t.z)", "nil"},
    };
    for (const Case& c : cases) {
        std::string answer;
        // The object becomes t inside probe, and the expression is evaluated against it. The
        // object is converted anew for each case, so one expression cannot disturb the next.
        EXPECT_TRUE(m_engine->CallLuaFunc(answer, "probe", "object|chars", &object, c.expression))
            << c.expression;
        EXPECT_EQ(answer, c.expected) << c.expression;
    }
    EXPECT_EQ(StackSize(), 0);
}

TEST_F(ScriptEngineTest, ObjectArgumentIsACopy) {
    // A script that changes its table changes nothing of the caller's value.
    Load("Script_Mutate.lua", "function mutate(t) t.a = 99; return true, tostring(t.a) end");
    Parameter object(ParseJson(R"({"a":1})"));
    std::string answer;
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "mutate", "object", &object));
    EXPECT_EQ(answer, "99");
    // The script saw its own 99 while the caller's value is still 1, so the table handed to Lua
    // does not write back into the Parameter.
    EXPECT_EQ(object.GetInt("a"), 1);
}

TEST_F(ScriptEngineTest, ResultsFollowTheTwoValueConvention) {
    // The two return values are judged apart. A bad first value gives false, yet r_not_boolean
    // still delivers its "x"; a bad second value leaves the answer alone, yet r_table still
    // returns true. Numbers count as text, so 42 becomes "42" and 2.0 stays "2.0". error(7, 0) is
    // reported as text, while a table as error value ends in the complaint about return value 1.
    struct Case {
        const char* function;
        bool bResult;
        const char* answer;
        const char* logged;  // a line that must be logged, or ""
    } cases[] = {
        {"r_ok", true, "ok", ""},
        {"r_none", false, "before", "Return value 1 is not a boolean value."},
        {"r_none", false, "before", "Return value 2 is not a string value."},
        {"r_false_text", false, "no", ""},
        {"r_integer", true, "42", ""},
        {"r_float", true, "1.5", ""},
        {"r_whole_float", true, "2.0", ""},
        {"r_zero_byte", true, "ab", ""},
        {"r_table", true, "before", "Return value 2 is not a string value."},
        {"r_not_boolean", false, "x", "Return value 1 is not a boolean value."},
        {"r_one", true, "before", "Return value 2 is not a string value."},
        {"r_boom", false, "before", "boom"},
        {"r_boom_number", false, "before", "Calling script exception: 7"},
        {"r_boom_table", false, "before", "Return value 1 is not a boolean value."},
        {"absent", false, "before", "Can not find global function: absent"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one. r_none, for instance, appears twice with different expected lines.
        LogLines log(Log4::LEVEL_DEBUG);
        std::string answer = "before";
        EXPECT_EQ(m_engine->CallLuaFunc(answer, c.function, ""), c.bResult) << c.function;
        EXPECT_EQ(answer, c.answer) << c.function;
        // An empty string means the case makes no claim about the log.
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.Contains(c.logged)) << c.function << ": " << c.logged;
        }
        EXPECT_EQ(StackSize(), 0) << c.function;
    }
}

TEST_F(ScriptEngineTest, RaisingScriptIsReportedAndTheNextCallWorks) {
    LogLines log(Log4::LEVEL_DEBUG);
    std::string answer = "before";
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "r_boom", ""));
    // The prefix and the message are looked for separately because error('boom') makes Lua put the
    // script position between them.
    EXPECT_TRUE(log.Contains("Calling script exception: "));
    EXPECT_TRUE(log.Contains("boom"));
    EXPECT_EQ(answer, "before");
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "r_ok", ""));
    EXPECT_EQ(answer, "ok");
}

TEST_F(ScriptEngineTest, MissingFunctionLeavesTheStackEmptyForTheNextCall) {
    std::string answer = "before";
    // The integer is passed on purpose: whether or not the engine has pushed it when the lookup
    // fails, nothing may stay on the stack.
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "no_such_function", "integer", 1));
    EXPECT_EQ(StackSize(), 0);
    // The && guarantees that the call runs before the answer is read. The false here is the
    // script's own result, not a failure, which is why "no" must have arrived.
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "r_false_text", "") == false && answer == "no");
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "r_ok", ""));
    EXPECT_EQ(answer, "ok");
}

TEST_F(ScriptEngineTest, MainChunkResultsDoNotDisturbCalls) {
    // Running the file leaves three results from its main chunk. They have to be dropped at load
    // time, or a later call could find them where it looks for its own two.
    Load("Script_Returns.lua", "function returner() return true, 'mine' end\nreturn 1, 'two', {}");
    EXPECT_EQ(StackSize(), 0);
    std::string answer;
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "returner", ""));
    EXPECT_EQ(answer, "mine");
}

TEST_F(ScriptEngineTest, NonFunctionGlobalIsNotCalled) {
    Load("Script_Value.lua", "not_a_function = 5");
    LogLines log(Log4::LEVEL_DEBUG);
    std::string answer = "before";
    // A global that exists but holds a number is treated like a missing one, with the same log
    // line, and the call is not attempted.
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "not_a_function", ""));
    EXPECT_TRUE(log.Contains("Can not find global function: not_a_function"));
    EXPECT_EQ(StackSize(), 0);
}

TEST_F(ScriptEngineTest, JsonAsDeepAsTheBusAllowsIsConverted) {
    // The deepest document the bus reader accepts, handed over as a whole.
    std::string deepest;
    // Searches for the real limit instead of assuming it: starts above MAX_JSON_DEPTH and counts
    // down, so the first text the parser accepts is also the deepest. The object counts as one
    // container and the arrays as levels - 1, so levels = 3 gives {"Parameter":[[7]]}.
    for (int levels = MAX_JSON_DEPTH + 5; levels > 0 && deepest.empty(); --levels) {
        std::string text =
            "{\"Parameter\":" + std::string(levels - 1, '[') + "7" + std::string(levels - 1, ']') + "}";
        // A new Package for each attempt keeps a rejected parse from influencing the next one.
        Package probe;
        if (probe.Parse(text).first) {
            deepest = text;
        }
    }
    ASSERT_FALSE(deepest.empty());
    Package package;
    ASSERT_TRUE(package.Parse(deepest).first);
    EXPECT_TRUE(m_engine->PushGlobal("context=context", &package));
    EXPECT_EQ(Global("context.Parameter[0] ~= nil"), "true");

    // The limit itself is still allowed. depth follows index 0 and counts tables, so [[7]] would
    // give "2:7"; here the count must equal MAX_JSON_DEPTH, with the 7 intact at the bottom.
    Parameter atLimit(NestedArrays(MAX_JSON_DEPTH));
    std::string answer;
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "depth", "object", &atLimit));
    EXPECT_EQ(answer, std::to_string(MAX_JSON_DEPTH) + ":7");
}

TEST_F(ScriptEngineTest, TooDeepJsonFailsTheCallWithoutHarm) {
    LogLines log(Log4::LEVEL_DEBUG);
    // One level past the limit, the smallest value that has to be refused. Together with the test
    // above it pins the boundary from both sides.
    Parameter tooDeep(NestedArrays(MAX_JSON_DEPTH + 1));
    std::string answer = "before";
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "depth", "object", &tooDeep));
    EXPECT_TRUE(log.Contains("JSON value nested deeper than 1000 levels cannot be passed to the script."));
    EXPECT_EQ(answer, "before");
    EXPECT_EQ(StackSize(), 0);

    // The refused item makes the whole call return false, but the items after it are still
    // handled: fine receives its 5. A false result therefore does not mean that no global was set.
    EXPECT_FALSE(m_engine->PushGlobal("deep=object|fine=integer", &tooDeep, 5));
    // tostring() is needed because joining nil to a string raises an error in Lua.
    EXPECT_EQ(Global("tostring(deep) .. fine"), "nil5");
    EXPECT_EQ(StackSize(), 0);
}

TEST_F(ScriptEngineTest, GlobalsOfEveryType) {
    Parameter object(ParseJson(R"({"a":1})"));
    Package context;
    ASSERT_TRUE(context.Parse(R"({"SessionId":"s1","Parameter":{"x":5}})").first);
    const std::string text("str");
    // The expressions join several globals into one string, so a value that went to the wrong name
    // shows up. For "a=string|=integer|b", a gets "str", the empty name gets 8 and b, having no
    // "=", gets nothing: "str8nil". In the unknown type case the 4 must reach h, giving "nil4".
    struct Case {
        const char* name;
        std::function<bool(LuaScriptEngine&)> push;
        const char* expression;
        const char* expected;
    } cases[] = {
        {"bool", [](LuaScriptEngine& e) { return e.PushGlobal("g=bool", 1); }, "g", "true"},
        {"chars", [](LuaScriptEngine& e) { return e.PushGlobal("g=chars", "hi"); }, "g", "hi"},
        {"string", [&](LuaScriptEngine& e) { return e.PushGlobal("g=string", &text); }, "g", "str"},
        {"integer", [](LuaScriptEngine& e) { return e.PushGlobal("g=integer", 42); }, "math.type(g) .. g",
         "integer42"},
        {"float", [](LuaScriptEngine& e) { return e.PushGlobal("g=float", 0.5); }, "g", "0.5"},
        {"float is taken as a 32-bit number", [](LuaScriptEngine& e) { return e.PushGlobal("g=float", 0.1); },
         "g", "0.10000000149012"},
        {"object", [&](LuaScriptEngine& e) { return e.PushGlobal("g=object", &object); }, "g.a", "1"},
        {"context", [&](LuaScriptEngine& e) { return e.PushGlobal("context=context", &context); },
         "context.SessionId .. context.Parameter.x", "s15"},
        {"nil", [](LuaScriptEngine& e) { return e.PushGlobal("g=integer", 1) && e.PushGlobal("g=nil"); }, "g",
         "nil"},
        {"type names ignore case", [](LuaScriptEngine& e) { return e.PushGlobal("g=INTEGER", 3); }, "g", "3"},
        {"several", [](LuaScriptEngine& e) { return e.PushGlobal("a=integer|b=chars", 1, "x"); }, "a .. b",
         "1x"},
        {"unknown type sets and takes nothing",
         [](LuaScriptEngine& e) { return e.PushGlobal("g=bogus|h=integer", 4); }, "tostring(g) .. h", "nil4"},
        {"malformed item skipped, empty name set",
         [&](LuaScriptEngine& e) { return e.PushGlobal("a=string|=integer|b", &text, 8); },
         "a .. _G[''] .. tostring(b)", "str8nil"},
    };
    for (const Case& c : cases) {
        LuaScriptEngine engine;  // fresh globals for every case
        // The new engine knows nothing of the fixture's script, so it has to be loaded again to
        // provide probe.
        ASSERT_TRUE(engine.LoadScript(m_script.c_str()));
        EXPECT_TRUE(c.push(engine)) << c.name;
        std::string answer;
        EXPECT_TRUE(engine.CallLuaFunc(answer, "probe", "integer|chars", 0, c.expression)) << c.name;
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(engine.Impl()->StackSize(), 0) << c.name;
    }
}

TEST_F(ScriptEngineTest, MalformedGlobalItemIsLogged) {
    LogLines log(Log4::LEVEL_DEBUG);
    const std::string text("v");
    EXPECT_TRUE(m_engine->PushGlobal("a=string|=integer|b", &text, 1));
    EXPECT_TRUE(log.Contains("format string error: b"));
    // Only "b" is reported. "=integer" has an empty name but does contain "=", so it counts as
    // well formed and takes the 1.
    EXPECT_EQ(log.CountContaining("format string error"), 1u);
}

// Every piece between separators is an item; an empty one has no "=" and is reported like any other.
TEST_F(ScriptEngineTest, EmptyGlobalItemsAreReported) {
    struct Case {
        const char* name;
        std::function<bool(LuaScriptEngine&)> push;
        // Number of error lines expected. "a=integer|" splits into "a=integer" and an empty piece,
        // hence 1. The bad piece does not make PushGlobal return false.
        size_t errors;
    } cases[] = {
        {"trailing separator", [](LuaScriptEngine& e) { return e.PushGlobal("a=integer|", 1); }, 1},
        {"doubled separator", [](LuaScriptEngine& e) { return e.PushGlobal("a=integer||b=integer", 1, 2); },
         1},
        {"well formed", [](LuaScriptEngine& e) { return e.PushGlobal("a=integer|b=integer", 1, 2); }, 0},
    };
    // The cases share one engine, so b stays set from the later cases and can be checked once
    // after the loop. The log capture is renewed each time to keep the counts apart.
    for (const Case& c : cases) {
        LogLines log(Log4::LEVEL_DEBUG);
        EXPECT_TRUE(c.push(*m_engine)) << c.name;
        EXPECT_EQ(log.CountContaining("format string error: "), c.errors) << c.name;
        EXPECT_EQ(Global("a"), "1") << c.name;
    }
    EXPECT_EQ(Global("b"), "2");
}

TEST_F(ScriptEngineTest, ErrorsRaisedThroughMetamethodsStayInside) {
    // __newindex and __index run only for keys absent from _G, so functions loaded earlier still
    // work. rawset stores the other new globals without entering __newindex again. In collect the
    // table has no reference left, so collectgarbage() runs its failing finaliser during the call.
    Load("Script_Guard.lua", R"lua(
        setmetatable(_G, {
          __newindex = function(t, k, v) if k == 'locked' then error('read-only ' .. k) end rawset(t, k, v) end,
          __index = function(t, k) if k == 'trap' then error('no global ' .. k) end end,
        })
        function collect()
          setmetatable({}, {__gc = function() error('gc fails') end})
          collectgarbage()
          return true, 'collected'
        end
    )lua");
    LogLines log(Log4::LEVEL_DEBUG);
    // Setting the global runs __newindex, which raises. The error must end as a false result and a
    // log line and not escape from PushGlobal.
    EXPECT_FALSE(m_engine->PushGlobal("locked=integer", 1));
    EXPECT_TRUE(log.Contains("PushGlobal() failed: "));
    EXPECT_TRUE(log.Contains("read-only locked"));
    EXPECT_EQ(StackSize(), 0);

    std::string answer = "before";
    // Here the lookup of the function itself raises, before there is anything to call, so this
    // takes another path than a function that fails while running.
    EXPECT_FALSE(m_engine->CallLuaFunc(answer, "trap", ""));
    EXPECT_TRUE(log.Contains("no global trap"));
    EXPECT_EQ(StackSize(), 0);

    m_engine->CallLuaFunc(answer, "collect", "");  // a failing finaliser is an error of this call only
    EXPECT_EQ(StackSize(), 0);
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "r_ok", ""));
    EXPECT_EQ(answer, "ok");
    // The global keeps the table alive, so its finaliser cannot run before the Lua state is
    // closed.
    Load("Script_Leftover.lua", "leftover = setmetatable({}, {__gc = function() error('at close') end})");
    m_engine.reset();  // closing runs the finaliser; its error goes nowhere
}

TEST_F(ScriptEngineTest, LoadScriptOutcomes) {
    LogLines log(Log4::LEVEL_DEBUG);
    fs::path missing = m_tmp.Path() / "Script_Missing.lua";
    // The result of LoadScript says whether the file was there. An empty or null name counts as
    // not there.
    EXPECT_FALSE(m_engine->LoadScript(missing.string().c_str()));
    EXPECT_TRUE(log.Contains("Script file [" + missing.string() + "] not exists."));
    EXPECT_FALSE(m_engine->LoadScript(""));
    EXPECT_FALSE(m_engine->LoadScript(nullptr));

    fs::path broken = m_tmp.Path() / "Script_Broken.lua";
    WriteFile(broken, "function broken( return end");
    // Returns true although the text does not compile: syntax errors are only logged, so a caller
    // cannot learn of them from the result.
    EXPECT_TRUE(m_engine->LoadScript(broken.string().c_str()));
    EXPECT_TRUE(log.Contains("LoadScript() failed: "));
    EXPECT_EQ(StackSize(), 0);

    fs::path failing = m_tmp.Path() / "Script_Failing.lua";
    // The main chunk runs from top to bottom, so the function is defined before the error stops
    // it. It stays callable, as a failed load does not undo what already ran.
    WriteFile(failing, "function before_error() return true, 'kept' end\nerror('main chunk fails')");
    EXPECT_TRUE(m_engine->LoadScript(failing.string().c_str()));
    EXPECT_TRUE(log.Contains("main chunk fails"));
    std::string answer;
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "before_error", ""));
    EXPECT_EQ(answer, "kept");

    // The directory has to exist because the path below goes through it with "..", which some file
    // systems resolve step by step.
    fs::create_directories(m_tmp.Path() / "sub");
    WriteFile(m_tmp.Path() / "Script_Relative.lua", "function relative() return true, 'found' end");
    std::string indirect = (m_tmp.Path() / "sub" / ".." / "." / "Script_Relative.lua").string();
    EXPECT_TRUE(m_engine->LoadScript(indirect.c_str()));
    EXPECT_TRUE(m_engine->CallLuaFunc(answer, "relative", ""));
    EXPECT_EQ(answer, "found");
}

TEST_F(ScriptEngineTest, StandardLibrariesAreOpen) {
    // Each library global is a table, so the joined text has one "table" per name. A library that
    // was not opened would put "nil" in its place.
    EXPECT_EQ(Global("type(_G) .. type(package) .. type(coroutine) .. type(table) .. type(io) .. type(os) .. "
                     "type(string) .. type(math) .. type(utf8) .. type(debug)"),
              "tabletabletabletabletabletabletabletabletabletable");
    // Comparing identity, not just presence, shows that require would hand a script the same
    // tables that it sees as globals.
    EXPECT_EQ(Global("package.loaded._G == _G and package.loaded.string == string and "
                     "package.loaded.debug == debug and package.loaded.utf8 == utf8"),
              "true");
}

}  // namespace
