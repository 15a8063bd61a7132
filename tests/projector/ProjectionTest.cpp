// The projection course: "StartProjector", "FoundWnd", "LostWnd", "StopProjector", from an activated
// plug-in, on the fake bus.

#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

const int WINDOW = 4242;

using Lines = std::vector<std::string>;

// The type is stored as a number on purpose: the plug-in reads a type given as text as 0, so "2"
// would not match a projection of type 2.
Json::Value TypeParam(int type) {
    Json::Value param(Json::objectValue);
    param["ProjectorType"] = type;
    return param;
}

// Parameter of a "FoundWnd" event. The type has to match the one the last "StartProjector" stored,
// otherwise the plug-in ignores the event and the window with it.
Json::Value FoundParam(int type, int window = WINDOW) {
    Json::Value param = TypeParam(type);
    param["ProjectorHwnd"] = window;
    return param;
}

// The one message of `summary` among `sent`; fails the test when there is not exactly one.
Package Only(const std::vector<Package>& sent, const std::string& summary) {
    std::vector<Package> found = Select(sent, summary);
    // EXPECT lets the test go on after a wrong count, so the return below must cope with an empty
    // list: it hands back a default Package where front() would be undefined.
    EXPECT_EQ(found.size(), 1u) << summary;
    return found.empty() ? Package() : found.front();
}

// Gives the Parameter of the one state report to the platform. It fails the test when a step sent
// no such report or sent several, so use it just for steps that report once.
Json::Value ReportOf(const std::vector<Package>& sent) {
    return Body(Only(sent, "Event Business_Platform StateChanged"))["Parameter"];
}

}  // namespace

// ---------------------------------------------------------------- the normal course, row by row

struct CourseStep {
    const char* event;
    Json::Value param;
    // Must be true for exactly the steps that query the platform. A planned answer that no query
    // takes stays in the queue, where the next query would pick it up and where the final
    // PlannedLeft check finds it.
    bool answerQuery;  // the platform answers the step's status query with no meeting
    Lines sent;        // summaries, in order
    // From here on the fields hold the plug-in state expected after the step, not values fed into
    // it.
    int type;
    int window;
    // Topmost entry first: {2, 1} is projection type 2 above the guide page, which is entry 1.
    std::vector<int> stack;
    bool toolBarShown;
};

TEST(ProjectionCourse, FollowsOneProjectionFromActivationToItsEnd) {
    FakeBus bus;
    bus.Activate();
    // Activation alone puts the guide page on the stack. The entry stays at the bottom through the
    // whole course and is what remains at the end.
    ASSERT_EQ(bus.State().toolStack, std::vector<int>{1});

    Json::Value tool(Json::objectValue);
    tool["MeetingTool"] = "Show";
    // The rows form one continuous story, each starting from the state the previous one left.
    // "StartProjector" stores just the type, "FoundWnd" adds window, stack entry and toolbar,
    // "StopProjector" clears just the window, and "LostWnd" undoes the rest. Moving or removing a
    // row changes what the later ones should expect.
    const std::vector<CourseStep> steps = {
        {"StartProjector",
         J(R"({"ProjectorType":2,"SupportTouch":1})"),
         true,
         {"Query Business_Platform", "Ability ProjectorApp"},
         2,
         0,
         {1},
         false},
        {"FoundWnd",
         FoundParam(2),
         true,
         {"Query Business_Platform", "Event Business_Platform StateChanged",
          "Event Business_MeetingApp ProjectorStateChanged", "Ability ProjectorApp", "Ability All"},
         2,
         WINDOW,
         {2, 1},
         true},
        {"ProjectorActiveToolChanged",
         tool,
         false,
         {"Ability All", "Ability MeetingApp", "Ability ProjectorApp"},
         2,
         WINDOW,
         {2, 1},
         true},
        {"ExitEboard",
         J("{}"),
         false,
         {"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"},
         2,
         WINDOW,
         {2, 1},
         true},
        {"StopProjector", TypeParam(2), false, {}, 2, 0, {2, 1}, true},
        {"LostWnd",
         TypeParam(2),
         false,
         {"Event Business_Platform StateChanged", "Event Business_MeetingApp ProjectorStateChanged",
          "Ability All", "Ability MeetingApp"},
         0,
         0,
         {1},
         false},
    };
    std::vector<std::vector<Package>> sentPerStep;
    for (const CourseStep& step : steps) {
        SCOPED_TRACE(step.event);
        // The answer has to be planned before the event runs, because the query goes out while the
        // handler is working and is answered from this queue.
        if (step.answerQuery) {
            bus.AnswerNext(J(R"({"MeetingStatus":"UnUsed"})"));
        }
        SentList sent = bus.Run(step.event, step.param);
        EXPECT_EQ(Summaries(sent), step.sent);
        // One snapshot per step, so the four checks below look at the same state.
        ProjectorState state = bus.State();
        EXPECT_EQ(state.nProjectorType, step.type);
        EXPECT_EQ(state.hProjectorWnd, step.window);
        EXPECT_EQ(state.toolStack, step.stack);
        EXPECT_EQ(state.bToolBarShown, step.toolBarShown);
        sentPerStep.push_back(sent);
    }
    // Nothing left over means that each planned answer met a query, so the steps marked
    // answerQuery did ask the platform.
    EXPECT_EQ(bus.PlannedLeft(), 0u);

    // What the platform heard at each reporting step.
    EXPECT_EQ(
        Wire(ReportOf(sentPerStep[1])),
        R"({"BusinessCnt":2,"BusinessStatus":"Start","ProjectorStatus":"InUse","ProjectorType":"AirPlay","State":"Activate"})");
    // "ExitEboard" reports the type as the number 2, where the "FoundWnd" report above says
    // "AirPlay". The other fields are the same.
    EXPECT_EQ(
        Wire(ReportOf(sentPerStep[3])),
        R"({"BusinessCnt":2,"BusinessStatus":"Start","ProjectorStatus":"InUse","ProjectorType":2,"State":"Activate"})");
    // After "LostWnd" the count drops from 2 to 1, as the stack goes from {2, 1} to {1}. The type
    // named is then the entry now on top, the guide page, and no longer the projection that ended.
    EXPECT_EQ(
        Wire(ReportOf(sentPerStep[5])),
        R"({"BusinessCnt":1,"BusinessStatus":"Stop","ProjectorStatus":"UnUsed","ProjectorType":"GuidePage","State":"UnActivate"})");
    // And the meeting client.
    EXPECT_EQ(
        Wire(Body(Only(sentPerStep[1], "Event Business_MeetingApp ProjectorStateChanged"))),
        R"({"Action":"ProjectorStateChanged","Parameter":{"ProjectorStatus":"InUse","ProjectorType":"AirPlay"}})");
    EXPECT_EQ(
        Wire(Body(Only(sentPerStep[5], "Event Business_MeetingApp ProjectorStateChanged"))),
        R"({"Action":"ProjectorStateChanged","Parameter":{"ProjectorStatus":"UnUsed","ProjectorType":"GuidePage"}})");
    EXPECT_EQ(Wire(Body(Only(sentPerStep[5], "Ability All"))),
              R"({"Actions":{"ToolbarApp":{"State":"Hide"}}})");
    EXPECT_EQ(Wire(Body(Only(sentPerStep[5], "Ability MeetingApp"))),
              R"({"Actions":{"MeetingApp":{"MeetingTool":"Hide","State":"ProjectorMeetingToolChanged"}}})");
}

TEST(ProjectionCourse, ReportsAndBroadcastsNeverWaitForAnAnswer) {
    FakeBus bus;
    bus.Activate();
    SentList sent = bus.Project(2, WINDOW);
    for (const Package& p : sent) {
        // Only queries wait. Events and abilities carry timeout 0 and ask for no response, so a
        // receiver that never replies can't hold up the handler.
        if (p.GetReqType() != "Query") {
            EXPECT_FALSE(p.GetNeedResponse()) << p.ToString();
            EXPECT_EQ(p.GetTimeout(), 0u) << p.ToString();
        } else {
            EXPECT_TRUE(p.GetNeedResponse());
            EXPECT_EQ(p.GetTimeout(), 5u);
        }
    }
}

TEST(ProjectionCourse, RequestsCarryTheSessionOfTheEventTheyServe) {
    FakeBus bus;
    bus.AnswerNext(J("{}"));
    // Event is used in place of Run because it returns the request, whose session id the loop
    // needs for comparison. TakeUntilResponse then collects what was sent up to the answer to that
    // request.
    Package request = bus.Event("Activate", J("{}"));
    SentList sent = bus.TakeUntilResponse(request);
    // Without this check the loop would pass on an empty list and prove nothing.
    ASSERT_FALSE(sent.empty());
    for (const Package& p : sent) {
        EXPECT_EQ(p.GetSessionId(), request.GetSessionId()) << p.ToString();
        EXPECT_EQ(p.GetSender(), PLUGIN_NAME);
    }
}

// ---------------------------------------------------------------- "FoundWnd"

TEST(ProjectionFoundWnd, InAMeetingOnOneScreenShowsTheMeetingToolThenTheToolbarThenBroadcasts) {
    FakeBus bus;
    bus.Activate();
    // Two queries are made in this test, one by "StartProjector" and one by "FoundWnd", and each
    // takes the next planned answer. This empty one goes to the first, so the "InUse" below
    // reaches "FoundWnd".
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType":2,"SupportTouch":1,"TouchOn":0,"FullScreen":0})"));
    bus.AnswerNext(J(R"({"MeetingStatus":"InUse"})"));
    SentList sent = bus.Run("FoundWnd", FoundParam(2));
    ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged", "Ability MeetingApp",
                                      "Ability ProjectorApp", "Ability All"}));
    // "FoundWnd" asks for the meeting status alone, with the wanted key sent as an empty field.
    // "StartProjector" asks for MeetingType and share as well.
    EXPECT_EQ(Wire(Body(sent[0])), R"({"MeetingStatus":""})");
    EXPECT_EQ(sent[0].GetReceiver(), "Business_Platform");
    EXPECT_EQ(Wire(Body(sent[3])),
              R"({"Actions":{"MeetingApp":{"MeetingTool":"Show","State":"ProjectorMeetingToolChanged"}}})");
    EXPECT_EQ(Wire(Body(sent[4])),
              R"({"Actions":{"ProjectorApp":{"Action":"ProjectorToolBarState","MeetingTool":"Show"}}})");
    // One broadcast carries the parts for three receivers. InMeeting is 1 from the answer just
    // read, shareHwnd is the window 4242 from the event, and there is no Hilight because TouchOn
    // is 0.
    EXPECT_EQ(
        Wire(Body(sent[5])),
        R"({"Actions":{"MeetingApp":{"EnShare":"True","Module":"ProjectorApp","State":"StartShare","shareHwnd":4242,)"
        R"("shareInScreen":"PrimaryScreen","shareMonitor":"True","shareType":"shareProject"},)"
        R"("PromptApp":{"State":"MeetingPromptHide"},"ToolbarApp":{"FullScreen":"False","InMeeting":1,)"
        R"("ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}}})");
    // The meeting status read here is the handler's own: the stored one stays as "Activate" left it.
    EXPECT_FALSE(bus.State().bInMeeting);
    EXPECT_TRUE(bus.State().bToolBarShown);
}

TEST(ProjectionFoundWnd, OnTwoScreensShowsNothingAndHidesTheToolbar) {
    FakeBus bus;
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", TypeParam(2));
    bus.AnswerNext(J(R"({"MeetingStatus":"InUse"})"));
    SentList sent = bus.Run("FoundWnd", FoundParam(2));
    // Compared with one screen, the two messages that show the meeting tool and the projector
    // toolbar are missing, although the platform answers "InUse" here too.
    ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged", "Ability All"}));
    Json::Value actions = Body(sent[3])["Actions"];
    EXPECT_EQ(Wire(actions["ToolbarApp"]), R"({"State":"Hide"})");
    // The share is still announced to the meeting client, now as being on the secondary screen.
    // Just the toolbar part of the broadcast turns into "Hide".
    EXPECT_EQ(actions["MeetingApp"]["shareInScreen"].asString(), "SecondaryScreen");
    EXPECT_FALSE(bus.State().bToolBarShown);
    // The projection itself counts as running: its entry is pushed even though no toolbar is
    // shown.
    EXPECT_EQ(bus.State().toolStack, (std::vector<int>{2, 1}));
}

struct ShareCase {
    const char* name;
    bool bPushScreen;
    bool bRecvBroadcast;
};

class ProjectionWirelessShare : public ::testing::TestWithParam<ShareCase> {};

// Both share flags are set by events of their own between "StartProjector" and "FoundWnd", since
// "FoundWnd" reads them when it builds the toolbar. The platform answers "InUse", so the missing
// show messages come from the share and not from the lack of a meeting.
TEST_P(ProjectionWirelessShare, BuildsTheToolbarHiddenAndAsksNobodyToShow) {
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType":4,"SupportTouch":1})"));
    if (GetParam().bPushScreen) {
        bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen":"Start"})"));
    }
    if (GetParam().bRecvBroadcast) {
        bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast":"Start"})"));
    }
    bus.AnswerNext(J(R"({"MeetingStatus":"InUse"})"));
    SentList sent = bus.Run("FoundWnd", FoundParam(4));
    ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged", "Ability All"}));
    Json::Value actions = Body(sent[3])["Actions"];
    EXPECT_EQ(Wire(actions["ToolbarApp"]), R"({"State":"Hide"})");
    EXPECT_EQ(actions["MeetingApp"]["shareHwnd"].asInt(), WINDOW);
    // The platform gets the same kind of report as for an ordinary projection. The share modes
    // affect the toolbar, not the reported state.
    EXPECT_EQ(
        Wire(ReportOf(sent)),
        R"({"BusinessCnt":2,"BusinessStatus":"Start","ProjectorStatus":"InUse","ProjectorType":"SmallPlait","State":"Activate"})");
    EXPECT_FALSE(bus.State().bToolBarShown);
}

// Each flag is enough to hide the toolbar, and setting both gives the same result as either one.
INSTANTIATE_TEST_SUITE_P(Modes, ProjectionWirelessShare,
                         ::testing::Values(ShareCase{"PushScreen", true, false},
                                           ShareCase{"RecvBroadcast", false, true},
                                           ShareCase{"Both", true, true}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// The platform and the meeting client get their type texts separately. For type 2 both read
// "AirPlay", but type 3 has a text for the meeting client only, so the two reports can't be built
// from one shared name.
TEST(ProjectionFoundWnd, TypeThreeReportsNoTypeTextButTellsTheMeetingClientLinePlay) {
    FakeBus bus;
    bus.Activate();
    SentList sent = bus.Project(3, WINDOW);
    EXPECT_EQ(ReportOf(sent)["ProjectorType"].asString(), "");
    std::vector<Package> states = Select(sent, "Event Business_MeetingApp ProjectorStateChanged");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(Body(states[0])["Parameter"]["ProjectorType"].asString(), "LinePlay");
}

TEST(ProjectionFoundWnd, TwiceForTheSameTypeKeepsOneEntryAboveTheGuidePage) {
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW);
    bus.AnswerNext(J("{}"));
    // The second event has a new window, 777, for the type already on top. The window is replaced
    // but the type isn't pushed again: the stack stays {2, 1} and the count stays 2, not 3.
    SentList sent = bus.Run("FoundWnd", FoundParam(2, 777));
    EXPECT_EQ(bus.State().toolStack, (std::vector<int>{2, 1}));
    EXPECT_EQ(bus.State().hProjectorWnd, 777);
    EXPECT_EQ(ReportOf(sent)["BusinessCnt"].asInt(), 2);
}

TEST(ProjectionFoundWnd, AFailureAnswerCountsAsNoMeeting) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", TypeParam(2));
    // Applies to the query of "FoundWnd", since the answer planned above was used by
    // "StartProjector". A query that was sent and failed doesn't stop the handler; it goes on as
    // if there were no meeting, so the MeetingApp "Show" ability is left out.
    bus.FailNext();
    SentList sent = bus.Run("FoundWnd", FoundParam(2));
    EXPECT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged",
                                      "Ability ProjectorApp", "Ability All"}));
    EXPECT_TRUE(log.Has("CProjectorBusinessPlugin::OnFoundWndEvt | meeting respone : null"));
    EXPECT_TRUE(log.Has("CProjectorBusinessPlugin::OnFoundWndEvt | ProjectorHwnd :4242"));
}

// The platform never answers: the processor's sweep ends the query with its time-out failure (the
// clock is moved past the query's timeout as it is sent).
TEST(ProjectionFoundWnd, APlatformThatNeverAnswersCountsAsNoMeetingAfterTheTimeOut) {
    ManualClock clock;  // outlives the bus's threads
    LogLines log;       // so does the log's observer
    FakeBus bus;
    // Stores a running meeting at activation, so that the InMeeting check below means something:
    // the handler must not fall back on this stored status when its own query times out.
    bus.Activate("InUse");
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", TypeParam(2));
    bus.SilenceNext(&clock);
    SentList sent = bus.Run("FoundWnd", FoundParam(2));
    EXPECT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged",
                                      "Ability ProjectorApp", "Ability All"}));
    // The last message is the "Ability All" broadcast. InMeeting 0 comes from the unanswered
    // query, although activation had stored "InUse".
    EXPECT_EQ(Body(sent.back())["Actions"]["ToolbarApp"]["InMeeting"].asInt(), 0);
    EXPECT_EQ(bus.State().hProjectorWnd, WINDOW);
    // That log text belongs to the branch for a query that could not be sent at all. A time-out
    // must not take it, or the handler would return before storing the window.
    EXPECT_EQ(log.CountContaining("= False; return;"), 0u);
}

// ---------------------------------------------------------------- events for another type

struct MismatchCase {
    const char* event;
    const char* line;
};

class ProjectionTypeMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(ProjectionTypeMismatch, ChangesNothingSendsNothingAndLogsBothTypes) {
    LogLines log;  // outlives the bus's threads
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW, "", J(R"({"SupportTouch":1,"TouchOn":1})"));
    ProjectorState before = bus.State();
    // Each field would leave a trace if the event were taken: type 3 against 2, window 999 against
    // 4242, and TouchOn 0 against the 1 set at the start. The comparison with the earlier state
    // therefore covers them all.
    Json::Value param = FoundParam(3, 999);
    param["TouchOn"] = 0;
    SentList sent = bus.Run(GetParam().event, param);
    EXPECT_TRUE(sent.empty());
    ProjectorState after = bus.State();
    EXPECT_EQ(after.toolStack, before.toolStack);
    EXPECT_EQ(after.hProjectorWnd, before.hProjectorWnd);
    EXPECT_EQ(after.nProjectorType, before.nProjectorType);
    EXPECT_EQ(after.bTouchOn, before.bTouchOn);
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, GetParam().line));
}

// All three handlers make the same type check first and log the new and the old type, each under
// its own name. The event name doubles as the test name.
INSTANTIATE_TEST_SUITE_P(
    Events, ProjectionTypeMismatch,
    ::testing::Values(
        MismatchCase{"FoundWnd", "CProjectorBusinessPlugin::OnFoundWndEvt() new toolId = 3, old toolId = 2"},
        MismatchCase{"LostWnd", "CProjectorBusinessPlugin::OnLostWndEvt() new toolId = 3, old toolId = 2"},
        MismatchCase{"StopProjector",
                     "CProjectorBusinessPlugin::OnStopProjectorEvt() new toolId = 3, old toolId = 2"}),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.event); });

TEST(ProjectionTypeMismatch, ALateEventWithTheOldTypeIsIgnoredAfterTheEnd) {
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW);
    bus.Run("LostWnd", TypeParam(2));
    // The first "LostWnd" reset the current type to 0, so a repeated event with type 2 no longer
    // matches. The same check stops the late "FoundWnd" below from opening a window again.
    EXPECT_TRUE(bus.Run("LostWnd", TypeParam(2)).empty());
    EXPECT_TRUE(bus.Run("FoundWnd", FoundParam(2)).empty());
    EXPECT_EQ(bus.State().hProjectorWnd, 0);
}

// Text isn't converted: "2" reads as 0. A start with it therefore stores type 0, and once the
// current type is 2 a "LostWnd" with "2" compares 0 with 2 and is ignored.
TEST(ProjectionTypeMismatch, ATypeGivenAsTextMatchesOnlyTypeZero) {
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType":"2"})"));
    EXPECT_EQ(bus.State().nProjectorType, 0);
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", TypeParam(2));
    EXPECT_TRUE(bus.Run("LostWnd", J(R"({"ProjectorType":"2"})")).empty());
}

// ---------------------------------------------------------------- "StartProjector" and "StopProjector"

struct OptionCase {
    const char* name;
    const char* param;  // fields besides "ProjectorType": 2
    // The expected values of all three options after the second start. The first start sets them
    // all to 1, so any false here was caused by the case's own parameter.
    bool touchOn;       // starting from SupportTouch 1, TouchOn 1, FullScreen 1
    bool supportTouch;
    bool fullScreen;
};

class ProjectionOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProjectionOptions, StartProjectorSetsOnlyTheOptionsItCarries) {
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType":2,"SupportTouch":1,"TouchOn":1,"FullScreen":1})"));
    Json::Value param = J(GetParam().param);
    param["ProjectorType"] = 2;
    // The second "StartProjector" sends a query of its own and needs its own answer; the one
    // planned above has been used up.
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", param);
    EXPECT_EQ(bus.State().bTouchOn, GetParam().touchOn);
    EXPECT_EQ(bus.State().bSupportTouch, GetParam().supportTouch);
    EXPECT_EQ(bus.State().bFullScreen, GetParam().fullScreen);
}

// An option is true only for a number above zero: 5 sets it and -1 clears it. Text such as "1"
// reads as 0 and so clears it, while a missing key leaves the old value alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionOptions,
    ::testing::Values(OptionCase{"NoOptionKeysKeepAll", "{}", true, true, true},
                      OptionCase{"TouchOnZeroClears", R"({"TouchOn":0})", false, true, true},
                      OptionCase{"TouchOnFiveSets", R"({"TouchOn":5})", true, true, true},
                      OptionCase{"NegativeIsFalse", R"({"SupportTouch":-1})", true, false, true},
                      OptionCase{"TextReadsAsZero", R"({"FullScreen":"1"})", true, true, false},
                      OptionCase{"AllCleared", R"({"SupportTouch":0,"TouchOn":0,"FullScreen":0})", false,
                                 false, false}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(ProjectionStart, UnwindsTheStackAndSyncsThePlatformStatusWithTheType) {
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW);
    ASSERT_EQ(bus.State().toolStack, (std::vector<int>{2, 1}));
    bus.AnswerNext(J(R"({"MeetingStatus":"InUse","MeetingType":"Video","share":"None"})"));
    // A new start while type 2 is still running, with no "LostWnd" in between. The handler has to
    // clear the old entry itself.
    SentList sent = bus.Run("StartProjector", TypeParam(4));
    ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Ability ProjectorApp"}));
    EXPECT_EQ(Wire(Body(sent[0])), R"({"MeetingStatus":"","MeetingType":"","share":""})");
    // The platform's answer is passed on with ProjectorType added to it, so the projector gets the
    // meeting status and its own type in one message.
    EXPECT_EQ(
        Wire(Body(sent[1])),
        R"({"Actions":{"ProjectorApp":{"Action":"SyncCurrentStatus","Parameter":{"MeetingStatus":"InUse",)"
        R"("MeetingType":"Video","ProjectorType":4,"share":"None"}}}})");
    // Type 4 is stored but not on the stack yet. It is pushed when "FoundWnd" brings a window, so
    // between the two events only the guide page is left.
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
    EXPECT_EQ(bus.State().nProjectorType, 4);
}

TEST(ProjectionStart, WithAFailureAnswerSyncsTheTypeAlone) {
    FakeBus bus;
    bus.Activate();
    bus.FailNext();
    LogLines log;
    SentList sent = bus.Run("StartProjector", TypeParam(2));
    ASSERT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Ability ProjectorApp"}));
    // The answer stays the fresh, empty (null) parameter it was made as.
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO,
                        "CProjectorBusinessPlugin::OnStartProjector()---> QueryStatus(context, "
                        "AppDict::APP_Platform) = null"));
    // With no answer to pass on, the message still goes out and holds the type alone.
    EXPECT_EQ(
        Wire(Body(sent[1])),
        R"({"Actions":{"ProjectorApp":{"Action":"SyncCurrentStatus","Parameter":{"ProjectorType":2}}}})");
}

TEST(ProjectionStart, WithoutATypeMatchesLaterEventsWithoutOne) {
    FakeBus bus;
    bus.Activate();
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"SupportTouch":1})"));
    EXPECT_EQ(bus.State().nProjectorType, 0);
    // A missing type reads as 0 on both sides, so the two match and the full end of a projection
    // runs, with its four messages. The stack was {1} before and stays so, because no "FoundWnd"
    // had pushed an entry.
    SentList sent = bus.Run("LostWnd", J("{}"));
    EXPECT_EQ(Summaries(sent).size(), 4u);
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}

TEST(ProjectionStop, ForTheCurrentTypeClearsTheWindowAndSendsNothing) {
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW, "", J(R"({"SupportTouch":1})"));
    // "StopProjector" takes the options as "StartProjector" does: SupportTouch goes from 1 to 0
    // and FullScreen is switched on. The type and the stack stay, which is what lets the later
    // "LostWnd" match.
    SentList sent = bus.Run("StopProjector", J(R"({"ProjectorType":2,"SupportTouch":0,"FullScreen":1})"));
    EXPECT_TRUE(sent.empty());
    ProjectorState state = bus.State();
    EXPECT_EQ(state.hProjectorWnd, 0);
    EXPECT_EQ(state.nProjectorType, 2);
    EXPECT_EQ(state.toolStack, (std::vector<int>{2, 1}));
    EXPECT_FALSE(state.bSupportTouch);
    EXPECT_TRUE(state.bFullScreen);
    // "ExitEboard" after the stop has no window to bring the toolbar back to.
    EXPECT_TRUE(bus.Run("ExitEboard", J("{}")).empty());
    // "LostWnd" still finds the type and ends the projection.
    EXPECT_EQ(bus.Run("LostWnd", TypeParam(2)).size(), 4u);
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}

// TouchOn belongs to the projection that ended, so it is cleared. The other two options last until
// an event carries new values for them, and a following start without those keys inherits them.
TEST(ProjectionLostWnd, ClearsTouchOnButKeepsSupportAndFullScreen) {
    FakeBus bus;
    bus.Activate();
    bus.Project(2, WINDOW, "", J(R"({"SupportTouch":1,"TouchOn":1,"FullScreen":1})"));
    bus.Run("LostWnd", TypeParam(2));
    ProjectorState state = bus.State();
    EXPECT_FALSE(state.bTouchOn);
    EXPECT_TRUE(state.bSupportTouch);
    EXPECT_TRUE(state.bFullScreen);
}

// ---------------------------------------------------------------- requests that cannot be sent

// Named after the platform, the plug-in refuses to query and to report to itself: the refusals that
// the handlers treat as "not sent".
TEST(ProjectionRefusedQuery, FoundWndEndsWithNothingChanged) {
    FakeBus bus(true, "Business_Platform");
    LogLines log;
    // This start's own query is refused too, but the type is stored before it is sent. "FoundWnd"
    // therefore passes the type check and gets as far as its own refused query.
    bus.Run("StartProjector", TypeParam(2));
    SentList sent = bus.Run("FoundWnd", FoundParam(2));
    EXPECT_TRUE(sent.empty());
    // The handler returns before it stores the window or pushes the type. The stack is empty here,
    // not {1}, because this test never activates the plug-in.
    EXPECT_EQ(bus.State().hProjectorWnd, 0);
    EXPECT_TRUE(bus.State().toolStack.empty());
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_ERROR,
                "CProjectorBusinessPlugin::OnFoundWndEvt()---> QueryStatus(context, AppDict::APP_Platform) = "
                "False; return;"));
}

// Shows the order inside the handler: type and options are stored first, then the platform is
// asked. A refused query skips the sync message but takes nothing back, so type 3 and TouchOn
// remain for the events that follow.
TEST(ProjectionRefusedQuery, StartProjectorKeepsWhatItStoredAndSyncsNothing) {
    FakeBus bus(true, "Business_Platform");
    LogLines log;
    SentList sent = bus.Run("StartProjector", J(R"({"ProjectorType":3,"TouchOn":1})"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(bus.State().nProjectorType, 3);
    EXPECT_TRUE(bus.State().bTouchOn);
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR,
                        "CProjectorBusinessPlugin::OnStartProjector()---> QueryStatus(context, "
                        "AppDict::APP_Platform) = False; return;"));
}
