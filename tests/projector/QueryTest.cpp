// The two status items the plug-in answers: the screen-sharing component's version, read from its
// settings file in the local application-data folder, and the projection window.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#endif
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/KnownFolders.h"
#include "platform/SystemInfo.h"
#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

// A private data folder for the test, pointed to by XDG_DATA_HOME while it lives. On Windows the
// data folder is the shell's local application-data folder, which no variable moves: the test uses it
// and keeps what was there ("Brisvel zarvo" is set aside and put back).
class DataFolder {
public:
    DataFolder() {
#if defined(_WIN32)
        m_strPath = BrisvelBoard::Platform::GetLocalAppDataFolder();
        EXPECT_FALSE(m_strPath.empty());
        // Test programs that ctest runs side by side share this one folder: a lock file that only one
        // process can open at a time lets one test at a time use it.
        std::string lock = BrisvelBoard::Platform::JoinPath(m_strPath, "Brisvel zarvo.test-lock");
        for (int attempt = 0; attempt < 6000 && m_nLock < 0; ++attempt) {
            m_nLock = _sopen(lock.c_str(), _O_CREAT | _O_RDWR, _SH_DENYRW, _S_IREAD | _S_IWRITE);
            if (m_nLock < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_GE(m_nLock, 0) << "the data folder stayed locked by another test";
        m_strOwn = BrisvelBoard::Platform::JoinPath(m_strPath, "Brisvel zarvo");
        std::error_code error;
        if (std::filesystem::exists(m_strOwn)) {
            std::filesystem::remove_all(m_strOwn + ".test-aside", error);
            std::filesystem::rename(m_strOwn, m_strOwn + ".test-aside", error);
            m_bSetAside = !error;
        }
#else
        std::string pattern = ::testing::TempDir() + "projector-data-XXXXXX";  // under TMPDIR
        char* made = ::mkdtemp(&pattern[0]);
        EXPECT_NE(made, nullptr);
        m_strPath = made ? made : "/tmp";
        m_strOwn = m_strPath;
        const char* previous = std::getenv("XDG_DATA_HOME");
        m_bHadPrevious = previous != nullptr;
        m_strPrevious = previous ? previous : "";
        ::setenv("XDG_DATA_HOME", m_strPath.c_str(), 1);
#endif
    }
    ~DataFolder() {
#if !defined(_WIN32)
        if (m_bHadPrevious) {
            ::setenv("XDG_DATA_HOME", m_strPrevious.c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
#endif
        std::error_code error;
        std::filesystem::remove_all(m_strOwn, error);
        EXPECT_FALSE(error) << error.message();
        if (m_bSetAside) {
            std::filesystem::rename(m_strOwn + ".test-aside", m_strOwn, error);
        }
#if defined(_WIN32)
        if (m_nLock >= 0) {
            _close(m_nLock);
        }
#endif
    }
    const std::string& Path() const {
        return m_strPath;
    }
    std::string SettingsPath() const {
        return BrisvelBoard::Platform::JoinPath(m_strPath, "Brisvel zarvo/settings.ini");
    }
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(BrisvelBoard::Platform::JoinPath(m_strPath, "Brisvel zarvo"));
        std::ofstream out(SettingsPath(), std::ios::binary);
        out << text;
    }

private:
    std::string m_strPath;
    std::string m_strOwn;  // removed at the end
    std::string m_strPrevious;
    bool m_bHadPrevious = false;
    bool m_bSetAside = false;
#if defined(_WIN32)
    int m_nLock = -1;  // the lock file, held while the test uses the shared folder
#endif
};

Json::Value Ask(FakeBus& bus, const Json::Value& body) {
    Package request = bus.Query(body);
    Package response;
    SentList sent = bus.TakeUntilResponse(request, &response);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_EQ(response.GetReceiver(), request.GetSender());
    return response.GetParameter().GetValue();
}

}  // namespace

struct VersionCase {
    const char* name;
    const char* settings;  // null: no file
    const char* version;
    const char* logged = nullptr;  // the version as the log line has it (UTF-8), when it differs
};

class ProjectorZarvoVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ProjectorZarvoVersion, AnswersTheVersionOfTheSettingsFile) {
    DataFolder folder;
    if (GetParam().settings != nullptr) {
        folder.WriteSettings(GetParam().settings);
    }
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    Json::Value answer = Ask(bus, J(R"({"ZarvoVersion":""})"));
    Json::Value expected(Json::objectValue);
    expected["ZarvoVersion"] = GetParam().version;
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(log.CountContaining("settings file is not exist"), 0u);
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO,
                        std::string("OnQuery() --->Hub version is :") +
                            (GetParam().logged != nullptr ? GetParam().logged : GetParam().version)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorZarvoVersion,
    ::testing::Values(VersionCase{"Plain", "[version]\nversion=3.2.1\n", "3.2.1"},
                      VersionCase{"CaseAndBlanksOfTheIniFile",
                                  "[Other]\nversion=9\n[VERSION]\n Version = 1.0 beta \n", "1.0 beta"},
                      VersionCase{"NoSection", "[other]\nversion=3\n", ""},
                      VersionCase{"NoKey", "[version]\nbuild=3\n", ""},
#if defined(_WIN32)
                      // The file is read in the ANSI code page (1252 under Wine's C and en_US locales):
                      // "a-umlaut" and "euro" are one byte each there; the answer carries them as UTF-8.
                      VersionCase{"NonAscii", "[version]\nversion=2.0-\xE4\x80\n", "2.0-\xC3\xA4\xE2\x82\xAC",
                                  "2.0-\xC3\xA4\xE2\x82\xAC"}),
#else
                      // UTF-8 is the narrow code page on POSIX: the text comes back as it stands.
                      VersionCase{"NonAscii", "[version]\nversion=2.0-\xC3\xA4\xE2\x82\xAC\n",
                                  "2.0-\xC3\xA4\xE2\x82\xAC"}),
#endif
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(ProjectorZarvoVersion, ALongValueIsCutTo259Characters) {
    DataFolder folder;
    folder.WriteSettings("[version]\nversion=" + std::string(300, '7') + "\n");
    FakeBus bus;
    EXPECT_EQ(Ask(bus, J(R"({"ZarvoVersion":0})"))["ZarvoVersion"].asString(), std::string(259, '7'));
}

TEST(ProjectorZarvoVersion, WithoutTheFileAnswersEmptyAndNamesThePath) {
    DataFolder folder;
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ZarvoVersion":""})"))), R"({"ZarvoVersion":""})");
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "OnQuery() Brisvel zarvo settings file is not exist,file path(" +
                                               folder.SettingsPath() + ")"));
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, "OnQuery() --->Hub version is :"));
}

TEST(ProjectorZarvoVersion, ADirectoryInPlaceOfTheFileCountsAsMissing) {
    DataFolder folder;
    std::filesystem::create_directories(folder.SettingsPath());
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ZarvoVersion":""})"))), R"({"ZarvoVersion":""})");
    EXPECT_EQ(log.CountContaining("settings file is not exist"), 1u);
}

TEST(ProjectorZarvoVersion, TheSettingsPathLiesInTheDataFolderWhichIsCreated) {
    DataFolder folder;
#if defined(_WIN32)
    // The shell's own folder, created by the shell when missing.
    std::string nested = folder.Path();
#else
    std::string nested = folder.Path() + "/not/yet";
    ::setenv("XDG_DATA_HOME", nested.c_str(), 1);
#endif
    EXPECT_EQ(CProjectorBusinessPlugin::ZarvoSettingsPath(),
              BrisvelBoard::Platform::JoinPath(nested, "Brisvel zarvo/settings.ini"));
    EXPECT_TRUE(BrisvelBoard::Platform::DirectoryExists(nested));
}

TEST(ProjectorHwndQuery, AnswersTheWindowAsAnIntegerZeroWithoutProjection) {
    FakeBus bus;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":0})");
    bus.Activate();
    bus.Project(2, 4242);
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":4242})");
    bus.Run("LostWnd", J(R"({"ProjectorType":2})"));
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":0})");
}

TEST(ProjectorQueries, BothKeysAreAnsweredOthersIgnored) {
    DataFolder folder;
    folder.WriteSettings("[version]\nversion=5\n");
    FakeBus bus;
    LogLines log;  // from here on: the bus's start is not counted
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":"","ZarvoVersion":"","Other":""})"))),
              R"({"ProjectorHwnd":0,"ZarvoVersion":"5"})");
    // Neither key: the result stays empty, with no log line for the unknown key.
    Json::Value none = Ask(bus, J(R"({"Language":""})"));
    EXPECT_TRUE(none.isNull() || (none.isObject() && none.empty())) << Wire(none);
    Json::Value notAnObject = Ask(bus, J(R"(["ProjectorHwnd"])"));
    EXPECT_TRUE(notAnObject.isNull()) << Wire(notAnObject);
    EXPECT_EQ(log.CountAtLevel(Log4::LEVEL_ERROR), 0u);
}
