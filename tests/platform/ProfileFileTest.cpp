#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CodePage.h"
#include "platform/PathName.h"
#include "platform/ProfileFile.h"
#include "tests/TempDir.h"

using namespace BrisvelBoard;

namespace {

class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    std::wstring Write(const std::string& content) {
        std::string path = m_dir + "/test.ini";
        std::ofstream(path, std::ios::binary) << content;
        return Platform::AnsiToWide(path);
    }

    TempDir m_temp{"brisvel-profile"};
    std::string m_dir = m_temp.Path().string();
};

struct ProfileCase {
    const char* name;
    const char* content;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultValue;
    size_t bufferSize;
    const wchar_t* expected;
};

const ProfileCase PROFILE_CASES[] = {
    {"plain", "[SysConfig]\nlanguage=en_US\n", L"SysConfig", L"language", L"zh_CN", 127, L"en_US"},
    {"section and key ignore case", "[sysCONFIG]\nLANGUAGE=en_US\n", L"SysConfig", L"language", L"zh_CN", 127,
     L"en_US"},
    {"blanks around names and value", "  [ SysConfig ]  \n\t language \t=  en US  \n", L"SysConfig",
     L"language", L"zh_CN", 127, L"en US"},
    {"missing key gives default", "[SysConfig]\nother=1\n", L"SysConfig", L"language", L"zh_CN", 127,
     L"zh_CN"},
    {"missing section gives default", "[Other]\nlanguage=en_US\n", L"SysConfig", L"language", L"zh_CN", 127,
     L"zh_CN"},
    {"key of another section is not taken", "[Other]\nlanguage=fr\n[SysConfig]\nx=1\n", L"SysConfig",
     L"language", L"zh_CN", 127, L"zh_CN"},
    {"empty value is empty", "[SysConfig]\nlanguage=\n", L"SysConfig", L"language", L"zh_CN", 127, L""},
    {"blank value is empty", "[SysConfig]\nlanguage=   \n", L"SysConfig", L"language", L"zh_CN", 127, L""},
    {"value cut to buffer size - 1", "[S]\nk=abcdef\n", L"S", L"k", L"", 4, L"abc"},
    {"default cut to buffer size - 1", "[S]\n", L"S", L"k", L"abcdef", 3, L"ab"},
    {"buffer of 0 gives empty", "[S]\nk=abc\n", L"S", L"k", L"d", 0, L""},
    {"comment line ignored", "[S]\n;k=commented\nk=real\n", L"S", L"k", L"", 127, L"real"},
    {"first matching key wins", "[S]\nk=first\nk=second\n", L"S", L"k", L"", 127, L"first"},
    {"first matching section wins", "[S]\na=1\n[s]\nk=late\n", L"S", L"k", L"none", 127, L"none"},
    {"CRLF lines", "[S]\r\nk=v\r\n", L"S", L"k", L"", 127, L"v"},
    {"quotes removed", "[S]\nk=\"a b\"\n", L"S", L"k", L"", 127, L"a b"},
    {"single quotes removed", "[S]\nk='a b'\n", L"S", L"k", L"", 127, L"a b"},
    {"unmatched quote kept", "[S]\nk='a b\"\n", L"S", L"k", L"", 127, L"'a b\""},
    {"value keeps later equals signs", "[S]\nk=a=b\n", L"S", L"k", L"", 127, L"a=b"},
    {"byte-order mark skipped", "\xEF\xBB\xBF[S]\nk=v\n", L"S", L"k", L"", 127, L"v"},
#if defined(_WIN32)
    // Windows reads the file in the ANSI code page (1252 under Wine's C and en_US locales), and takes a
    // key line without "=" as the key without a value, which answers the default.
    {"ANSI value", "[S]\nk=\xE4\x80\n", L"S", L"k", L"", 127, L"\u00E4\u20AC"},
    {"line without equals answers the default", "[S]\nk\nk=v\n", L"S", L"k", L"d", 127, L"d"},
#else
    {"UTF-8 value", "[S]\nk=\xE4\xB8\xAD\xE6\x96\x87\n", L"S", L"k", L"", 127, L"\u4E2D\u6587"},
    {"line without equals ignored", "[S]\nk\nk=v\n", L"S", L"k", L"", 127, L"v"},
#endif
};

TEST_F(ProfileFileTest, FollowsTheProfileRules) {
    for (const ProfileCase& c : PROFILE_CASES) {
        std::wstring path = Write(c.content);
        EXPECT_EQ(Platform::GetPrivateProfileString(c.section, c.key, c.defaultValue, c.bufferSize, path),
                  c.expected)
            << c.name;
    }
}

TEST_F(ProfileFileTest, MissingFileGivesDefault) {
    std::wstring path = Platform::AnsiToWide(m_dir + "/absent.ini");
    EXPECT_EQ(Platform::GetPrivateProfileString(L"SysConfig", L"language", L"zh_CN", 127, path), L"zh_CN");
}

#if defined(_WIN32)
// Windows: the ANSI code page of the system. The expectations are those of code page 1252, Wine's under
// the C and en_US locales.
bool AnsiIs1252() {
    return Platform::AnsiToWide("\x80") == L"\u20AC";
}

TEST(CodePageTest, AnsiRoundTripsThroughWideText) {
    if (!AnsiIs1252()) {
        GTEST_SKIP() << "the ANSI code page of this system is not 1252";
    }
    const std::string texts[] = {"", "zh_CN", "a\xE9z", "\xE4\x80 x"};
    for (const std::string& text : texts) {
        EXPECT_EQ(Platform::WideToAnsi(Platform::AnsiToWide(text)), text) << text;
    }
    EXPECT_EQ(Platform::AnsiToWide("\xE4\x80"), L"\u00E4\u20AC");
}

TEST(CodePageTest, CharactersOutsideTheCodePageBecomeItsDefaultCharacter) {
    if (!AnsiIs1252()) {
        GTEST_SKIP() << "the ANSI code page of this system is not 1252";
    }
    EXPECT_EQ(Platform::WideToAnsi(L"a\u4E2Dz"), "a?z");
    EXPECT_EQ(Platform::AnsiToWide("a\xFFz"), L"a\u00FFz");  // every byte is a character of 1252
}
#else
TEST(CodePageTest, Utf8RoundTripsThroughWideText) {
    const std::string texts[] = {"", "zh_CN", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80 x", "a\xC3\xA9z"};
    for (const std::string& text : texts) {
        EXPECT_EQ(Platform::WideToAnsi(Platform::AnsiToWide(text)), text) << text;
    }
    EXPECT_EQ(Platform::AnsiToWide("\xE4\xB8\xAD").size(), 1u);
}

TEST(CodePageTest, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(Platform::AnsiToWide("a\xFFz"), L"a\uFFFDz");
    EXPECT_EQ(Platform::AnsiToWide("\xE4\xB8"), L"\uFFFD\uFFFD");  // truncated sequence
    EXPECT_EQ(Platform::AnsiToWide("\xC0\x80"), L"\uFFFD\uFFFD");  // overlong NUL
}
#endif

TEST(PathNameTest, FullPathNamesAreAbsoluteAndNormal) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
#if defined(_WIN32)
        {"C:\\a\\b\\c.lua", "C:\\a\\b\\c.lua"},
        {"C:/a/./b/../c.lua", "C:\\a\\c.lua"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\b\\..\\..\\..", "C:\\"},
    };
    const char SEPARATOR = '\\';
#else
        {"/a/b/c.lua", "/a/b/c.lua"},
        {"/a/./b/../c.lua", "/a/c.lua"},
        {"//a//b/", "/a/b"},
        {"/..", "/"},
        {"/a/b/../../..", "/"},
        {"/", "/"},
    };
    const char SEPARATOR = '/';
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::GetFullPathName(c.path), c.expected) << c.path;
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    std::string base = std::string(cwd) == "/" ? "" : cwd;
    EXPECT_EQ(Platform::GetFullPathName("x/./y.lua"), base + SEPARATOR + "x" + SEPARATOR + "y.lua");
    EXPECT_EQ(Platform::FileNameOf("/a/b/Script.lua"), "Script.lua");
    EXPECT_EQ(Platform::FileNameOf("Script.lua"), "Script.lua");
}

}  // namespace
