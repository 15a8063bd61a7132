/*
 * Checks how the configuration files are located from an executable's path and how the language is
 * read from UserConfig.ini. The fixture builds a temporary tree for each test, the tests write INI
 * files into it, and a ConfigFiles made from the executable's path is asked for its paths or
 * language. Files are written before the object is constructed, so the tests hold whether it reads
 * them then or later. Nothing is created at bin/PluginHost itself, because only its path matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/SystemInfo.h"
#include "runtime/ConfigFiles.h"
#include "tests/TempDir.h"

using namespace BrisvelBoard;
namespace fs = std::filesystem;

namespace {

// An installation tree: <root>/bin/<executable>, with "conf" under bin or under the root.
class ConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root / "bin");
        m_executable = (m_root / "bin" / "PluginHost").string();
    }

    void Write(const fs::path& relative, const std::string& content) {
        fs::create_directories((m_root / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before a ConfigFiles looks; binary mode keeps line ends as given.
        std::ofstream(m_root / relative, std::ios::binary) << content;
    }

    static fs::path Normal(const std::wstring& path) {
        // Resolves links and dot segments in the part that exists and keeps the rest, so two
        // spellings of one place compare equal even when the INI file itself is absent.
        return fs::weakly_canonical(fs::path(Platform::WideToAnsi(path)));
    }

    // Declared before m_root, which is initialised from it.
    TempDir m_tree{"brisvel-conf"};
    fs::path m_root = m_tree.Path();
    std::string m_executable;
};

TEST_F(ConfigFilesTest, LanguageComesFromUserConfig) {
    struct Case {
        const char* name;
        std::optional<std::string> userConfig;  // none: no UserConfig.ini
        std::optional<std::string> sysConfig;   // none: no SysConfig.ini
        std::string expected;
    } cases[] = {
        {"no UserConfig.ini", std::nullopt, std::nullopt, "zh_CN"},
        {"language set", "[SysConfig]\nlanguage=en_US\n", std::nullopt, "en_US"},
        {"key missing", "[SysConfig]\nother=1\n", std::nullopt, "zh_CN"},
        {"section missing", "[Other]\nlanguage=en_US\n", std::nullopt, "zh_CN"},
        {"empty value", "[SysConfig]\nlanguage=\n", std::nullopt, ""},
        {"SysConfig.ini not consulted", std::nullopt, "[SysConfig]\nlanguage=fr_FR\n", "zh_CN"},
        {"overlong value cut to 126", "[SysConfig]\nlanguage=" + std::string(200, 'x') + "\n", std::nullopt,
         std::string(126, 'x')},
    };
    for (const Case& c : cases) {
        // The cases share one tree, so conf is emptied first; otherwise the UserConfig.ini of the
        // previous case would supply the language of a case that has none.
        fs::remove_all(m_root / "bin" / "conf");
        fs::create_directories(m_root / "bin" / "conf");
        if (c.userConfig) {
            Write("bin/conf/UserConfig.ini", *c.userConfig);
        }
        if (c.sysConfig) {
            Write("bin/conf/SysConfig.ini", *c.sysConfig);
        }
        // zh_CN stands in for a missing file, section or key, but an empty value stays empty, and
        // 200 characters come back as the first 126.
        EXPECT_EQ(ConfigFiles(m_executable).GetLanguage(), c.expected) << c.name;
    }
}

TEST_F(ConfigFilesTest, PathsPointIntoTheExecutablesConf) {
    fs::create_directories(m_root / "bin" / "conf");
    ConfigFiles files(m_executable);
    fs::path conf = fs::weakly_canonical(m_root / "bin" / "conf");
    EXPECT_EQ(Normal(files.GetBaseConfig()), conf / "BaseConfig.ini");
    EXPECT_EQ(Normal(files.GetUserConfig()), conf / "UserConfig.ini");
    EXPECT_EQ(Normal(files.GetSysConfig()), conf / "SysConfig.ini");
    EXPECT_EQ(Normal(files.GetMeetingConfig()), conf / "MeetingConfig.ini");
}

TEST_F(ConfigFilesTest, WithoutConfBesideTheExecutableTheParentsConfIsUsed) {
    Write("conf/UserConfig.ini", "[SysConfig]\nlanguage=en_US\n");
    ConfigFiles files(m_executable);
    fs::path conf = fs::weakly_canonical(m_root / "conf");
    EXPECT_EQ(Normal(files.GetBaseConfig()), conf / "BaseConfig.ini");
    EXPECT_EQ(Normal(files.GetUserConfig()), conf / "UserConfig.ini");
    EXPECT_EQ(Normal(files.GetSysConfig()), conf / "SysConfig.ini");
    EXPECT_EQ(Normal(files.GetMeetingConfig()), conf / "MeetingConfig.ini");
    EXPECT_EQ(files.GetLanguage(), "en_US");
}

TEST_F(ConfigFilesTest, ConfBesideTheExecutableWinsOverTheParents) {
    Write("conf/UserConfig.ini", "[SysConfig]\nlanguage=en_US\n");
    Write("bin/conf/UserConfig.ini", "[SysConfig]\nlanguage=de_DE\n");
    EXPECT_EQ(ConfigFiles(m_executable).GetLanguage(), "de_DE");
}

TEST_F(ConfigFilesTest, NoConfAnywhereGivesTheDefault) {
    EXPECT_EQ(ConfigFiles(m_executable).GetLanguage(), "zh_CN");
}

// An executable path without any directory stands for the working directory, whose "conf" is taken
// whether or not it exists: the parent is tried only beside a real directory.
TEST_F(ConfigFilesTest, PathWithoutDirectoryUsesTheWorkingDirectoryOnly) {
    // The working directory belongs to the whole process, so it is changed only while the object
    // is built and then put back for later tests.
    fs::path previous = fs::current_path();
    fs::current_path(m_root / "bin");
    Write("conf/UserConfig.ini", "[SysConfig]\nlanguage=en_US\n");  // the parent's conf is not consulted
    ConfigFiles files("PluginHost");
    fs::current_path(previous);
    EXPECT_EQ(Platform::WideToAnsi(files.GetUserConfig()), Platform::JoinPath(".", "conf/UserConfig.ini"));
    EXPECT_EQ(Platform::WideToAnsi(files.GetMeetingConfig()),
              Platform::JoinPath(".", "conf/MeetingConfig.ini"));
}

TEST(ConfigFilesDefaultTest, LocatesConfFromTheRunningExecutable) {
    ConfigFiles files;
    std::string user = Platform::WideToAnsi(files.GetUserConfig());
    // The leading separator makes the match start at a directory named conf, so a name merely
    // ending in conf does not pass.
    std::string tail =
        std::string(1, Platform::PathSeparator()) + Platform::JoinPath("conf", "UserConfig.ini");
    EXPECT_NE(user.find(tail), std::string::npos) << user;
}

}  // namespace
