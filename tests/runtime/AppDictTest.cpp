/*
 * Holds the application dictionary to a fixed list of applications, with the index, business name,
 * abilities and events of each. No test registers anything, so the dictionary must already be
 * filled when the tests start. One table checks indexes and counts, a second the exact names, and
 * both look applications up through Find. The last test goes the other way, from the dictionary to
 * the table, to catch an application that nobody listed. Adding or renaming an ability or event
 * therefore means editing the tables here as well.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "runtime/AppDict.h"

using BrisvelBoard::AppDict;

struct AppCase {
    const char* name;
    // The application's place in the registration order, counted from 0.
    int index;
    size_t abilities;
    size_t events;
};

class AppDictRecords : public ::testing::TestWithParam<AppCase> {};

// Looks the record up by name and compares its index, names and counts. Only the numbers of
// abilities and events are checked here; AppDictNames checks which ones they are.
TEST_P(AppDictRecords, RegisteredAtLoadInTableOrder) {
    const AppCase& c = GetParam();
    const BrisvelBoard::AppInfo* info = AppDict::Find(c.name);
    // Has to be an assertion: the lines below dereference the pointer, and Find gives null for an
    // unknown name.
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->nIndex, c.index);
    EXPECT_EQ(info->strName, c.name);
    // The business name is derived from the plain one, as in "Business_MeetingApp" for
    // "MeetingApp".
    EXPECT_EQ(info->strBusinessName, std::string("Business_") + c.name);
    EXPECT_EQ(info->abilities.size(), c.abilities);
    EXPECT_EQ(info->events.size(), c.events);
}

// Each row gives name, index, abilities, events. The counts must agree with the lists in
// APP_NAMES: "Platform" has 5 abilities and 8 events in both. A change to one table needs the same
// change in the other.
INSTANTIATE_TEST_SUITE_P(Table, AppDictRecords,
                         ::testing::Values(AppCase{"Platform", 0, 5, 8}, AppCase{"HomepageApp", 1, 7, 3},
                                           AppCase{"WebSocketService", 2, 1, 2},
                                           AppCase{"MeetingApp", 3, 22, 21},
                                           AppCase{"ProjectorApp", 4, 15, 6}, AppCase{"EBoardApp", 5, 14, 4},
                                           AppCase{"ScreensaverApp", 6, 6, 0},
                                           AppCase{"ChromeApp", 7, 15, 11}, AppCase{"PromptApp", 8, 8, 3},
                                           AppCase{"ToolbarApp", 9, 7, 2}, AppCase{"UpgradeApp", 10, 6, 2},
                                           AppCase{"HealthChkApp", 11, 0, 0}),
                         [](const ::testing::TestParamInfo<AppCase>& info) { return info.param.name; });

TEST(AppDict, WholeDictionaryAndPlatformConstant) {
    // The indexes 0 to 11 above make 12. A thirteenth application would pass every lookup by name
    // and be noticed only by a check over the whole dictionary, like this one.
    EXPECT_EQ(AppDict::Apps().size(), 12u);
    // Compares the characters; a plain comparison of two C strings would compare their addresses.
    EXPECT_STREQ(AppDict::APP_Platform, "Platform");
    const BrisvelBoard::AppInfo* projector = AppDict::Find("ProjectorApp");
    ASSERT_NE(projector, nullptr);
    for (const char* ability : {"GetProjectorHwnd", "OnClickToolbarButton", "SetSupportTouch"}) {
        EXPECT_EQ(projector->abilities.count(ability), 1u) << ability;
    }
    EXPECT_EQ(projector->events.count("OnFoundWnd"), 1u);
    const BrisvelBoard::AppInfo* prompt = AppDict::Find("PromptApp");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->events.count("ClickExitProgram"), 1u);
    // An unknown name is answered with null, so callers have to test the result before using it.
    EXPECT_EQ(AppDict::Find("NoSuchApp"), nullptr);
}

namespace {

// Every name of every application, held to the registration list: the code addresses abilities and
// events by their literal names, so one misspelt name here is a request nobody can route.
struct AppNames {
    const char* name;
    // The order is free and a name written twice counts once, because the test turns both lists
    // into sets before comparing.
    std::vector<std::string> abilities;
    std::vector<std::string> events;
};

// Shows just the application's name in a failure message; the default would be a dump of the
// object's bytes, vector internals included.
void PrintTo(const AppNames& names, std::ostream* os) {
    *os << names.name;
}

// Spelling and letter case count: "reportNavigateError_OpenFileTool" starts with a small letter.
// The same name may appear under several applications, and as an ability of one and an event of
// another, since each list is compared only with its own record. "HealthChkApp" is registered with
// nothing, so its empty lists demand that the record stays empty.
const AppNames APP_NAMES[] = {
    {"Platform",
     {"RegisterTrace", "ReportStatus", "QueryStatus", "ReportNetStatus", "QuitApplication"},
     {"VersionCollect", "Initialize", "ScreenChange", "NetStatusChange", "UseStatusChange", "ForceQuit",
      "QuitEvent", "TokenRefreshed"}},
    {"HomepageApp",
     {"Initialize", "ShowWindow", "UpdateConfig", "Reset", "QuitApplication", "UpdatePinCode",
      "ChangeLanguage"},
     {"HomePageOnClicked", "HomePageReportStatus", "ShowOrHideMask"}},
    {"WebSocketService", {"CallTest"}, {"Receive", "FirstEstablished"}},
    {"MeetingApp",
     {"ShowWindow",       "JoinMeeting",  "LeaveMeeting", "StartShare",   "StopShare",
      "SwitchQrCode",     "SwitchCamera", "SwitchMic",    "SetVolume",    "SetMeetingRoomLocation",
      "QuitApplication",  "Reset",        "UpdateConfig", "Initialize",   "ChangeLanguage",
      "GetMeetingStatus", "GetVersion",   "EncryptValue", "DecryptValue", "CleanValue",
      "ShowTip",          "Login"},
     {"OnJoinMeetingBegin",
      "OnJoinMeetingEnd",
      "OnJoinMeetingTimeOut",
      "OnLeaveMeetingBegin",
      "OnLeaveMeetingEnd",
      "OnSelfShareBegin",
      "OnSelfShareEnd",
      "OnOtherShareBegin",
      "OnOtherShareEnd",
      "OnUserChanged",
      "OnStartMorvathMeetingSuccess",
      "OnMorvathMeetingClickShare",
      "OnMorvathMeetingJoinMeetingSuccess",
      "OnMorvathMeetingLeaveMeetingSuccess",
      "OnMorvathMeetingRegisteredSuccess",
      "OnMorvathMeetingStopShare",
      "OnMorvathMeetingShareResult",
      "OnShareTipResult",
      "OnLoginSuccess",
      "OnLoginFailed",
      "OnGetInfo"}},
    {"ProjectorApp",
     {"Initialize", "UpdateConfig", "ShowWindow", "StopProjector", "Reset", "SetSupportTouch",
      "QuitApplication", "GetVersion", "SyncCurrentStatus", "GetProjectorStatus", "GetProjectorHwnd",
      "ChangeLanguage", "ShowPinWindow", "NetworkStateChange", "OnClickToolbarButton"},
     {"OnStartProjector", "OnStopProjector", "OnFoundWnd", "OnLostWnd", "OnRefreshPinCode", "OnShowToolBar"}},
    {"EBoardApp",
     {"Initialize", "ShowWindow", "SweepCode_FileList", "SweepCode_SendEmail", "Reset", "QuitApplication",
      "UpdateConfig", "GetVersion", "GetEBoardHWnd", "ChangeLanguage", "ImportImage", "OpenTool_GoHome",
      "OpenTool_GoBack", "OpenTool_Refresh"},
     {"reportNavigateError_OpenFileTool", "reportNavigateError_SaveFileTool", "WindowStatusChanged",
      "WindowShowed"}},
    {"ScreensaverApp",
     {"Initialize", "TurnOnScreen", "TurnOffScreen", "UpdateTimeRange", "UpdateAppStatus", "QuitApplication"},
     {}},
    {"ChromeApp",
     {"Initialize", "ShowWindow", "UpdateConfig", "Reset", "QuitApplication", "ChangeLanguage",
      "StartShareLink", "StopShareLink", "NavigateToUrl", "ChromeFullScreen", "ChromeToTop", "FrontPage",
      "OnClickToolbarButton", "OnRefreshToken", "NetworkStateChange"},
     {"ShowChromeApp", "QueryStatus", "ShowOrHideLoadingPage", "ReportStatus", "StartShareLink",
      "StopShareLink", "ShareLinkTimeout", "ChromeFullScreen", "ShowToolBar", "QueryMeetingStatus",
      "UserWebPageAllClosed"}},
    {"PromptApp",
     {"Initialize", "ShowWindow", "UpdateConfig", "Reset", "QuitApplication", "ChangeLanguage",
      "SetPromptText", "ExitProgramPage"},
     {"OnPromptConfirm", "ClickExit", "ClickExitProgram"}},
    {"ToolbarApp",
     {"Initialize", "ShowWindow", "ShowToolButton", "Reset", "SelectState", "ChangeLanguage",
      "QuitApplication"},
     {"OnClicked", "OnClickToolButton"}},
    {"UpgradeApp",
     {"Initialize", "ShowWindow", "Reset", "ChangeLanguage", "QuitApplication", "AppStatusChanged"},
     {"OnCheckAppStatus", "OnNotifyQuit"}},
    {"HealthChkApp", {}, {}},
};

// Drops the descriptions and keeps the names, so that a failed comparison prints two plain lists
// of names.
std::set<std::string> Keys(const std::map<std::string, std::string>& names) {
    std::set<std::string> keys;
    for (const auto& entry : names) {
        keys.insert(entry.first);
    }
    return keys;
}

}  // namespace

class AppDictNames : public ::testing::TestWithParam<AppNames> {};

// Compares for equality and not for inclusion: a name missing from the dictionary fails, and so
// does one registered there but not listed here.
TEST_P(AppDictNames, EveryAbilityAndEventIsRegisteredUnderItsExactName) {
    const AppNames& c = GetParam();
    const BrisvelBoard::AppInfo* info = AppDict::Find(c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Keys(info->abilities), std::set<std::string>(c.abilities.begin(), c.abilities.end()));
    EXPECT_EQ(Keys(info->events), std::set<std::string>(c.events.begin(), c.events.end()));
    // The mapped text is the description. Its wording is free, but it may not be empty, and the
    // message says which entry lacks one.
    for (const auto& entry : info->abilities) {
        EXPECT_FALSE(entry.second.empty()) << "ability " << entry.first << " has no description";
    }
    for (const auto& entry : info->events) {
        EXPECT_FALSE(entry.second.empty()) << "event " << entry.first << " has no description";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AppDictNames, ::testing::ValuesIn(APP_NAMES),
                         [](const ::testing::TestParamInfo<AppNames>& info) { return info.param.name; });

// The parameterized tests start from the table and so never see an application that is missing
// from it. Collecting the names from both sides closes that gap, and a mismatch prints the names,
// where the size check above gives only a number.
TEST(AppDict, EveryRegisteredApplicationIsInTheNameTable) {
    std::set<std::string> listed;
    for (const AppNames& c : APP_NAMES) {
        listed.insert(c.name);
    }
    std::set<std::string> registered;
    // The dictionary is keyed by application name, so the key alone is enough here.
    for (const auto& entry : AppDict::Apps()) {
        registered.insert(entry.first);
    }
    EXPECT_EQ(registered, listed);
}
