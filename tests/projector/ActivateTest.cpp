// "Activate" and "ScreenChange", and the start-up parameters and screen geometry they rest on.

#include <cstdlib>

#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

// The expected broadcasts spell this number out as "shareHwnd":4242, so the two have to change
// together.
const int WINDOW = 4242;
using Lines = std::vector<std::string>;

// Gives the "Parameter" of the one status report among the sent packages. The count is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value; with no report the
// result is a null value, so the caller's comparison fails instead of reading past an empty
// vector.
Json::Value Report(const std::vector<Package>& sent) {
    std::vector<Package> reports = Select(sent, "Event Business_Platform StateChanged");
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? Json::Value() : Body(reports[0])["Parameter"];
}

// Works like Report, but for the one package addressed to all, and gives its "Actions". A test
// that expects no broadcast cannot use it, since a count of 0 is a failure here.
Json::Value Broadcast(const std::vector<Package>& sent) {
    std::vector<Package> all = Select(sent, "Ability All");
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Json::Value() : Body(all[0])["Actions"];
}

// Brings the plug-in to a running AirPlay projection in window WINDOW: stack (2, 1).
void RunProjection(FakeBus& bus, const std::string& meetingStatus = "") {
    // The activation has to come first: it puts 1 at the base of the empty stack, and the
    // projection of type 2 then goes on top. The front of the vector is the top.
    bus.Activate();
    bus.Project(2, WINDOW, meetingStatus, J(R"({"SupportTouch":1,"FullScreen":1})"));
}

}  // namespace

// ---------------------------------------------------------------- the three outcomes of "Activate"

TEST(ProjectorActivate, WithoutAMeetingOnAnEmptyStackPutsTheGuidePageAtItsBase) {
    FakeBus bus;
    SentList sent = bus.Activate("UnUsed", J(R"({"CurrentApp":"ProjectorApp"})"));
    ASSERT_EQ(Summaries(sent),
              (Lines{"Query Business_Platform", "Event Business_Platform StateChanged", "Ability All"}));
    EXPECT_EQ(Wire(Body(sent[0])), R"({"MeetingStatus":""})");
    EXPECT_EQ(
        Wire(Report(sent)),
        R"({"BusinessCnt":1,"BusinessStatus":"Start","ProjectorStatus":"UnUsed","ProjectorType":"GuidePage","State":"Activate"})");
    // toolId 1 without a meeting: the toolbar hides, the prompt hides, the projector window shows.
    EXPECT_EQ(
        Wire(Broadcast(sent)),
        R"({"ProjectorApp":{"CurrentApp":"ProjectorApp","FullScreen":"False","PrimaryWnd":"PrimaryScreen",)"
        R"("SecondaryWnd":"PrimaryScreen","State":"Show"},"PromptApp":{"State":"MeetingPromptHide"},)"
        R"("ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})");
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
    EXPECT_FALSE(bus.State().bInMeeting);
}

TEST(ProjectorActivate, DuringAProjectionReportsItAndPushesNothing) {
    FakeBus bus;
    RunProjection(bus);
    SentList sent = bus.Activate("", J("{}"));
    EXPECT_EQ(
        Wire(Report(sent)),
        R"({"BusinessCnt":2,"BusinessStatus":"Start","ProjectorStatus":"InUse","ProjectorType":"AirPlay","State":"Activate"})");
    EXPECT_EQ(bus.State().toolStack, (std::vector<int>{2, 1}));
    // The example broadcast of a valid window on one screen, touch supported and off, full screen
    // cleared by the activation itself.
    EXPECT_EQ(
        Wire(Broadcast(sent)),
        R"({"MeetingApp":{"EnShare":"True","Module":"ProjectorApp","State":"StartShare","shareHwnd":4242,)"
        R"("shareInScreen":"PrimaryScreen","shareMonitor":"True","shareType":"shareProject"},)"
        R"("ProjectorApp":{"FullScreen":"False","PrimaryWnd":"PrimaryScreen","SecondaryWnd":"PrimaryScreen",)"
        R"("State":"Show"},"PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},)"
        R"("ToolbarApp":{"FullScreen":"False","InMeeting":0,"ParentApp":"ProjectorApp",)"
        R"("ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}})");
    EXPECT_FALSE(bus.State().bFullScreen);
}

// One activation during a meeting. A report is due only when a projection window was found and the
// check still accepts it; the NoWindow row has windowValid true to show that the check's answer
// alone is not enough.
struct MeetingWindowCase {
    const char* name;
    bool projection;   // a projection window was found before
    bool windowValid;  // what the window check says about it
    bool reported;     // a status report goes to the platform
};

class ProjectorActivateInMeeting : public ::testing::TestWithParam<MeetingWindowCase> {};

TEST_P(ProjectorActivateInMeeting, ReportsOnlyWithAValidProjectionWindow) {
    const MeetingWindowCase& c = GetParam();
    FakeBus bus;
    if (c.projection) {
        RunProjection(bus);
    }
    BrisvelBoard::Platform::SetWindowCheck(
        [&](BrisvelBoard::Platform::WindowHandle) { return c.windowValid; });
    SentList sent = bus.Activate("InUse");
    EXPECT_EQ(Select(sent, "Event Business_Platform StateChanged").size(), c.reported ? 1u : 0u);
    EXPECT_TRUE(bus.State().bInMeeting);
    Json::Value actions = Broadcast(sent);
    if (c.reported) {
        // toolId is the top of the stack: the projection.
        EXPECT_EQ(Wire(actions["PromptApp"]), R"({"State":"MeetingPromptHide"})");
        EXPECT_TRUE(actions.isMember("ProjectorApp"));
        EXPECT_EQ(actions["ToolbarApp"]["InMeeting"].asInt(), 1);
        EXPECT_TRUE(actions.isMember("MeetingApp"));
    } else {
        // toolId 1 in a meeting: the meeting prompt shows, the projector window is not told anything.
        EXPECT_EQ(Wire(actions["PromptApp"]), R"({"State":"MeetingPromptShow"})");
        EXPECT_FALSE(actions.isMember("ProjectorApp"));
        EXPECT_FALSE(actions.isMember("MeetingApp"));
        EXPECT_EQ(Wire(actions["ToolbarApp"]), R"({"State":"Hide"})");
    }
    // A meeting never puts the guide page on an empty stack.
    EXPECT_EQ(bus.State().toolStack, c.projection ? (std::vector<int>{2, 1}) : std::vector<int>{});
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectorActivateInMeeting,
                         ::testing::Values(MeetingWindowCase{"NoWindow", false, true, false},
                                           MeetingWindowCase{"WindowNoLongerAWindow", true, false, false},
                                           MeetingWindowCase{"ValidWindow", true, true, true}),
                         [](const ::testing::TestParamInfo<MeetingWindowCase>& info) {
                             return info.param.name;
                         });

TEST(ProjectorActivate, ResetThenActivateInAMeetingReportsTheTopOfAnEmptyStackAsNoType) {
    FakeBus bus;
    RunProjection(bus);
    bus.Run("Reset", Json::Value());
    ASSERT_TRUE(bus.State().toolStack.empty());
    SentList sent = bus.Activate("InUse");
    EXPECT_EQ(
        Wire(Report(sent)),
        R"({"BusinessCnt":0,"BusinessStatus":"Start","ProjectorStatus":"","ProjectorType":"","State":"Activate"})");
    // toolId 0 selects no toolbar entry; the other entries are still written.
    Json::Value actions = Broadcast(sent);
    EXPECT_FALSE(actions.isMember("ToolbarApp"));
    EXPECT_TRUE(actions.isMember("ScreensaverApp"));
    EXPECT_TRUE(actions.isMember("ProjectorApp"));
    EXPECT_EQ(Wire(actions["PromptApp"]), R"({"State":"MeetingPromptHide"})");
}

TEST(ProjectorActivate, WhileAPushScreenShareRunsBuildsTheToolbarHidden) {
    FakeBus bus;
    RunProjection(bus);
    bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen":"Start"})"));
    // The projection is still on top of the stack and would otherwise show the toolbar, as the
    // last line of this test does.
    EXPECT_EQ(Wire(Broadcast(bus.Activate())["ToolbarApp"]), R"({"State":"Hide"})");
    // The push has to stop before the receiving side starts; otherwise the toolbar would stay
    // hidden and the test could not show that receiving a broadcast does not hide it.
    bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen":"Stop"})"));
    bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast":"Start"})"));
    EXPECT_EQ(Broadcast(bus.Activate())["ToolbarApp"]["State"].asString(), "Show");
}

// One activation outside a meeting. The guide page message needs three things together: the mode
// "DoubleScreen", "HomepageApp" as the current app, and a projection window.
struct GuidePageCase {
    const char* name;
    const char* displayMode;
    const char* currentApp;
    bool projection;
    bool guidePageShow;
};

class ProjectorActivateGuidePage : public ::testing::TestWithParam<GuidePageCase> {};

TEST_P(ProjectorActivateGuidePage, ShowsTheGuidePageOnTwoScreensWhenTheHomePageIsInFront) {
    const GuidePageCase& c = GetParam();
    FakeBus bus;
    if (c.projection) {
        RunProjection(bus);
    }
    CSystemInfo::GetInstance().SetDisplayMode(c.displayMode);
    Json::Value param(Json::objectValue);
    param["CurrentApp"] = c.currentApp;
    SentList sent = bus.Activate("", param);
    if (c.guidePageShow) {
        ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                          "Ability All", "Ability ProjectorApp"}));
        EXPECT_EQ(Wire(Body(sent[3])), R"({"Actions":{"ProjectorApp":{"Action":"GuidePageShow"}}})");
        EXPECT_EQ(Broadcast(sent)["MeetingApp"]["shareInScreen"].asString(), "SecondaryScreen");
        EXPECT_EQ(Broadcast(sent)["ProjectorApp"]["PrimaryWnd"].asString(), "SecondaryScreen");
    } else {
        EXPECT_TRUE(Select(sent, "Ability ProjectorApp").empty());
    }
}

// Each row after the first changes just one of the three conditions, so a failing row names the
// condition that broke. "doublescreen" shows that the mode is compared with regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorActivateGuidePage,
    ::testing::Values(GuidePageCase{"TwoScreensHomePage", "DoubleScreen", "HomepageApp", true, true},
                      GuidePageCase{"TwoScreensMeetingApp", "DoubleScreen", "MeetingApp", true, false},
                      GuidePageCase{"OneScreenHomePage", "SingleScreen", "HomepageApp", true, false},
                      GuidePageCase{"ModeInAnotherCase", "doublescreen", "HomepageApp", true, false},
                      GuidePageCase{"NoWindow", "DoubleScreen", "HomepageApp", false, false}),
    [](const ::testing::TestParamInfo<GuidePageCase>& info) { return info.param.name; });

TEST(ProjectorActivate, AFailureAnswerTakesTheNoMeetingPathWithoutAnErrorLine) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    bus.FailNext();
    SentList sent = bus.Run("Activate", J("{}"));
    // The failed query, then what the no-meeting path sends: the report and the broadcast.
    ASSERT_EQ(Summaries(sent),
              (Lines{"Query Business_Platform", "Event Business_Platform StateChanged", "Ability All"}));
    EXPECT_EQ(Report(sent)["ProjectorType"].asString(), "GuidePage");
    EXPECT_EQ(Broadcast(sent)["ToolbarApp"]["State"].asString(), "Hide");
    EXPECT_EQ(Broadcast(sent)["PromptApp"]["State"].asString(), "MeetingPromptHide");
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
    EXPECT_FALSE(bus.State().bInMeeting);
    EXPECT_EQ(log.CountContaining("OnActivateEvt()--->"), 0u);
}

TEST(ProjectorActivate, ARefusedQueryAndReportAreLoggedAndTheBroadcastStillGoes) {
    FakeBus bus(true, "Business_Platform");
    LogLines log;
    SentList sent = bus.Run("Activate", J("{}"));
    EXPECT_EQ(Summaries(sent), Lines{"Ability All"});
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_ERROR,
                "CProjectorBusinessPlugin::OnActivateEvt()---> QueryStatus(context, AppDict::APP_Platform) = "
                "False."));
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_ERROR, "CProjectorBusinessPlugin::OnActivateEvt()---> ReportStatus Faild."));
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}

// ---------------------------------------------------------------- "ScreenChange"

TEST(ProjectorScreenChange, AnUnchangedModeOnlyLogs) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    EXPECT_TRUE(
        bus.Run("ScreenChange", J(R"({"NewStatus":"SingleScreen","OldStatus":"SingleScreen"})")).empty());
    EXPECT_TRUE(log.Has(
        Log4::LEVEL_INFO,
        "CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged SingleScreen is not changed"));
}

TEST(ProjectorScreenChange, AnEmptyNewModeKeepsTheModeAndSendsNothing) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    EXPECT_TRUE(bus.Run("ScreenChange", J(R"({"NewStatus":"","OldStatus":"DoubleScreen"})")).empty());
    EXPECT_TRUE(
        log.Has("CProjectorBusinessPlugin::OnDisplayDevChangedEvt() DisplayDevChanged new mode is null"));
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
}

TEST(ProjectorScreenChange, WithoutAWindowStoresTheModeLogsTheScreensAndTellsTheProjector) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    Json::Value param = J(
        R"({"NewStatus":"DoubleScreen","OldStatus":"SingleScreen","ScreenInfo":)"
        R"({"PrimaryScreen":{},"SecondaryScreen":{"Left":1920,"Top":0,"Right":3840,"Bottom":1080,"DockSize":40}}})");
    SentList sent = bus.Run("ScreenChange", param);
    ASSERT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    Json::Value expected(Json::objectValue);
    expected["Actions"]["ProjectorApp"]["Action"] = "ProjDisplayDevChanged";
    expected["Actions"]["ProjectorApp"]["Parameter"] = param;
    EXPECT_EQ(Body(sent[0]), expected);
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
    // An empty object is still a screen to FreshScreens: a rectangle of zeros.
    EXPECT_TRUE(log.Has("PrimaryRect: left:0, top:0, right:0, bottom:0, dockSize:0"));
    EXPECT_TRUE(log.Has("SecondaryRect: left:1920, top:0, right:3840, bottom:1080, dockSize:40"));
}

TEST(ProjectorScreenChange, DuringAProjectionRebuildsTheToolbarForTheNewMode) {
    FakeBus bus;
    RunProjection(bus);
    SentList sent = bus.Run("ScreenChange", J(R"({"NewStatus":"DoubleScreen","OldStatus":"SingleScreen"})"));
    ASSERT_EQ(Summaries(sent), (Lines{"Ability All", "Ability ProjectorApp"}));
    EXPECT_EQ(Wire(Body(sent[0])), R"({"Actions":{"ToolbarApp":{"State":"Hide"}}})");
    sent = bus.Run("ScreenChange", J(R"({"NewStatus":"SingleScreen","OldStatus":"DoubleScreen"})"));
    ASSERT_EQ(Summaries(sent), (Lines{"Ability All", "Ability ProjectorApp"}));
    EXPECT_EQ(
        Wire(Body(sent[0])),
        R"({"Actions":{"ToolbarApp":{"FullScreen":"True","Hilight":"btnFullScreen|btnQuit","InMeeting":0,)"
        R"("ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}}})");
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());
}

// A projection whose type names no toolbar (0, or above 4) leaves the new packet unfilled: the
// broadcast carries "Actions" null, as every broadcast of a packet that no builder wrote to.
class ProjectorScreenChangeWithoutToolbar : public ::testing::TestWithParam<int> {};

TEST_P(ProjectorScreenChangeWithoutToolbar, BroadcastsAnUnfilledPacketAsNull) {
    FakeBus bus;
    bus.Activate();
    bus.Project(GetParam(), WINDOW);
    ASSERT_EQ(bus.State().hProjectorWnd, WINDOW);
    SentList sent = bus.Run("ScreenChange", J(R"({"NewStatus":"SingleScreen","OldStatus":"DoubleScreen"})"));
    ASSERT_EQ(Summaries(sent), (Lines{"Ability All", "Ability ProjectorApp"}));
    EXPECT_EQ(Wire(Body(sent[0])), R"({"Actions":null})");
}

INSTANTIATE_TEST_SUITE_P(Types, ProjectorScreenChangeWithoutToolbar, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Type" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------- start-up parameters and screens

class ProjectorStartupParameters : public ::testing::Test {
protected:
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    Package context = bus.MakeRequest("Event", J(R"({"Action":"AppInitialize"})"), true);
};

TEST_F(ProjectorStartupParameters, AskForFourItemsAndHandTheWholeAnswerBack) {
    Json::Value answer = J(R"({"DisplayMode":"DoubleScreen","EBoardDeviceBrand":"B","Language":"en_US",)"
                           R"("PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DockSize":48},)"
                           R"("SecondaryScreen":{"Right":1280}})");
    // The answer has to be queued before the call, because QueryInitializeParam already uses it
    // before it returns.
    bus.AnswerNext(answer);
    Parameter result;
    EXPECT_TRUE(bus.Plugin().QueryInitializeParam(context, &result));
    Package query;
    ASSERT_TRUE(bus.Take(query));
    // "SecondaryScreen" is not among the four items asked for, yet it is read when the answer
    // carries it, as the log line below shows.
    EXPECT_EQ(Wire(Body(query)),
              R"({"DisplayMode":"","EBoardDeviceBrand":"","Language":"","PrimaryScreen":""})");
    EXPECT_EQ(query.GetReceiver(), "Business_Platform");
    // The query goes out in the session of the request that caused it, not in a new one.
    EXPECT_EQ(query.GetSessionId(), context.GetSessionId());
    EXPECT_EQ(result.Value(), answer);
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
    EXPECT_TRUE(log.Has("PrimaryRect: left:0, top:0, right:1920, bottom:1080, dockSize:48"));
    // Only "Right" was given; the missing sides and the dock size are read as 0.
    EXPECT_TRUE(log.Has("SecondaryRect: left:0, top:0, right:1280, bottom:0, dockSize:0"));
}

TEST_F(ProjectorStartupParameters, AnAnswerWithoutAModeMeansOneScreenAndEmptyScreensAreSkipped) {
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    bus.AnswerNext(J(R"({"PrimaryScreen":{},"SecondaryScreen":"1920x1080"})"));
    EXPECT_TRUE(bus.Plugin().QueryInitializeParam(context, nullptr));
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());
    // An empty object is skipped here, whereas FreshScreens logs a rectangle of zeros for one. The
    // string is skipped because it is no object. Passing nullptr above shows that a caller need
    // not take the answer.
    EXPECT_EQ(log.CountContaining("Rect: "), 0u);
}

TEST_F(ProjectorStartupParameters, AFailureAnswerStoresOneScreenAndHandsBackAnEmptyAnswer) {
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    bus.FailNext();
    Parameter result(J(R"({"stale":1})"));
    // True means that the query was delivered, not that it succeeded. A caller sees the failure
    // only by the emptied result: the stale value must not survive.
    EXPECT_TRUE(bus.Plugin().QueryInitializeParam(context, &result));
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());
    EXPECT_TRUE(result.IsNull());
}

TEST(ProjectorStartupParametersRefused, ARefusedQueryChangesNothing) {
    FakeBus bus(true, "Business_Platform");
    LogLines log;
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    Parameter result(J(R"({"kept":1})"));
    Package context = bus.MakeRequest("Event", J("{}"), true);
    // Unlike a failure answer, a refusal returns false before anything is stored: the mode stays
    // at two screens and the caller's value is left as it was.
    EXPECT_FALSE(bus.Plugin().QueryInitializeParam(context, &result));
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
    EXPECT_EQ(Wire(result.Value()), R"({"kept":1})");
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR,
                        "CProjectorBusinessPlugin::QueryInitializeParam()---> QueryStatus(context, "
                        "AppDict::APP_Platform) = False; return;"));
}

struct ScreensCase {
    const char* name;
    const char* param;
    std::vector<std::string> lines;
};

class ProjectorFreshScreens : public ::testing::TestWithParam<ScreensCase> {};

// FreshScreens is static, so no bus is needed. Only log lines that contain "Rect: " are compared,
// with their order, so other lines may come and go without breaking the test.
TEST_P(ProjectorFreshScreens, LogsEveryScreenObjectOfTheEvent) {
    LogLines log;
    CProjectorBusinessPlugin::FreshScreens(Parameter(J(GetParam().param)));
    std::vector<std::string> rects;
    for (const std::string& text : log.Texts()) {
        if (text.find("Rect: ") != std::string::npos) {
            rects.push_back(text);
        }
    }
    EXPECT_EQ(rects, GetParam().lines);
}

// "BothInOrder" names the secondary screen first in its text and still expects the primary line
// first. The last two rows hold values that are not objects at either level; they must be passed
// over, because JsonCpp does not allow looking up a member in a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorFreshScreens,
    ::testing::Values(
        ScreensCase{"NoScreenInfo", R"({"NewStatus":"DoubleScreen"})", {}},
        ScreensCase{"EmptyPrimary",
                    R"({"ScreenInfo":{"PrimaryScreen":{}}})",
                    {"PrimaryRect: left:0, top:0, right:0, bottom:0, dockSize:0"}},
        ScreensCase{
            "BothInOrder",
            R"({"ScreenInfo":{"SecondaryScreen":{"Left":5},"PrimaryScreen":{"Bottom":7,"DockSize":3}}})",
            {"PrimaryRect: left:0, top:0, right:0, bottom:7, dockSize:3",
             "SecondaryRect: left:5, top:0, right:0, bottom:0, dockSize:0"}},
        ScreensCase{
            "NonObjectsSkipped", R"({"ScreenInfo":{"PrimaryScreen":"big","SecondaryScreen":[1]}})", {}},
        ScreensCase{"ScreenInfoNotAnObject", R"({"ScreenInfo":3})", {}}),
    [](const ::testing::TestParamInfo<ScreensCase>& info) { return info.param.name; });

// The rectangle lines belong to the operation that reads the screens: the logger's own output names
// it beside the file.
TEST(ProjectorScreenLines, AreWrittenUnderTheOperationThatReadsTheScreens) {
#if defined(_WIN32)
    GTEST_SKIP() << "on Windows the log library writes to the console handle it took when it started, "
                    "which capturing stderr cannot redirect";
#endif
    if (std::getenv("LOG4_FILE") != nullptr) {
        GTEST_SKIP() << "the log goes to a file, not to standard error";
    }
    LogLines level;  // info lines on
    ::testing::internal::CaptureStderr();
    // Each of the four screens has its own "Left" value, 11, 12, 21 or 22, so that the search
    // below can tell the lines of the two operations apart.
    CProjectorBusinessPlugin::FreshScreens(
        Parameter(J(R"({"ScreenInfo":{"PrimaryScreen":{"Left":11},"SecondaryScreen":{"Left":12}}})")));
    {
        FakeBus bus;
        bus.AnswerNext(J(R"({"PrimaryScreen":{"Left":21},"SecondaryScreen":{"Left":22}})"));
        EXPECT_TRUE(bus.Plugin().QueryInitializeParam(bus.MakeRequest("Event", J("{}"), true), nullptr));
    }
    std::string output = ::testing::internal::GetCapturedStderr();
    const std::pair<const char*, const char*> lines[] = {
        {"CProjectorBusinessPlugin::FreshScreens:", "PrimaryRect: left:11,"},
        {"CProjectorBusinessPlugin::FreshScreens:", "SecondaryRect: left:12,"},
        {"CProjectorBusinessPlugin::QueryInitializeParam:", "PrimaryRect: left:21,"},
        {"CProjectorBusinessPlugin::QueryInitializeParam:", "SecondaryRect: left:22,"},
    };
    for (const auto& line : lines) {
        size_t text = output.find(line.second);
        ASSERT_NE(text, std::string::npos) << line.second;
        // Goes back from the rectangle text to the line break before it, so head holds only what
        // the logger put in front on that same line. On the first line of the output there is no
        // break, and head starts at 0.
        size_t start = output.rfind('\n', text);
        std::string head = output.substr(start == std::string::npos ? 0 : start, text - start);
        // Both operations write the same kind of text, so only this prefix shows which one logged
        // it. The expected prefix joins the source file and the operation, such as
        // "ProjectorBusinessPlugin4Misc.cpp:CProjectorBusinessPlugin::FreshScreens:".
        EXPECT_NE(head.find(std::string("ProjectorBusinessPlugin4Misc.cpp:") + line.first), std::string::npos)
            << head << line.second;
    }
}

TEST(ProjectorSystemInfo, AFreshInstanceHasOneScreenAndNoLanguage) {
    // The fixture's reset stands for a fresh process.
    FakeBus::ResetProcessWideState();
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());
    EXPECT_EQ(CSystemInfo::GetInstance().GetDisplayMode(), "SingleScreen");
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "");
    CSystemInfo::GetInstance().SetLanguage("en_US");
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "en_US");
    // The instance lives as long as the process, so "en_US" would otherwise still be there for the
    // tests that follow.
    FakeBus::ResetProcessWideState();
}
