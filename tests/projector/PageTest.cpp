// The projector page and toolbar events that accompany a running projection.

#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

// The tests need a non-zero handle, because a window of 0 in the plug-in's state means that no
// projection window is held.
const int WINDOW = 4242;
using Lines = std::vector<std::string>;

// Leaves the bus with a projection whose window has been found, and drops the messages sent on the
// way, so the next Run returns only its own. With the defaults (type 2, "SupportTouch" 1) on one
// screen the toolbar ends up shown, which the active-tool tests depend on.
void RunProjection(FakeBus& bus, int type = 2, const Json::Value& options = J(R"({"SupportTouch":1})")) {
    bus.Activate();
    bus.Project(type, WINDOW, "", options);
}

}  // namespace

// ---------------------------------------------------------------- "ExitEboard"

TEST(ProjectorExitBoard, WithoutAProjectionWindowDoesNothing) {
    FakeBus bus;
    bus.Activate();
    EXPECT_TRUE(bus.Run("ExitEboard", J("{}")).empty());
    EXPECT_FALSE(bus.State().bToolBarShown);
}

TEST(ProjectorExitBoard, BringsTheToolbarBackAndReportsTheTypeAsAnInteger) {
    FakeBus bus;
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    RunProjection(bus, 4, J(R"({"SupportTouch":1,"TouchOn":1})"));
    ASSERT_FALSE(bus.State().bToolBarShown);  // two screens: "FoundWnd" left it down
    // The toolbar packet sent on two screens carries "Hide". Going back to one screen before the
    // event is what lets this step expect "Show" and a raised toolbar flag.
    CSystemInfo::GetInstance().SetDisplayMode("SingleScreen");
    std::vector<Package> sent = bus.Run("ExitEboard", Json::Value());
    // This has to be an ASSERT: the checks below index sent[0] to sent[2] and would read past the
    // end if fewer messages came.
    ASSERT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"}));
    EXPECT_EQ(Wire(Body(sent[0])),
              R"({"Actions":{"ProjectorApp":{"Action":"ProjectorToolBarState","MeetingTool":"Show"}}})");
    // "Hilight" names btnTouch because the projection was started with "TouchOn" 1. "FullScreen"
    // is "False" since that option was never given.
    EXPECT_EQ(Wire(Body(sent[1])),
              R"({"Actions":{"ToolbarApp":{"FullScreen":"False","Hilight":"btnTouch|btnQuit","InMeeting":0,)"
              R"("ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}}})");
    // "ProjectorType" is the number 4 here, while the report sent on "FoundWnd" gives the same
    // type as the text "SmallPlait". Receivers therefore see both forms, depending on the event.
    EXPECT_EQ(Wire(Body(sent[2])),
              R"({"Action":"StateChanged","Parameter":{"BusinessCnt":2,"BusinessStatus":"Start",)"
              R"("ProjectorStatus":"InUse","ProjectorType":4,"State":"Activate"}})");
    EXPECT_TRUE(bus.State().bToolBarShown);
}

TEST(ProjectorExitBoard, AProjectionWithoutAToolbarTypeBroadcastsAnUnfilledPacketAsNull) {
    FakeBus bus;
    RunProjection(bus, 0, J("{}"));
    // Shows that the window is held, so "ExitEboard" does not stop early as it does without a
    // window. What follows is then due to type 0 alone.
    ASSERT_EQ(bus.State().hProjectorWnd, WINDOW);
    std::vector<Package> sent = bus.Run("ExitEboard", J("{}"));
    ASSERT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"}));
    EXPECT_EQ(Wire(Body(sent[1])), R"({"Actions":null})");
    // Comparing with a Json::Value checks the kind as well as the value, so a null or the text "0"
    // would not pass for the integer 0.
    EXPECT_EQ(Body(sent[2])["Parameter"]["ProjectorType"], Json::Value(0));
}

// ---------------------------------------------------------------- "ProjectorActiveToolChanged"

struct ActiveToolCase {
    const char* name;
    const char* meetingTool;  // null: key absent
    Lines sent;
    const char* toolbar;
    const char* meeting;
};

// Carries no set-up of its own. Every case builds a fresh bus, so nothing passes from one case to
// the next.
class ProjectorActiveTool : public ::testing::TestWithParam<ActiveToolCase> {};

TEST_P(ProjectorActiveTool, TheMeetingToolAndToolbarFollowTheProjectorsTool) {
    const ActiveToolCase& c = GetParam();
    FakeBus bus;
    RunProjection(bus);
    ASSERT_TRUE(bus.State().bToolBarShown);
    Json::Value param(Json::objectValue);
    // The key is left out altogether for a null entry, so the handler meets a missing
    // "MeetingTool" and not a null one.
    if (c.meetingTool != nullptr) {
        param["MeetingTool"] = c.meetingTool;
    }
    std::vector<Package> sent = bus.Run("ProjectorActiveToolChanged", param);
    ASSERT_EQ(Summaries(sent), c.sent);
    EXPECT_EQ(Wire(Body(sent[0])), c.toolbar);
    EXPECT_EQ(Wire(Body(sent[1])), c.meeting);
    // Only the exact text "Show" brings a third message, the one that asks the projector page to
    // show its own tool bar.
    if (sent.size() == 3) {
        EXPECT_EQ(Wire(Body(sent[2])),
                  R"({"Actions":{"ProjectorApp":{"Action":"ProjectorToolBarState","MeetingTool":"Show"}}})");
    }
    // The flag stays up even in the cases that broadcast "Hide": this event sends messages but
    // does not change the stored toolbar state.
    EXPECT_TRUE(bus.State().bToolBarShown);
}

// The match on "Show" is case-sensitive: "show" falls into the same branch as an absent key, and
// the meeting client is told "Hide". The packet's "State" reads "MeetingToolSHOW" in all three
// cases, so only "MeetingTool" tells them apart. The case names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorActiveTool,
    ::testing::Values(
        ActiveToolCase{"Show",
                       "Show",
                       {"Ability All", "Ability MeetingApp", "Ability ProjectorApp"},
                       R"({"Actions":{"ToolbarApp":{"State":"MeetingToolSHOW"}}})",
                       R"({"Actions":{"MeetingApp":{"MeetingTool":"Show","State":"MeetingToolSHOW"}}})"},
        ActiveToolCase{"LowerCaseShowHides",
                       "show",
                       {"Ability All", "Ability MeetingApp"},
                       R"({"Actions":{"ToolbarApp":{"State":"Hide"}}})",
                       R"({"Actions":{"MeetingApp":{"MeetingTool":"Hide","State":"MeetingToolSHOW"}}})"},
        ActiveToolCase{"AbsentHides",
                       nullptr,
                       {"Ability All", "Ability MeetingApp"},
                       R"({"Actions":{"ToolbarApp":{"State":"Hide"}}})",
                       R"({"Actions":{"MeetingApp":{"MeetingTool":"Hide","State":"MeetingToolSHOW"}}})"}),
    [](const ::testing::TestParamInfo<ActiveToolCase>& info) { return info.param.name; });

TEST(ProjectorActiveTool, WhileTheToolbarIsDownSendsNothing) {
    FakeBus bus;
    RunProjection(bus);
    // The type must equal the running one, 2, or "LostWnd" would be ignored and the toolbar would
    // stay up.
    bus.Run("LostWnd", J(R"({"ProjectorType":2})"));
    ASSERT_FALSE(bus.State().bToolBarShown);
    EXPECT_TRUE(bus.Run("ProjectorActiveToolChanged", J(R"({"MeetingTool":"Show"})")).empty());
}

// ---------------------------------------------------------------- "MeetingPromptShow", "quitProjectorPage"

TEST(ProjectorMeetingPrompt, PassesTheEventOnTwiceWithTheAction) {
    FakeBus bus;
    std::vector<Package> sent = bus.Run("MeetingPromptShow", J(R"({"Prompt":"Join?"})"));
    ASSERT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    EXPECT_EQ(
        Wire(Body(sent[0])),
        R"({"Actions":{"ProjectorApp":{"Action":"MeetingPromptShow","Parameter":{"Action":"MeetingPromptShow",)"
        R"("Prompt":"Join?"},"Prompt":"Join?"}}})");
    // Without a parameter only the action travels, at both levels.
    sent = bus.Run("MeetingPromptShow", Json::Value());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        Wire(Body(sent[0])),
        R"({"Actions":{"ProjectorApp":{"Action":"MeetingPromptShow","Parameter":{"Action":"MeetingPromptShow"}}}})");
}

TEST(ProjectorQuitPage, ActivatesTheHomePageWithANullParameter) {
    FakeBus bus;
    LogLines log;
    // The event's own parameter is deliberately not empty, to show that none of it reaches the
    // home page.
    std::vector<Package> sent = bus.Run("quitProjectorPage", J(R"({"ignored":1})"));
    ASSERT_EQ(Summaries(sent), Lines{"Event Business_HomepageApp Activate"});
    EXPECT_EQ(Wire(Body(sent[0])), R"({"Action":"Activate","Parameter":null})");
    EXPECT_FALSE(sent[0].GetNeedResponse());
    EXPECT_TRUE(log.Has(R"(quitProjectorPage EventTrigger param={"Action":"Activate","Parameter":null})"));
}

TEST(ProjectorQuitPage, ARefusedEventIsLogged) {
    // The plug-in is given the receiver's own name here. It refuses to send an event to itself,
    // which is how the failure branch is reached.
    FakeBus bus(true, "Business_HomepageApp");
    LogLines log;
    EXPECT_TRUE(bus.Run("quitProjectorPage", J("{}")).empty());
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "EventTrigger quitProjectorPage homepage fail"));
}

// ---------------------------------------------------------------- "HostedNetworkSwChangedNotify"

TEST(ProjectorHostedNetwork, WithoutAScriptFunctionNothingIsSent) {
    FakeBus bus;
    LogLines log;
    EXPECT_TRUE(bus.Run("HostedNetworkSwChangedNotify", J(R"({"Switch":"On"})")).empty());
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "Call lua function failed."));
}
