// The timeline's lines and the sequence diagram.

#include <gtest/gtest.h>

#include "tools/bus/BusPeer.h"
#include "tools/bus/SequenceDiagram.h"
#include "tools/bus/Timeline.h"

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;

namespace {

// Feeds hand-built BusRecords to Timeline and SequenceDiagram and checks the strings and decisions
// they return, without opening a bus connection. Routed and FoundWnd build the usual record and
// its package, and Make builds a timeline with the wanted switches. Ticks are milliseconds and are
// shown relative to START, so the expected times follow from the offset a test adds to it. Records
// of other kinds are either filled in field by field or made from a routed one by changing what
// differs.
const uint64_t START = 100000;

// Delivery goes to the named receiver alone. Tests of broadcasts or drops overwrite the fields
// concerned afterwards.
BusRecord Routed(const std::string& from, const std::string& to, const Package& package, uint64_t at) {
    BusRecord r;
    r.kind = BusRecord::Kind::Routed;
    r.nTick = at;
    r.strFrom = from;
    r.strReceiver = to;
    r.package = package;
    r.delivered = {to};
    return r;
}

// The action's own fields sit in a Parameter nested inside the package's Parameter. Written out
// compactly, this body is 53 characters long, which the payload test relies on.
Package FoundWnd() {
    Parameter body;
    body.Set("Action", "FoundWnd");
    Parameter fields;
    fields.Set("ProjectorType", 2);
    body.Set("Parameter", fields);
    return BusPeer::MakeRequest("ProjectorApp", "Business_ProjectorApp", "Event", body, false);
}

Timeline Make(bool json, bool colour, bool verbose) {
    Timeline::Options options;
    options.bJson = json;
    options.bColour = colour;
    options.bVerbose = verbose;
    // Shorter than the 53 characters of FoundWnd's body, so its text is always cut.
    options.nPayloadLimit = 40;
    return Timeline(options, START, "Business_ProjectorApp",
                    {"ProjectorApp", "Platform", "Business_Platform"});
}

TEST(Timeline, TextLineShowsTimeRouteKindActionAndPayload) {
    Timeline timeline = Make(false, false, false);
    std::string line =
        timeline.FormatText(Routed("ProjectorApp", "Business_ProjectorApp", FoundWnd(), START + 1234));
    // Comparing with 0 ties the match to the start of the line, so the padding before the time
    // counts too: 1234 ms after START is "1.234", filled up with three blanks.
    EXPECT_EQ(line.find("   1.234  ProjectorApp \u2192 Business_ProjectorApp"), 0u) << line;
    EXPECT_NE(line.find("Event    FoundWnd"), std::string::npos) << line;
    // The first 40 of 53 characters end inside "ProjectorType", which leaves 13 for the suffix.
    EXPECT_NE(line.find("{\"Action\":\"FoundWnd\",\"Parameter\":{\"Proje...(+13 bytes)"), std::string::npos)
        << "the payload is cut at the limit: " << line;
    EXPECT_EQ(line.find('\033'), std::string::npos) << "no colour unless asked for";
    std::string coloured =
        Make(false, true, false)
            .FormatText(Routed("ProjectorApp", "Business_ProjectorApp", FoundWnd(), START));
    EXPECT_NE(coloured.find('\033'), std::string::npos);
}

TEST(Timeline, BroadcastsCountTheirReceiversAndDropsSayWhy) {
    Timeline timeline = Make(false, false, false);
    BusRecord all = Routed("Business_ProjectorApp", "All", FoundWnd(), START);
    // Replaces the single receiver "All" that Routed put in; the 3 in "All(3)" is the length of
    // this list, not something read from the package.
    all.delivered = {"a", "b", "c"};
    EXPECT_NE(timeline.FormatText(all).find("\u2192 All(3)"), std::string::npos);
    BusRecord unrouted = Routed("Business_ProjectorApp", "Business_EBoardApp", FoundWnd(), START);
    unrouted.kind = BusRecord::Kind::Unrouted;
    unrouted.strNote = "no peer named Business_EBoardApp";
    EXPECT_NE(timeline.FormatText(unrouted).find("\u2717 no peer named Business_EBoardApp"),
              std::string::npos);
    // Stray bytes form no package, so only the sender, the size and the note are set.
    BusRecord stray;
    stray.kind = BusRecord::Kind::Stray;
    stray.nTick = START;
    stray.strFrom = "ToolbarApp";
    stray.nBytes = 12;
    stray.strNote = "abc";
    EXPECT_NE(timeline.FormatText(stray).find("dropped 12 stray bytes from ToolbarApp: abc"),
              std::string::npos);
}

TEST(Timeline, SimulatedBookkeepingIsHiddenUnlessVerbose) {
    Timeline quiet = Make(false, false, false);
    Timeline verbose = Make(false, false, true);
    // This record and the plug-in's registration below are both flagged as registrations addressed
    // to Platform. Only the sender differs: Platform is in the list of names given to Make, the
    // plug-in is not.
    BusRecord simulatedRegistration =
        Routed("Platform", "Platform", BusPeer::MakeRegistration("Platform"), START);
    simulatedRegistration.bRegistration = true;
    BusRecord pluginRegistration = Routed("Business_ProjectorApp", "Platform",
                                          BusPeer::MakeRegistration("Business_ProjectorApp"), START);
    pluginRegistration.bRegistration = true;
    BusRecord connected;
    connected.kind = BusRecord::Kind::Connected;
    BusRecord simulatedGone;
    simulatedGone.kind = BusRecord::Kind::Disconnected;
    simulatedGone.strFrom = "Business_Platform";
    // A copy in which only the name changes, so the different verdicts below can come from nothing
    // else.
    BusRecord pluginGone = simulatedGone;
    pluginGone.strFrom = "Business_ProjectorApp";

    EXPECT_FALSE(quiet.Visible(simulatedRegistration));
    EXPECT_TRUE(quiet.Visible(pluginRegistration));
    EXPECT_FALSE(quiet.Visible(connected));
    EXPECT_FALSE(quiet.Visible(simulatedGone));
    EXPECT_TRUE(quiet.Visible(pluginGone));
    // Verbose must show all five, including the three that the quiet timeline hides.
    for (const BusRecord* r :
         {&simulatedRegistration, &pluginRegistration, &connected, &simulatedGone, &pluginGone}) {
        EXPECT_TRUE(verbose.Visible(*r));
    }
}

TEST(Timeline, JsonLineCarriesThePackage) {
    Timeline timeline = Make(true, false, false);
    BusRecord r = Routed("ProjectorApp", "Business_ProjectorApp", FoundWnd(), START + 500);
    r.nBytes = 80;
    Package line;
    // Parsing the line back checks that it is valid JSON and lets the fields be compared without
    // depending on their order.
    ASSERT_TRUE(line.Parse(timeline.FormatJson(r)).first);
    const Json::Value& doc = line.Document();
    // 500 ticks after START become 0.5: JSON times are numbers in seconds.
    EXPECT_DOUBLE_EQ(doc["t"].asDouble(), 0.5);
    EXPECT_EQ(doc["record"].asString(), "routed");
    EXPECT_EQ(doc["from"].asString(), "ProjectorApp");
    EXPECT_EQ(doc["to"].asString(), "Business_ProjectorApp");
    EXPECT_EQ(doc["kind"].asString(), "Event");
    EXPECT_EQ(doc["action"].asString(), "FoundWnd");
    // The first Parameter is the package's body, the second the action's own fields inside it.
    EXPECT_EQ(doc["package"]["Parameter"]["Parameter"]["ProjectorType"].asInt(), 2);
    EXPECT_EQ(doc["delivered"][0].asString(), "Business_ProjectorApp");
}

TEST(SequenceDiagram, OneLifelinePerApplicationAndEscapedText) {
    SequenceDiagram diagram("demo <one> & two", "Business_ProjectorApp", START);
    // The Business_ prefix is dropped for a peer, so both names share one lifeline, but the
    // plug-in under test keeps its full name and stays apart from ProjectorApp.
    EXPECT_EQ(diagram.LifelineOf("Business_Platform"), "Platform");
    EXPECT_EQ(diagram.LifelineOf("Platform"), "Platform");
    EXPECT_EQ(diagram.LifelineOf("Business_ProjectorApp"), "Business_ProjectorApp");
    diagram.Add(Routed("ProjectorApp", "Business_ProjectorApp", FoundWnd(), START + 10));
    // This message and the next go to the two names of Platform, which must not produce two heads.
    diagram.Add(Routed("Business_ProjectorApp", "Business_Platform", FoundWnd(), START + 20));
    diagram.Add(Routed("Business_ProjectorApp", "Platform", FoundWnd(), START + 30));
    diagram.Add(Routed("Business_ProjectorApp", "All", FoundWnd(), START + 40));
    // A note has no sender or receiver; it adds text to the drawing but no arrow.
    BusRecord note;
    note.kind = BusRecord::Kind::Note;
    note.nTick = START + 50;
    note.strNote = "step <2>";
    diagram.Add(note);
    diagram.SetFooter({"\u2713 3 of 3 expectations met"});
    std::string svg = diagram.ToSvg();
    EXPECT_EQ(svg.find("<?xml"), 0u);
    EXPECT_NE(svg.find("demo &lt;one&gt; &amp; two"), std::string::npos);
    EXPECT_NE(svg.find("step &lt;2&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<one>"), std::string::npos);
    // Searches the finished drawing, so the lambda has to come after ToSvg.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    // Lifeline heads: the plug-in, ProjectorApp, Platform (both of its names), All.
    EXPECT_EQ(count(">Platform</text>"), 1u);
    EXPECT_EQ(count(">All</text>"), 1u);
    // Five records were added, four messages and one note. The broadcast counts once, like the
    // others.
    EXPECT_EQ(count("marker-end="), 4u) << "one arrow per message";
    EXPECT_NE(svg.find("expectations met"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
