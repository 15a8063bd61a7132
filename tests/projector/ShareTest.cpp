// The wireless share modes (push screen, receive broadcast, pull screen) with the projector types 0, 1
// and 2, and what they change in a projection that starts while they run.

#include <algorithm>

#include "projector/SentMessages.h"

using namespace ProjectorTest;

namespace {

// Reach and the FoundWnd test both project this window. No expectation in these tests compares
// against it, so its value can change freely.
const int WINDOW = 0x51C0;

const char* const TOOLBAR_HIDE = R"({"State": "Hide"})";
// The whole toolbar entry for a shown toolbar over the window that Reach projects with
// "SupportTouch" 1. It is compared as parsed JSON: key order and blanks do not matter, but the
// number 0 and the text "False" must keep their types.
const char* const TOOLBAR_SHOW_TOUCH = R"({"State": "Show", "ParentApp": "ProjectorApp", "InMeeting": 0,
                                          "ShowItem": "btnMarkUp|btnTouch|btnQuit", "FullScreen": "False"})";

// Where the projection stands when the share event arrives.
enum class Stage {
    Fresh,                    // nothing happened: type 0, empty tool stack
    GuidePage,                // activated: type 0, stack (1)
    AnnouncedGuide,           // "StartProjector" with type 1
    AnnouncedAir,             // "StartProjector" with type 2, no window yet: stack (1)
    AnnouncedAirUnactivated,  // the same without an activation before it: empty stack
    ProjectingAir,            // type 2 with its window: stack (2, 1), touch supported
};

// Drives a new bus to the given stage through the same events the plug-in would get. What these
// steps send is dropped; the tests look only at the list their own Run returns.
void Reach(FakeBus& bus, Stage stage) {
    if (stage == Stage::Fresh) {
        return;
    }
    // Activation is what puts the guide page on the tool stack. AnnouncedAir and
    // AnnouncedAirUnactivated run the same "StartProjector" with type 2 and differ only here,
    // which turns the expected Hide entry into null actions in PUSH_CASES.
    if (stage != Stage::AnnouncedAirUnactivated) {
        bus.Activate();
    }
    if (stage == Stage::AnnouncedGuide || stage == Stage::AnnouncedAir ||
        stage == Stage::AnnouncedAirUnactivated) {
        bus.AnswerNext(J("{}"));
        Json::Value start(Json::objectValue);
        start["ProjectorType"] = stage == Stage::AnnouncedGuide ? 1 : 2;
        bus.Run("StartProjector", start);
    } else if (stage == Stage::ProjectingAir) {
        bus.Project(ToolAirPlay, WINDOW, "", J(R"({"SupportTouch": 1})"));
    }
}

// ---------------------------------------------------------------- "ProjZarvoPushScreen"

struct PushCase {
    // Becomes the last part of the test name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    Stage stage;
    // Only the exact text "Start" switches the mode on; "start" and the empty text count as a
    // stop.
    const char* value;    // "ZarvoPushScreen"
    bool flag;            // m_bZarvoPushScreen after it
    const char* toolbar;  // the broadcast's toolbar entry, nullptr when nothing is sent, "null" when the
                          // packet gets no entry at all
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PushCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PushCase& c, std::ostream* os) {
    *os << c.name;
}

// With type 0 or 1 the event only sets the flag. With type 2 a broadcast goes out, and the top of
// the tool stack picks its entry: on stack (1) both "Start" and "Stop" hide the toolbar, while on
// stack (2, 1) "Start" hides it and "Stop" shows it.
const PushCase PUSH_CASES[] = {
    {"TypeZeroStartOnlyRecords", Stage::Fresh, "Start", true, nullptr},
    {"TypeZeroStopOnlyRecords", Stage::GuidePage, "Stop", false, nullptr},
    {"TypeOneStartOnlyRecords", Stage::AnnouncedGuide, "Start", true, nullptr},
    {"TypeTwoOnTheGuidePageHides", Stage::AnnouncedAir, "Start", true, TOOLBAR_HIDE},
    {"TypeTwoOnTheGuidePageStopStillHides", Stage::AnnouncedAir, "Stop", false, TOOLBAR_HIDE},
    // The top of the empty stack selects no toolbar entry: the fresh packet goes out as JSON null.
    {"TypeTwoOnAnEmptyStackSendsNullActions", Stage::AnnouncedAirUnactivated, "Start", true, "null"},
    {"ProjectingStartHidesTheToolbar", Stage::ProjectingAir, "Start", true, TOOLBAR_HIDE},
    {"ProjectingStopShowsTheToolbar", Stage::ProjectingAir, "Stop", false, TOOLBAR_SHOW_TOUCH},
    {"LowerCaseStartIsAStop", Stage::ProjectingAir, "start", false, TOOLBAR_SHOW_TOUCH},
    {"EmptyValueIsAStop", Stage::ProjectingAir, "", false, TOOLBAR_SHOW_TOUCH},
};

class PushScreenTest : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushScreenTest, RebuildsTheToolbarOnlyForAProjectionType) {
    const PushCase& c = GetParam();
    FakeBus bus;
    Reach(bus, c.stage);
    // Read before the event runs, because the expected log line below quotes the type that the
    // handler found.
    int type = bus.State().nProjectorType;
    // Created after Reach, so that log lines from the setup cannot satisfy or break the checks
    // below.
    LogLines log;
    SentList sent = bus.Run("ProjZarvoPushScreen", Object1("ZarvoPushScreen", c.value));

    EXPECT_EQ(bus.State().bZarvoPushScreen, c.flag);
    std::string typeLine =
        "CProjectorBusinessPlugin::OnZarvoPushScreenEvt() ProjectorType = " + std::to_string(type);
    if (c.toolbar == nullptr) {
        EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(Summaries(sent));
        EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, typeLine));
    } else {
        // An assertion rather than an expectation: sent.front() below needs at least one message.
        ASSERT_EQ(Summaries(sent), std::vector<std::string>{"Ability All"});
        // Compared as text because a lookup of "Actions" would give null for a missing key as
        // well; the text proves that the key is there with a null value.
        if (std::string(c.toolbar) == "null") {
            EXPECT_EQ(Wire(Body(sent.front())), R"({"Actions":null})");
        } else {
            EXPECT_EQ(OnlyBroadcast(sent), Object1("ToolbarApp", J(c.toolbar)));
        }
        // The type line belongs to the path that sends nothing, so its absence shows that the
        // handler took the broadcasting path.
        EXPECT_FALSE(log.Has(typeLine));
    }
}

// A full test name reads like
// ProjectorShare/PushScreenTest.RebuildsTheToolbarOnlyForAProjectionType/EmptyValueIsAStop.
INSTANTIATE_TEST_SUITE_P(ProjectorShare, PushScreenTest, ::testing::ValuesIn(PUSH_CASES),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- "ProjZarvoRecvBroadcast"

struct RecvCase {
    const char* name;
    Stage stage;
    const char* value;  // "ZarvoRecvBroadcast", nullptr for no key
    bool flag;
    // Here nullptr stands for the shown toolbar, TOOLBAR_SHOW_TOUCH, and not for silence as in
    // PushCase. The text "null" means JSON null actions.
    const char* actions;  // the broadcast's "Actions"
};

void PrintTo(const RecvCase& c, std::ostream* os) {
    *os << c.name;
}

// Unlike the push event, this one broadcasts with type 0 too: Fresh gives null actions and
// GuidePage a Hide entry, where the push event sends nothing. "Stop" brings the toolbar back only
// while type 2 is projecting.
const RecvCase RECV_CASES[] = {
    {"NoProjectionStartSendsNullActions", Stage::Fresh, "Start", true, "null"},
    {"NoProjectionStopSendsNullActions", Stage::Fresh, "Stop", false, "null"},
    {"GuidePageStartHides", Stage::GuidePage, "Start", true, R"({"ToolbarApp": {"State": "Hide"}})"},
    {"GuidePageStopHides", Stage::GuidePage, "Stop", false, R"({"ToolbarApp": {"State": "Hide"}})"},
    {"TypeOneAnnouncedHides", Stage::AnnouncedGuide, "Start", true, R"({"ToolbarApp": {"State": "Hide"}})"},
    {"ProjectingStartHides", Stage::ProjectingAir, "Start", true, R"({"ToolbarApp": {"State": "Hide"}})"},
    {"ProjectingStopShows", Stage::ProjectingAir, "Stop", false, nullptr},
    {"ProjectingMissingValueShows", Stage::ProjectingAir, nullptr, false, nullptr},
};

class RecvBroadcastTest : public ::testing::TestWithParam<RecvCase> {};

TEST_P(RecvBroadcastTest, AlwaysBroadcastsTheReceivePacket) {
    const RecvCase& c = GetParam();
    FakeBus bus;
    Reach(bus, c.stage);
    LogLines log;
    Json::Value param(Json::objectValue);
    // With nullptr the key is left out altogether. The handler must then act as on a stop and log
    // an empty value.
    if (c.value != nullptr) {
        param["ZarvoRecvBroadcast"] = c.value;
    }
    SentList sent = bus.Run("ProjZarvoRecvBroadcast", param);

    EXPECT_EQ(bus.State().bZarvoRecvBroadcast, c.flag);
    std::string value = c.value != nullptr ? c.value : "";
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, "zivziv OnZarvoRecvBroadcastEvt strV = " + value));
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO,
                        std::string("zivziv OnZarvoRecvBroadcastEvt ") + (c.flag ? "true" : "false")));
    // The packet builder logs the flag too, which shows that the packet was made with the new
    // value and not the one before the event.
    EXPECT_TRUE(log.Has(Log4::LEVEL_INFO, std::string("zivziv MakeRecvBroadcastPkt() bRecvBroadcast = ") +
                                              (c.flag ? "true" : "false")));
    // The text "null" parses to a null value, so those rows go through the same comparison as the
    // objects.
    Json::Value expected = c.actions != nullptr ? J(c.actions) : Object1("ToolbarApp", J(TOOLBAR_SHOW_TOUCH));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(OnlyBroadcast(sent), expected);
}

INSTANTIATE_TEST_SUITE_P(ProjectorShare, RecvBroadcastTest, ::testing::ValuesIn(RECV_CASES),
                         [](const ::testing::TestParamInfo<RecvCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- "ProjZarvoPullScreen" and independence

TEST(ProjectorShare, PullScreenEndBroadcastsNullActions) {
    FakeBus bus;
    Reach(bus, Stage::ProjectingAir);
    bus.Run("ProjZarvoPullScreen", J(R"({"ZarvoPullScreen": "Start"})"));
    EXPECT_TRUE(bus.State().bZarvoPullScreen);
    // The projection is running with its tool on top of the stack, where the end of a push or
    // receive mode shows the toolbar again. The end of a pull sends a broadcast as well, but with
    // no toolbar entry in it.
    SentList sent = bus.Run("ProjZarvoPullScreen", J(R"({"ZarvoPullScreen": "Stop"})"));
    EXPECT_FALSE(bus.State().bZarvoPullScreen);
    ASSERT_EQ(Summaries(sent), std::vector<std::string>{"Ability All"});
    EXPECT_EQ(Wire(Body(sent.front())), R"({"Actions":null})");
}

TEST(ProjectorShare, EachEventSetsOnlyItsOwnFlag) {
    FakeBus bus;
    bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoPushScreen": "Start"})"));
    bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast": "Start"})"));
    bus.Run("ProjZarvoPullScreen", J(R"({"ZarvoPullScreen": "Start"})"));
    // A copy of the state at this moment; it has to be fetched again after each event.
    ProjectorState s = bus.State();
    EXPECT_TRUE(s.bZarvoPushScreen && s.bZarvoRecvBroadcast && s.bZarvoPullScreen);

    bus.Run("ProjZarvoRecvBroadcast", J(R"({"ZarvoRecvBroadcast": "Stop"})"));
    s = bus.State();
    EXPECT_TRUE(s.bZarvoPushScreen);
    EXPECT_FALSE(s.bZarvoRecvBroadcast);
    EXPECT_TRUE(s.bZarvoPullScreen);

    // Each event reads its own key only.
    bus.Run("ProjZarvoPushScreen", J(R"({"ZarvoRecvBroadcast": "Start", "ZarvoPullScreen": "Start"})"));
    s = bus.State();
    // The push flag was on and drops, since its own key is missing and that counts as a stop. The
    // two foreign "Start" values change nothing: receive stays off from the step before, and pull
    // stays on from the first round.
    EXPECT_FALSE(s.bZarvoPushScreen);
    EXPECT_FALSE(s.bZarvoRecvBroadcast);
    EXPECT_TRUE(s.bZarvoPullScreen);
}

// ---------------------------------------------------------------- a projection that starts during a share

struct FoundCase {
    const char* name;
    const char* event;  // the share event before the projection
    const char* key;
    // Also the expected value of bToolBarShown, and it decides between one and no "Ability
    // MeetingApp" message.
    bool toolsShown;  // "FoundWnd" asks the meeting tool and the toolbar to show
};

void PrintTo(const FoundCase& c, std::ostream* os) {
    *os << c.name;
}

const FoundCase FOUND_CASES[] = {
    {"PushScreenKeepsTheToolsHidden", "ProjZarvoPushScreen", "ZarvoPushScreen", false},
    {"ReceivingKeepsTheToolsHidden", "ProjZarvoRecvBroadcast", "ZarvoRecvBroadcast", false},
    {"PullScreenDoesNotHideTheTools", "ProjZarvoPullScreen", "ZarvoPullScreen", true},
};

class ShareThenFoundWndTest : public ::testing::TestWithParam<FoundCase> {};

// The share event must come before Project, because the packets for the found window are built
// from the flags set by then. Push and receive suppress the tools; pull does not.
TEST_P(ShareThenFoundWndTest, FoundWndFollowsTheShare) {
    const FoundCase& c = GetParam();
    FakeBus bus;
    bus.Activate();
    bus.Run(c.event, Object1(c.key, "Start"));
    SentList sent = bus.Project(ToolAirPlay, WINDOW, "InUse");

    std::vector<std::string> summaries = Summaries(sent);
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Ability MeetingApp"), c.toolsShown ? 1 : 0);
    EXPECT_EQ(bus.State().bToolBarShown, c.toolsShown);
    // OnlyBroadcast also fails the test unless exactly one "Ability All" is among the messages,
    // whatever else the projection sends.
    Json::Value toolbar = OnlyBroadcast(sent)["ToolbarApp"];
    // Only the state is compared here; the push and receive cases compare whole toolbar entries.
    EXPECT_EQ(toolbar["State"], c.toolsShown ? "Show" : "Hide");
}

INSTANTIATE_TEST_SUITE_P(ProjectorShare, ShareThenFoundWndTest, ::testing::ValuesIn(FOUND_CASES),
                         [](const ::testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

}  // namespace
