// Platform lifecycle events: language, initialisation, the application in front with the pull-screen
// share, and what "Activate" sends after the events that change the state it reads.

#include <functional>

#include "projector/ConfigTree.h"
#include "projector/SentMessages.h"

using namespace ProjectorTest;

namespace {

// ---------------------------------------------------------------- "ChangeLanguage"

struct LanguageCase {
    const char* name;
    // May be "", which stands for no language stored yet.
    const char* held;   // the language before the event
    const char* param;  // the event's parameter
    const char* after;  // the language after it
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

// The event's value replaces the held one even when the key is missing, so "en_US" followed by
// "{}" leaves "". The row with "en" and "en_US" guards against comparing only the common
// beginning, which would take the two for equal.
const LanguageCase LANGUAGE_CASES[] = {
    {"NewLanguageIsStored", "zh_CN", R"({"Language": "en_US"})", "en_US"},
    {"SameLanguageStays", "en_US", R"({"Language": "en_US"})", "en_US"},
    {"FirstLanguageIsStored", "", R"({"Language": "de_DE"})", "de_DE"},
    {"MissingLanguageStoresEmpty", "en_US", R"({})", ""},
    {"LongerCodeIsADifference", "en", R"({"Language": "en_US"})", "en_US"},
};

class ChangeLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ChangeLanguageTest, StoresTheEventsLanguageAndAlwaysTellsTheProjector) {
    const LanguageCase& c = GetParam();
    FakeBus bus;
    // CSystemInfo is one instance shared by the tests of this process, so every row sets its own
    // starting language and does not rely on what an earlier test left.
    CSystemInfo::GetInstance().SetLanguage(c.held);
    SentList sent = bus.Run("ChangeLanguage", J(c.param));
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), c.after);
    Json::Value expected = J(R"({"ProjectorApp": {"Action": "ChangeLanguage"}})");
    // The expected "Parameter" is built from the event's own text, so the row without a language
    // must forward an empty object, and the row with an unchanged language must still be
    // forwarded.
    expected["ProjectorApp"]["Parameter"] = J(c.param);
    EXPECT_EQ(OnlyActions(sent, "Ability ProjectorApp"), expected);
}

INSTANTIATE_TEST_SUITE_P(ProjectorLifecycle, ChangeLanguageTest, ::testing::ValuesIn(LANGUAGE_CASES),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- "AppInitialize"

const char* const INIT_QUERY =
    R"({"EBoardDeviceBrand": "", "DisplayMode": "", "PrimaryScreen": "", "Language": ""})";

// The three sources hold three different languages, en_US, fr_FR and it_IT, so the stored value
// shows which of them was used.
TEST(ProjectorAppInitialize, TakesTheLanguageFromUserConfigAndHandsBackThePlatformsAnswer) {
    ConfigTree tree;
    // The files must be in place before the event is sent, because its handler reads them.
    tree.WriteUserConfig("[SysConfig]\nlanguage=en_US\n");
    tree.WriteSysConfig("[SysConfig]\nlanguage=fr_FR\n");
    FakeBus bus;
    Json::Value answer =
        J(R"({"EBoardDeviceBrand": "Brisvel", "DisplayMode": "DoubleScreen", "Language": "it_IT",
                              "PrimaryScreen": {"Left": 0, "Top": 0, "Right": 1920, "Bottom": 1080, "DockSize": 40}})");
    bus.AnswerNext(answer);
    Package response;
    SentList sent = bus.Run("AppInitialize", J("{}"), &response);

    // Reading the configuration sends nothing, so the platform query is the only message. The
    // ASSERT protects the front() that follows.
    ASSERT_EQ(Summaries(sent), std::vector<std::string>{"Query Business_Platform"});
    EXPECT_EQ(Body(sent.front()), J(INIT_QUERY));
    EXPECT_EQ(response.GetResult(), "Success");
    // The answer goes back unchanged, with "Language": "it_IT" still in it although en_US is what
    // gets stored.
    EXPECT_EQ(response.GetParameter().GetValue(), answer);
    // The configured language wins over the platform's and over SysConfig.ini.
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "en_US");
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
}

TEST(ProjectorAppInitialize, WithoutConfigurationTheLanguageIsChinese) {
    ConfigTree tree;
    FakeBus bus;
    // Language and display mode start with the opposite of what is expected, so the checks prove
    // that the event overwrites both and does not merely leave defaults alone.
    CSystemInfo::GetInstance().SetLanguage("en_US");
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    // The platform query itself fails here; the event is nevertheless answered with "Success".
    bus.FailNext();
    Package response;
    SentList sent = bus.Run("AppInitialize", J("{}"), &response);

    EXPECT_EQ(Summaries(sent), std::vector<std::string>{"Query Business_Platform"});
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "zh_CN");
    // A refused query counts as an empty answer: one screen, and an empty result goes back.
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_TRUE(response.GetParameter().GetValue().empty());
}

// Where the language comes from: UserConfig.ini of the conf directory beside the executable, or of the
// one beside its parent when the executable's directory has no conf at all.
struct ConfigLanguageCase {
    const char* name;
    const char* beside;     // bin/conf/UserConfig.ini, nullptr for none
    const char* sysBeside;  // bin/conf/SysConfig.ini, nullptr for none
    const char* parent;     // conf/UserConfig.ini beside bin/, nullptr for none
    // A std::string, unlike the other fields, because one row computes its value as 126 repeated
    // characters.
    std::string language;   // what "AppInitialize" stores
};

void PrintTo(const ConfigLanguageCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above the table and at namespace scope. The table keeps the pointer from c_str(), and
// objects of one source file are initialised in the order of their definitions, so moving this
// below would read a string not yet constructed.
const std::string OVERLONG_USER_CONFIG = "[SysConfig]\nlanguage=" + std::string(200, 'x') + "\n";

// The directory is chosen first and the file afterwards. With only SysConfig.ini beside the
// executable, that conf is still the one used, so the parent's fr_FR is ignored and the default
// zh_CN applies. An empty value is not a missing one: "language=" stores "", while a key in
// another section gives zh_CN. Of 200 characters the first 126 are kept.
const ConfigLanguageCase CONFIG_LANGUAGE_CASES[] = {
    {"ParentsConfWithoutConfBeside", nullptr, nullptr, "[SysConfig]\nlanguage=fr_FR\n", "fr_FR"},
    {"ConfBesideWinsOverTheParents", "[SysConfig]\nlanguage=en_US\n", nullptr,
     "[SysConfig]\nlanguage=fr_FR\n", "en_US"},
    {"ConfBesideWithoutUserConfigIsChinese", nullptr, "[SysConfig]\nlanguage=de_DE\n",
     "[SysConfig]\nlanguage=fr_FR\n", "zh_CN"},
    {"EmptyValueStoresEmpty", "[SysConfig]\nlanguage=\n", nullptr, nullptr, ""},
    {"OtherSectionIsChinese", "[Display]\nlanguage=en_US\n", nullptr, nullptr, "zh_CN"},
    {"OverlongValueIsCut", OVERLONG_USER_CONFIG.c_str(), nullptr, nullptr, std::string(126, 'x')},
};

class AppInitializeLanguageTest : public ::testing::TestWithParam<ConfigLanguageCase> {};

TEST_P(AppInitializeLanguageTest, StoresTheConfiguredLanguage) {
    const ConfigLanguageCase& c = GetParam();
    ConfigTree tree;
    // A null pointer means the file is not written at all, which differs from writing an empty
    // one: a missing file can decide which conf directory is used.
    if (c.beside != nullptr) {
        tree.WriteUserConfig(c.beside);
    }
    if (c.sysBeside != nullptr) {
        tree.WriteSysConfig(c.sysBeside);
    }
    if (c.parent != nullptr) {
        tree.WriteParentUserConfig(c.parent);
    }
    FakeBus bus;
    // Neither it_IT nor the platform's ja_JP is expected by a row, so a leftover language or one
    // taken from the platform's answer shows up as a failure.
    CSystemInfo::GetInstance().SetLanguage("it_IT");
    bus.AnswerNext(J(R"({"Language": "ja_JP"})"));
    bus.Run("AppInitialize", J("{}"));
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), c.language);
}

INSTANTIATE_TEST_SUITE_P(ProjectorLifecycle, AppInitializeLanguageTest,
                         ::testing::ValuesIn(CONFIG_LANGUAGE_CASES),
                         [](const ::testing::TestParamInfo<ConfigLanguageCase>& info) {
                             return info.param.name;
                         });

TEST(ProjectorAppInitialize, WithoutResponseStillStoresEverything) {
    ConfigTree tree;
    tree.WriteUserConfig("[SysConfig]\nlanguage=ja_JP\n");
    FakeBus bus;
    bus.AnswerNext(J(R"({"DisplayMode": "DoubleScreen"})"));
    // The last argument asks for no response, so the test has nothing of this event to wait for.
    // It needs the second request below before it may read the stored values.
    bus.Event("AppInitialize", J("{}"), false);
    // Requests are handled one at a time: once this one is answered the first is done.
    bus.TakeUntilResponse(bus.Event("RefreshToken", J("{}")));
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "ja_JP");
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
}

// ---------------------------------------------------------------- "AppChanged" and the pull-screen share

struct PullCase {
    const char* name;
    bool pullScreen;         // a pull-screen share runs
    // With nullptr the key is left out of the event altogether, and the log shows an empty name.
    const char* currentApp;  // "CurrentApp" of the event, nullptr for none
    // Serves twice: as the word counted in the log and, when not empty, as the sign that a
    // broadcast must follow.
    const char* decision;    // "ForceShow", "Normal" or "" for no broadcast
};

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << c.name;
}

// While the share runs, the projector in front gives ForceShow, and the meeting or no name at all
// gives Normal. The homepage gives no decision, and without a share neither application does.
const PullCase PULL_CASES[] = {
    {"ProjectorInFrontForcesTheShow", true, "ProjectorApp", "ForceShow"},
    {"MeetingInFrontIsNormal", true, "MeetingApp", "Normal"},
    {"NoAppNamedIsNormal", true, nullptr, "Normal"},
    {"HomepageInFrontSendsNothing", true, "HomepageApp", ""},
    {"WithoutShareProjectorSendsNothing", false, "ProjectorApp", ""},
    {"WithoutShareMeetingSendsNothing", false, "MeetingApp", ""},
};

class AppChangedPullTest : public ::testing::TestWithParam<PullCase> {};

TEST_P(AppChangedPullTest, BroadcastsOnlyWhileThePullScreenShareRuns) {
    const PullCase& c = GetParam();
    FakeBus bus;
    if (c.pullScreen) {
        bus.Run("ProjZarvoPullScreen", J(R"({"ZarvoPullScreen": "Start"})"));
    }
    // Confirms the precondition in both directions: the Start event has set the flag, and a fresh
    // bus has it cleared.
    ASSERT_EQ(bus.State().bZarvoPullScreen, c.pullScreen);
    // The meeting status is "InUse" in every row, whichever application is in front, which is why
    // the meeting flag must be set at the end even for the homepage.
    Json::Value param = J(R"({"MeetingStatus": "InUse"})");
    if (c.currentApp != nullptr) {
        param["CurrentApp"] = c.currentApp;
    }
    LogLines log;
    SentList sent = bus.Run("AppChanged", param);

    std::string app = c.currentApp != nullptr ? c.currentApp : "";
    // The text has to match character by character, including the spelling "GetCurrenApp" and the
    // two blanks before "IsPullScreen".
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, "OnZarvoPullScreenEvt() GetCurrenApp = " + app +
                                              "  IsPullScreen=" + (c.pullScreen ? "true" : "false")));
    // Both words are counted in every row, so a MeetingApp row needs no "ForceShow" and exactly
    // one "Normal", and a row without a decision needs none of either.
    EXPECT_EQ(log.Count("ForceShow"), std::string(c.decision) == "ForceShow" ? 1u : 0u);
    EXPECT_EQ(log.Count("Normal"), std::string(c.decision) == "Normal" ? 1u : 0u);
    // The order matters: the event is forwarded to the projector first, and the broadcast follows
    // it.
    std::vector<std::string> expected{"Ability ProjectorApp"};
    if (*c.decision != '\0') {
        expected.push_back("Ability All");
    }
    ASSERT_EQ(Summaries(sent), expected);
    if (*c.decision != '\0') {
        // No builder fills it: the applications receive "Actions" as JSON null.
        EXPECT_EQ(Wire(Body(sent.back())), R"({"Actions":null})");
        EXPECT_FALSE(sent.back().GetNeedResponse());
    }
    EXPECT_TRUE(bus.State().bInMeeting);
}

INSTANTIATE_TEST_SUITE_P(ProjectorLifecycle, AppChangedPullTest, ::testing::ValuesIn(PULL_CASES),
                         [](const ::testing::TestParamInfo<PullCase>& info) { return info.param.name; });

TEST(ProjectorLifecycle, AppChangedSetsAndClearsTheMeetingFlag) {
    FakeBus bus;
    bus.Run("AppChanged", J(R"({"CurrentApp": "MeetingApp", "MeetingStatus": "InUse"})"));
    EXPECT_TRUE(bus.State().bInMeeting);
    // The trailing blank is intended. "InUse " is not "InUse", so the flag is cleared, which shows
    // that the status is compared without trimming.
    bus.Run("AppChanged", J(R"({"CurrentApp": "MeetingApp", "MeetingStatus": "InUse "})"));
    EXPECT_FALSE(bus.State().bInMeeting);
}

// ---------------------------------------------------------------- "Activate" after the other events

const int WINDOW = 0x2A04;

// A row brackets one Activate call with two functions: the first brings the bus into a state
// through real events, the second examines what Activate sent and what it left behind.
struct ActivateCase {
    const char* name;
    std::function<void(FakeBus&)> before;  // the events that change the state
    const char* meetingStatus;             // the platform's answer to Activate's query
    const char* currentApp;
    // Gets only the messages of the final Activate; those sent by the preceding events are not in
    // the list.
    std::function<void(FakeBus&, const std::vector<Package>&)> check;
};

void PrintTo(const ActivateCase& c, std::ostream* os) {
    *os << c.name;
}

// An AirPlay projection with touch supported, then the events of the case.
void Projecting(FakeBus& bus) {
    bus.Activate();
    // Touch is supported but off, and full screen is off. The toolbar rows start from this and
    // switch one of them on.
    bus.Project(ToolAirPlay, WINDOW, "", J(R"({"SupportTouch": 1, "TouchOn": 0, "FullScreen": 0})"));
}

// The strings in a row are the platform's meeting status and the application in front, in that
// order. Assertions inside the lambdas count for the running test, but a failing ASSERT leaves
// only its lambda.
const ActivateCase ACTIVATE_CASES[] = {
    {"AfterResetTheGuidePageComesBack",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("Reset", J("{}"));
         EXPECT_TRUE(bus.State().toolStack.empty());
     },
     "", "HomepageApp",
     [](FakeBus& bus, const std::vector<Package>& sent) {
         // Reset left the stack empty. Outside a meeting Activate puts tool 1 back, reported as
         // "GuidePage" with a count of 1.
         EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
         EXPECT_EQ(OnlyEventParameter(sent, "Event Business_Platform StateChanged"),
                   J(R"({"BusinessCnt": 1, "BusinessStatus": "Start", "ProjectorStatus": "UnUsed",
                         "ProjectorType": "GuidePage", "State": "Activate"})"));
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"], J(R"({"State": "Hide"})"));
     }},
    {"AfterResetInAMeetingTheEmptyStackReadsAsNoType",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("Reset", J("{}"));
     },
     "InUse", "MeetingApp",
     [](FakeBus& bus, const std::vector<Package>& sent) {
         // In a meeting the guide page is not put back, so the stack stays empty, the count is 0,
         // and type and status are sent as empty strings.
         EXPECT_TRUE(bus.State().toolStack.empty());
         EXPECT_EQ(OnlyEventParameter(sent, "Event Business_Platform StateChanged"),
                   J(R"({"BusinessCnt": 0, "BusinessStatus": "Start", "ProjectorStatus": "",
                         "ProjectorType": "", "State": "Activate"})"));
         Json::Value actions = OnlyBroadcast(sent);
         // The toolbar is left out of the broadcast entirely, which is not the same as being sent
         // "Hide" in the row above.
         EXPECT_FALSE(actions.isMember("ToolbarApp"));
         // The window survives the Reset: the stack is empty, yet the meeting is still given the
         // handle of the earlier projection.
         EXPECT_EQ(actions["MeetingApp"]["shareHwnd"], WINDOW);
         EXPECT_EQ(actions["PromptApp"], J(R"({"State": "MeetingPromptHide"})"));
     }},
    {"WhilePushingTheScreenTheToolbarHides",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen": "Start"})"));
     },
     "", "ProjectorApp",
     [](FakeBus&, const std::vector<Package>& sent) {
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"], J(R"({"State": "Hide"})"));
     }},
    {"AfterThePushScreenEndsTheToolbarShows",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen": "Start"})"));
         // Start and Stop form a pair. Compared with the previous row, this shows that the hiding
         // lasts only as long as the push-screen share.
         bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen": "Stop"})"));
     },
     "", "ProjectorApp",
     [](FakeBus&, const std::vector<Package>& sent) {
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["State"], "Show");
     }},
    {"ReceivingABroadcastDoesNotHideItsToolbar",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast": "Start"})"));
     },
     "", "ProjectorApp",
     [](FakeBus&, const std::vector<Package>& sent) {
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["State"], "Show");
     }},
    {"FullScreenFromTheToolbarIsCleared",
     [](FakeBus& bus) {
         Projecting(bus);
         // The toolbar click asks the projector and waits, so its answer is planned first. That
         // answer, not the click, carries the new full-screen value.
         bus.AnswerNext(J(R"({"btnFullScreen": 1})"));
         bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnFullScreen"})"));
         EXPECT_TRUE(bus.State().bFullScreen);
     },
     "", "ProjectorApp",
     [](FakeBus& bus, const std::vector<Package>& sent) {
         // The flag was true just before Activate, which clears it and reports "False" to both
         // toolbar and projector. With touch off as well, there is no "Hilight" key.
         EXPECT_FALSE(bus.State().bFullScreen);
         Json::Value actions = OnlyBroadcast(sent);
         EXPECT_EQ(actions["ToolbarApp"]["FullScreen"], "False");
         EXPECT_FALSE(actions["ToolbarApp"].isMember("Hilight"));
         EXPECT_EQ(actions["ProjectorApp"]["FullScreen"], "False");
     }},
    {"TouchFromTheToolbarIsHighlighted",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.AnswerNext(J(R"({"touchAble": 1})"));
         bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
     },
     "", "ProjectorApp",
     [](FakeBus&, const std::vector<Package>& sent) {
         // The touch value outlives Activate, unlike full screen, and "btnQuit" is highlighted
         // along with it, joined by a bar.
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["Hilight"], "btnTouch|btnQuit");
     }},
    {"TwoScreensFromInitialisationMoveTheShare",
     [](FakeBus& bus) {
         Projecting(bus);
         // The display mode enters through the answer to the initialisation query, so this row
         // needs no configuration files.
         bus.AnswerNext(J(R"({"DisplayMode": "DoubleScreen"})"));
         bus.Run("AppInitialize", J("{}"));
     },
     "", "HomepageApp",
     [](FakeBus&, const std::vector<Package>& sent) {
         Json::Value actions = OnlyBroadcast(sent);
         EXPECT_EQ(actions["MeetingApp"]["shareInScreen"], "SecondaryScreen");
         EXPECT_EQ(actions["ToolbarApp"], J(R"({"State": "Hide"})"));
         EXPECT_EQ(actions["ProjectorApp"]["PrimaryWnd"], "SecondaryScreen");
         // Guards back() on the next line. The guide page is shown by a separate ability that must
         // be the last message, after the broadcast has named the secondary screen.
         ASSERT_FALSE(sent.empty());
         EXPECT_EQ(Summary(sent.back()), "Ability ProjectorApp");
         EXPECT_EQ(ActionsOf(sent.back()), J(R"({"ProjectorApp": {"Action": "GuidePageShow"}})"));
     }},
    {"AJoinedMeetingIsAskedAgain",
     [](FakeBus& bus) {
         Projecting(bus);
         bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "JoinMeetingSuccess"})"));
         EXPECT_TRUE(bus.State().bInMeeting);
     },
     "", "ProjectorApp",
     [](FakeBus& bus, const std::vector<Package>& sent) {
         // Joining set the flag, but Activate queries the platform again, and the empty status in
         // its answer clears it. The toolbar is told with the number 0, not with "False".
         EXPECT_FALSE(bus.State().bInMeeting);
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["InMeeting"], 0);
     }},
};

class ActivateAfterTest : public ::testing::TestWithParam<ActivateCase> {};

TEST_P(ActivateAfterTest, SendsWhatTheChangedStateSays) {
    const ActivateCase& c = GetParam();
    FakeBus bus;
    c.before(bus);
    // Created as an object explicitly, so the parameter has its final type before the
    // application's name is added.
    Json::Value param(Json::objectValue);
    param["CurrentApp"] = c.currentApp;
    SentList sent = bus.Activate(c.meetingStatus, param);
    c.check(bus, sent);
}

// The rows hold function objects, so the name is the only readable mark of a row, both here and in
// PrintTo.
INSTANTIATE_TEST_SUITE_P(ProjectorLifecycle, ActivateAfterTest, ::testing::ValuesIn(ACTIVATE_CASES),
                         [](const ::testing::TestParamInfo<ActivateCase>& info) { return info.param.name; });

}  // namespace
