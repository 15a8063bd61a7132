// The broadcast packet builders, the toolbar button lists, the tool stack, and the two reports and two
// senders, checked on the wire form.

#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

// The expected texts below spell this number out as "shareHwnd":4242, so a change here means
// changing them too.
const int WINDOW = 4242;

// A plug-in object that is not started: the builders need no bus.
std::unique_ptr<ProbedPlugin> IdlePlugin() {
    // The factory ignores the flag it is given and returns a memory context made with nullptr.
    // That is enough as long as a test calls only builders and state functions and sends nothing.
    return std::make_unique<ProbedPlugin>(
        [](std::atomic<bool>*) { return std::make_unique<BrisvelBoard::MemoryContext>(nullptr); });
}

// Flags from a five-letter pattern: position i (1..5) set when the letter is not '-'.
// "TtFMD": touch supported, touch on, full screen, in meeting, double screen.
ToolFlags Flags(const char* pattern) {
    // Key i is read from pattern[i - 1], so a pattern needs at least five characters. "T----" sets
    // key 1 to true and keys 2 to 5 to false. Which letter is used makes no difference, only
    // whether it is '-'; the letters are there for the reader.
    ToolFlags flags;
    for (int key = 1; key <= 5; ++key) {
        flags[key] = pattern[key - 1] != '-';
    }
    return flags;
}

}  // namespace

// ---------------------------------------------------------------- toolbar entry

struct ToolbarCase {
    // One call of the toolbar builder. The result is compared as exact text, so the keys in
    // "actions" must stand in sorted order and without spaces.
    const char* name;
    int toolId;
    const char* flags;
    bool bShow;
    const char* actions;  // the whole actions object afterwards
};

class ProjectorToolbarPacket : public ::testing::TestWithParam<ToolbarCase> {};

TEST_P(ProjectorToolbarPacket, WritesTheToolbarEntry) {
    const ToolbarCase& c = GetParam();
    auto plugin = IdlePlugin();
    ToolFlags flags = Flags(c.flags);
    // Starts as an empty object and not as null, so "{}" afterwards means that the builder wrote
    // nothing.
    Parameter actions{Json::Value(Json::objectValue)};
    // The return value is true for the rows that write no entry as well, so it does not tell a
    // caller whether there is one.
    EXPECT_TRUE(plugin->MakeToolBarBroadcastPkt(c.toolId, flags, actions, c.bShow));
    EXPECT_EQ(Wire(actions.Value()), c.actions);
}

// The rows fix the order of the rules. Double screen comes first: tool 0 gives "Hide" with it and
// nothing without it. Tool 1 hides even when showing is asked for. Tools 2 to 4 follow bShow, and
// 0 or 5 write nothing. For tool 2 with "Tt-M-" the entry shows the touch button, highlights
// "btnTouch|btnQuit" and has "InMeeting" 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorToolbarPacket,
    ::testing::Values(
        ToolbarCase{"DoubleScreenAlwaysHides", 2, "TtFMD", true, R"({"ToolbarApp":{"State":"Hide"}})"},
        ToolbarCase{"DoubleScreenHidesWithoutTool", 0, "----D", true, R"({"ToolbarApp":{"State":"Hide"}})"},
        ToolbarCase{"GuidePageHides", 1, "TtF--", true, R"({"ToolbarApp":{"State":"Hide"}})"},
        ToolbarCase{"NoToolWritesNothing", 0, "TtFM-", true, "{}"},
        ToolbarCase{"ToolAboveFourWritesNothing", 5, "-----", true, "{}"},
        ToolbarCase{"NotShownHides", 3, "TtFM-", false, R"({"ToolbarApp":{"State":"Hide"}})"},
        ToolbarCase{
            "PlainWithoutHilight", 2, "-----", true,
            R"({"ToolbarApp":{"FullScreen":"False","InMeeting":0,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnQuit","State":"Show"}})"},
        ToolbarCase{
            "TouchOffNoHilight", 4, "T----", true,
            R"({"ToolbarApp":{"FullScreen":"False","InMeeting":0,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}})"},
        ToolbarCase{
            "TouchOnInMeeting", 2, "Tt-M-", true,
            R"({"ToolbarApp":{"FullScreen":"False","Hilight":"btnTouch|btnQuit","InMeeting":1,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}})"},
        ToolbarCase{
            "AllPressed", 3, "TtF--", true,
            R"({"ToolbarApp":{"FullScreen":"True","Hilight":"btnTouch|btnFullScreen|btnQuit","InMeeting":0,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}})"},
        ToolbarCase{
            "TouchOnWithoutSupportIsNotPressed", 2, "-t---", true,
            R"({"ToolbarApp":{"FullScreen":"False","InMeeting":0,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnQuit","State":"Show"}})"}),
    [](const ::testing::TestParamInfo<ToolbarCase>& info) { return info.param.name; });

TEST(ProjectorToolbarPacket, AbsentFlagsReadAsFalse) {
    auto plugin = IdlePlugin();
    // Flags() writes all five keys, so the table cannot cover a missing one. Here the builder must
    // treat a key that is not there like a false one.
    ToolFlags flags;  // nothing set
    Parameter actions{Json::Value(Json::objectValue)};
    plugin->MakeToolBarBroadcastPkt(2, flags, actions, true);
    EXPECT_EQ(actions.Value()["ToolbarApp"]["ShowItem"].asString(), "btnMarkUp|btnQuit");
    EXPECT_EQ(actions.Value()["ToolbarApp"]["InMeeting"].asInt(), 0);
}

struct HilightCase {
    bool bSupportTouch;
    bool bTouchOn;
    bool bFullScreen;
    const char* expected;
};

// Touch counts only where it is supported: {false, true, true} gives "btnFullScreen|btnQuit", the
// same as with touch off. If neither touch nor full screen applies, the result is empty; the quit
// button is not highlighted by itself.
TEST(ProjectorToolbarItems, HilightTakesTheFirstRuleThatApplies) {
    const HilightCase cases[] = {
        {true, true, true, "btnTouch|btnFullScreen|btnQuit"},
        {true, true, false, "btnTouch|btnQuit"},
        {true, false, true, "btnFullScreen|btnQuit"},
        {false, true, true, "btnFullScreen|btnQuit"},
        {false, false, true, "btnFullScreen|btnQuit"},
        {true, false, false, ""},
        {false, true, false, ""},
        {false, false, false, ""},
    };
    for (const HilightCase& c : cases) {
        EXPECT_EQ(CProjectorBusinessPlugin::GetToolBarHilightItem(c.bSupportTouch, c.bTouchOn, c.bFullScreen),
                  c.expected)
            << c.bSupportTouch << c.bTouchOn << c.bFullScreen;
    }
    // The list of buttons shown depends on touch support alone, not on whether touch is on.
    EXPECT_EQ(CProjectorBusinessPlugin::GetToolBarShowItem(true), "btnMarkUp|btnTouch|btnQuit");
    EXPECT_EQ(CProjectorBusinessPlugin::GetToolBarShowItem(false), "btnMarkUp|btnQuit");
}

// ---------------------------------------------------------------- activation packet

struct ActiveCase {
    const char* name;
    // The handle and the window check count together. The share entry "MeetingApp" appears only if
    // the handle is not 0 and the check accepts it, which the rows with 0 and with a stale window
    // show.
    int window;
    bool windowValid;
    int toolId;
    const char* flags;
    bool bShow;
    // The event's parameter is the base of the "ProjectorApp" entry. Keys the builder does not
    // know, such as "CurrentApp", are carried over, and "null" works like an empty object.
    const char* eventParameter;
    const char* actions;
};

class ProjectorActivePacket : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ProjectorActivePacket, WritesShareScreensaverToolbarPromptAndProjector) {
    const ActiveCase& c = GetParam();
    // The window check is shared by the whole process, so it is first put back to a known state.
    // This must come before SetWindowCheck(), or the reset would undo the check installed for the
    // case.
    FakeBus::ResetProcessWideState();
    // The lambda holds a reference to this case's parameter, so it must not stay installed after
    // the test. The reset at the end removes it, and the checks in between are EXPECTs so that a
    // mismatch cannot skip that reset.
    BrisvelBoard::Platform::SetWindowCheck(
        [&](BrisvelBoard::Platform::WindowHandle) { return c.windowValid; });
    auto plugin = IdlePlugin();
    plugin->SetProjectorWnd(c.window);
    ToolFlags flags = Flags(c.flags);
    Parameter actions{Json::Value(Json::objectValue)};
    EXPECT_TRUE(
        plugin->MakeActiveBroadcastPkt(c.toolId, flags, Parameter(J(c.eventParameter)), actions, c.bShow));
    EXPECT_EQ(Wire(actions.Value()), c.actions);
    FakeBus::ResetProcessWideState();
}

// With two screens the share and "PrimaryWnd" name the secondary screen and "SecondaryWnd" the
// primary one. Screens given by the event are kept ("Left", "Right"), but "State" and "FullScreen"
// are overwritten: "Old" becomes "Show" and "False". In the row of the guide page in a meeting the
// prompt is shown and there is no "ProjectorApp" entry at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorActivePacket,
    ::testing::Values(
        ActiveCase{
            "ExampleOfOneScreen", WINDOW, true, 2, "T----", true, R"({"CurrentApp":"ProjectorApp"})",
            R"({"MeetingApp":{"EnShare":"True","Module":"ProjectorApp","State":"StartShare","shareHwnd":4242,"shareInScreen":"PrimaryScreen","shareMonitor":"True","shareType":"shareProject"},)"
            R"("ProjectorApp":{"CurrentApp":"ProjectorApp","FullScreen":"False","PrimaryWnd":"PrimaryScreen","SecondaryWnd":"PrimaryScreen","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},)"
            R"("ToolbarApp":{"FullScreen":"False","InMeeting":0,"ParentApp":"ProjectorApp","ShowItem":"btnMarkUp|btnTouch|btnQuit","State":"Show"}})"},
        ActiveCase{
            "NoWindowNoShare", 0, true, 0, "-----", true, "{}",
            R"({"ProjectorApp":{"FullScreen":"False","PrimaryWnd":"PrimaryScreen","SecondaryWnd":"PrimaryScreen","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30}})"},
        ActiveCase{
            "StaleWindowNoShare", WINDOW, false, 1, "-----", true, "{}",
            R"({"ProjectorApp":{"FullScreen":"False","PrimaryWnd":"PrimaryScreen","SecondaryWnd":"PrimaryScreen","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})"},
        ActiveCase{
            "GuidePageInMeetingPrompts", 0, true, 1, "---M-", true, R"({"CurrentApp":"MeetingApp"})",
            R"({"PromptApp":{"State":"MeetingPromptShow"},"ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})"},
        ActiveCase{
            "TwoScreensFullScreen", WINDOW, true, 3, "--F-D", true, "{}",
            R"({"MeetingApp":{"EnShare":"True","Module":"ProjectorApp","State":"StartShare","shareHwnd":4242,"shareInScreen":"SecondaryScreen","shareMonitor":"True","shareType":"shareProject"},)"
            R"("ProjectorApp":{"FullScreen":"True","PrimaryWnd":"SecondaryScreen","SecondaryWnd":"PrimaryScreen","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})"},
        ActiveCase{
            "EventScreensKept", 0, true, 2, "----D", false,
            R"({"PrimaryWnd":"Left","SecondaryWnd":"Right","State":"Old","FullScreen":"Old"})",
            R"({"ProjectorApp":{"FullScreen":"False","PrimaryWnd":"Left","SecondaryWnd":"Right","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})"},
        ActiveCase{
            "NotShownInMeeting", 0, true, 2, "---M-", false, "null",
            R"({"ProjectorApp":{"FullScreen":"False","PrimaryWnd":"PrimaryScreen","SecondaryWnd":"PrimaryScreen","State":"Show"},)"
            R"("PromptApp":{"State":"MeetingPromptHide"},"ScreensaverApp":{"Time":30},"ToolbarApp":{"State":"Hide"}})"}),
    [](const ::testing::TestParamInfo<ActiveCase>& info) { return info.param.name; });

// Unlike the activation packet, this one has no "ScreensaverApp" and no "ProjectorApp" entry.
// Comparing the whole text makes an additional entry fail the test.
TEST(ProjectorStartPacket, SharesTheWindowHidesThePromptAndNothingElse) {
    FakeBus::ResetProcessWideState();  // the window check as the fake bus has it (made-up handles)
    auto plugin = IdlePlugin();
    plugin->SetProjectorWnd(WINDOW);
    ToolFlags flags = Flags("----D");
    Parameter actions{Json::Value(Json::objectValue)};
    EXPECT_TRUE(plugin->MakeStartProjectorBroadcastPkt(2, flags, actions, true));
    EXPECT_EQ(
        Wire(actions.Value()),
        R"({"MeetingApp":{"EnShare":"True","Module":"ProjectorApp","State":"StartShare","shareHwnd":4242,)"
        R"("shareInScreen":"SecondaryScreen","shareMonitor":"True","shareType":"shareProject"},)"
        R"("PromptApp":{"State":"MeetingPromptHide"},"ToolbarApp":{"State":"Hide"}})");
    plugin->SetProjectorWnd(0);
    // A fresh object is needed: the builder adds entries to what it is given, and the share
    // written by the first call would otherwise still be there.
    Parameter without{Json::Value(Json::objectValue)};
    ToolFlags single = Flags("-----");
    plugin->MakeStartProjectorBroadcastPkt(1, single, without, true);
    EXPECT_EQ(Wire(without.Value()),
              R"({"PromptApp":{"State":"MeetingPromptHide"},"ToolbarApp":{"State":"Hide"}})");
}

// The last argument says whether a broadcast is being received, so it works the opposite way to
// bShow of the toolbar builder: true hides the toolbar and false shows it.
TEST(ProjectorRecvPacket, HidesTheToolbarWhileABroadcastIsReceived) {
    auto plugin = IdlePlugin();
    ToolFlags flags = Flags("T----");
    Parameter receiving{Json::Value(Json::objectValue)};
    plugin->MakeRecvBroadcastPkt(2, flags, receiving, true);
    EXPECT_EQ(Wire(receiving.Value()), R"({"ToolbarApp":{"State":"Hide"}})");
    Parameter stopped{Json::Value(Json::objectValue)};
    plugin->MakeRecvBroadcastPkt(2, flags, stopped, false);
    EXPECT_EQ(stopped.Value()["ToolbarApp"]["State"].asString(), "Show");
}

// An entry is replaced as a whole and not merged, so "Extra" is gone afterwards. Entries of other
// applications, here "Other", stay as they were, which lets several builders write into one
// object.
TEST(ProjectorPackets, RewritingAnEntryReplacesIt) {
    auto plugin = IdlePlugin();
    ToolFlags flags = Flags("-----");
    Parameter actions(J(R"({"ToolbarApp":{"State":"Show","Extra":1},"Other":{"x":1}})"));
    plugin->MakeToolBarBroadcastPkt(1, flags, actions, true);
    EXPECT_EQ(Wire(actions.Value()), R"({"Other":{"x":1},"ToolbarApp":{"State":"Hide"}})");
}

// ---------------------------------------------------------------- tool stack

struct UnwindCase {
    const char* name;
    // The two lists run in opposite directions: pushing {3, 1} leaves 1 on top, which reads back
    // as {1, 3}.
    std::vector<int> pushed;  // in push order (the last is the top)
    std::vector<int> after;   // top first
};

class ProjectorToolStack : public ::testing::TestWithParam<UnwindCase> {};

TEST_P(ProjectorToolStack, UnwindsDownToTheFirstGuidePage) {
    // The stack is a member of the plug-in and has no public way to push, so a derived class gives
    // the test access to it.
    class Stacked : public ProbedPlugin {
    public:
        using ProbedPlugin::ProbedPlugin;
        // The rows hold plain numbers, hence the cast. Nothing checks that a number is a known
        // tool.
        void Push(int id) { m_toolStack.Push(static_cast<ToolId>(id)); }
    };
    // Made directly and not by IdlePlugin(), which returns the base type without Push().
    Stacked plugin([](std::atomic<bool>*) { return std::make_unique<BrisvelBoard::MemoryContext>(nullptr); });
    for (int id : GetParam().pushed) {
        plugin.Push(id);
    }
    // Pops until the top is tool 1 or the stack is empty. From {1, 2, 1, 3} only the 3 goes,
    // because the upper 1 already ends the unwinding; {2} has no 1 in it and is emptied.
    plugin.UnwindToolStack();
    EXPECT_EQ(plugin.State().toolStack, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectorToolStack,
                         ::testing::Values(UnwindCase{"ProjectionsAboveTheGuidePage", {1, 2, 4}, {1}},
                                           UnwindCase{"GuidePageOnTopStays", {3, 1}, {1, 3}},
                                           UnwindCase{"NoGuidePageEmpties", {2}, {}},
                                           UnwindCase{"EmptyStaysEmpty", {}, {}},
                                           UnwindCase{"StopsAtTheFirstGuidePage", {1, 2, 1, 3}, {1, 2, 1}}),
                         [](const ::testing::TestParamInfo<UnwindCase>& info) { return info.param.name; });

TEST(ProjectorToolStack, CountsAndReadsTheTopOfAnEmptyStackAsNoType) {
    StackT<ToolId> stack;
    // An empty stack answers 0, which is none of the tool types, so callers can read the top
    // without asking for the count first.
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_EQ(stack.Count(), 0u);
    stack.Push(ToolAirPlay);
    stack.Push(ToolSmallPlait);
    EXPECT_EQ(stack.Top(), ToolSmallPlait);
    EXPECT_EQ(stack.Count(), 2u);
    stack.Pop();
    // Pop() uncovers the earlier tool, so ending the newer projection leads back to the one below
    // it.
    EXPECT_EQ(stack.Top(), ToolAirPlay);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0u);
    EXPECT_EQ(stack.Top(), 0);
    stack.Pop();  // on an empty stack: nothing
    EXPECT_EQ(stack.Count(), 0u);
}

TEST(ProjectorState, ANewObjectStartsEmptyWithEveryFlagFalse) {
    auto plugin = IdlePlugin();
    ProjectorState s = plugin->State();
    EXPECT_TRUE(s.toolStack.empty());
    // The nine flags are joined into one check, so a failure says that some flag is true but not
    // which one.
    EXPECT_FALSE(s.bSupportTouch || s.bTouchOn || s.bFullScreen || s.bInMeeting || s.bAnnotationEnabled ||
                 s.bZarvoPushScreen || s.bToolBarShown || s.bZarvoRecvBroadcast || s.bZarvoPullScreen);
    EXPECT_EQ(s.hProjectorWnd, 0);
    EXPECT_EQ(s.nProjectorType, 0);
}

// ---------------------------------------------------------------- reports and senders

class ProjectorReports : public ::testing::Test {
protected:
    // The bus must be declared before the context: members are initialized in the order of
    // declaration, and the context is made by the bus.
    FakeBus bus;
    Package context = bus.MakeRequest("Event", J(R"({"Action":"X"})"), true);

    // Takes one message off the bus, so a test calls it once for each message, in the order of
    // sending. If there is none, the check fails and an empty package is returned, which lets the
    // test run on.
    Package Sent() {
        Package p;
        EXPECT_TRUE(bus.Take(p));
        return p;
    }
};

TEST_F(ProjectorReports, ReportStatusSendsTheFiveKeysWithoutWaiting) {
    // Both flags are left false and come out as the words "UnActivate" and "Stop". The projector
    // type is not filled in either, and is still sent, as an empty string.
    StatusReport report;  // bActivate false, bStart false
    report.strProjectorStatus = "UnUsed";
    report.nBusinessCnt = 3;
    EXPECT_TRUE(bus.Plugin().ReportStatus(context, report));
    Package p = Sent();
    EXPECT_EQ(p.GetReceiver(), "Business_Platform");
    EXPECT_EQ(p.GetReqType(), "Event");
    EXPECT_FALSE(p.GetNeedResponse());
    EXPECT_EQ(p.GetTimeout(), 0u);
    EXPECT_EQ(
        Wire(Body(p)),
        R"({"Action":"StateChanged","Parameter":{"BusinessCnt":3,"BusinessStatus":"Stop","ProjectorStatus":"UnUsed","ProjectorType":"","State":"UnActivate"}})");
}

// For 0 and 7 the "ProjectorType" key is missing altogether; it is not sent empty, as
// ReportStatus() does.
TEST_F(ProjectorReports, StateChangedNamesTheTypeOnlyForOneToFour) {
    const std::pair<int, const char*> cases[] = {
        {0, R"({"ProjectorStatus":"InUse"})"},
        {1, R"({"ProjectorStatus":"UnUsed","ProjectorType":"GuidePage"})"},
        {3, R"({"ProjectorStatus":"InUse","ProjectorType":"LinePlay"})"},
        {4, R"({"ProjectorStatus":"InUse","ProjectorType":"SmallPlait"})"},
        {7, R"({"ProjectorStatus":"InUse"})"},
    };
    for (const auto& c : cases) {
        // The third argument chooses between "InUse" and "UnUsed". Passing c.first != 1 makes the
        // guide page the only unused row.
        EXPECT_TRUE(bus.Plugin().BroadcastStateChanged(context, c.first, c.first != 1));
        Package p = Sent();
        EXPECT_EQ(p.GetReceiver(), "Business_MeetingApp");
        EXPECT_EQ(Wire(Body(p)["Parameter"]), c.second) << c.first;
        EXPECT_EQ(Body(p)["Action"].asString(), "ProjectorStateChanged");
    }
}

// Each bus is set up under the name of the receiver, so the message would go to its own sender and
// is refused. ReportStatus() hands that failure back, while BroadcastStateChanged() only logs it,
// so its callers cannot rely on the result.
TEST(ProjectorReportsRefused, AReportToItselfFailsButTheStateBroadcastSaysTrue) {
    {
        // The inner block ends this bus before the next one is built.
        FakeBus bus(true, "Business_Platform");
        EXPECT_FALSE(bus.Plugin().ReportStatus(bus.MakeRequest("Event", J("{}"), true), StatusReport()));
    }
    FakeBus bus(true, "Business_MeetingApp");
    LogLines log;
    EXPECT_TRUE(bus.Plugin().BroadcastStateChanged(bus.MakeRequest("Event", J("{}"), true), 2, true));
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_INFO, "CProjectorBusinessPlugin Trigger Event ProjectorStateChanged fail."));
    Package nothing;
    // True was returned, but no message may have reached the bus.
    EXPECT_FALSE(bus.Take(nothing, 50));
}

TEST_F(ProjectorReports, CallAbilityAndBroadcastWrapTheActionsAndLogThem) {
    LogLines log;
    Parameter actions(J(R"({"ProjectorApp":{"Action":"Reset","Parameter":null}})"));
    // Without a place for the result the call does not wait, so the message asks for no response.
    // The caller passes the bare actions object, and the sender adds the "Actions" level around
    // it.
    EXPECT_TRUE(bus.Plugin().CallAbility(context, actions, "ProjectorApp", nullptr));
    Package direct = Sent();
    EXPECT_EQ(direct.GetReceiver(), "ProjectorApp");
    EXPECT_EQ(direct.GetReqType(), "Ability");
    EXPECT_FALSE(direct.GetNeedResponse());
    EXPECT_EQ(Wire(Body(direct)), R"({"Actions":{"ProjectorApp":{"Action":"Reset","Parameter":null}}})");
    EXPECT_TRUE(log.Has(
        R"(CProjectorBusinessPlugin::CallAbility() Param = {"Actions":{"ProjectorApp":{"Action":"Reset","Parameter":null}}}.)"));

    // A default Parameter is null and is sent that way: the broadcast is neither refused nor
    // turned into an empty object.
    EXPECT_TRUE(bus.Plugin().AbilityBroadcast(context, Parameter()));
    Package all = Sent();
    EXPECT_EQ(all.GetReceiver(), "All");
    EXPECT_FALSE(all.GetNeedResponse());
    EXPECT_EQ(Wire(Body(all)), R"({"Actions":null})");
    EXPECT_TRUE(log.Has(R"(CProjectorBusinessPlugin::AbilityBroadcast() Param = {"Actions":null}.)"));
}

TEST_F(ProjectorReports, CallAbilityWithAResultWaitsForTheAnswer) {
    // Planned before the call, because CallAbility() returns only once it has the answer. The
    // request itself stays on the bus and can still be taken afterwards.
    bus.AnswerNext(J(R"({"touchAble":1})"));
    Parameter result;
    EXPECT_TRUE(
        bus.Plugin().CallAbility(context, Parameter(J(R"({"ProjectorApp":{}})")), "ProjectorApp", &result));
    // The caller receives the answer's content itself, with no "Actions" level around it.
    EXPECT_EQ(Wire(result.Value()), R"({"touchAble":1})");
    Package p = Sent();
    EXPECT_TRUE(p.GetNeedResponse());
    EXPECT_EQ(p.GetTimeout(), 5u);
}

// While another request waits, a call that wants an answer is refused before it is sent.
TEST_F(ProjectorReports, ACallRefusedBeforeSendingIsLoggedAndFalse) {
    LogLines log;
    bus.AnswerNext(J("{}"));
    bus.Run("StartProjector", J(R"({"ProjectorType":2})"));
    // Event() does not wait for the handler to end. That leaves the handler stuck on its query,
    // which is the state this test needs.
    Package found = bus.Event("FoundWnd", J(R"({"ProjectorType":2,"ProjectorHwnd":5})"));
    Package query;
    ASSERT_TRUE(bus.Take(query));  // the handler now waits for this query
    ASSERT_EQ(query.GetReqType(), "Query");
    Parameter result;
    // The same call succeeds in the test before this one, so the refusal comes from the waiting
    // query and not from the arguments.
    EXPECT_FALSE(
        bus.Plugin().CallAbility(context, Parameter(J(R"({"ProjectorApp":{}})")), "ProjectorApp", &result));
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_ERROR, "CProjectorBusinessPlugin::BroadcastPkt() Call CapabilityCall Failed."));
    // A broadcast never waits, so it is not refused.
    EXPECT_TRUE(bus.Plugin().AbilityBroadcast(context, Parameter(J(R"({"ToolbarApp":{}})"))));
    // Lets the waiting handler finish, so that its own broadcast is there to be counted. It has to
    // come after both calls above, which need the handler to be waiting.
    bus.Answer(query, J("{}"));
    SentList sent = bus.TakeUntilResponse(found);
    EXPECT_EQ(Select(sent, "Ability All").size(), 2u);  // the test's broadcast and the handler's
}
