// The logging library's levels, in this process: which lines a level lets through, what the level
// queries answer, and the trace scopes that only write at trace level.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "logging/Log4.h"

namespace {

// The lines written while it lives, as one letter each ("T", "D", "I", "W", "E"), with their texts;
// the level before comes back when it goes.
class LevelProbe {
public:
    // With no library instance the probe stays inert: no level is changed, no observer set, and
    // the destructor skips its work. Each test therefore asserts that Log() is not null before
    // logging.
    explicit LevelProbe(Log4::Level level) : m_log(Log4::Instance()) {
        if (m_log == nullptr) {
            return;
        }
        // Read before SetLevel overwrites it, since the destructor puts this value back for the
        // tests that follow in the same process.
        m_previous = m_log->GetLevel();
        m_log->SetLevel(level);
        // The observer holds a bare `this`, so the probe must stay at one address and outlive its
        // registration.
        m_log->SetObserver([this](Log4::Level lineLevel, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The level is the index into the letters, so they must stand in the order of the
            // enum. A level of LEVEL_OFF or above takes index 5, '?', which no expected string
            // holds, so such a line fails the comparison.
            m_letters += "TDIWE?"[lineLevel < Log4::LEVEL_OFF ? lineLevel : 5];
            m_texts.push_back(text);
        });
    }
    ~LevelProbe() {
        if (m_log != nullptr) {
            // Unhooked first, while the mutex and the vectors the observer writes to still exist;
            // members are destroyed only after this body.
            m_log->SetObserver(nullptr);
            m_log->SetLevel(m_previous);
        }
    }
    LevelProbe(const LevelProbe&) = delete;
    LevelProbe& operator=(const LevelProbe&) = delete;

    Log4* Log() const { return m_log; }
    // Returns a copy made under the lock, so the caller can compare it while lines may still be
    // arriving.
    std::string Letters() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_letters;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    Log4* m_log;
    Log4::Level m_previous = Log4::LEVEL_INFO;
    std::mutex m_mutex;
    std::string m_letters;
    std::vector<std::string> m_texts;
};

struct LevelCase {
    const char* name;
    Log4::Level level;
    const char* written;  // the letters of the lines that get through, of one line at every level
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class Log4Levels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Log4Levels, ALevelLetsThroughItsOwnLinesAndThoseAboveIt) {
    const LevelCase& c = GetParam();
    LevelProbe probe(c.level);
    Log4* log = probe.Log();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetLevel(), c.level);
    { std::shared_ptr<ClosedCover> scope = log->TraceBegin("Log4LevelsTest", "Probe", __LINE__); }
    log->WriteDebugLog("Log4LevelsTest", "Probe", __LINE__, "debug %d", 1);
    log->WriteInfoLog("Log4LevelsTest", "Probe", __LINE__, "info %d", 2);
    log->WriteWarnLog("Log4LevelsTest", "Probe", __LINE__, "warn %d", 3);
    log->WriteErrorLog("Log4LevelsTest", "Probe", __LINE__, "error %d", 4);
    // A trace scope writes two lines: its start and its end.
    const std::string written = c.written;
    const bool bTrace = written.find('T') != std::string::npos;
    // The scope closes before the debug line is written, so both of its lines come first: "TDIWE"
    // is expected as "TTDIWE", while "WE" stays "WE".
    EXPECT_EQ(probe.Letters(), bTrace ? "T" + written : written);

    // Built in the same order as the table's letters, so the two compare directly; at warn only
    // the last two queries add a letter, giving "WE".
    const std::string enabled = std::string(log->IsTraceEnabled() ? "T" : "") +
                                (log->IsDebugEnabled() ? "D" : "") + (log->IsInfoEnabled() ? "I" : "") +
                                (log->IsWarnEnabled() ? "W" : "") + (log->IsErrorEnabled() ? "E" : "");
    EXPECT_EQ(enabled, written) << "the level queries and the lines written disagree";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Log4Levels,
    ::testing::Values(LevelCase{"Trace", Log4::LEVEL_TRACE, "TDIWE"},
                      LevelCase{"Debug", Log4::LEVEL_DEBUG, "DIWE"},
                      LevelCase{"Info", Log4::LEVEL_INFO, "IWE"}, LevelCase{"Warn", Log4::LEVEL_WARN, "WE"},
                      LevelCase{"Error", Log4::LEVEL_ERROR, "E"}, LevelCase{"Off", Log4::LEVEL_OFF, ""}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(Log4Lines, TheTextIsFormattedOnceAndTheWideFormsToo) {
    LevelProbe probe(Log4::LEVEL_INFO);
    Log4* log = probe.Log();
    ASSERT_NE(log, nullptr);
    log->WriteInfoLog("Log4LevelsTest", "Probe", __LINE__, "%s=%d", "answer", 42);
    // Wide formats reach the observer as narrow text, so one list can check both forms.
    log->WriteInfoLog("Log4LevelsTest", "Probe", __LINE__, L"%ls=%d", L"wide", 7);
    log->WriteErrorLog("Log4LevelsTest", "Probe", __LINE__, L"failed: %d", -1);
    EXPECT_EQ(probe.Texts(), (std::vector<std::string>{"answer=42", "wide=7", "failed: -1"}));
    EXPECT_EQ(probe.Letters(), "IIE");
}

TEST(Log4Lines, ATraceScopeWritesItsStartAndItsEndWithTheEndText) {
    LevelProbe probe(Log4::LEVEL_TRACE);
    Log4* log = probe.Log();
    ASSERT_NE(log, nullptr);
    {
        std::shared_ptr<ClosedCover> scope = log->TraceBegin("Log4LevelsTest", "Scoped", __LINE__);
        ASSERT_NE(scope, nullptr);
        std::shared_ptr<ClosedCover> shared = scope;  // the end comes with the last reference
        scope->SetTraceEndMsg("result %s", "True");
        scope.reset();
        // `shared` still holds the scope after the reset, so only the start is written; the
        // closing brace drops that last reference and brings the "Leave" line.
        EXPECT_EQ(probe.Texts(), std::vector<std::string>{"Enter"});
    }
    EXPECT_EQ(probe.Texts(), (std::vector<std::string>{"Enter", "Leave: result True"}));
}

TEST(Log4Lines, BelowTraceNoScopeIsOpened) {
    LevelProbe probe(Log4::LEVEL_DEBUG);
    ASSERT_NE(probe.Log(), nullptr);
    // Below trace the result is a null pointer, so a caller must check it before using
    // SetTraceEndMsg.
    EXPECT_EQ(probe.Log()->TraceBegin("Log4LevelsTest", "Scoped", __LINE__), nullptr);
    EXPECT_EQ(probe.Letters(), "");
}

}  // namespace
