// The logging library's configuration from the environment: every case starts the library afresh in a
// process of its own (a death test), which logs one line at info and one at warn and ends with its level
// as the exit code; its standard error must begin as the case says and hold the lines where they go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/Log4.h"
#include "tests/logging/DeathTestFolder.h"

namespace {

// The folder the cases' files are in: made by the test, and found again by its death-test process
// through the environment.
const char* const LOG4_TEST_DIR = "BRISVEL_LOG4_TEST_DIR";

#if GTEST_USES_POSIX_RE
const char* const DIGIT = "[0-9]";
#else
const char* const DIGIT = "\\d";
#endif

struct EnvCase {
    const char* name;
    const char* variable;
    const char* value;  // "@DIR" at its start stands for the test's folder
    const char* begin;  // what standard error begins with ("@DIR" again, "@LOG" for a log line's start)
    Log4::Level level;
    bool bToFile;  // the lines go to the file, none to standard error
};

void PrintTo(const EnvCase& c, std::ostream* os) {
    *os << c.name;
}

// `text` as a regular expression that matches itself (the folder names hold no other special character).
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '.' || c == '\\' || c == '(' || c == ')' || c == '*' || c == '+' || c == '?') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

[[noreturn]] void StartAndLog(const char* variable, const std::string& value) {
    unsetenv("LOG4_FILE");
    unsetenv("LOG4_LEVEL");
    setenv(variable, value.c_str(), 1);
    Log4* log = Log4::Instance();
    if (log == nullptr) {
        std::exit(2);
    }
    log->WriteInfoLog("Log4EnvironmentTest", "StartAndLog", __LINE__, "probe at info");
    log->WriteWarnLog("Log4EnvironmentTest", "StartAndLog", __LINE__, "probe at warn");
    log->Flush();
    std::exit(10 + static_cast<int>(log->GetLevel()));
}

class Log4Environment : public ::testing::TestWithParam<EnvCase> {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the library starts anew
        ASSERT_TRUE(m_folder.Open(LOG4_TEST_DIR, "brisvel-log4"));
        m_dir = m_folder.Path();
        if (m_folder.IsOwner()) {
            std::ofstream(m_dir + "/plain") << "a file, not a folder\n";
        }
    }

    DeathTestFolder m_folder;
    std::string m_dir;
};

TEST_P(Log4Environment, SaysWhatItCannotUseAndTakesTheDefault) {
    const EnvCase& c = GetParam();
    const std::string value = Replace(c.value, "@DIR", m_dir);
    const std::string logStart = std::string(DIGIT) + DIGIT + DIGIT + DIGIT + "-";
    const std::string begin = "^" + Replace(Replace(c.begin, "@DIR", Literal(m_dir)), "@LOG", logStart);
    EXPECT_EXIT(StartAndLog(c.variable, value), ::testing::ExitedWithCode(10 + c.level), begin);
    if (c.bToFile) {
        std::ifstream in(value);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("probe at warn"), std::string::npos) << value;
        return;
    }
    if (c.level > Log4::LEVEL_WARN) {
        return;  // neither probe line gets through: standard error stays empty ("$" above)
    }
    // The lines of the level the case names reach standard error.
    const std::string line =
        c.level == Log4::LEVEL_INFO ? "\\[I\\] .*probe at info" : "\\[W\\] .*probe at warn";
    EXPECT_EXIT(StartAndLog(c.variable, value), ::testing::ExitedWithCode(10 + c.level), line);
}

#if defined(_WIN32)
#define LOG4_TEST_FOLDER_REASON "Permission denied"
#define LOG4_TEST_BELOW_FILE_REASON "No such file or directory"
#else
#define LOG4_TEST_FOLDER_REASON "Is a directory"
#define LOG4_TEST_BELOW_FILE_REASON "Not a directory"
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, Log4Environment,
    ::testing::Values(
        EnvCase{"UnknownLevel", "LOG4_LEVEL", "bogus",
                "LogLibrary: LOG4_LEVEL \"bogus\" is not one of trace, debug, info, warn, error, off; "
                "logging at info\n@LOG",
                Log4::LEVEL_INFO, false},
        EnvCase{"KnownLevelInAnyCase", "LOG4_LEVEL", "WARN", "@LOG", Log4::LEVEL_WARN, false},
        EnvCase{"Trace", "LOG4_LEVEL", "trace", "@LOG", Log4::LEVEL_TRACE, false},
        EnvCase{"Debug", "LOG4_LEVEL", "debug", "@LOG", Log4::LEVEL_DEBUG, false},
        EnvCase{"Info", "LOG4_LEVEL", "info", "@LOG", Log4::LEVEL_INFO, false},
        EnvCase{"Error", "LOG4_LEVEL", "error", "$", Log4::LEVEL_ERROR, false},
        EnvCase{"Off", "LOG4_LEVEL", "off", "$", Log4::LEVEL_OFF, false},
        EnvCase{"EmptyLevelIsInfo", "LOG4_LEVEL", "", "@LOG", Log4::LEVEL_INFO, false},
        EnvCase{"FileThatIsAFolder", "LOG4_FILE", "@DIR",
                "LogLibrary: LOG4_FILE \"@DIR\" cannot be opened: " LOG4_TEST_FOLDER_REASON
                "; logging to standard error\n@LOG",
                Log4::LEVEL_INFO, false},
        EnvCase{
            "FileBelowAFile", "LOG4_FILE", "@DIR/plain/host.log",
            "LogLibrary: LOG4_FILE \"@DIR/plain/host\\.log\" cannot be opened: " LOG4_TEST_BELOW_FILE_REASON
            "; logging to standard error\n@LOG",
            Log4::LEVEL_INFO, false},
        EnvCase{"FileThatCanBeWritten", "LOG4_FILE", "@DIR/host.log", "$", Log4::LEVEL_INFO, true}),
    [](const ::testing::TestParamInfo<EnvCase>& info) { return std::string(info.param.name); });

}  // namespace
