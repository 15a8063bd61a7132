// The routing scanner: the reading rules of a package text, case by case, each checked against the
// expected fields and against the full parse; then generated texts, scanner against parse.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/Package.h"
#include "runtime/RouteScanner.h"

using namespace BrisvelBoard;

namespace {

using Kind = RouteFields::Kind;

// Reference side of each comparison. The success flag goes on together with the package, so a
// failed parse also becomes a set of routing fields that can be compared. The package is made anew
// for each call, so no member of an earlier text can show up in a later one.
RouteFields Parsed(const std::string& text) {
    Package package;
    bool parsed = package.Parse(text).first;
    return RouteFieldsOf(package, parsed);
}

// The length travels with the pointer because some texts contain zero bytes. Read only up to the
// first zero, RawZeroByteInAString would look like an unterminated string.
RouteFields Scanned(const std::string& text) {
    return ScanRouteFields(text.data(), text.size());
}

// Turns the fields into one line so that a failing check prints readable values. A field's text is
// shown only when its kind is Text, and no field is shown when bObject is false. Differences in
// the parts left out do not appear here, which is why the tests also compare the structs with ==.
std::string Describe(const RouteFields& f) {
    auto kind = [](Kind k, const std::string& text) {
        switch (k) {
            case Kind::Absent:
                return std::string("absent");
            case Kind::Null:
                return std::string("null");
            case Kind::Text:
                return "\"" + text + "\"";
            case Kind::Other:
                return std::string("other");
        }
        // Reached only for a value outside the cases above; without it such a value would run off
        // the end of a lambda that has to return a string.
        return std::string("?");
    };
    if (!f.bObject) {
        return "not an object";
    }
    return "object, Sender " + kind(f.sender, f.strSender) + ", Receiver " + kind(f.receiver, f.strReceiver) +
           ", MsgType " + kind(f.msgType, f.strMsgType);
}

// Builds the expected fields of a text that reads as an object. The message type comes last with
// Absent as its default, so cases without one can leave it out. For a kind other than Text the
// string is given as empty.
RouteFields Object(Kind sender, const std::string& strSender, Kind receiver, const std::string& strReceiver,
                   Kind msgType = Kind::Absent, const std::string& strMsgType = "") {
    RouteFields f;
    f.bObject = true;
    f.sender = sender;
    f.strSender = strSender;
    f.receiver = receiver;
    f.strReceiver = strReceiver;
    f.msgType = msgType;
    f.strMsgType = strMsgType;
    return f;
}

// Shared by the cases where the oddity lies elsewhere in the text: Sender must still come out as
// "A" and the other two fields as absent.
RouteFields SenderA() {
    return Object(Kind::Text, "A", Kind::Absent, "");
}

// Relies on a default constructed RouteFields having bObject false. A root of another type and a
// text that fails to parse expect this same value, so a failure leaves no partial result: a sender
// read before an unterminated comment is not reported.
RouteFields NotAnObject() {
    return RouteFields();
}

// Builds nested arrays to probe the depth limit. The outer object is one level, each array adds
// one, and the inner value counts as one more even when it is a scalar. Nested(998, "[]") and
// Nested(998, "1") thus reach 1 + 998 + 1 = 1000 levels and pass, while 999 arrays reach 1001 and
// fail.
std::string Nested(size_t arrays, const std::string& inner) {
    return "{\"Sender\":\"A\",\"P\":" + std::string(arrays, '[') + inner + std::string(arrays, ']') + "}";
}

// One text and the fields that both readers must give for it. The expected value has to be what
// the full parse yields, since the test holds the parse to it as well as the scanner.
struct ScanCase {
    const char* name;
    // A std::string rather than a C string, so that a text can carry zero bytes.
    std::string text;
    RouteFields expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteScannerCase : public ::testing::TestWithParam<ScanCase> {};

// Checking the parse against the table first shows which side moved: if only the scanner line
// fails, the scanner differs, and if the parse line fails, the expectation no longer matches the
// parser. The checks are EXPECT, so one run reports all three.
TEST_P(RouteScannerCase, ReadsWhatTheParseReads) {
    const ScanCase& c = GetParam();
    EXPECT_EQ(Describe(Parsed(c.text)), Describe(c.expected)) << "the parse itself";
    EXPECT_EQ(Describe(Scanned(c.text)), Describe(c.expected)) << "the scanner";
    EXPECT_TRUE(Scanned(c.text) == Parsed(c.text));
}

const ScanCase SCAN_CASES[] = {
    {"Registration", R"({"MsgType":"Request","Receiver":"Platform","ReqType":"RegTrace","Sender":"A"})",
     Object(Kind::Text, "A", Kind::Text, "Platform", Kind::Text, "Request")},
    {"MsgTypeEscapedAndGivenTwiceKeepsTheLast", R"({"MsgType":"Response","Msg\u0054ype":"Request"})",
     Object(Kind::Absent, "", Kind::Absent, "", Kind::Text, "Request")},
    {"MsgTypeOfAnotherKind", R"({"MsgType":1,"Receiver":"B"})",
     Object(Kind::Absent, "", Kind::Text, "B", Kind::Other)},
    {"SpacesAndCommentsBetweenTokens",
     " /* lead */ {\"Sender\" : \"A\" /* after */ , // line\n \"Receiver\":\"B\"}\r\n",
     Object(Kind::Text, "A", Kind::Text, "B")},
    {"CommentBetweenNameAndColonFails", R"({"Sender"/**/:"A"})", NotAnObject()},
    {"UnterminatedCommentFails", R"({"Sender":"A" /* open)", NotAnObject()},
    {"TextAfterTheObjectIsIgnored", R"({"Sender":"A"} trailing { garbage)", SenderA()},
    {"TrailingCommaInObject", R"({"Sender":"A",})", SenderA()},
    {"TrailingCommaInArray", R"({"Sender":"A","P":[1,2,]})", SenderA()},
    {"CommentInEmptyArrayFails", R"({"Sender":"A","P":[/**/]})", NotAnObject()},
    {"DuplicateNameKeepsTheLast", R"({"Sender":"A","Sender":"B"})",
     Object(Kind::Text, "B", Kind::Absent, "")},
    {"DuplicateNameLastIsANumber", R"({"Receiver":"B","Sender":"A","Receiver":5})",
     Object(Kind::Text, "A", Kind::Other, "")},
    {"DuplicateNameLastIsText", R"({"Receiver":5,"Sender":"A","Receiver":"B"})",
     Object(Kind::Text, "A", Kind::Text, "B")},
    {"EscapedNames", R"({"Send\u0065r":"A","Re\u0063eiver":"B"})", Object(Kind::Text, "A", Kind::Text, "B")},
    {"NameWithAnEscapedZeroIsAnotherName", R"({"Sender\u0000":"A"})",
     Object(Kind::Absent, "", Kind::Absent, "")},
    {"EscapedValue", R"({"Sender":"A\u00e4\ud83d\ude00\/\"\\\b\f\n\r\t"})",
     Object(Kind::Text, "A\xC3\xA4\xF0\x9F\x98\x80/\"\\\b\f\n\r\t", Kind::Absent, "")},
    {"BadEscapeFails", R"({"Sender":"\q"})", NotAnObject()},
    {"ShortUnicodeEscapeFails", R"({"Sender":"\u00e"})", NotAnObject()},
    {"LoneHighSurrogateFails", R"({"Sender":"\ud800"})", NotAnObject()},
    {"HighSurrogateWithoutEscapeFails", R"({"Sender":"\ud800xxxxxx"})", NotAnObject()},
    {"HighSurrogateTakesAnyEscapeAsItsLowHalf", R"({"Sender":"\ud800\u0041"})",
     Object(Kind::Text, "\xF0\x90\x81\x81", Kind::Absent, "")},
    {"LoneLowSurrogateIsKept", R"({"Sender":"\udc00"})",
     Object(Kind::Text, "\xED\xB0\x80", Kind::Absent, "")},
    {"RawControlBytesInAString", "{\"Sender\":\"A\tB\x01\"}",
     Object(Kind::Text, "A\tB\x01", Kind::Absent, "")},
    {"RawZeroByteInAString", std::string("{\"Sender\":\"A\0B\"}", 16),
     Object(Kind::Text, std::string("A\0B", 3), Kind::Absent, "")},
    {"ZeroByteAfterTheObject", std::string("{\"Sender\":\"A\"}\0junk", 19), SenderA()},
    {"ZeroByteEndsTheText", std::string("{\"Sender\":\"A\",\0}", 16), NotAnObject()},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"Sender\":\"A\"}", SenderA()},
    {"FormFeedIsNoSpace", "\f{\"Sender\":\"A\"}", NotAnObject()},
    {"Depth1000", Nested(998, "[]"), SenderA()},
    {"Depth1001Fails", Nested(999, "[]"), NotAnObject()},
    {"ScalarAtDepth1000", Nested(998, "1"), SenderA()},
    {"ScalarAtDepth1001Fails", Nested(999, "1"), NotAnObject()},
    {"SingleQuotedStringFails", R"({'Sender':'A'})", NotAnObject()},
    {"SingleQuoteIsNoComment", "'/ note\n{\"Sender\":\"A\"}", NotAnObject()},
    {"AnyTokenSeparatesMembersAfterAComment", R"({"Sender":"A" /**/ 5 "Receiver":"B"})",
     Object(Kind::Text, "A", Kind::Text, "B")},
    {"AnyBadByteSeparatesMembersAfterAComment", R"({"Sender":"A" /**/ x "Receiver":"B"})",
     Object(Kind::Text, "A", Kind::Text, "B")},
    {"MissingCommaFails", R"({"Sender":"A" "Receiver":"B"})", NotAnObject()},
    {"PlusSignedNumber", R"({"T":+1,"Sender":"A"})", SenderA()},
    {"LoneMinusIsZero", R"({"T":-,"Sender":"A"})", SenderA()},
    {"LonePlusFails", R"({"T":+,"Sender":"A"})", NotAnObject()},
    {"LeadingZeros", R"({"T":007,"Sender":"A"})", SenderA()},
    {"FractionWithoutDigits", R"({"T":1.,"Sender":"A"})", SenderA()},
    {"NoDigitBeforeThePointFails", R"({"T":.5,"Sender":"A"})", NotAnObject()},
    {"ExponentWithoutDigitsFails", R"({"T":1e,"Sender":"A"})", NotAnObject()},
    {"DoubleOverflowFails", R"({"T":1e999,"Sender":"A"})", NotAnObject()},
    {"HugeIntegerIsADouble", R"({"T":123456789012345678901234567890,"Sender":"A"})", SenderA()},
    {"LargestUnsigned", R"({"T":18446744073709551615,"Sender":"A"})", SenderA()},
    {"InfinityFails", R"({"T":-Infinity,"Sender":"A"})", NotAnObject()},
    {"NaNFails", R"({"T":NaN,"Sender":"A"})", NotAnObject()},
    {"MisspelledLiteralFails", R"({"T":tru,"Sender":"A"})", NotAnObject()},
    {"NullMembers", R"({"Sender":null,"Receiver":null})", Object(Kind::Null, "", Kind::Null, "")},
    {"OtherKinds", R"({"Sender":true,"Receiver":{"Sender":"X"}})", Object(Kind::Other, "", Kind::Other, "")},
    {"NestedMembersAreNotRouting", R"({"P":{"Sender":"X","Receiver":"Y"}})",
     Object(Kind::Absent, "", Kind::Absent, "")},
    {"ArrayRoot", R"(["B"])", NotAnObject()},
    {"StringRoot", R"("B")", NotAnObject()},
    {"EmptyText", "", NotAnObject()},
    {"UnterminatedString", R"({"Sender":"A)", NotAnObject()},
    {"UnterminatedObject", R"({"Sender":"A",)", NotAnObject()},
    {"NumberAsNameFails", R"({1:"A"})", NotAnObject()},
    {"EmptyObject", "{}", Object(Kind::Absent, "", Kind::Absent, "")},
};

INSTANTIATE_TEST_SUITE_P(Cases, RouteScannerCase, ::testing::ValuesIn(SCAN_CASES),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // requires unique names, so the case names in the table have to keep
                             // to that.
                             return std::string(info.param.name);
                         });

// Texts made of the pieces the rules are about, many of them broken; the scanner must agree with the
// parse on every one.
TEST(RouteScanner, AgreesWithTheParseOnGeneratedTexts) {
    // Openings that get a share of the texts past the first token, where purely random pieces
    // would seldom form an object.
    const std::vector<std::string> prefixes = {
        "", "{", "{\"Sender\":\"A\",", "{\"Receiver\":", "/**/{", "\xEF\xBB\xBF{"};
    const std::vector<std::string> pieces = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":",
                                             " ",
                                             "\n",
                                             "\"Sender\"",
                                             "\"Receiver\"",
                                             "\"Send\\u0065r\"",
                                             "\"A\"",
                                             "\"\"",
                                             "\"B\\u00e4\"",
                                             "\"\\ud83d\\ude00\"",
                                             "\"\\ud800\"",
                                             "\"\\udc00\"",
                                             "\"\\u00\"",
                                             "\"\\q\"",
                                             "\"open",
                                             "\\",
                                             "1",
                                             "-",
                                             "+1",
                                             "1.5",
                                             "1e999",
                                             "1e",
                                             "-I",
                                             "007",
                                             "true",
                                             "tru",
                                             "null",
                                             "false",
                                             "/*c*/",
                                             "/*",
                                             "*/",
                                             "//c\n",
                                             "'",
                                             "/",
                                             "x",
                                             std::string(1, '\0'),
                                             "\t",
                                             "\r"};
    // The fixed seed makes a failure repeatable. The standard defines the output of mt19937, and
    // the plain modulo below avoids the distributions, whose results may differ between libraries.
    std::mt19937 random(20261224);
    // Counts the texts that parsed as objects; the final check asks for more than 300 of 30000,
    // just over one percent.
    size_t objects = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text = prefixes[random() % prefixes.size()];
        // Gives 1 to 24 pieces, so at least one always follows the prefix.
        size_t count = 1 + random() % 24;
        for (size_t k = 0; k < count; ++k) {
            text += pieces[random() % pieces.size()];
        }
        // Parsed once and kept, as the count and both comparisons need it.
        RouteFields parsed = Parsed(text);
        objects += parsed.bObject ? 1 : 0;
        // ASSERT stops at the first disagreement, so the output holds one failing text instead of
        // thousands.
        ASSERT_EQ(Describe(Scanned(text)), Describe(parsed)) << "text: " << text;
        // Catches differences that Describe leaves out, such as text kept in a field whose kind is
        // not Text.
        ASSERT_TRUE(Scanned(text) == parsed) << "text: " << text;
    }
    // The pieces must also make objects now and then, or the comparison says little.
    EXPECT_GT(objects, 300u);
}

}  // namespace
