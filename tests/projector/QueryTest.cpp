// The two status items the plug-in answers: the screen-sharing component's version, read from its
// settings file in the local application-data folder, and the projection window.

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

// A private data folder for the test, pointed to by XDG_DATA_HOME while it lives.
class DataFolder {
public:
    DataFolder() {
        char pattern[] = "/tmp/projector-data-XXXXXX";
        char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_strPath = made ? made : "/tmp";
        const char* previous = std::getenv("XDG_DATA_HOME");
        m_bHadPrevious = previous != nullptr;
        m_strPrevious = previous ? previous : "";
        ::setenv("XDG_DATA_HOME", m_strPath.c_str(), 1);
    }
    ~DataFolder() {
        if (m_bHadPrevious) {
            ::setenv("XDG_DATA_HOME", m_strPrevious.c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::string command = "rm -rf '" + m_strPath + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    const std::string& Path() const { return m_strPath; }
    std::string SettingsPath() const { return m_strPath + "/Brisvel zarvo/settings.ini"; }
    void WriteSettings(const std::string& text) const {
        ::mkdir((m_strPath + "/Brisvel zarvo").c_str(), 0700);
        std::ofstream out(SettingsPath(), std::ios::binary);
        out << text;
    }

private:
    std::string m_strPath;
    std::string m_strPrevious;
    bool m_bHadPrevious = false;
};

Json::Value Ask(FakeBus& bus, const Json::Value& body) {
    Package request = bus.Query(body);
    Package response;
    std::vector<Package> sent = bus.TakeUntilResponse(request, &response);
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
};

class ProjectorZarvoVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ProjectorZarvoVersion, AnswersTheVersionOfTheSettingsFile) {
    DataFolder folder;
    if (GetParam().settings != nullptr) {
        folder.WriteSettings(GetParam().settings);
    }
    FakeBus bus;
    LogLines log;
    Json::Value answer = Ask(bus, J(R"({"ZarvoVersion":""})"));
    Json::Value expected(Json::objectValue);
    expected["ZarvoVersion"] = GetParam().version;
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(log.CountContaining("settings file is not exist"), 0u);
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_INFO, std::string("OnQuery() --->Hub version is :") + GetParam().version));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorZarvoVersion,
    ::testing::Values(VersionCase{"Plain", "[version]\nversion=3.2.1\n", "3.2.1"},
                      VersionCase{"CaseAndBlanksOfTheIniFile",
                                  "[Other]\nversion=9\n[VERSION]\n Version = 1.0 beta \n", "1.0 beta"},
                      VersionCase{"NoSection", "[other]\nversion=3\n", ""},
                      VersionCase{"NoKey", "[version]\nbuild=3\n", ""},
                      // UTF-8 is the narrow code page on POSIX: the text comes back as it stands.
                      VersionCase{"NonAscii", "[version]\nversion=2.0-\xC3\xA4\xE2\x82\xAC\n",
                                  "2.0-\xC3\xA4\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(ProjectorZarvoVersion, ALongValueIsCutTo259Characters) {
    DataFolder folder;
    folder.WriteSettings("[version]\nversion=" + std::string(300, '7') + "\n");
    FakeBus bus;
    EXPECT_EQ(Ask(bus, J(R"({"ZarvoVersion":0})"))["ZarvoVersion"].asString(), std::string(259, '7'));
}

TEST(ProjectorZarvoVersion, WithoutTheFileAnswersEmptyAndNamesThePath) {
    DataFolder folder;
    FakeBus bus;
    LogLines log;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ZarvoVersion":""})"))), R"({"ZarvoVersion":""})");
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "OnQuery() Brisvel zarvo settings file is not exist,file path(" +
                                               folder.SettingsPath() + ")"));
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, "OnQuery() --->Hub version is :"));
}

TEST(ProjectorZarvoVersion, ADirectoryInPlaceOfTheFileCountsAsMissing) {
    DataFolder folder;
    ::mkdir((folder.Path() + "/Brisvel zarvo").c_str(), 0700);
    ::mkdir(folder.SettingsPath().c_str(), 0700);
    FakeBus bus;
    LogLines log;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ZarvoVersion":""})"))), R"({"ZarvoVersion":""})");
    EXPECT_EQ(log.CountContaining("settings file is not exist"), 1u);
}

TEST(ProjectorZarvoVersion, TheSettingsPathLiesInTheDataFolderWhichIsCreated) {
    DataFolder folder;
    std::string nested = folder.Path() + "/not/yet";
    ::setenv("XDG_DATA_HOME", nested.c_str(), 1);
    EXPECT_EQ(CProjectorBusinessPlugin::ZarvoSettingsPath(), nested + "/Brisvel zarvo/settings.ini");
    struct stat st;
    EXPECT_EQ(::stat(nested.c_str(), &st), 0);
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
    LogLines log;
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":"","ZarvoVersion":"","Other":""})"))),
              R"({"ProjectorHwnd":0,"ZarvoVersion":"5"})");
    // Neither key: the result stays empty, with no log line for the unknown key.
    Json::Value none = Ask(bus, J(R"({"Language":""})"));
    EXPECT_TRUE(none.isNull() || (none.isObject() && none.empty())) << Wire(none);
    Json::Value notAnObject = Ask(bus, J(R"(["ProjectorHwnd"])"));
    EXPECT_TRUE(notAnObject.isNull()) << Wire(notAnObject);
    EXPECT_EQ(log.CountAtLevel(Log4::LEVEL_ERROR), 0u);
}
