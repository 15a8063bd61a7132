// What a package is called on the timeline, and how expectations are matched against it.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "tools/bus/BusPeer.h"
#include "tools/bus/Matcher.h"

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;

namespace {

// Pins down how packages are named and matched, mostly with tables of JSON texts. One table asks
// whether a document contains a pattern, another which kind and action a package is given, and two
// plain tests cover dotted paths and a whole Expectation held against a BusRecord. The JSON texts
// pass through Package::Parse, so the comparisons work on values as the bus's own parser yields
// them. A text that does not parse is recorded as a failure, but the test goes on with the
// document it has.
Json::Value ParseJson(const std::string& text) {
    Package p;
    EXPECT_TRUE(p.Parse(text).first) << text;
    return p.Document();
}

// The question has a direction: everything in pattern must be found in actual, not the other way
// round. The first two rows of the table hold the same two texts swapped, and their answers
// differ.
struct ContainsCase {
    const char* actual;
    const char* pattern;
    bool contains;
};

// GoogleTest finds this overload through the argument's type, so it must stay in the same
// namespace as the struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const ContainsCase& c, std::ostream* os) {
    *os << c.pattern << " in " << c.actual;
}

class JsonContainsTable : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(JsonContainsTable, Holds) {
    EXPECT_EQ(JsonContains(ParseJson(GetParam().actual), ParseJson(GetParam().pattern)), GetParam().contains)
        << GetParam().actual << " contains " << GetParam().pattern;
}

// Objects may hold more than the pattern at any depth, but lists must have the same length:
// [1,2,3] does not contain [1,2], while the element {"b":2,"c":3} does satisfy {"b":2}. Numbers
// compare by value, so 2 equals 2.0, and -1 is not 4294967295 although their 32-bit patterns
// agree. Text, numbers and booleans do not stand in for one another. A null in the pattern asks
// for a member that is present and null; a missing one or an empty text fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonContainsTable,
    ::testing::Values(
        ContainsCase{R"({"a":1,"b":2})", R"({"a":1})", true},
        ContainsCase{R"({"a":1})", R"({"a":1,"b":2})", false},
        ContainsCase{R"({"a":{"b":{"c":"x","d":1}}})", R"({"a":{"b":{"c":"x"}}})", true},
        ContainsCase{R"({"a":{"b":{"c":"y"}}})", R"({"a":{"b":{"c":"x"}}})", false},
        ContainsCase{R"({"a":2})", R"({"a":2.0})", true},
        ContainsCase{R"({"a":4294967295})", R"({"a":4294967295})", true},
        ContainsCase{R"({"a":-1})", R"({"a":4294967295})", false},
        ContainsCase{R"({"a":"2"})", R"({"a":2})", false}, ContainsCase{R"({"a":2})", R"({"a":"2"})", false},
        ContainsCase{R"({"a":true})", R"({"a":1})", false},
        ContainsCase{R"({"a":null})", R"({"a":null})", true}, ContainsCase{R"({})", R"({"a":null})", false},
        ContainsCase{R"({"a":""})", R"({"a":null})", false},
        ContainsCase{R"({"a":[1,{"b":2,"c":3}]})", R"({"a":[1,{"b":2}]})", true},
        ContainsCase{R"({"a":[1,2,3]})", R"({"a":[1,2]})", false},
        ContainsCase{R"({"a":{}})", R"({"a":{}})", true}, ContainsCase{R"({"a":[]})", R"({"a":{}})", false}));

// MeetingApp holds null and its path still exists, so what counts is the member's presence and not
// its value. A path that goes on below a text, as State.Deeper does, is not found and raises no
// error.
TEST(PathExists, FollowsDottedMembers) {
    Json::Value doc =
        ParseJson(R"({"Parameter":{"Actions":{"MeetingApp":null,"ToolbarApp":{"State":"Hide"}}}})");
    EXPECT_TRUE(PathExists(doc, "Parameter"));
    EXPECT_TRUE(PathExists(doc, "Parameter.Actions.MeetingApp"));
    EXPECT_TRUE(PathExists(doc, "Parameter.Actions.ToolbarApp.State"));
    EXPECT_FALSE(PathExists(doc, "Parameter.Actions.PromptApp"));
    EXPECT_FALSE(PathExists(doc, "Parameter.Actions.ToolbarApp.State.Deeper"));
    EXPECT_FALSE(PathExists(doc, "Receiver"));
}

struct NameCase {
    const char* document;
    const char* kind;
    const char* action;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.kind << " " << c.action;
}

class MessageNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MessageNames, KindAndAction) {
    Package p(ParseJson(GetParam().document));
    EXPECT_EQ(MessageKind(p), GetParam().kind);
    EXPECT_EQ(MessageAction(p), GetParam().action);
}

// Where the action comes from depends on the kind. A Query lists its parameter names in
// alphabetical order, so b and a give "a,b". An Ability gives the Action or the State meant for
// its receiver, and with receiver All the names of the applications joined by a plus sign. A
// Response gives its result, followed by the error code if it has one. An Action that is not text
// yields an empty action, and a package without MsgType gets the kind "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageNames,
    ::testing::Values(
        NameCase{
            R"({"MsgType":"Request","ReqType":"Event","Parameter":{"Action":"FoundWnd","Parameter":{}}})",
            "Event", "FoundWnd"},
        NameCase{R"({"MsgType":"Request","ReqType":"Query","Parameter":{"b":"","a":""}})", "Query", "a,b"},
        NameCase{R"({"MsgType":"Request","ReqType":"Ability","Receiver":"ProjectorApp",
                     "Parameter":{"Actions":{"ProjectorApp":{"Action":"Reset"}}}})",
                 "Ability", "Reset"},
        NameCase{R"({"MsgType":"Request","ReqType":"Ability","Receiver":"MeetingApp",
                     "Parameter":{"Actions":{"MeetingApp":{"State":"MeetingToolSHOW"}}}})",
                 "Ability", "MeetingToolSHOW"},
        NameCase{R"({"MsgType":"Request","ReqType":"Ability","Receiver":"All",
                     "Parameter":{"Actions":{"ToolbarApp":{},"MeetingApp":{}}}})",
                 "Ability", "MeetingApp+ToolbarApp"},
        NameCase{R"({"MsgType":"Request","ReqType":"RegTrace"})", "RegTrace", "register"},
        NameCase{R"({"MsgType":"Response","Result":"Success"})", "Response", "Success"},
        NameCase{R"({"MsgType":"Response","Result":"Failure","ErrCode":"998"})", "Response", "Failure 998"},
        NameCase{R"({"MsgType":"Request","ReqType":"Event","Parameter":{"Action":["not","text"]}})", "Event",
                 ""},
        NameCase{R"({"MsgType":"Notice"})", "Notice", ""}, NameCase{R"({"Receiver":"x"})", "?", ""}));

TEST(Matches, EveryGivenFieldMustHold) {
    Parameter body;
    body.Set("Action", "StateChanged");
    // The body carries a Parameter of its own and MakeRequest puts the body under the package's
    // Parameter. That is why the patterns and paths below name Parameter twice.
    Parameter fields;
    fields.Set("BusinessCnt", 2);
    body.Set("Parameter", fields);
    BusRecord record;
    record.kind = BusRecord::Kind::Routed;
    record.strFrom = "Business_ProjectorApp";
    record.strReceiver = "Business_Platform";
    record.package = BusPeer::MakeRequest("Business_ProjectorApp", "Business_Platform", "Event", body, false);

    Expectation e;
    EXPECT_TRUE(Matches(e, record)) << "an empty expectation matches any package";
    e.strFrom = "Business_ProjectorApp";
    e.strTo = "Business_Platform";
    e.strKind = "Event";
    e.strAction = "StateChanged";
    e.match = ParseJson(R"({"Parameter":{"Parameter":{"BusinessCnt":2}}})");
    EXPECT_TRUE(Matches(e, record));

    // Any one member wrong and the expectation misses.
    const std::vector<std::pair<const char*, std::function<void(Expectation&)>>> wrongs = {
        {"from", [](Expectation& w) { w.strFrom = "Platform"; }},
        {"to", [](Expectation& w) { w.strTo = "Platform"; }},
        {"kind", [](Expectation& w) { w.strKind = "Query"; }},
        {"action", [](Expectation& w) { w.strAction = "StateChange"; }},
        {"match",
         [](Expectation& w) { w.match = ParseJson(R"({"Parameter":{"Parameter":{"BusinessCnt":"2"}}})"); }},
        {"absent", [](Expectation& w) { w.absent = {"Parameter.Parameter.BusinessCnt"}; }},
    };
    // Each change goes into a fresh copy of the expectation that has just matched, so a miss can
    // only come from that one member. Changing e itself would let an earlier wrong member hide a
    // later one that is ignored.
    for (const auto& wrong : wrongs) {
        Expectation w = e;
        wrong.second(w);
        EXPECT_FALSE(Matches(w, record)) << wrong.first;
    }
    // ProjectorType is not in the record, so demanding its absence holds; the list above demands
    // the absence of BusinessCnt, which is there.
    Expectation absent = e;
    absent.absent = {"Parameter.Parameter.ProjectorType"};
    EXPECT_TRUE(Matches(absent, record));

    record.kind = BusRecord::Kind::Malformed;
    EXPECT_FALSE(Matches(e, record)) << "only packages the router routed (or found no receiver for) count";
    record.kind = BusRecord::Kind::Unrouted;
    EXPECT_TRUE(Matches(e, record));
}

}  // namespace
