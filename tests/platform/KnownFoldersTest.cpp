/*
 * Checks the lookup of the local application-data folder: which environment variable it follows,
 * that it creates the folder, and when it answers with an empty string. On POSIX each fixture test
 * remembers XDG_DATA_HOME and HOME, points them into a temporary directory, calls the lookup and
 * has both put back afterwards. The environment belongs to the whole process, so a test that left
 * it changed would affect the tests that run after it. On Windows the fixture tests skip, and a
 * separate test asks for the real folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/KnownFolders.h"
#include "tests/TempDir.h"

using BrisvelBoard::Platform::GetLocalAppDataFolder;

namespace {

// A missing path and a regular file both give false. stat follows symbolic links, so a link to a
// directory counts as one.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets XDG_DATA_HOME and HOME for one test and gives the previous values back.
class FolderEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "the folder follows XDG_DATA_HOME and HOME on POSIX only; on Windows it is the "
                        "shell's CSIDL_LOCAL_APPDATA (FolderWindows test)";
#endif
        // Both variables are saved before m_root is made, because TearDown takes a non-null m_root
        // as the sign that there is something to restore.
        Save("XDG_DATA_HOME", m_xdg);
        Save("HOME", m_home);
        m_root = std::make_unique<TempDir>("known-folders");
        m_strRoot = m_root->Path().string();
        ASSERT_FALSE(m_strRoot.empty());
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp too. Without this return, the untouched
        // Saved objects, with bSet false, would make Restore unset both variables.
        if (!m_root) {
            return;  // skipped
        }
        Restore("XDG_DATA_HOME", m_xdg);
        Restore("HOME", m_home);
        m_root.reset();
    }

    std::unique_ptr<TempDir> m_root;
    std::string m_strRoot;

private:
    struct Saved {
        // Tells a variable that was set to an empty string from one that was not set; both leave
        // strValue empty.
        bool bSet = false;
        std::string strValue;
    };
    static void Save(const char* name, Saved& saved) {
        const char* value = std::getenv(name);
        saved.bSet = value != nullptr;
        saved.strValue = value ? value : "";
    }
    static void Restore(const char* name, const Saved& saved) {
        if (saved.bSet) {
            ::setenv(name, saved.strValue.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    Saved m_xdg;
    Saved m_home;
};

}  // namespace

TEST_F(FolderEnvironment, XdgDataHomeComesFirstAndIsCreated) {
    std::string folder = m_strRoot + "/xdg/data";
    ::setenv("XDG_DATA_HOME", (folder + "/").c_str(), 1);
    ::setenv("HOME", (m_strRoot + "/home").c_str(), 1);
    // The variable ends in "/" and the expected folder does not, so the lookup has to drop the
    // trailing separator. Neither "xdg" nor "data" exists beforehand, so both levels must be
    // created.
    EXPECT_EQ(GetLocalAppDataFolder(), folder);
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_FALSE(IsDirectory(m_strRoot + "/home"));
}

TEST_F(FolderEnvironment, WithoutXdgDataHomeItIsTheHomesLocalShare) {
    ::setenv("XDG_DATA_HOME", "", 1);  // empty counts as unset
    ::setenv("HOME", (m_strRoot + "/home").c_str(), 1);
    EXPECT_EQ(GetLocalAppDataFolder(), m_strRoot + "/home/.local/share");
    EXPECT_TRUE(IsDirectory(m_strRoot + "/home/.local/share"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(GetLocalAppDataFolder(), m_strRoot + "/home/.local/share");
}

TEST_F(FolderEnvironment, NoHomeOrAFolderThatCannotBeMadeGivesNothing) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(GetLocalAppDataFolder(), "");
    // A regular file where a folder should be.
    std::string file = m_strRoot + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::setenv("XDG_DATA_HOME", (file + "/data").c_str(), 1);
    // No directory can be created below a regular file, so the failure has to come back as an
    // empty string, not as a path that does not exist.
    EXPECT_EQ(GetLocalAppDataFolder(), "");
}

#if defined(_WIN32)
// The shell's local application-data folder: an existing directory, named without a trailing separator.
TEST(FolderWindows, TheShellsLocalAppDataFolderExists) {
    std::string folder = GetLocalAppDataFolder();
    // Has to be an ASSERT: back() on an empty string below would be undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsDirectory(folder)) << folder;
    EXPECT_NE(folder.back(), '\\');
}
#endif
