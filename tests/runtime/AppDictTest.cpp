/*
 * Pins the application dictionary: twelve records, found by name, with their index, business name
 * and the sizes of their ability and event sets. One parameterised test runs once per table row,
 * and a second test checks the total and samples single entries. No test makes a registering call,
 * so the records must exist before the first lookup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/AppDict.h"

using BrisvelBoard::AppDict;

// Expected record. The name also ends the generated test's name, where GoogleTest accepts only
// ASCII letters, digits and underscores and wants no duplicates.
struct AppCase {
    const char* name;
    int index;
    size_t abilities;
    size_t events;
};

class AppDictRecords : public ::testing::TestWithParam<AppCase> {};

TEST_P(AppDictRecords, RegisteredAtLoadInTableOrder) {
    const AppCase& c = GetParam();
    const BrisvelBoard::AppInfo* info = AppDict::Find(c.name);
    // Must be fatal, since the checks below dereference info.
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->nIndex, c.index);
    EXPECT_EQ(info->strName, c.name);
    EXPECT_EQ(info->strBusinessName, std::string("Business_") + c.name);
    EXPECT_EQ(info->abilities.size(), c.abilities);
    EXPECT_EQ(info->events.size(), c.events);
}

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
    // Together with the twelve distinct rows found above, this size rules out an extra record;
    // adding an application means changing both.
    EXPECT_EQ(AppDict::Apps().size(), 12u);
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
    EXPECT_EQ(AppDict::Find("NoSuchApp"), nullptr);
}
