// Meeting and toolbar events: the orders of join, leave and stop-share, annotation, and the toolbar
// clicks with the projector application's answers (including a failed and a missing answer).

#include <algorithm>
#include <functional>

#include "projector/SentMessages.h"

using namespace ProjectorTest;

namespace {

// The window handle the projections here are set up with. The full-screen click case expects the
// same number back as "shareHwnd"; 0 would not do, because a projection without a window shares
// nothing.
const int WINDOW = 0x7B10;

// Kept as text because it serves as a table entry. The test parses it before comparing, so spacing
// and key order do not matter.
const char* const STOP_PROJECTION = R"({"ProjectorApp": {"Action": "AbilityStopProjection"}})";

// Puts the event's own parameter, unchanged, under "Parameter". A field the plug-in does not need
// itself must therefore still arrive at the projector application.
Json::Value Forwarded(const Json::Value& param) {
    Json::Value action = J(R"({"Action": "AbilityMeetingStateChanged"})");
    action["Parameter"] = param;
    return Object1("ProjectorApp", action);
}

// ---------------------------------------------------------------- "MeetingStateChanged"

enum class Setting {
    Idle,                 // activated, no projection
    ProjectingOneScreen,  // an AirPlay projection with its window
    ProjectingTwoScreens,
    StoppedProjection,  // "StopProjector" came: the window is gone, the type is still there
};

// Brings the plug-in into the wanted state by sending it events, as in real use, instead of
// writing its members. The display mode is the exception: it is set on the CSystemInfo singleton,
// after the projection is in place.
void Arrange(FakeBus& bus, Setting setting) {
    bus.Activate();
    if (setting == Setting::Idle) {
        return;
    }
    bus.Project(ToolAirPlay, WINDOW);
    if (setting == Setting::ProjectingTwoScreens) {
        CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    } else if (setting == Setting::StoppedProjection) {
        bus.Run("StopProjector", J(R"({"ProjectorType": 2})"));
    }
}

// One status sent to a plug-in that has already joined a meeting. An entry of "order" is either
// the word "forward", which the test replaces with Forwarded() of the parameter it sent, or the
// JSON text of a whole actions object.
struct MeetingCase {
    const char* name;
    Setting setting;
    const char* status;
    std::vector<const char*> order;  // the actions objects sent, in order ("forward" for the forwarding)
    bool inMeetingAfter;             // starting from a joined meeting with annotation on
    const char* infoLine;            // nullptr for none
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const MeetingCase& c, std::ostream* os) {
    *os << c.name;
}

// The one entry of the table that is sent to "All" and not to "ProjectorApp". The test compares
// against this text to choose the expected receiver and to decide whether the extra log line is
// due.
const char* const TOOLBAR_LEFT = R"({"ToolbarApp": {"State": "LeaveMeetingSuccess"}})";

// In each row the forwarding comes last, after whatever the plug-in sends on its own account. The
// toolbar message on leaving needs one screen and a live window: the other three leave rows each
// take one of these away and expect only the forwarding. The lower-case join shows that the status
// is matched with its exact spelling.
const MeetingCase MEETING_CASES[] = {
    {"JoinStopsTheProjectionFirst",
     Setting::ProjectingOneScreen,
     "JoinMeetingSuccess",
     {STOP_PROJECTION, "forward"},
     true,
     nullptr},
    {"JoinWithoutProjectionStillStops",
     Setting::Idle,
     "JoinMeetingSuccess",
     {STOP_PROJECTION, "forward"},
     true,
     nullptr},
    {"StopShareEndStopsTheProjection",
     Setting::ProjectingOneScreen,
     "MorvathMeetingStopShareEnd",
     {STOP_PROJECTION, "forward"},
     true,
     "ziv MORVATHMEETING_STOPSHARE!"},
    {"LeaveOnOneScreenTellsTheToolbar",
     Setting::ProjectingOneScreen,
     "LeaveMeetingSuccess",
     {TOOLBAR_LEFT, "forward"},
     false,
     "ziv LEAVE_MEETING_SUCCESS!"},
    {"LeaveOnTwoScreensOnlyForwards",
     Setting::ProjectingTwoScreens,
     "LeaveMeetingSuccess",
     {"forward"},
     false,
     "ziv LEAVE_MEETING_SUCCESS!"},
    {"LeaveWithoutWindowOnlyForwards",
     Setting::Idle,
     "LeaveMeetingSuccess",
     {"forward"},
     false,
     "ziv LEAVE_MEETING_SUCCESS!"},
    {"LeaveAfterStopOnlyForwards",
     Setting::StoppedProjection,
     "LeaveMeetingSuccess",
     {"forward"},
     false,
     "ziv LEAVE_MEETING_SUCCESS!"},
    {"StartShareOnlyForwards", Setting::ProjectingOneScreen, "StartShare", {"forward"}, true, nullptr},
    {"LowerCaseJoinOnlyForwards",
     Setting::ProjectingOneScreen,
     "joinmeetingsuccess",
     {"forward"},
     true,
     nullptr},
};

class MeetingStateTest : public ::testing::TestWithParam<MeetingCase> {};

// Each case first joins and switches annotation on, so both flags are true before the status under
// test arrives. Only then can a leave row show them being cleared and the other rows show them
// being kept.
TEST_P(MeetingStateTest, SendsInOrderAndKeepsTheFlags) {
    const MeetingCase& c = GetParam();
    FakeBus bus;
    Arrange(bus, c.setting);
    bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "JoinMeetingSuccess"})"));
    bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 1})"));
    ASSERT_TRUE(bus.State().bInMeeting);
    ASSERT_TRUE(bus.State().bAnnotationEnabled);

    // Created after the arranging events, so that a line they log is not taken for one of the
    // status under test.
    LogLines log;
    // "MeetingId" plays no part in choosing the messages. It is there to show that the forwarding
    // carries the whole parameter and not just the status.
    Json::Value param = J(R"({"MeetingId": "m-88"})");
    param["MeetingStatus"] = c.status;
    SentList sent = bus.Run("MeetingStateChanged", param);

    // This has to be an ASSERT: the loop below uses the index of a sent message to read c.order,
    // and a surplus message would read past its end.
    ASSERT_EQ(sent.size(), c.order.size()) << ::testing::PrintToString(Summaries(sent));
    for (size_t i = 0; i < sent.size(); ++i) {
        bool forward = std::string(c.order[i]) == "forward";
        Json::Value expected = forward ? Forwarded(param) : J(c.order[i]);
        EXPECT_EQ(ActionsOf(sent[i]), expected) << "message " << i << ": " << Wire(ActionsOf(sent[i]));
        bool toAll = std::string(c.order[i]) == TOOLBAR_LEFT;
        EXPECT_EQ(sent[i].GetReceiver(), toAll ? "All" : "ProjectorApp");
        EXPECT_FALSE(sent[i].GetNeedResponse());
    }
    // One expected value serves both flags because they go down together. After
    // "LeaveMeetingSuccess" both are false, although no annotation event was sent; after
    // "StartShare" both are still true.
    EXPECT_EQ(bus.State().bInMeeting, c.inMeetingAfter);
    EXPECT_EQ(bus.State().bAnnotationEnabled, c.inMeetingAfter);
    // Rows with nullptr skip the check; they do not claim that nothing was logged.
    if (c.infoLine != nullptr) {
        EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, c.infoLine));
    }
    // front() needs at least one entry, so a new row must list its messages, even if that is only
    // "forward".
    if (std::string(c.order.front()) == TOOLBAR_LEFT) {
        EXPECT_TRUE(
            log.Has(Log4::LEVEL_INFO, std::string("OnMeetingStateChangedEvt CapabilityCall param=") +
                                          R"({"Actions":{"ToolbarApp":{"State":"LeaveMeetingSuccess"}}})"));
    }
}

// The row's name becomes the last part of the test name, so it must be unique within the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(ProjectorMeeting, MeetingStateTest, ::testing::ValuesIn(MEETING_CASES),
                         [](const ::testing::TestParamInfo<MeetingCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- annotation gates the toolbar

TEST(ProjectorMeeting, ClicksAreRefusedWhileAnnotationIsOn) {
    FakeBus bus;
    Arrange(bus, Setting::ProjectingOneScreen);
    // No meeting was joined here, so the refusal below rests on the annotation flag alone.
    bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 1})"));
    ProjectorState before = bus.State();

    LogLines log;
    // This answer is a probe. Had the refused click sent its question, the answer would have been
    // used up and PlannedLeft() would be 0 instead of 1.
    bus.AnswerNext(J(R"({"touchAble": 1})"));
    SentList sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(Summaries(sent));
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR, "CProjectorBusinessPlugin::OnToolbarBNClickEvt return"));
    EXPECT_EQ(bus.State().bTouchOn, before.bTouchOn);
    EXPECT_EQ(bus.PlannedLeft(), 1u);

    // Any value but 1 switches it off (2 included), and the click goes through again.
    bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 2})"));
    EXPECT_FALSE(bus.State().bAnnotationEnabled);
    // No new answer is planned: this click uses the one left over from the refused click, and its
    // "touchAble" of 1 switches touch on.
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    EXPECT_EQ(Summaries(sent), (std::vector<std::string>{"Ability ProjectorApp", "Ability All"}));
    EXPECT_TRUE(bus.State().bTouchOn);
}

// Annotation is never switched off by its own event here; leaving the meeting has to do it. A
// click that was still refused would send nothing, so the single request at the end is the proof.
TEST(ProjectorMeeting, LeavingTheMeetingEndsTheAnnotationRefusal) {
    FakeBus bus;
    Arrange(bus, Setting::ProjectingOneScreen);
    bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "JoinMeetingSuccess"})"));
    bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 1})"));
    bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "LeaveMeetingSuccess"})"));
    // The click waits for an answer whatever the button, so one is planned even though the quit
    // button uses nothing from it.
    bus.AnswerNext(J("{}"));
    SentList sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnQuit"})"));
    EXPECT_EQ(Summaries(sent), std::vector<std::string>{"Ability ProjectorApp"});
}

// ---------------------------------------------------------------- "ToolbarBNClick" and its answers

enum class Shares { None, Push, Recv, Both };

// The check gets the state after the click and all messages sent, the question to the projector
// application being the first. What is common to every button is tested before it runs, so a check
// holds only what is special to its row.
struct ClickCase {
    const char* name;
    const char* button;
    const char* answer;  // the projector application's answer, nullptr for a failure
    bool inMeeting;
    Shares shares;
    std::function<void(const ProjectorState&, const std::vector<Package>&)> check;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

// The projection of every click case: AirPlay, touch supported and on, not full screen.
void ArrangeClick(FakeBus& bus, const ClickCase& c) {
    bus.Activate();
    // Touch starts on and full screen off. An answer that switches touch off or full screen on is
    // thus visible as a change.
    bus.Project(ToolAirPlay, WINDOW, "", J(R"({"SupportTouch": 1, "TouchOn": 1, "FullScreen": 0})"));
    // Joining after the projection sends a stop to the projector application, but the touch and
    // toolbar flags stay on. The click test asserts this before it clicks.
    if (c.inMeeting) {
        bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "JoinMeetingSuccess"})"));
    }
    // Shares::Both passes through this branch and the next, so the push is started before the
    // reception.
    if (c.shares == Shares::Push || c.shares == Shares::Both) {
        bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen": "Start"})"));
    }
    if (c.shares == Shares::Recv || c.shares == Shares::Both) {
        bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast": "Start"})"));
    }
}

// The order is essential: the broadcast is built from the projector application's answer, so it
// cannot go out before the question.
std::vector<std::string> AskThenBroadcast() {
    return {"Ability ProjectorApp", "Ability All"};
}

// The touch and full-screen buttons ask and then broadcast, mark-up asks and then sends two more
// messages, and quit only asks. A failed answer does not stop any of these sequences; the missing
// value reads as off or as an empty string.
const ClickCase CLICK_CASES[] = {
    {"TouchOnFromTheAnswer", "btnTouch", R"({"touchAble": 1})", false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_TRUE(s.bTouchOn);
         EXPECT_EQ(Summaries(sent), AskThenBroadcast());
         // Touch is supported and on while full screen is off, which gives the highlight
         // "btnTouch|btnQuit".
         EXPECT_EQ(OnlyBroadcast(sent),
                   J(R"({"ToolbarApp": {"State": "Show", "ParentApp": "ProjectorApp", "InMeeting": 0,
                        "ShowItem": "btnMarkUp|btnTouch|btnQuit", "Hilight": "btnTouch|btnQuit",
                        "FullScreen": "False"}})"));
     }},
    {"TouchAboveOneIsOn", "btnTouch", R"({"touchAble": 3})", true, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_TRUE(s.bTouchOn);
         // The touch packet follows the meeting state.
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["InMeeting"], 1);
     }},
    {"TouchZeroIsOff", "btnTouch", R"({"touchAble": 0})", false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_FALSE(s.bTouchOn);
         // With touch and full screen both off there is nothing to highlight, and the key is left
         // out instead of being sent empty.
         EXPECT_FALSE(OnlyBroadcast(sent)["ToolbarApp"].isMember("Hilight"));
     }},
    {"TouchRefusedAnswerIsOff", "btnTouch", nullptr, false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         // Touch was on before the click, so a refused answer switches it off; it does not keep
         // the old value.
         EXPECT_FALSE(s.bTouchOn);
         EXPECT_EQ(Summaries(sent), AskThenBroadcast());
     }},
    {"TouchWhilePushingStillShows", "btnTouch", R"({"touchAble": 1})", false, Shares::Both,
     [](const ProjectorState&, const std::vector<Package>& sent) {
         // The touch packet takes no account of the two shares. The full-screen packet in the same
         // state hides the toolbar.
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["State"], "Show");
     }},
    {"FullScreenInAMeetingIsBuiltAsOutside", "btnFullScreen", R"({"btnFullScreen": 1})", true, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_TRUE(s.bFullScreen);
         EXPECT_TRUE(s.bInMeeting);
         EXPECT_EQ(Summaries(sent), AskThenBroadcast());
         // The state still says that a meeting is on, yet "InMeeting" is 0 here, unlike in the
         // touch packet. The "ProjectorApp" entry is built on top of the click's parameter, which
         // is why "buttonID" appears in it.
         Json::Value expected = J(R"({
             "MeetingApp": {"State": "StartShare", "shareType": "shareProject", "Module": "ProjectorApp",
                            "shareMonitor": "True", "EnShare": "True", "shareInScreen": "PrimaryScreen"},
             "ScreensaverApp": {"Time": 30},
             "ToolbarApp": {"State": "Show", "ParentApp": "ProjectorApp", "InMeeting": 0,
                            "ShowItem": "btnMarkUp|btnTouch|btnQuit", "Hilight": "btnTouch|btnFullScreen|btnQuit",
                            "FullScreen": "True"},
             "PromptApp": {"State": "MeetingPromptHide"},
             "ProjectorApp": {"buttonID": "btnFullScreen", "State": "Show", "FullScreen": "True",
                              "PrimaryWnd": "PrimaryScreen", "SecondaryWnd": "PrimaryScreen"}})");
         expected["MeetingApp"]["shareHwnd"] = WINDOW;
         EXPECT_EQ(OnlyBroadcast(sent), expected) << Wire(OnlyBroadcast(sent));
     }},
    {"FullScreenWithBothSharesHides", "btnFullScreen", R"({"btnFullScreen": 1})", false, Shares::Both,
     [](const ProjectorState&, const std::vector<Package>& sent) {
         // Hiding takes both shares at once. The next two rows run one share each and still expect
         // "Show".
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"], J(R"({"State": "Hide"})"));
     }},
    {"FullScreenWhilePushingOnlyShows", "btnFullScreen", R"({"btnFullScreen": 1})", false, Shares::Push,
     [](const ProjectorState&, const std::vector<Package>& sent) {
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["State"], "Show");
     }},
    {"FullScreenWhileReceivingOnlyShows", "btnFullScreen", R"({"btnFullScreen": 1})", false, Shares::Recv,
     [](const ProjectorState&, const std::vector<Package>& sent) {
         EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["State"], "Show");
     }},
    {"FullScreenRefusedAnswerIsOff", "btnFullScreen", nullptr, false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_FALSE(s.bFullScreen);
         EXPECT_EQ(OnlyBroadcast(sent)["ProjectorApp"]["FullScreen"], "False");
     }},
    {"MarkUpHandsTheImageToTheWhiteboard", "btnMarkUp",
     R"({"path": "/var/shots/room-4.png", "touchAble": 0})", false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_FALSE(s.bToolBarShown);
         EXPECT_TRUE(s.bTouchOn);  // only the touch button reads "touchAble"
         // The count must be settled before sent[1] and sent[2] are read. The question comes first
         // because its answer holds the "path" that the whiteboard gets as "imageFile".
         ASSERT_EQ(Summaries(sent), (std::vector<std::string>{"Ability ProjectorApp", "Ability MeetingApp",
                                                              "Event Business_EBoardApp Activate"}));
         EXPECT_EQ(ActionsOf(sent[1]),
                   J(R"({"MeetingApp": {"State": "ProjectorMeetingToolChanged", "MeetingTool": "Hide"}})"));
         EXPECT_EQ(Body(sent[2]),
                   J(R"({"Action": "Activate", "Parameter": {"imageFile": "/var/shots/room-4.png"}})"));
         EXPECT_FALSE(sent[2].GetNeedResponse());
     }},
    {"MarkUpRefusedAnswerSendsAnEmptyImage", "btnMarkUp", nullptr, false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         EXPECT_FALSE(s.bToolBarShown);
         ASSERT_EQ(sent.size(), 3u);
         // A failure does not end the mark-up: the whiteboard is activated all the same, with an
         // empty path.
         EXPECT_EQ(Body(sent[2]), J(R"({"Action": "Activate", "Parameter": {"imageFile": ""}})"));
     }},
    {"QuitOnlyAsks", "btnQuit", R"({"touchAble": 0, "btnFullScreen": 1})", false, Shares::None,
     [](const ProjectorState& s, const std::vector<Package>& sent) {
         // The answer carries keys that other buttons act on. If quit read them, touch would go
         // off and full screen on; the three flags show that neither happens.
         EXPECT_EQ(Summaries(sent), std::vector<std::string>{"Ability ProjectorApp"});
         EXPECT_TRUE(s.bTouchOn);
         EXPECT_FALSE(s.bFullScreen);
         EXPECT_TRUE(s.bToolBarShown);
     }},
};

class ToolbarClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ToolbarClickTest, FollowsTheProjectorsAnswer) {
    const ClickCase& c = GetParam();
    FakeBus bus;
    ArrangeClick(bus, c);
    // These are preconditions of the table: rows that expect a flag to be false afterwards would
    // prove nothing if it had been false already.
    ASSERT_TRUE(bus.State().bTouchOn);
    ASSERT_TRUE(bus.State().bToolBarShown);
    if (c.answer != nullptr) {
        // The answer or failure must be planned before the click, because the handler waits for it
        // while the event is being run.
        bus.AnswerNext(J(c.answer));
    } else {
        bus.FailNext();
    }
    Json::Value param = Object1("buttonID", c.button);
    SentList sent = bus.Run("ToolbarBNClick", param);

    ASSERT_FALSE(sent.empty());
    const Package& ask = sent.front();
    EXPECT_EQ(ask.GetReceiver(), "ProjectorApp");
    EXPECT_TRUE(ask.GetNeedResponse());
    EXPECT_EQ(ask.GetTimeout(), 5u);
    Json::Value action = J(R"({"Action": "ToolbarBNClick"})");
    action["buttonID"] = c.button;
    // The copy is taken before "Parameter" is added, so the inner object holds just "Action" and
    // "buttonID". The click thus names its button twice, once directly in the action and once
    // inside "Parameter".
    Json::Value inner = action;
    action["Parameter"] = inner;
    EXPECT_EQ(ActionsOf(ask), Object1("ProjectorApp", action));
    // The planned answer or failure was really used, so the row's check looks at its effect.
    EXPECT_EQ(bus.PlannedLeft(), 0u);
    c.check(bus.State(), sent);
}

INSTANTIATE_TEST_SUITE_P(ProjectorMeeting, ToolbarClickTest, ::testing::ValuesIn(CLICK_CASES),
                         [](const ::testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

// After a reset the tool stack is empty: its top selects no toolbar entry, so the touch packet goes out
// as it was made, "Actions" null.
TEST(ProjectorMeeting, TouchOnAnEmptyToolStackBroadcastsNullActions) {
    FakeBus bus;
    bus.Activate();
    bus.Project(ToolAirPlay, WINDOW, "", J(R"({"SupportTouch": 1})"));
    // The projection comes first so that the reset has a tool to remove from the stack.
    bus.Run("Reset", J("{}"));
    ASSERT_TRUE(bus.State().toolStack.empty());
    bus.AnswerNext(J(R"({"touchAble": 1})"));
    SentList sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    ASSERT_EQ(Summaries(sent), AskThenBroadcast());
    // The text form is compared because it tells a null "Actions" from an empty object and from a
    // missing key.
    EXPECT_EQ(Wire(Body(sent.back())), R"({"Actions":null})");
    // The answer is still taken into the state, although the packet has no toolbar entry to show
    // it.
    EXPECT_TRUE(bus.State().bTouchOn);
}

// A click whose ability is refused before it is sent (another request of the plug-in waits) ends the
// handler: no button is handled.
TEST(ProjectorMeeting, ARefusedClickHandlesNoButton) {
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType": 2})"));
    Json::Value found = J(R"({"ProjectorType": 2})");
    found["ProjectorHwnd"] = WINDOW;
    // Sent with Event() and not Run(), because the handler is meant to stay waiting while the test
    // goes on.
    Package foundWnd = bus.Event("FoundWnd", found);
    Package query;
    ASSERT_TRUE(bus.Take(query));  // the handler of "FoundWnd" now waits for this answer
    ASSERT_EQ(query.GetReqType(), "Query");

    LogLines log;
    Package click = bus.MakeRequest("Event", J(R"({"Action": "ToolbarBNClick"})"), false);
    // The handler is called directly on the test's thread, since the handler of "FoundWnd" is
    // still waiting. Mark-up is the telling button: had it been handled, messages to the meeting
    // application and the whiteboard would remain, and these are counted as 0 below.
    bus.Plugin().OnToolbarBNClickEvt(click, Parameter(J(R"({"buttonID": "btnMarkUp"})")), nullptr);
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR,
                        "CProjectorBusinessPlugin::OnToolbarBNClickEvt() Call CallAbility Failed."));

    // Only now may the waiting handler go on. Answered any earlier, nothing would be waiting and
    // the click would not be refused.
    bus.Answer(query, J(R"({"MeetingStatus": ""})"));
    SentList sent = bus.TakeUntilResponse(foundWnd);
    std::vector<std::string> summaries = Summaries(sent);
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Ability ProjectorApp"), 1)  // FoundWnd's own
        << ::testing::PrintToString(summaries);
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Ability MeetingApp"), 0);
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Event Business_EBoardApp Activate"), 0);
    EXPECT_TRUE(bus.Drain().empty());
}

// An answer that never comes reads as empty: the processor's sweep ends the wait with its time-out
// failure (the clock is moved past the request's timeout as it is sent).
TEST(ProjectorMeeting, MarkUpWithoutAnswerSendsAnEmptyImageAfterTheTimeout) {
    ManualClock clock;  // outlives the bus's threads
    FakeBus bus;
    bus.Activate();
    bus.Project(ToolAirPlay, WINDOW);
    bus.SilenceNext(&clock);
    SentList sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnMarkUp"})"));
    // The same three messages as after a refused answer: a time-out is handled like any other
    // failure.
    ASSERT_EQ(Summaries(sent), (std::vector<std::string>{"Ability ProjectorApp", "Ability MeetingApp",
                                                         "Event Business_EBoardApp Activate"}));
    EXPECT_EQ(Body(sent[2]), J(R"({"Action": "Activate", "Parameter": {"imageFile": ""}})"));
    EXPECT_FALSE(bus.State().bToolBarShown);
    // The plug-in waits for nothing else now: a following click is handled at once.
    bus.AnswerNext(J(R"({"touchAble": 1})"));
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    EXPECT_EQ(Summaries(sent), AskThenBroadcast());
}

}  // namespace
