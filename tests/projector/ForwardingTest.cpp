// The events that the plug-in passes on as one ability: to whom, with which action name, and with
// which shape of "Parameter" (null, the event's own, or the event's keys doubled around "Action").

#include "projector/SentMessages.h"

using namespace ProjectorTest;

namespace {

// Each row is one event sent through a fresh bus. Exactly one ability must come out, and its whole
// action object is compared, so a key too many fails a row just as a missing one does.
struct ForwardCase {
    const char* name;
    const char* action;    // the event
    // Here "" and "{}" are different inputs: the first sends a null value, the second an empty
    // object.
    const char* param;     // its "Parameter" as JSON text, "" for none
    const char* receiver;  // the application called
    // Written without the receiver's name; the test wraps it under that name before comparing, as
    // in {"ToolbarApp": {...}}.
    const char* expected;  // the receiver's action object
    // Also decides whether an answer is planned for the ability and whether its timeout must be 5
    // or 0.
    bool waits;            // the ability asks for an answer
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const ForwardCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows pin down how values are translated as well as where they go. "InUse" becomes
// "MeetingStatus": "True", while "inuse" or no status at all becomes "False", so the comparison is
// exact and case-sensitive. Reset and QuitApplication drop the event's parameter and send null,
// whereas EducationModelChanged sends null only because the event brought nothing.
const ForwardCase FORWARD_CASES[] = {
    {"ResetSendsNullParameter", "Reset", R"({"Whatever": 1})", "ProjectorApp",
     R"({"Action": "Reset", "Parameter": null})", false},
    {"QuitSendsNullParameter", "QuitApplication", R"({"Whatever": 1})", "ProjectorApp",
     R"({"Action": "QuitApplication", "Parameter": null})", false},
    {"LanguageCopiesTheEvent", "ChangeLanguage", R"({"Language": "en_US", "Extra": [1, 2]})", "ProjectorApp",
     R"({"Action": "ChangeLanguage", "Parameter": {"Language": "en_US", "Extra": [1, 2]}})", false},
    {"NetworkCopiesTheEvent", "NetworkStateChange",
     R"({"NewStatus": "Connected", "OldStatus": "Disconnected", "Type": "LAN"})", "ProjectorApp",
     R"({"Action": "NetworkStateChange",
         "Parameter": {"NewStatus": "Connected", "OldStatus": "Disconnected", "Type": "LAN"}})",
     false},
    {"AppChangedInMeetingDoublesTheKeys", "AppChanged",
     R"({"CurrentApp": "MeetingApp", "MeetingStatus": "InUse"})", "ProjectorApp",
     R"({"Action": "ProjectorAppChanged", "CurrentApp": "MeetingApp", "MeetingStatus": "True",
         "Parameter": {"Action": "ProjectorAppChanged", "CurrentApp": "MeetingApp", "MeetingStatus": "True"}})",
     false},
    {"AppChangedWithoutStatusSaysFalse", "AppChanged", R"({"CurrentApp": "HomepageApp"})", "ProjectorApp",
     R"({"Action": "ProjectorAppChanged", "CurrentApp": "HomepageApp", "MeetingStatus": "False",
         "Parameter": {"Action": "ProjectorAppChanged", "CurrentApp": "HomepageApp", "MeetingStatus": "False"}})",
     false},
    {"AppChangedOtherStatusSaysFalse", "AppChanged",
     R"({"CurrentApp": "MeetingApp", "MeetingStatus": "inuse"})", "ProjectorApp",
     R"({"Action": "ProjectorAppChanged", "CurrentApp": "MeetingApp", "MeetingStatus": "False",
         "Parameter": {"Action": "ProjectorAppChanged", "CurrentApp": "MeetingApp", "MeetingStatus": "False"}})",
     false},
    {"WiFiDoublesTheKeys", "WiFiChanged", R"({"NewStatus": "On", "OldStatus": "Off"})", "ProjectorApp",
     R"({"Action": "AbilityWiFiChanged", "NewStatus": "On", "OldStatus": "Off",
         "Parameter": {"Action": "AbilityWiFiChanged", "NewStatus": "On", "OldStatus": "Off"}})",
     false},
    {"EduModelCopiesTheEvent", "EducationModelChanged", R"({"Model": "Edu", "Rooms": [{"Id": 1}]})",
     "ProjectorApp",
     R"({"Action": "AbilityEduModelChanged", "Parameter": {"Model": "Edu", "Rooms": [{"Id": 1}]}})", false},
    {"EduModelWithoutParameterSendsNull", "EducationModelChanged", "", "ProjectorApp",
     R"({"Action": "AbilityEduModelChanged", "Parameter": null})", false},
    {"SaveRoomCopiesTheEvent", "ZarvoEducationSaveRoom", R"({"RoomId": "r-17", "Name": "Lab"})",
     "ProjectorApp",
     R"({"Action": "AbilityEducationSaveRoom", "Parameter": {"RoomId": "r-17", "Name": "Lab"}})", false},
    {"DeleteRoomCopiesTheEvent", "ZarvoEducationDeleteRoom", R"({"RoomId": "r-17"})", "ProjectorApp",
     R"({"Action": "AbilityEducationDeleteRoom", "Parameter": {"RoomId": "r-17"}})", false},
    {"PairCodeCopiesTheEvent", "MorvathMeetingPairCodeUrlUpdata", R"({"Url": "https://pair.example/42"})",
     "ProjectorApp",
     R"({"Action": "AbilityFreshMeetingQrcode", "Parameter": {"Url": "https://pair.example/42"}})", false},
    {"OtherMeetingStateIsOnlyForwarded", "MeetingStateChanged", R"({"MeetingStatus": "StartShare"})",
     "ProjectorApp",
     R"({"Action": "AbilityMeetingStateChanged", "Parameter": {"MeetingStatus": "StartShare"}})", false},
    {"AnnotationOnTellsTheToolbar", "AnnotationStateNotify", R"({"IsEnable": 1})", "ToolbarApp",
     R"({"State": "AnnotationStateNotify", "IsEnable": 1})", false},
    {"AnnotationTwoIsPassedAsIs", "AnnotationStateNotify", R"({"IsEnable": 2})", "ToolbarApp",
     R"({"State": "AnnotationStateNotify", "IsEnable": 2})", false},
    {"AnnotationWithoutValueSendsZero", "AnnotationStateNotify", R"({})", "ToolbarApp",
     R"({"State": "AnnotationStateNotify", "IsEnable": 0})", false},
    {"OtherToolbarButtonOnlyAsks", "ToolbarBNClick", R"({"buttonID": "btnQuit"})", "ProjectorApp",
     R"({"Action": "ToolbarBNClick", "buttonID": "btnQuit",
         "Parameter": {"Action": "ToolbarBNClick", "buttonID": "btnQuit"}})",
     true},
};

class ForwardingTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardingTest, SendsOneAbilityOfThisShape) {
    const ForwardCase& c = GetParam();
    FakeBus bus;
    // The answer has to be planned before the run, because the ability asks for it while the event
    // is being handled. Planning one for a row that does not wait would leave it unused and fail
    // the last check.
    if (c.waits) {
        bus.AnswerNext(J("{}"));
    }
    std::string param = c.param;
    // Empty text is not a JSON document, so it bypasses the parser and a null value is sent in its
    // place.
    SentList sent = bus.Run(c.action, param.empty() ? Json::Value() : J(param));

    // This checks number, kind and receiver in one go, for example {"Ability ToolbarApp"}. It must
    // be an ASSERT, because calling front() on an empty list is undefined.
    ASSERT_EQ(Summaries(sent), std::vector<std::string>{std::string("Ability ") + c.receiver});
    const Package& ability = sent.front();
    // JsonCpp compares objects by content and type: the order of keys in a row does not matter,
    // but the number 1 and the string "1" differ.
    EXPECT_EQ(ActionsOf(ability), Object1(c.receiver, J(c.expected)))
        << Wire(ActionsOf(ability)) << "\nwanted " << Wire(Object1(c.receiver, J(c.expected)));
    EXPECT_EQ(ability.GetNeedResponse(), c.waits);
    EXPECT_EQ(ability.GetTimeout(), c.waits ? 5u : 0u);
    EXPECT_EQ(ability.GetSender(), PLUGIN_NAME);
    // Zero left proves that a waiting ability really took its planned answer.
    EXPECT_EQ(bus.PlannedLeft(), 0u);
}

// The lambda turns the row's name into the last part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ProjectorForwarding, ForwardingTest, ::testing::ValuesIn(FORWARD_CASES),
                         [](const ::testing::TestParamInfo<ForwardCase>& info) { return info.param.name; });

// The request the plug-in sends on behalf of an event keeps the event's conversation.
TEST(ProjectorForwarding, AbilityCarriesTheEventsSessionId) {
    FakeBus bus;
    // Event and TakeUntilResponse are used separately here because the test needs the request
    // itself, to compare its session id with the ability's.
    Package request = bus.Event("EducationModelChanged", J(R"({"Model": "Edu"})"));
    SentList sent = bus.TakeUntilResponse(request);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().GetSessionId(), request.GetSessionId());
}

// Events that change nothing that is told to anybody send nothing at all.
struct SilentCase {
    const char* name;
    const char* action;
    // Goes straight to the parser, so it must be JSON text; use "{}" for an event without keys,
    // not "".
    const char* param;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

// A status change counts only if old and new differ, and two missing statuses count as equal, so
// "{}" is silent too. The pull-screen row does change state, but starting that share is not told
// to anybody by itself.
const SilentCase SILENT_CASES[] = {
    {"NetworkUnchanged", "NetworkStateChange", R"({"NewStatus": "Connected", "OldStatus": "Connected"})"},
    {"NetworkWithoutStatus", "NetworkStateChange", R"({})"},
    {"WiFiUnchanged", "WiFiChanged", R"({"NewStatus": "On", "OldStatus": "On"})"},
    {"WiFiWithoutStatus", "WiFiChanged", R"({"Ssid": "room-4"})"},
    {"RefreshToken", "RefreshToken", R"({"Token": "abc"})"},
    {"PullScreenStart", "ProjZarvoPullScreen", R"({"ZarvoPullScreen": "Start"})"},
    {"PushScreenWithoutProjection", "ProjZarvoPushScreen", R"({"ZarvoPushScreen": "Start"})"},
};

class SilentEventTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentEventTest, SendsNothing) {
    const SilentCase& c = GetParam();
    FakeBus bus;
    // Held by value for the comparison after the run. Only the two fields below are compared: the
    // pull-screen row sets bZarvoPullScreen, so a comparison of the whole state would fail there.
    ProjectorState before = bus.State();
    SentList sent = bus.Run(c.action, J(c.param));
    EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(Summaries(sent));
    EXPECT_EQ(bus.State().toolStack, before.toolStack);
    EXPECT_EQ(bus.State().bInMeeting, before.bInMeeting);
}

INSTANTIATE_TEST_SUITE_P(ProjectorForwarding, SilentEventTest, ::testing::ValuesIn(SILENT_CASES),
                         [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
