// The event table and dispatch, the process-wide instance behind StartPlugin / StopPlugin, and the
// plug-in library's exports as a host sees them.

#include <cstdio>
#include <set>

#include "platform/SharedLibrary.h"
#include "platform/SystemInfo.h"
#include "projector/FakeBus.h"

using namespace ProjectorTest;

namespace {

using Lines = std::vector<std::string>;

// Queries the plug-in as another application would and returns the parameter of its response.
// Messages sent before that response are dropped, so use it where they do not matter. It needs no
// ProbedPlugin, which makes it usable in the instance mode too.
Json::Value Ask(FakeBus& bus, const Json::Value& body) {
    Package request = bus.Query(body);
    Package response;
    bus.TakeUntilResponse(request, &response);
    return response.GetParameter().GetValue();
}

}  // namespace

// ---------------------------------------------------------------- event table and dispatch

TEST(ProjectorDispatch, TheTableHoldsExactlyTheTwentyNineEvents) {
    // The plug-in is built but not started, so the table has to be complete once the constructor
    // has run, before Initialize or a connection.
    FakeBus bus(false);
    const std::set<std::string> expected = {"Activate",
                                            "Reset",
                                            "QuitApplication",
                                            "ChangeLanguage",
                                            "NetworkStateChange",
                                            "RefreshToken",
                                            "AppChanged",
                                            "ScreenChange",
                                            "WiFiChanged",
                                            "MeetingStateChanged",
                                            "ToolbarBNClick",
                                            "MorvathMeetingPairCodeUrlUpdata",
                                            "AnnotationStateNotify",
                                            "ExitEboard",
                                            "AppInitialize",
                                            "StartProjector",
                                            "StopProjector",
                                            "FoundWnd",
                                            "LostWnd",
                                            "HostedNetworkSwChangedNotify",
                                            "quitProjectorPage",
                                            "MeetingPromptShow",
                                            "ProjectorActiveToolChanged",
                                            "ZarvoEducationSaveRoom",
                                            "ZarvoEducationDeleteRoom",
                                            "EducationModelChanged",
                                            "ProjZarvoPushScreen",
                                            "ProjZarvoRecvBroadcast",
                                            "ProjZarvoPullScreen"};
    // Comparing sets makes the order of the table irrelevant and catches a missing name as well as
    // an extra one.
    std::set<std::string> names;
    for (const auto& entry : bus.Plugin().EventTable()) {
        names.insert(entry.first);
        // A name registered with an empty handler would pass the comparison of names, so the
        // callable is checked on its own.
        EXPECT_TRUE(static_cast<bool>(entry.second)) << entry.first;
    }
    EXPECT_EQ(names, expected);
    // The size comes from the handler map itself and not from EventTable(), so a difference
    // between the two shows up here.
    EXPECT_EQ(bus.Plugin().EventTableSize(), 29u);
}

TEST(ProjectorDispatch, RegistersFirstAndActivatesOnTheGuidePage) {
    FakeBus bus;
    // The constructor has already taken the first message the plug-in sent. That is why the
    // registration is read from here and does not appear in the list returned by Activate() below.
    EXPECT_EQ(bus.Registration().GetReqType(), "RegTrace");
    EXPECT_EQ(bus.Registration().GetSender(), PLUGIN_NAME);
    SentList sent = bus.Activate();
    EXPECT_EQ(Summaries(sent),
              (Lines{"Query Business_Platform", "Event Business_Platform StateChanged", "Ability All"}));
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}

TEST(ProjectorDispatch, NamesAreCaseSensitiveAndUnknownNamesAreIgnoredSilently) {
    FakeBus bus;
    LogLines log;  // from here on: the bus's start is not counted
    // A control: the correctly spelled name does produce a message, so the silence of the misspelt
    // ones below comes from the lookup and not from a dead bus.
    EXPECT_EQ(Summaries(bus.Run("quitProjectorPage", J("{}"))), Lines{"Event Business_HomepageApp Activate"});
    Package response;
    // The first two differ from table entries in the case of one letter: "quitProjectorPage" and
    // "Activate". The last sends an "Action" that is present but empty.
    for (const char* name : {"QuitProjectorPage", "activate", "NoSuchEvent", ""}) {
        EXPECT_TRUE(bus.Run(name, J("{}"), &response).empty()) << name;
        // The sender is still answered with success, so it cannot tell from the result that no
        // handler ran.
        EXPECT_EQ(response.GetResult(), "Success") << name;
    }
    // A body without "Action" reads as the empty name.
    Package request = bus.MakeRequest("Event", J(R"({"Parameter":{"ProjectorType":2}})"), true);
    // Built with MakeRequest and delivered by hand, because Event() puts an "Action" into each
    // body it sends.
    bus.Deliver(request);
    EXPECT_TRUE(bus.TakeUntilResponse(request, &response).empty());
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_EQ(log.CountAtLevel(Log4::LEVEL_ERROR), 0u);
    // The body carried type 2, so a type still at 0 shows that its parameter was not taken up.
    EXPECT_EQ(bus.State().nProjectorType, 0);
}

TEST(ProjectorDispatch, TheSenderPlaysNoPartInTheLookup) {
    FakeBus bus;
    for (const char* sender : {"Business_ProjectorApp", "Business_HomepageApp", "Someone"}) {
        Package request = bus.Event("quitProjectorPage", J("{}"), true, sender);
        Package response;
        EXPECT_EQ(bus.TakeUntilResponse(request, &response).size(), 1u) << sender;
        // The lookup ignores the sender, but the response still has to go back to whoever asked.
        EXPECT_EQ(response.GetReceiver(), sender);
    }
}

TEST(ProjectorDispatch, AnEventWithoutAResponseStillReachesItsHandler) {
    FakeBus bus;
    // Run() cannot be used here: it waits for a response, and its absence would fail the test. The
    // message is taken directly instead.
    bus.Event("quitProjectorPage", J("{}"), false);
    Package sent;
    ASSERT_TRUE(bus.Take(sent));
    EXPECT_EQ(Summary(sent), "Event Business_HomepageApp Activate");
    Package nothing;
    // A passing run spends the full 100 ms here, so the wait is kept far below the default of 3000
    // ms.
    EXPECT_FALSE(bus.Take(nothing, 100));  // and no response follows
}

TEST(ProjectorDispatch, TheHandlerSeesTheEventsParameterAndAResponseCarriesNoResult) {
    FakeBus bus;
    Package response;
    bus.Run("MeetingPromptShow", J(R"({"k":"v"})"), &response);
    EXPECT_EQ(response.GetResult(), "Success");
    // The request's own parameter must not be echoed back to the sender.
    EXPECT_TRUE(response.GetParameter().IsNull());
}

TEST(ProjectorDispatch, AnAbilityRequestChangesNoState) {
    FakeBus bus;
    // Puts the guide page on the tool stack first. On an empty stack a reset would leave no trace,
    // and the last check would prove nothing.
    bus.Activate();
    Package request =
        bus.MakeRequest("Ability", J(R"({"Actions":{"Business_ProjectorApp":{"Action":"Reset"}}})"), true);
    bus.Deliver(request);
    Package response;
    EXPECT_TRUE(bus.TakeUntilResponse(request, &response).empty());
    EXPECT_EQ(response.GetResult(), "Success");
    // The ability names "Reset", which as an event empties the stack. The remaining 1 shows that
    // abilities do not go through the event table.
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}

// ---------------------------------------------------------------- the process-wide instance

TEST(ProjectorInstance, StopWithoutStartDoesNothing) {
    FakeBus bus{FakeBus::ForInstance()};
    bus.StopInstance();
    EXPECT_EQ(CProjectorBusinessPlugin::CurrentInstance(), nullptr);
    EXPECT_EQ(bus.Connects(), 0);
}

TEST(ProjectorInstance, ASecondStartKeepsTheRunningObject) {
    FakeBus bus{FakeBus::ForInstance()};
    // True means that the connection count rose and the registration was taken, which leaves the
    // queue empty for the checks that follow.
    EXPECT_TRUE(bus.StartInstance());
    CProjectorBusinessPlugin* first = CProjectorBusinessPlugin::CurrentInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), PLUGIN_NAME);
    EXPECT_FALSE(bus.StartInstance());  // no second object, no second initialisation or connection
    EXPECT_EQ(CProjectorBusinessPlugin::CurrentInstance(), first);
    EXPECT_EQ(bus.Connects(), 1);
    // The object still serves requests.
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":0})");
    bus.StopInstance();
    EXPECT_EQ(CProjectorBusinessPlugin::CurrentInstance(), nullptr);
}

TEST(ProjectorInstance, ARestartedObjectStartsFromTheInitialState) {
    FakeBus bus{FakeBus::ForInstance()};
    ASSERT_TRUE(bus.StartInstance());
    bus.Activate();
    // Gives the first object a state worth losing: a projection of type 2 with the made-up window
    // handle 4242.
    bus.Project(2, 4242);
    // The state is asked for over the bus, since State() reads the bus's own plug-in object and
    // there is none in this mode.
    ASSERT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":4242})");
    // Differs from the "SingleScreen" that the bus sets when it is built, so the last check can
    // tell a kept value from a reset one.
    CSystemInfo::GetInstance().SetDisplayMode("DoubleScreen");
    bus.StopInstance();
    ASSERT_TRUE(bus.StartInstance());
    EXPECT_EQ(bus.Connects(), 2);
    // The same query gave 4242 before the restart; 0 shows that the window belonged to the old
    // object.
    EXPECT_EQ(Wire(Ask(bus, J(R"({"ProjectorHwnd":""})"))), R"({"ProjectorHwnd":0})");
    SentList sent = bus.Activate();
    std::vector<Package> reports = Select(sent, "Event Business_Platform StateChanged");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Body(reports[0])["Parameter"]["BusinessCnt"].asInt(), 1);
    EXPECT_EQ(Body(reports[0])["Parameter"]["ProjectorType"].asString(), "GuidePage");
    // The system information outlives the restart by design.
    EXPECT_TRUE(CSystemInfo::GetInstance().IsDoubleScreen());
}

// ---------------------------------------------------------------- the plug-in library

TEST(ProjectorLibrary, ExportsExactlyStartPluginAndStopPlugin) {
#if defined(_WIN32)
    // The skip returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "a Windows program cannot run nm; the DLL's export table (names and ordinals) is "
                    "checked by the ProjectorBusiness.ExportTable test with objdump -p";
#endif
    // -D lists the dynamic symbols and --defined-only leaves out those the library merely imports.
    // The quotes keep a path with spaces in one piece for the shell.
    std::string command = std::string("nm -D --defined-only '") + PROJECTOR_LIBRARY_PATH + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // nm prints address, type and name, so the name follows the last space: "0000000000001139
        // T StartPlugin" gives "StartPlugin". A line without a space is kept whole and would fail
        // the comparison.
        size_t space = text.find_last_of(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    // A non-zero status means that nm failed or was not found, which tells a broken tool from a
    // wrong export list.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"StartPlugin", "StopPlugin"}));
}

// The host's view: load the library, start twice, stop twice. The library has its own copy of the
// plug-in code and shares only the logging library with this process, so its work shows in the log.
TEST(ProjectorLibrary, AHostStartsAndStopsThePluginThroughTheExports) {
    BrisvelBoard::Platform::SharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(PROJECTOR_LIBRARY_PATH, error)) << error;
    using StartFn = int (*)(const char*, const char*);
    using StopFn = int (*)();
    auto start = library.ResolveFunction<StartFn>("StartPlugin");
    auto stop = library.ResolveFunction<StopFn>("StopPlugin");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    // The mangled C++ name of StartInstance(const char*, const char*). Not resolving it shows that
    // the class behind the exports stays hidden from a host.
    EXPECT_EQ(library.Resolve("_ZN24CProjectorBusinessPlugin13StartInstanceEPKcS1_"), nullptr);
    {
        // Created before the first call, so that the lines of both starts are counted.
        LogLines log;
        EXPECT_EQ(stop(), 0);
        // A port nobody listens on: the plug-in keeps trying to connect until it is stopped (the
        // refusals come about one second apart).
        EXPECT_EQ(start("Business_ProjectorApp", "tcp://127.0.0.1:1"), 0);
        // The second start also returns 0, so the return value does not tell a host that the
        // plug-in was already running.
        EXPECT_EQ(start("Business_ProjectorApp", "tcp://127.0.0.1:1"), 0);
        EXPECT_EQ(log.Count("StartPlugin():name=Business_ProjectorApp|addr=tcp://127.0.0.1:1"), 2u);
        // Two refusals are required because one would only prove the first attempt. At about one
        // second apart, 5000 ms leaves room for slow machines.
        EXPECT_TRUE(log.AwaitContaining("Connect error: return=0|SockAlive=0|BytesTransfered=0|LastErr=1225",
                                        2, 5000))
            << "no connect loop retried the refused address";
        // Initialize ran once: its configuration-directory verdict is logged once.
        bool noConf =
            BrisvelBoard::Plugin::FindConfigDirectory(BrisvelBoard::Platform::GetExecutablePath()).empty();
        // Whether a configuration directory exists depends on where the test program lies, so the
        // expected count is worked out with the plug-in's own search: 1 without a directory, 0
        // with one. A count of 2 would mean a second initialisation.
        EXPECT_EQ(log.Count("conf directority not exists."), noConf ? 1u : 0u);
        EXPECT_EQ(stop(), 0);
        // Stopping again with nothing running returns 0, as the stop before the first start did.
        EXPECT_EQ(stop(), 0);
    }
    // Left loaded: the library's per-thread JSON writer and reader, made on this thread by the
    // registration, would be lost (and reported as leaks) if it were unloaded while the thread lives.
    library.Detach();
}
