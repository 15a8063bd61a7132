// Scenario files: what is accepted, how defaults are filled in, and the clear refusals of bad files.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/Scenario.h"

using namespace BrisvelBoard::Tools;
using namespace ToolsTest;

namespace {

// Feeds scenario texts to ParseScenario and LoadScenario and looks at the Scenario that comes out,
// or at the error text when one is refused. Wrap puts steps into the smallest scenario around
// them, so a test or a table row shows only the steps it is about. Other tests write a file or
// take the shipped ones, and LoadScenario then finds the sources a file names beside that file.
// The last two tests also pass a list of real window handles, which take the place of the made-up
// ones in the text.
std::string Wrap(const std::string& steps) {
    return "{\"name\":\"t\",\"steps\":[" + steps + "]}";
}

// The step gives only its event, its sender and one expectation, so whatever else is checked here
// was filled in by the parser.
TEST(Scenario, DefaultsAndPeerNames) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(
        Wrap("{\"event\":\"Activate\",\"from\":\"Platform\",\"expect\":[{\"to\":\"All\"}]}"), ".", s, error))
        << error;
    EXPECT_EQ(s.strPlugin, "Business_ProjectorApp");
    // The application's name is the plug-in's name without its "Business_" prefix.
    EXPECT_EQ(s.PluginApp(), "ProjectorApp");
    // The file lists no applications, so these peers are simulated by default. ProjectorApp is
    // among them although its plug-in is not: the plug-in connects under its own name, and a
    // simulated peer must not take it.
    std::vector<std::string> names = s.PeerNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Platform"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Business_Platform"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "ProjectorApp"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Business_ProjectorApp"), names.end())
        << "the plug-in under test is not simulated";
    // This check is fatal because steps[0] below would be read out of range if the step were
    // missing; the same holds for the expectations.
    ASSERT_EQ(s.steps.size(), 1u);
    const Step& step = s.steps[0];
    EXPECT_EQ(step.type, Step::Type::Event);
    EXPECT_EQ(step.strTo, "Business_ProjectorApp");
    // 3000 ms applies when neither the step nor the scenario gives "within"; the next test sets
    // both.
    EXPECT_EQ(step.nWithinMs, 3000u);
    ASSERT_EQ(step.expect.size(), 1u);
    EXPECT_EQ(step.expect[0].strFrom, "Business_ProjectorApp")
        << "expectations are about the plug-in by default";
}

TEST(Scenario, StepsOfEveryKind) {
    TempDir dir;
    // The file must exist before the scenario is loaded, because contents named by "source" are
    // read during loading. It serves twice below, for a conf entry and for a writeConf step.
    WriteText(dir.File("v2.lua"), "-- second version\n");
    // The checks below address the steps by their position in this list, from 0 for the query to 7
    // for the last event, so a step added in the middle shifts them.
    std::string text =
        "{\"name\":\"t\",\"within\":1500,\"plugin\":\"Business_MeetingApp\","
        "\"conf\":{\"UserConfig.ini\":\"[SysConfig]\\nlanguage=fr\\n\",\"a.lua\":{\"source\":\"v2.lua\"}},"
        "\"data\":{\"Brisvel zarvo/settings.ini\":\"[version]\\nversion=1\\n\"},"
        "\"apps\":{\"Platform\":{\"silent\":true,\"status\":{\"MeetingStatus\":\"InUse\"}},"
        "\"WeatherApp\":{\"replies\":{\"Forecast\":{\"Sky\":\"clear\"}}}},"
        "\"steps\":["
        "{\"query\":{\"ProjectorHwnd\":\"\"},\"from\":\"MeetingApp\",\"within\":200},"
        "{\"raw\":\"abc\",\"frame\":true,\"repeat\":2},"
        "{\"raw\":\"zz\",\"from\":\"WeatherApp\"},"
        "{\"pause\":10},"
        "{\"set\":\"Platform\",\"silent\":false},"
        "{\"restartRouter\":100},"
        "{\"writeConf\":\"a.lua\",\"source\":\"v2.lua\"},"
        "{\"event\":\"X\",\"from\":\"Business_WeatherApp\",\"padBytes\":5,\"needResponse\":true,"
        "\"none\":[{\"kind\":\"Query\"}],\"exact\":true,\"quiet\":50}"
        "]}";
    WriteText(dir.File("s.json"), text);
    Scenario s;
    std::string error;
    ASSERT_TRUE(LoadScenario(dir.File("s.json"), s, error)) << error;
    // The doubled backslash in the C++ text leaves the JSON escape \n, which the parser turns into
    // a real line break.
    EXPECT_EQ(s.conf.at("UserConfig.ini"), "[SysConfig]\nlanguage=fr\n");
    EXPECT_EQ(s.conf.at("a.lua"), "-- second version\n");
    EXPECT_EQ(s.data.at("Brisvel zarvo/settings.ini"), "[version]\nversion=1\n");
    // With another plug-in under test its name is the one left out. Listing WeatherApp under
    // "apps" also brings in a peer called Business_WeatherApp, from which the last step sends.
    std::vector<std::string> names = s.PeerNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Business_WeatherApp"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Business_MeetingApp"), names.end());
    ASSERT_EQ(s.steps.size(), 8u);
    EXPECT_EQ(s.steps[0].type, Step::Type::Query);
    // The step does not ask for a response itself: a query wants one by its nature, while the
    // event in the last step has to say "needResponse".
    EXPECT_TRUE(s.steps[0].bNeedResponse);
    EXPECT_EQ(s.steps[0].nWithinMs, 200u);
    EXPECT_EQ(s.steps[0].strTo, "Business_MeetingApp");
    // With "frame" the raw text gets the bus's framing: a line break, the length in decimal,
    // another line break, then the bytes. The three bytes of abc therefore become "\n3\nabc".
    EXPECT_EQ(s.steps[1].strBytes, "\n3\nabc");
    EXPECT_EQ(s.steps[1].nRepeat, 2);
    // This step has no "within" of its own and takes the scenario's 1500; the query before it
    // keeps its own 200.
    EXPECT_EQ(s.steps[1].nWithinMs, 1500u);
    EXPECT_EQ(s.steps[2].strFrom, "WeatherApp");
    EXPECT_EQ(s.steps[3].nMs, 10u);
    EXPECT_EQ(s.steps[4].nSilent, 0);
    EXPECT_EQ(s.steps[5].type, Step::Type::RestartRouter);
    // The step carries the content of the file and not its path, so a change to v2.lua after
    // loading would not reach it.
    EXPECT_EQ(s.steps[6].strBytes, "-- second version\n");
    EXPECT_EQ(s.steps[7].nPadBytes, 5u);
    EXPECT_TRUE(s.steps[7].bExact);
    EXPECT_EQ(s.steps[7].none.size(), 1u);
    EXPECT_EQ(s.steps[7].nQuietMs, 50u);
}

// The error is a piece of the expected message, not the whole of it. The text is a std::string
// because many rows build it with Wrap, and the name becomes part of the test's name, so it must
// be unique.
struct BadCase {
    const char* name;
    std::string text;
    const char* error;
};

// Shows a failing case by its name, since the scenario texts are long and a dump of the struct
// would say little.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// Members the parser does not know are refused and not ignored. Otherwise a slip such as "expext"
// would silently drop a step's expectations and the scenario would pass without checking them.
class ScenarioRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioRefusal, NamesWhatIsWrong) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(GetParam().text, ".", s, error));
    // Only a part of the message is compared, so the wording around it may change; the quoted
    // member names and places in the table may not.
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Several messages also say where the mistake is: steps[0][0] is the first expectation of the
// first step, and apps.Platform is an application's entry. A member may be known to one kind of
// step and refused in another, as "padBytes" is beside "pause". In "fail" a null is accepted only
// by a "set" step, where there can be an earlier failure to remove; under "apps" it is refused,
// and that message does not offer null. A key given twice counts as invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioRefusal,
    ::testing::Values(
        BadCase{"NotJson", "{\"name\":", "not valid JSON"},
        BadCase{"DuplicateKey", "{\"name\":\"a\",\"name\":\"b\",\"steps\":[{\"pause\":1}]}",
                "not valid JSON"},
        BadCase{"NoName", "{\"steps\":[{\"pause\":1}]}", "\"name\" is missing"},
        BadCase{"NoSteps", "{\"name\":\"t\",\"steps\":[]}", "\"steps\" is a list of at least one step"},
        BadCase{"UnknownTopMember", "{\"name\":\"t\",\"step\":[],\"steps\":[{\"pause\":1}]}",
                "unknown member \"step\""},
        BadCase{"NoVerb", Wrap("{\"from\":\"Platform\"}"), "steps[0]: a step needs one of"},
        BadCase{"TwoVerbs", Wrap("{\"pause\":1,\"restartRouter\":1}"), "a step does one thing"},
        BadCase{"UnknownStepMember", Wrap("{\"pause\":1,\"expext\":[]}"), "unknown member \"expext\""},
        BadCase{"MemberOfAnotherVerb", Wrap("{\"pause\":1,\"padBytes\":3}"), "unknown member \"padBytes\""},
        BadCase{"EventWithoutSender", Wrap("{\"event\":\"Activate\"}"),
                "\"from\" names the simulated application"},
        BadCase{"SenderNotSimulated", Wrap("{\"event\":\"Activate\",\"from\":\"Business_ProjectorApp\"}"),
                "no simulated application connects as Business_ProjectorApp"},
        BadCase{"PauseNotANumber", Wrap("{\"pause\":\"1s\"}"), "\"pause\" is a number of milliseconds"},
        BadCase{"NegativeWithin", Wrap("{\"pause\":1,\"within\":-5}"), "\"within\" must be a number"},
        BadCase{"ExpectNotAList", Wrap("{\"pause\":1,\"expect\":{}}"), "expectations are a list"},
        BadCase{"ExpectUnknownMember", Wrap("{\"pause\":1,\"expect\":[{\"reciever\":\"All\"}]}"),
                "steps[0][0]: unknown member \"reciever\""},
        BadCase{"MatchNotAnObject", Wrap("{\"pause\":1,\"expect\":[{\"match\":3}]}"),
                "\"match\" must be an object"},
        BadCase{"SetUnknownApp", Wrap("{\"set\":\"NoSuchApp\"}"), "no simulated application NoSuchApp"},
        BadCase{"WriteConfIntoAFolder", Wrap("{\"writeConf\":\"../x.lua\",\"text\":\"\"}"),
                "\"writeConf\" is a file name in conf/"},
        BadCase{"WriteConfTwoContents", Wrap("{\"writeConf\":\"x.lua\",\"text\":\"a\",\"source\":\"b\"}"),
                "as \"text\" or as \"source\""},
        BadCase{"MissingSource", Wrap("{\"writeConf\":\"x.lua\",\"source\":\"no-such-file.lua\"}"),
                "cannot read"},
        BadCase{"DataOutsideItsFolder", "{\"name\":\"t\",\"data\":{\"../x\":\"\"},\"steps\":[{\"pause\":1}]}",
                "without \"..\""},
        BadCase{"DataNotAnObject", "{\"name\":\"t\",\"data\":[],\"steps\":[{\"pause\":1}]}",
                "data: \"data\" is an object of relative path -> content"},
        BadCase{"ConfNotAnObject", "{\"name\":\"t\",\"conf\":\"x\",\"steps\":[{\"pause\":1}]}",
                "conf: \"conf\" is an object of file name -> content"},
        BadCase{"ConfFileInAFolder", "{\"name\":\"t\",\"conf\":{\"a/x.ini\":\"\"},\"steps\":[{\"pause\":1}]}",
                "conf.a/x.ini: a conf file is a plain file name"},
        BadCase{"RawRepeatZero", Wrap("{\"raw\":\"x\",\"repeat\":0}"), "\"repeat\" must be 1 or more"},
        BadCase{"FailNotAnObject", Wrap("{\"set\":\"Platform\",\"fail\":[]}"), "\"fail\" must be an object"},
        BadCase{"FailWithoutCode",
                Wrap("{\"set\":\"Platform\",\"fail\":{\"MeetingStatus\":{\"ErrMsg\":\"x\"}}}"),
                "\"fail\".MeetingStatus must be {\"ErrCode\": TEXT, \"ErrMsg\": TEXT} or null"},
        BadCase{"FailCodeNotText",
                "{\"name\":\"t\",\"apps\":{\"Platform\":{\"fail\":{\"A\":{\"ErrCode\":5}}}},\"steps\":[{"
                "\"pause\":1}]}",
                "apps.Platform: \"fail\".A must be {\"ErrCode\": TEXT, \"ErrMsg\": TEXT}"},
        BadCase{"FailRemovedOutsideASetStep",
                "{\"name\":\"t\",\"apps\":{\"Platform\":{\"fail\":{\"A\":null}}},\"steps\":[{\"pause\":1}]}",
                "apps.Platform: \"fail\".A must be"},
        BadCase{"AppSilentNotBool",
                "{\"name\":\"t\",\"apps\":{\"Platform\":{\"silent\":1}},\"steps\":[{\"pause\":1}]}",
                "apps.Platform: \"silent\" must be true or false"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(Scenario, LoadNamesTheFile) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(LoadScenario("/no/such/scenario.json", s, error));
    // The path is part of the message because a caller that loads many files could not tell
    // otherwise which one failed.
    EXPECT_NE(error.find("/no/such/scenario.json"), std::string::npos) << error;
}

// Every scenario the project ships is a valid file (the end-to-end tests run them).
TEST(Scenario, EveryShippedScenarioLoads) {
    // Counts the scenarios checked, for the last line of the test: with an empty or wrong folder
    // the loop would check nothing and the test would still pass.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOOLS_SIM_SCENARIOS)) {
        // Only .json files are taken as scenarios, so other files may lie in the folder. The
        // iterator does not go down into subfolders.
        if (entry.path().extension() != ".json") {
            continue;
        }
        Scenario s;
        std::string error;
        // Neither check is fatal, so one bad file does not keep the files after it from being
        // tried.
        EXPECT_TRUE(LoadScenario(entry.path().string(), s, error)) << error;
        EXPECT_FALSE(s.steps.empty()) << entry.path();
        ++count;
    }
    EXPECT_GE(count, 6u);
}

}  // namespace

namespace {

// The made-up window handles of a scenario become real windows (a Windows host under Wine): the same
// made-up value the same real one in parameters and expectations alike, 0 (no window) and other
// numbers untouched.
TEST(ScenarioWindows, MadeUpHandlesBecomeRealOnes) {
    // The text holds two different made-up handles, 777 and 4660. The first stands both in a
    // parameter and deep inside an expectation, and the third step has 0.
    std::string text = Wrap(
        "{\"event\":\"FoundWnd\",\"from\":\"ProjectorApp\",\"parameter\":{\"ProjectorHwnd\":777,"
        "\"ProjectorType\":4},"
        "\"expect\":[{\"to\":\"All\",\"match\":{\"Parameter\":{\"Actions\":{\"MeetingApp\":{\"shareHwnd\":"
        "777}}}}}]},"
        "{\"event\":\"FoundWnd\",\"from\":\"ProjectorApp\",\"parameter\":{\"ProjectorHwnd\":4660}},"
        "{\"event\":\"FoundWnd\",\"from\":\"ProjectorApp\",\"parameter\":{\"ProjectorHwnd\":0}}");
    // Windows are handed out in the order in which new handles appear: 777 gets 65602 in both
    // places, 4660 gets 65608, and 65614 is left over because 0 takes none.
    std::vector<int64_t> windows = {65602, 65608, 65614};
    Scenario s;
    std::string error;
    ASSERT_TRUE(ParseScenario(text, ".", s, error, &windows)) << error;
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0].parameter["ProjectorHwnd"].asLargestInt(), 65602);
    EXPECT_EQ(s.steps[0].parameter["ProjectorType"].asInt(), 4) << "only names ending in Hwnd are handles";
    ASSERT_EQ(s.steps[0].expect.size(), 1u);
    // The replacement must reach nested members of "match" too. If the expectation kept 777 while
    // the event carried 65602, it would wait for a handle that is never sent.
    EXPECT_EQ(s.steps[0].expect[0].match["Parameter"]["Actions"]["MeetingApp"]["shareHwnd"].asLargestInt(),
              65602);
    EXPECT_EQ(s.steps[1].parameter["ProjectorHwnd"].asLargestInt(), 65608);
    EXPECT_EQ(s.steps[2].parameter["ProjectorHwnd"].asLargestInt(), 0)
        << "0 stays the handle that is no window";

    // The list of windows is an optional last argument. Without it the same text keeps its numbers
    // as written.
    Scenario plain;
    ASSERT_TRUE(ParseScenario(text, ".", plain, error)) << error;
    EXPECT_EQ(plain.steps[0].parameter["ProjectorHwnd"].asLargestInt(), 777) << "no windows: nothing changes";
}

TEST(ScenarioWindows, MoreHandlesThanWindowsIsRefused) {
    // The two steps use different handles, 1 and 2, and there is only one window. Giving both the
    // same one would merge two windows the scenario keeps apart, so the text is refused.
    std::vector<int64_t> windows = {65602};
    Scenario s;
    std::string error;
    EXPECT_FALSE(
        ParseScenario(Wrap("{\"event\":\"A\",\"from\":\"ProjectorApp\",\"parameter\":{\"ProjectorHwnd\":1}},"
                           "{\"event\":\"B\",\"from\":\"ProjectorApp\",\"parameter\":{\"ProjectorHwnd\":2}}"),
                      ".", s, error, &windows));
    EXPECT_NE(error.find("more window handles"), std::string::npos) << error;
}

}  // namespace
