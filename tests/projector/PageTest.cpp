// The projector page and toolbar events that accompany a running projection.

#include <atomic>
#include <fstream>
#include <thread>

#include "projector/FakeBus.h"
#include "script/LuaScriptEnginePrivate.h"
#include "tests/TempDir.h"
#include "tests/WaitUntil.h"

using namespace ProjectorTest;

namespace {

// Handle used as the projection window. It has to be nonzero, because a stored window of 0 means
// there is no projection window and "ExitEboard" then sends nothing.
const int WINDOW = 4242;
using Lines = std::vector<std::string>;

// Activates before projecting, so the guide page entry 1 is already on the stack and the
// projection lands above it. With the default options on one screen the toolbar ends up shown;
// callers that need it down change the display mode or the type.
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
    // The mode must be set before the projection runs, because "FoundWnd" decides from it whether
    // to show the toolbar. Only then does the later check prove that "ExitEboard" itself raised
    // it.
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    RunProjection(bus, 4, J(R"({"SupportTouch":1,"TouchOn":1})"));
    ASSERT_FALSE(bus.State().bToolBarShown);  // two screens: "FoundWnd" left it down
    CSystemInfo::GetInstance().SetDisplayMode("SingleScreen");
    SentList sent = bus.Run("ExitEboard", Json::Value());
    ASSERT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"}));
    EXPECT_EQ(Wire(Body(sent[0])),
              R"({"Actions":{"ProjectorApp":{"Action":"ProjectorToolBarState","MeetingTool":"Show"}}})");
    // The toolbar packet follows the options the projection was started with: TouchOn 1 puts
    // btnTouch into Hilight. The projection tests start with TouchOn 0 and get a packet with no
    // Hilight field.
    EXPECT_EQ(Wire(Body(sent[1])),
              R"({"Actions":{"ToolbarApp":{"FullScreen":"False","Hilight":"btnTouch|btnQuit","InMeeting":0,)"
              R"("ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}}})");
    // "ExitEboard" reports the raw number 4, while the "FoundWnd" report for the same type carries
    // the text "SmallPlait". BusinessCnt 2 counts the guide page and the projection.
    EXPECT_EQ(Wire(Body(sent[2])),
              R"({"Action":"StateChanged","Parameter":{"BusinessCnt":2,"BusinessStatus":"Start",)"
              R"("ProjectorStatus":"InUse","ProjectorType":4,"State":"Activate"}})");
    EXPECT_TRUE(bus.State().bToolBarShown);
}

TEST(ProjectorExitBoard, AProjectionWithoutAToolbarTypeBroadcastsAnUnfilledPacketAsNull) {
    FakeBus bus;
    // Type 0 still gets a window, so the handler doesn't stop early as it does without a
    // projection. It goes through all three sends, even though there is no toolbar content for
    // this type.
    RunProjection(bus, 0, J("{}"));
    ASSERT_EQ(bus.State().hProjectorWnd, WINDOW);
    SentList sent = bus.Run("ExitEboard", J("{}"));
    ASSERT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"}));
    // The "Ability All" message goes out regardless, with Actions as null and not as an empty
    // object.
    EXPECT_EQ(Wire(Body(sent[1])), R"({"Actions":null})");
    EXPECT_EQ(Body(sent[2])["Parameter"]["ProjectorType"], Json::Value(0));
}

// ---------------------------------------------------------------- "ProjectorActiveToolChanged"

struct ActiveToolCase {
    const char* name;
    const char* meetingTool;  // null: key absent
    // Summaries in sending order. The first two messages are there in each case and are compared
    // with the two texts below; a third one follows only for "Show".
    Lines sent;
    const char* toolbar;
    const char* meeting;
};

class ProjectorActiveTool : public ::testing::TestWithParam<ActiveToolCase> {};

TEST_P(ProjectorActiveTool, TheMeetingToolAndToolbarFollowTheProjectorsTool) {
    const ActiveToolCase& c = GetParam();
    FakeBus bus;
    RunProjection(bus);
    ASSERT_TRUE(bus.State().bToolBarShown);
    Json::Value param(Json::objectValue);
    // The key is left out altogether for a null pointer, which tests a missing field and not a
    // field holding null.
    if (c.meetingTool != nullptr) {
        param["MeetingTool"] = c.meetingTool;
    }
    SentList sent = bus.Run("ProjectorActiveToolChanged", param);
    // Has to be an ASSERT: the lines below index sent[0] and sent[1], which would be out of range
    // if the list came back shorter.
    ASSERT_EQ(Summaries(sent), c.sent);
    EXPECT_EQ(Wire(Body(sent[0])), c.toolbar);
    EXPECT_EQ(Wire(Body(sent[1])), c.meeting);
    if (sent.size() == 3) {
        EXPECT_EQ(Wire(Body(sent[2])),
                  R"({"Actions":{"ProjectorApp":{"Action":"ProjectorToolBarState","MeetingTool":"Show"}}})");
    }
    // The flag stays true even in the cases that broadcast "Hide", so a later tool change is still
    // processed. Only events such as "LostWnd" take it down.
    EXPECT_TRUE(bus.State().bToolBarShown);
}

// The match is exact and case-sensitive: "Show" shows, while "show" gives the same two messages as
// a missing key. The State sent to MeetingApp is MeetingToolSHOW in all three cases; just its
// MeetingTool field tells show from hide.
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
    // The type must equal the running one, here 2, or the event would be ignored and the toolbar
    // would stay up.
    bus.Run("LostWnd", J(R"({"ProjectorType":2})"));
    ASSERT_FALSE(bus.State().bToolBarShown);
    EXPECT_TRUE(bus.Run("ProjectorActiveToolChanged", J(R"({"MeetingTool":"Show"})")).empty());
}

// ---------------------------------------------------------------- "MeetingPromptShow", "quitProjectorPage"

TEST(ProjectorMeetingPrompt, PassesTheEventOnTwiceWithTheAction) {
    FakeBus bus;
    SentList sent = bus.Run("MeetingPromptShow", J(R"({"Prompt":"Join?"})"));
    ASSERT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    // The event's fields are sent at the top level and again inside Parameter, and the action name
    // is added to both copies. A receiver can therefore read Prompt from either place.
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
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    SentList sent = bus.Run("quitProjectorPage", J(R"({"ignored":1})"));
    ASSERT_EQ(Summaries(sent), Lines{"Event Business_HomepageApp Activate"});
    EXPECT_EQ(Wire(Body(sent[0])), R"({"Action":"Activate","Parameter":null})");
    EXPECT_FALSE(sent[0].GetNeedResponse());
    EXPECT_TRUE(log.Has(R"(quitProjectorPage EventTrigger param={"Action":"Activate","Parameter":null})"));
}

TEST(ProjectorQuitPage, ARefusedEventIsLogged) {
    // The plug-in is given the name of the home page module, so its own event would be addressed
    // to itself and is refused. That is how the test reaches the failure branch.
    FakeBus bus(true, "Business_HomepageApp");
    LogLines log;
    EXPECT_TRUE(bus.Run("quitProjectorPage", J("{}")).empty());
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "EventTrigger quitProjectorPage homepage fail"));
}

// ---------------------------------------------------------------- "HostedNetworkSwChangedNotify"

TEST(ProjectorHostedNetwork, WithoutAScriptFunctionNothingIsSent) {
    // No script is loaded in this test, so the call fails for want of the function. The handler
    // logs that and sends nothing.
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    EXPECT_TRUE(bus.Run("HostedNetworkSwChangedNotify", J(R"({"Switch":"On"})")).empty());
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "Call lua function failed."));
}

namespace {

// A script whose answer depends on the event's "Switch": "Loop" never ends, "Eat" wants 1 GB.
const char* const RUNAWAY_SCRIPT = R"lua(
function OnHostedNetworkSwChangedNotify(param)
  if param.Switch == 'Loop' then while true do end end
  if param.Switch == 'Eat' then local s = string.rep('x', 1 << 30) end
  return false, ''
end
)lua";

// Loads RUNAWAY_SCRIPT into the plug-in's engine, whose script calls get `budgetMs` each.
void LoadRunawayScript(CProjectorBusinessPlugin& plugin, const TempDir& dir, uint32_t budgetMs) {
    // The stream on the next line is a temporary, so it is flushed and closed at the end of its
    // statement. The script is complete on disk before LoadScript opens it.
    std::string path = dir.File("Script_ProjectorApp.lua");
    std::ofstream(path, std::ios::binary) << RUNAWAY_SCRIPT;
    plugin.ScriptEngine().Impl()->SetTimeBudget(budgetMs);
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper, not
    // the calling test.
    ASSERT_TRUE(plugin.ScriptEngine().LoadScript(path.c_str()));
}

}  // namespace

// A script that never ends or eats memory fails its own call, like any failing script: the event is
// answered with its Success response, and the plug-in goes on serving.
TEST(ProjectorHostedNetwork, RunawayScriptFailsOnlyItsCall) {
    TempDir dir;
    FakeBus bus;
    LoadRunawayScript(bus.Plugin(), dir, 50);
    // The cases share one engine and run in this order on purpose: "Off" comes last to show that a
    // script still runs after one call was cut off and another ran out of memory.
    struct Case {
        const char* sw;
        const char* logged;  // part of a logged line
    } cases[] = {
        {"Loop", "script ran longer than 50 ms"},
        {"Eat", "not enough memory"},
        {"Off",
         "Call Lua function [OnHostedNetworkSwChangedNotify] return: False|"},  // the script still runs
    };
    for (const Case& c : cases) {
        // A new log for each case, so that an error line from the previous case can't satisfy the
        // checks of this one.
        LogLines log;
        Package response;
        Json::Value param(Json::objectValue);
        param["Switch"] = c.sw;
        EXPECT_TRUE(bus.Run("HostedNetworkSwChangedNotify", param, &response).empty()) << c.sw;
        EXPECT_EQ(response.GetResult(), "Success") << c.sw;
        // This holds for "Off" too: the script returns false there, and the handler treats that as
        // a failed call just like an aborted one.
        EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "Call lua function failed.")) << c.sw;
        EXPECT_TRUE(log.Contains(c.logged)) << c.sw << ": " << c.logged;
    }
}

// StopPlugin while the script loops: the call ends at once, not at the end of its budget.
TEST(ProjectorHostedNetwork, StopPluginEndsARunningScriptCall) {
    TempDir dir;
    FakeBus bus{FakeBus::ForInstance()};
    ASSERT_TRUE(bus.StartInstance());
    // The budget of 30000 ms is longer than the two waits of 10000 ms below put together. If the
    // call ends within them, the stop ended it and not the budget.
    LoadRunawayScript(*CProjectorBusinessPlugin::CurrentInstance(), dir, 30000);
    LogLines log;
    // Event posts the request without waiting for its response. Run would wait for an answer that
    // the looping script holds back.
    bus.Event("HostedNetworkSwChangedNotify", J(R"({"Switch":"Loop"})"));
    ASSERT_TRUE(log.AwaitContaining("PT_OBJECT 6", 1, 10000));  // the call has its argument: about to run
    // Written by the stopper thread and polled by this one, hence atomic.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        bus.StopInstance();
        stopped = true;
    });
    // EXPECT and not ASSERT, so that the join below is reached even on failure. Destroying a
    // thread that is still joinable would terminate the whole test program, and the lambda refers
    // to locals of this test.
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, 10000)) << "StopPlugin waited for the script";
    stopper.join();
    EXPECT_TRUE(log.Contains("script stopped: the plug-in is stopping"));
    EXPECT_EQ(CProjectorBusinessPlugin::CurrentInstance(), nullptr);
}
