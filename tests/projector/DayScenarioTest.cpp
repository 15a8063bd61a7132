// A day of a terminal, through the bus from start-up to reset: initialisation, activation, a projection
// with touch and full screen, a meeting joined during it with annotation and a mark-up, the end of the
// projection, a change of the screens and a reset. Each step checks the state and the key messages.

#include "projector/ConfigTree.h"
#include "projector/SentMessages.h"

using namespace ProjectorTest;

namespace {

const int WINDOW = 0x3E2C;

using Lines = std::vector<std::string>;

TEST(ProjectorDay, FromStartUpToReset) {
    ConfigTree tree;
    tree.WriteUserConfig("[SysConfig]\nlanguage=en_US\n");
    FakeBus bus;
    SentList sent;

    // 08:00 the platform initialises the application: language from the configuration, one screen.
    Json::Value startup =
        J(R"({"EBoardDeviceBrand": "Brisvel", "DisplayMode": "SingleScreen", "Language": "zh_CN",
                               "PrimaryScreen": {"Left": 0, "Top": 0, "Right": 3840, "Bottom": 2160, "DockSize": 0}})");
    bus.AnswerNext(startup);
    Package response;
    sent = bus.Run("AppInitialize", J("{}"), &response);
    EXPECT_EQ(Summaries(sent), Lines{"Query Business_Platform"});
    EXPECT_EQ(response.GetParameter().GetValue(), startup);
    EXPECT_EQ(CSystemInfo::GetInstance().GetLanguage(), "en_US");
    EXPECT_FALSE(CSystemInfo::GetInstance().IsDoubleScreen());

    // 08:01 the projector becomes the active business: the guide page.
    sent = bus.Activate("", J(R"({"CurrentApp": "ProjectorApp"})"));
    EXPECT_EQ(Summaries(sent),
              (Lines{"Query Business_Platform", "Event Business_Platform StateChanged", "Ability All"}));
    EXPECT_EQ(OnlyEventParameter(sent, "Event Business_Platform StateChanged")["ProjectorType"], "GuidePage");
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});

    // 09:00 a laptop starts an AirPlay projection that supports touch.
    bus.AnswerNext(J(R"({"MeetingStatus": "", "MeetingType": "", "share": "Off"})"));
    sent = bus.Run("StartProjector",
                   J(R"({"ProjectorType": 2, "SupportTouch": 1, "TouchOn": 0, "FullScreen": 0})"));
    EXPECT_EQ(OnlyActions(sent, "Ability ProjectorApp"), J(R"({"ProjectorApp": {"Action": "SyncCurrentStatus",
                    "Parameter": {"MeetingStatus": "", "MeetingType": "", "share": "Off", "ProjectorType": 2}}})"));

    bus.AnswerNext(J(R"({"MeetingStatus": ""})"));
    Json::Value found = J(R"({"ProjectorType": 2})");
    found["ProjectorHwnd"] = WINDOW;
    sent = bus.Run("FoundWnd", found);
    EXPECT_EQ(Summaries(sent), (Lines{"Query Business_Platform", "Event Business_Platform StateChanged",
                                      "Event Business_MeetingApp ProjectorStateChanged",
                                      "Ability ProjectorApp", "Ability All"}));
    EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["ShowItem"], "btnMarkUp|btnTouch|btnQuit");
    ProjectorState s = bus.State();
    EXPECT_EQ(s.toolStack, (std::vector<int>{2, 1}));
    EXPECT_EQ(s.hProjectorWnd, WINDOW);
    EXPECT_TRUE(s.bToolBarShown);

    // 09:05 the presenter switches touch on, then full screen, from the projector toolbar.
    bus.AnswerNext(J(R"({"touchAble": 1})"));
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["Hilight"], "btnTouch|btnQuit");
    bus.AnswerNext(J(R"({"btnFullScreen": 1})"));
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnFullScreen"})"));
    Json::Value actions = OnlyBroadcast(sent);
    EXPECT_EQ(actions["ToolbarApp"]["Hilight"], "btnTouch|btnFullScreen|btnQuit");
    EXPECT_EQ(actions["ProjectorApp"]["FullScreen"], "True");
    EXPECT_EQ(actions["MeetingApp"]["shareHwnd"], WINDOW);
    s = bus.State();
    EXPECT_TRUE(s.bTouchOn);
    EXPECT_TRUE(s.bFullScreen);

    // 10:00 a remote meeting is joined during the projection and comes to the front.
    sent = bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "JoinMeetingSuccess"})"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ActionsOf(sent[0]), J(R"({"ProjectorApp": {"Action": "AbilityStopProjection"}})"));
    EXPECT_EQ(ActionsOf(sent[1])["ProjectorApp"]["Action"], "AbilityMeetingStateChanged");
    sent = bus.Run("AppChanged", J(R"({"CurrentApp": "MeetingApp", "MeetingStatus": "InUse"})"));
    EXPECT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    EXPECT_EQ(ActionsOf(sent[0])["ProjectorApp"]["MeetingStatus"], "True");
    EXPECT_TRUE(bus.State().bInMeeting);

    // 10:10 annotation on: the projector toolbar is refused; annotation off: it works again.
    sent = bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 1})"));
    EXPECT_EQ(Summaries(sent), Lines{"Ability ToolbarApp"});
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnTouch"})"));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(bus.State().bTouchOn);
    bus.Run("AnnotationStateNotify", J(R"({"IsEnable": 0})"));
    EXPECT_FALSE(bus.State().bAnnotationEnabled);

    // 10:20 mark-up: the picture goes to the whiteboard, the meeting tool hides until the return.
    bus.AnswerNext(J(R"({"path": "C:/Brisvel/markup/0001.png"})"));
    sent = bus.Run("ToolbarBNClick", J(R"({"buttonID": "btnMarkUp"})"));
    EXPECT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability MeetingApp", "Event Business_EBoardApp Activate"}));
    EXPECT_EQ(Body(sent[2])["Parameter"], J(R"({"imageFile": "C:/Brisvel/markup/0001.png"})"));
    EXPECT_FALSE(bus.State().bToolBarShown);
    sent = bus.Run("ProjectorActiveToolChanged", J(R"({"MeetingTool": "Show"})"));
    EXPECT_TRUE(sent.empty());

    sent = bus.Run("ExitEboard", J("{}"));
    EXPECT_EQ(Summaries(sent),
              (Lines{"Ability ProjectorApp", "Ability All", "Event Business_Platform StateChanged"}));
    EXPECT_EQ(OnlyBroadcast(sent)["ToolbarApp"]["InMeeting"], 1);
    EXPECT_TRUE(bus.State().bToolBarShown);

    // 11:00 the projection ends (stop, then the window goes).
    sent = bus.Run("StopProjector", J(R"({"ProjectorType": 2})"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(bus.State().hProjectorWnd, 0);
    sent = bus.Run("LostWnd", J(R"({"ProjectorType": 2})"));
    EXPECT_EQ(OnlyEventParameter(sent, "Event Business_Platform StateChanged"),
              J(R"({"BusinessCnt": 1, "BusinessStatus": "Stop", "ProjectorStatus": "UnUsed",
                    "ProjectorType": "GuidePage", "State": "UnActivate"})"));
    EXPECT_EQ(OnlyBroadcast(sent), J(R"({"ToolbarApp": {"State": "Hide"}})"));
    s = bus.State();
    EXPECT_EQ(s.toolStack, std::vector<int>{1});
    EXPECT_EQ(s.nProjectorType, 0);
    EXPECT_FALSE(s.bTouchOn);
    EXPECT_FALSE(s.bToolBarShown);

    // 11:30 the meeting is left: no projection window, so only the projector application hears of it.
    sent = bus.Run("MeetingStateChanged", J(R"({"MeetingStatus": "LeaveMeetingSuccess"})"));
    EXPECT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    EXPECT_FALSE(bus.State().bInMeeting);

    // 13:00 a second display is plugged in.
    sent = bus.Run("ScreenChange", J(R"({"NewStatus": "DoubleScreen", "OldStatus": "SingleScreen",
                         "ScreenInfo": {"PrimaryScreen": {"Right": 1920, "Bottom": 1080},
                                        "SecondaryScreen": {"Left": 1920, "Right": 3840, "Bottom": 1080}}})"));
    EXPECT_EQ(Summaries(sent), Lines{"Ability ProjectorApp"});
    EXPECT_EQ(ActionsOf(sent[0])["ProjectorApp"]["Action"], "ProjDisplayDevChanged");
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());

    sent = bus.Activate("", J(R"({"CurrentApp": "HomepageApp"})"));
    actions = OnlyBroadcast(sent);
    EXPECT_EQ(actions["ToolbarApp"], J(R"({"State": "Hide"})"));
    EXPECT_EQ(actions["ProjectorApp"]["PrimaryWnd"], "SecondaryScreen");
    EXPECT_FALSE(actions.isMember("MeetingApp"));
    EXPECT_EQ(Select(sent, "Ability ProjectorApp").size(), 0u);  // no window: no guide page to show

    // 18:00 the platform resets the application for the next day.
    sent = bus.Run("Reset", J("{}"));
    EXPECT_EQ(ActionsOf(sent.at(0)), J(R"({"ProjectorApp": {"Action": "Reset", "Parameter": null}})"));
    s = bus.State();
    EXPECT_TRUE(s.toolStack.empty());
    EXPECT_EQ(s.hProjectorWnd, 0);
    EXPECT_TRUE(s.bSupportTouch);  // kept until the next projection says otherwise
    EXPECT_FALSE(s.bFullScreen);
    EXPECT_FALSE(s.bInMeeting);
    EXPECT_FALSE(s.bAnnotationEnabled);
    EXPECT_FALSE(s.bZarvoPushScreen || s.bZarvoRecvBroadcast || s.bZarvoPullScreen);
    EXPECT_EQ(bus.PlannedLeft(), 0u);
}

}  // namespace
