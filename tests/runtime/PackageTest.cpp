/*
 * Fixes the JSON form and the handle behaviour of the messages sent on the bus. Tables pair an
 * input text with the exact text written back, with the reader's verdict, or with what the typed
 * getters return for members of an unexpected type. Copies of a Package share one document, so a
 * change through one shows in the other, while Clone makes a separate document and a Parameter is
 * copied on the way in and out. Further tests cover sequence numbers drawn by several threads and
 * messages that are routed first and parsed later.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Random.h"
#include "runtime/Package.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

namespace {

// Drops the parse result, so it suits input that is known to be valid; a text that failed would
// only show in the checks that follow.
Package Parsed(const std::string& text) {
    Package p;
    p.Parse(text);
    return p;
}

}  // namespace

// ---------------------------------------------------------------- writing

struct WriteCase {
    // Used as the generated test name, so it must be unique within the table and hold no spaces or
    // punctuation.
    const char* name;
    const char* input;     // parsed, then written back
    const char* expected;  // compact text on the wire
};

class PackageWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PackageWrite, WritesCompactSortedEscaped) {
    const WriteCase& c = GetParam();
    Package p;
    // An assertion rather than an expectation: after a failed parse, comparing the written text
    // would tell nothing.
    ASSERT_TRUE(p.Parse(c.input).first) << c.input;
    EXPECT_EQ(p.ToString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageWrite,
    ::testing::Values(WriteCase{"SortedMembers", R"({"b":1,"a":2,"C":3})", R"({"C":3,"a":2,"b":1})"},
                      WriteCase{"NoWhiteSpace", "{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] }",
                                R"({"a":[1,2],"b":{},"c":[]})"},
                      WriteCase{"ControlEscapes", R"({"a":"q\"b\\s\bf\fn\nr\rt\t"})",
                                R"({"a":"q\"b\\s\bf\fn\nr\rt\t"})"},
                      WriteCase{"LowControlAsU", R"({"a":"\u0001"})", R"({"a":"\u0001"})"},
                      WriteCase{"Umlaut", "{\"a\":\"\xC3\xA4\"}", R"({"a":"\u00e4"})"},
                      WriteCase{"SurrogatePair", "{\"a\":\"\xF0\x9F\x98\x80\"}", R"({"a":"\ud83d\ude00"})"},
                      WriteCase{"SlashUnescaped", R"({"a":"x/y"})", R"({"a":"x/y"})"},
                      WriteCase{"Scalars", R"({"n":null,"t":true,"f":false,"i":-7,"u":4294967295})",
                                R"({"f":false,"i":-7,"n":null,"t":true,"u":4294967295})"},
                      WriteCase{"Real17Digits", R"({"r":0.1})", R"({"r":0.10000000000000001})"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(PackageWriteForms, EmptyPackageIsNullAndOneMemberIs21Bytes) {
    // A package with nothing set holds a null document, not an empty object; the first Set turns
    // it into an object.
    EXPECT_EQ(Package().ToString(), "null");
    Package p;
    p.Set("MsgType", "Request");
    EXPECT_EQ(p.ToString(), R"({"MsgType":"Request"})");
    EXPECT_EQ(p.ToString().size(), 21u);
    // A packet is a line feed, the byte count in decimal, another line feed and the text. The
    // count covers the JSON alone: 1 + 9 + 1 + 9 + 1 = 21, without the four bytes in front.
    EXPECT_EQ(p.ToPacket(), std::string("\n21\n") + R"({"MsgType":"Request"})");
}

// A yes/no member goes on the wire as a JSON boolean, never as a number: peers compare it with true.
struct FlagCase {
    const char* name;
    bool flag;
    const char* expected;
};

// Failure messages show the row's name through this overload instead of a byte dump.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageWriteFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PackageWriteFlag, IsAJsonBooleanOnTheWire) {
    const FlagCase& c = GetParam();
    Package p;
    p.Set("NeedResponse", c.flag);
    EXPECT_EQ(p.ToString(), c.expected);
    p.Set("NeedResponse", !c.flag);  // written over, in place
    p.Set("NeedResponse", c.flag);
    // Overwriting must keep the member a boolean and leave just one of it, so the text equals the
    // one after the first Set.
    EXPECT_EQ(p.ToString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, PackageWriteFlag,
                         ::testing::Values(FlagCase{"True", true, R"({"NeedResponse":true})"},
                                           FlagCase{"False", false, R"({"NeedResponse":false})"}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- reading

struct ParseCase {
    const char* name;
    const char* input;
    bool ok;
    // A failed parse is not compared with any document, so those rows leave this empty.
    const char* written;  // document written back after the parse ("" = not checked)
};

class PackageParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PackageParse, ReaderSettings) {
    const ParseCase& c = GetParam();
    Package p;
    auto result = p.Parse(c.input);
    EXPECT_EQ(result.first, c.ok) << result.second;
    if (!c.ok) {
        // The wording belongs to the JSON reader, so the test asks only that there is some
        // message.
        EXPECT_FALSE(result.second.empty());
    }
    if (*c.written != '\0') {
        EXPECT_EQ(p.ToString(), c.written);
    }
}

// The reader is lenient about what surrounds a value and strict about the value itself. Comments
// and text after the first complete value are dropped, the root may be an array or a scalar, and
// of two equal keys the later one wins. Single quotes, unquoted keys and NaN are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageParse,
    ::testing::Values(ParseCase{"TrailingTextIgnored", R"({"a":1} trailing {"b":2})", true, R"({"a":1})"},
                      ParseCase{"LeadingCommentDropped", "/* note */ {\"a\":1}", true, R"({"a":1})"},
                      ParseCase{"LineComment", "{\"a\":1 // note\n}", true, R"({"a":1})"},
                      ParseCase{"NotJson", "hello", false, ""},
                      ParseCase{"SingleQuotesRefused", "{'a':1}", false, ""},
                      ParseCase{"NumericKeyRefused", "{1:1}", false, ""},
                      ParseCase{"SpecialFloatRefused", "{\"a\":NaN}", false, ""},
                      ParseCase{"DuplicateKeepsLast", R"({"a":1,"a":2})", true, R"({"a":2})"},
                      ParseCase{"ArrayRoot", "[1,2]", true, "[1,2]"},
                      ParseCase{"ScalarRoot", "42", true, "42"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(PackageParseDepth, DeeperThan1000FailsWithoutRaising) {
    // The JSON reader raises an exception when nesting passes its limit. Parse has to turn that
    // into a failed result, because the text comes from a peer and an exception could end the
    // reading thread.
    std::string deep(1001, '[');
    deep += std::string(1001, ']');
    Package p;
    std::pair<bool, std::string> result;
    EXPECT_NO_THROW(result = p.Parse(deep));
    EXPECT_FALSE(result.first);

    std::string ok(999, '[');
    ok += std::string(999, ']');
    // Uses the same package again, which shows that a failed parse does not stop a later one from
    // working.
    EXPECT_TRUE(p.Parse(ok).first);
}

TEST(PackageParseReplaces, DocumentIsClearedFirst) {
    Package p = Parsed(R"({"a":1})");
    // The new document replaces the old one instead of being merged into it, so "a" is gone.
    p.Parse(R"({"b":2})");
    EXPECT_EQ(p.ToString(), R"({"b":2})");
}

// ---------------------------------------------------------------- getters

TEST(PackageGetters, DefaultsForAbsentAndNull) {
    // "Sender" is present but null and the other members are missing; both cases have to read
    // alike.
    Package p = Parsed(R"({"Sender":null})");
    EXPECT_EQ(p.GetSender(), "");
    EXPECT_EQ(p.GetReceiver(), "");
    EXPECT_EQ(p.GetTimeout(), 0u);
    EXPECT_FALSE(p.GetNeedResponse());
    // A missing parameter comes back as a null value, which a caller can tell from an empty
    // object.
    EXPECT_TRUE(p.GetParameter().IsNull());
}

// The table compares only the receiver, the time-out and the response flag. The test calls the
// other getters merely to see that they return.
struct ShapeCase {
    const char* name;
    const char* input;
    const char* receiver;
    uint32_t timeout;
    bool needResponse;
};

class PackageShapes : public ::testing::TestWithParam<ShapeCase> {};

// A document of an unexpected shape must never throw out of a getter (it would end a thread).
TEST_P(PackageShapes, GettersNeverThrow) {
    const ShapeCase& c = GetParam();
    Package p = Parsed(c.input);
    // The whole block sits inside the macro, so an exception from any one of these calls fails the
    // row. The calls without a comparison are there for that reason.
    EXPECT_NO_THROW({
        EXPECT_EQ(p.GetReceiver(), c.receiver);
        EXPECT_EQ(p.GetTimeout(), c.timeout);
        EXPECT_EQ(p.GetNeedResponse(), c.needResponse);
        p.GetSender();
        p.GetMsgType();
        p.GetReqType();
        p.GetSequence();
        p.GetSessionId();
        p.GetResult();
        p.GetErrCode();
        p.GetErrMsg();
        Parameter param = p.GetParameter();
        param.GetString("Action");
        param.GetInt("x");
        param.Get("Actions").Get("Business_ProjectorApp");
        p.Clone();
        p.ToString();
    });
}

// A wrong type falls back to the default unless it has a plain text form: receiver 12 reads as
// "12" and true as "true", while an object or an array reads as empty. A time-out of "5" or -1
// reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageShapes,
    ::testing::Values(
        ShapeCase{"ArrayRoot", R"([{"Receiver":"All"}])", "", 0, false},
        ShapeCase{"StringRoot", R"("text")", "", 0, false},
        ShapeCase{"ObjectReceiver", R"({"Receiver":{"a":1},"Timeout":"5"})", "", 0, false},
        ShapeCase{"ArrayReceiver", R"({"Receiver":[1],"NeedResponse":"yes"})", "", 0, false},
        ShapeCase{"NumberReceiver", R"({"Receiver":12,"Timeout":7,"NeedResponse":true})", "12", 7, true},
        ShapeCase{"BoolReceiver", R"({"Receiver":true,"Timeout":-1})", "true", 0, false},
        ShapeCase{"ParameterNotObject", R"({"Receiver":"All","Parameter":[1,2]})", "All", 0, false},
        ShapeCase{"ActionsNotObject", R"({"Receiver":"All","Parameter":{"Actions":"x"}})", "All", 0, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// How every typed member reads when a peer sends one JSON value or another. Each member of the
// document below holds the same value (`json`; null pointer: the member is absent):
//  - the text members ("SessionId" to "ErrMsg") read as text: absent or null give the empty text,
//    a number or a boolean its text; an object or an array reads as absent;
//  - "NeedResponse" reads as a boolean: absent or null give false; a number is true when it is not
//    zero, as a boolean conversion reads it; a text is not a boolean and reads as absent;
//  - "Timeout" reads as an unsigned 32-bit integer: absent or null give 0; a number that is not an
//    unsigned 32-bit value (negative, too large), a boolean, a text read as absent (0); a real
//    number is taken by its whole part;
//  - a parameter's integer member reads as a signed 32-bit integer in the same way.
struct MemberShapeCase {
    const char* name;
    // Inserted into the document as it stands, so a text value has to carry its own quotes.
    const char* json;
    const char* text;
    bool needResponse;
    uint32_t timeout;
    int32_t integer;
};

class PackageMemberShapes : public ::testing::TestWithParam<MemberShapeCase> {};

TEST_P(PackageMemberShapes, EveryTypedMemberReadsAsItsType) {
    const MemberShapeCase& c = GetParam();
    std::string document = "{}";
    if (c.json != nullptr) {
        // The default "{}" serves the row with the missing member. For the other rows it must be
        // emptied, since the loop uses emptiness to recognise the first key.
        document.clear();
        for (const char* key : {"SessionId", "Sequence", "Sender", "Receiver", "MsgType", "ReqType", "Result",
                                "ErrCode", "ErrMsg", "NeedResponse", "Timeout"}) {
            // The first key opens the object and later ones start with a comma: the value 1 gives
            // {"SessionId":1,"Sequence":1 and so on.
            document += (document.empty() ? "{\"" : ",\"") + std::string(key) + "\":" + c.json;
        }
        // The same value goes in once more as "x" inside the parameter object; the two closing
        // braces end that object and the document.
        document += ",\"Parameter\":{\"x\":" + std::string(c.json) + "}}";
    }
    Package p = Parsed(document);
    // A mistake in the built text would leave no object, and the getters would then return
    // defaults that match rows such as "Null" by accident.
    ASSERT_TRUE(p.Document().isObject()) << document;
    for (const std::string& text :
         {p.GetSessionId(), p.GetSequence(), p.GetSender(), p.GetReceiver(), p.GetMsgType(), p.GetReqType(),
          p.GetResult(), p.GetErrCode(), p.GetErrMsg()}) {
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(p.GetNeedResponse(), c.needResponse);
    EXPECT_EQ(p.GetTimeout(), c.timeout);
    EXPECT_EQ(p.GetParameter().GetString("x"), c.text);
    EXPECT_EQ(p.GetParameter().GetInt("x"), c.integer);
}

// Each getter judges the number by its own range. -1 is valid as a signed integer but gives a
// time-out of 0. 4294967296 is 2 to the power of 32, one above the unsigned maximum, so both
// integers read 0, though its text is kept and it still counts as true.
INSTANTIATE_TEST_SUITE_P(
    Values, PackageMemberShapes,
    ::testing::Values(MemberShapeCase{"True", "true", "true", true, 0, 0},
                      MemberShapeCase{"False", "false", "false", false, 0, 0},
                      MemberShapeCase{"One", "1", "1", true, 1, 1},
                      MemberShapeCase{"Zero", "0", "0", false, 0, 0},
                      MemberShapeCase{"TextTrue", "\"true\"", "true", false, 0, 0},
                      MemberShapeCase{"Five", "5", "5", true, 5, 5},
                      MemberShapeCase{"FiveReal", "5.0", "5.0", true, 5, 5},
                      MemberShapeCase{"FiveAndAHalf", "5.5", "5.5", true, 5, 5},
                      MemberShapeCase{"ZeroReal", "0.0", "0.0", false, 0, 0},
                      MemberShapeCase{"TextFive", "\"5\"", "5", false, 0, 0},
                      MemberShapeCase{"MinusOne", "-1", "-1", true, 0, -1},
                      MemberShapeCase{"TooLarge", "4294967296", "4294967296", true, 0, 0},
                      MemberShapeCase{"Null", "null", "", false, 0, 0},
                      MemberShapeCase{"Missing", nullptr, "", false, 0, 0},
                      MemberShapeCase{"Object", "{\"a\":1}", "", false, 0, 0},
                      MemberShapeCase{"Array", "[1]", "", false, 0, 0}),
    [](const ::testing::TestParamInfo<MemberShapeCase>& info) { return info.param.name; });

TEST(ParameterAccess, SetGetAndWrongTypes) {
    Parameter p;
    p.Set("s", "text");
    p.Set("i", -5);
    Parameter inner;
    inner.Set("k", "v");
    p.Set("o", inner);
    EXPECT_EQ(p.ToString(), R"({"i":-5,"o":{"k":"v"},"s":"text"})");
    EXPECT_EQ(p.GetString("s"), "text");
    EXPECT_EQ(p.GetInt("i"), -5);
    // There is no conversion from text to integer, and an object has no text form; both reads give
    // the default instead of an error.
    EXPECT_EQ(p.GetInt("s"), 0);
    EXPECT_EQ(p.GetString("o"), "");
    EXPECT_EQ(p.Get("o").GetString("k"), "v");
    EXPECT_EQ(p.GetString("missing"), "");

    // Built around an array on purpose, so the root has no members and Set has nowhere to write.
    Parameter array{Json::Value(Json::arrayValue)};
    array.Set("k", "v");  // not an object: unchanged
    EXPECT_EQ(array.ToString(), "[]");
}

TEST(ParameterAccess, SetSelfIsADeepCopy) {
    Parameter p;
    p.Set("a", 1);
    // The argument is the very object being changed. Its value has to be copied before the new
    // member is added, so "self" holds only "a" and does not contain itself.
    p.Set("self", p);
    EXPECT_EQ(p.ToString(), R"({"a":1,"self":{"a":1}})");
}

// ---------------------------------------------------------------- handle semantics

TEST(PackageHandles, CopiesShareClonesAndParametersCopy) {
    Package original;
    original.Set("Sender", "A");
    // Copying a Package copies the handle, not the document, so the write below is visible through
    // both.
    Package copy = original;
    copy.Set("Sender", "B");
    EXPECT_EQ(original.GetSender(), "B");

    // Clone is the way to get a message that can be changed without touching the original.
    Package clone = original.Clone();
    clone.Set("Sender", "C");
    EXPECT_EQ(original.GetSender(), "B");

    Parameter param;
    param.Set("x", 1);
    // The value is copied in here and copied out by GetParameter, so neither the later 2 nor the 3
    // reaches the package and 1 remains.
    original.SetParameter(param);
    param.Set("x", 2);
    Parameter read = original.GetParameter();
    read.Set("x", 3);
    EXPECT_EQ(original.GetParameter().GetInt("x"), 1);
}

TEST(PackageHandles, CloneResetsChannelId) {
    Package p;
    // The channel id is kept beside the document: it travels with a copied handle, goes back to 0
    // in a clone and does not appear in the written text.
    p.SetChannelId(7);
    Package copy = p;
    EXPECT_EQ(copy.ChannelId(), 7);
    EXPECT_EQ(p.Clone().ChannelId(), 0);
    EXPECT_EQ(p.ToString().find('7'), std::string::npos);
}

// ---------------------------------------------------------------- GenSequence

namespace {
// Length and digits are checked before the conversion, because std::stoi throws on text without a
// number and accepts leading spaces or a sign. The lower limit is 100001, so 100000 is not a valid
// identifier.
bool IsSequence(const std::string& s) {
    if (s.size() != 6)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    int v = std::stoi(s);
    return v >= 100001 && v <= 999999;
}
}  // namespace

TEST(GenSequence, SixDigitsInRangeFromManyThreads) {
    std::vector<std::thread> threads;
    // One list for each thread, all created before the threads start. Every thread appends only to
    // its own list, so no lock is needed.
    std::vector<std::vector<std::string>> results(8);
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value, since the loop goes on changing t while the threads run.
        threads.emplace_back([&results, t] {
            for (int i = 0; i < 500; ++i)
                results[t].push_back(Package::GenSequence());
        });
    }
    // All threads must have ended before their lists are read.
    for (auto& th : threads)
        th.join();
    std::set<std::string> distinct;
    for (auto& list : results) {
        for (auto& s : list) {
            EXPECT_TRUE(IsSequence(s)) << s;
            distinct.insert(s);
        }
    }
    // 4000 draws from 899999 values: a broken source would give a handful.
    EXPECT_GT(distinct.size(), 3900u);
}

// Without a random source every identifier would be "100001" and responses would reach the wrong
// request; the fallback keeps them distinct.
TEST(GenSequence, BrokenRandomSourceStillGivesDistinctIdentifiers) {
    // The switch is a static one and would affect later tests too. The loop uses expectations,
    // which do not leave the function on failure, so the line that turns it off is still reached.
    BrisvelBoard::Platform::CryptoRandom::SetForcedFailure(true);
    std::set<std::string> distinct;
    for (int i = 0; i < 2000; ++i) {
        std::string s = Package::GenSequence();
        EXPECT_TRUE(IsSequence(s)) << s;
        distinct.insert(s);
    }
    BrisvelBoard::Platform::CryptoRandom::SetForcedFailure(false);
    // Stricter than with the random source: the fallback may not repeat even once in 2000 calls.
    EXPECT_EQ(distinct.size(), 2000u);
}

// ---------------------------------------------------------------- Unparsed requests

TEST(PackageUnparsed, RoutesByTheScannedMembersUntilItsTextIsRead) {
    // Written compactly and with its members already in sorted order, so that the text written
    // after parsing can be compared with it byte for byte.
    const std::string text =
        R"({"MsgType":"Request","Parameter":{"x":1},"Receiver":"Business_X","Sender":"A","Sequence":"SEQ1"})";
    // The receiver and the message type are passed in beside the raw text, which lets a router
    // forward the message without parsing it.
    Package p = Package::Unparsed(text, "Business_X", "Request");
    p.SetChannelId(3);
    EXPECT_TRUE(p.IsUnparsed());
    EXPECT_FALSE(p.IsEmpty());
    EXPECT_EQ(p.GetReceiver(), "Business_X");
    EXPECT_EQ(p.GetMsgType(), "Request");
    EXPECT_EQ(p.GetSender(), "") << "no other member is read before the text";

    auto parsed = p.ParseText();
    EXPECT_TRUE(parsed.first) << parsed.second;
    EXPECT_FALSE(p.IsUnparsed());
    EXPECT_EQ(p.GetSender(), "A");
    EXPECT_EQ(p.GetSequence(), "SEQ1");
    EXPECT_EQ(p.GetParameter().GetInt("x"), 1);
    // Parsing fills the document only; the channel id set before it has to survive.
    EXPECT_EQ(p.ChannelId(), 3);
    EXPECT_EQ(p.ToString(), text);
}

TEST(PackageUnparsed, TextThatDoesNotParseLeavesAnEmptyPackage) {
    // The closing brace of the object is missing, so the reader fails at the end of the text.
    Package p = Package::Unparsed(R"({"MsgType":"Request","Receiver":"B")", "B", "Request");
    auto parsed = p.ParseText();
    EXPECT_FALSE(parsed.first);
    EXPECT_FALSE(parsed.second.empty()) << "the reader's message";
    EXPECT_FALSE(p.IsUnparsed());
    EXPECT_TRUE(p.IsEmpty());
    // The receiver given at the start is dropped together with the text, so a message that failed
    // to parse can no longer be routed by it.
    EXPECT_EQ(p.GetReceiver(), "");
}

TEST(PackageHandles, TakeDocumentMovesOnlyWhenNobodyElseHoldsIt) {
    Package alone;
    alone.Set("Sender", "A");
    // The package is the only holder here, so the document is moved out without a copy and the
    // package is left empty.
    Json::Value taken = alone.TakeDocument();
    EXPECT_EQ(taken["Sender"].asString(), "A");
    EXPECT_TRUE(alone.IsEmpty()) << "moved out";

    Package shared;
    shared.Set("Sender", "B");
    // This second handle makes the document shared; moving it out would empty the message under
    // the other holder.
    Package other = shared;
    Json::Value copied = shared.TakeDocument();
    EXPECT_EQ(copied["Sender"].asString(), "B");
    EXPECT_EQ(other.GetSender(), "B") << "a document another package holds is copied, not taken";
    EXPECT_EQ(shared.GetSender(), "B");
}
