// Peer text as it stands in a log line: escaped so that it cannot end the line, bounded with a marker
// that tells the full size, and read back as the same bytes.

#include <gtest/gtest.h>

#include <string>

#include "runtime/LogText.h"

using namespace BrisvelBoard;

namespace {

struct EscapeCase {
    const char* name;
    // A std::string rather than a pointer, because one row holds a NUL byte and needs its explicit
    // length of 9.
    std::string text;
    // Counted on the raw text: with a bound of 2, six line feeds keep two, which take four
    // characters once escaped.
    size_t maxBytes;
    std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class LogTextEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogTextEscape, IsOneLineAndReadsBackAsTheText) {
    const EscapeCase& c = GetParam();
    std::string escaped = EscapeLogText(c.text, c.maxBytes);
    // Compared before SplitLogCut runs, because that call takes the marker off the string.
    EXPECT_EQ(escaped, c.escaped);
    for (char ch : escaped) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // count as control bytes.
        const unsigned char b = static_cast<unsigned char>(ch);
        EXPECT_FALSE(b < 0x20 || b == 0x7f) << "a control byte left: " << static_cast<int>(b);
    }
    uint64_t kept = 0;
    uint64_t total = 0;
    // The marker begins with a single backslash before "[". Escaping doubles a backslash of the
    // text itself, so that pair cannot come from the text and the split is unambiguous.
    const bool bCut = SplitLogCut(escaped, kept, total);
    EXPECT_EQ(bCut, c.text.size() > c.maxBytes);
    if (bCut) {
        EXPECT_EQ(total, c.text.size());
        // Uses the count from the marker, not maxBytes, since a cut moves back to keep a UTF-8
        // sequence whole: "ab" and a three-byte character under a bound of 4 keep 2 bytes.
        EXPECT_EQ(UnescapeLogText(escaped), c.text.substr(0, kept));
    } else {
        EXPECT_EQ(UnescapeLogText(escaped), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogTextEscape,
    ::testing::Values(
        EscapeCase{"Plain", "ProjectorApp", 4096, "ProjectorApp"}, EscapeCase{"Empty", "", 4096, ""},
        EscapeCase{"LineFeedAndCarriageReturn", "a\nb\r\nc", 4096, "a\\nb\\r\\nc"},
        EscapeCase{"OtherControlBytesAndDel", std::string("\x00\x01\t\x1b[2J\x1f\x7f", 9), 4096,
                   "\\x00\\x01\\x09\\x1b[2J\\x1f\\x7f"},
        EscapeCase{"BackslashDoubled", "C:\\conf\\n", 4096, "C:\\\\conf\\\\n"},
        EscapeCase{"Utf8AsItIs", "\xe6\x8a\x95\xe5\xb1\x8f", 4096, "\xe6\x8a\x95\xe5\xb1\x8f"},
        EscapeCase{"HighBytesAsTheyAre", "\x80\xff", 4096, "\x80\xff"},
        EscapeCase{"ForgedRecord",
                   "no way\n2026-12-24 10:00:00.000 [I] [1] [Processor.cpp:P::Run:1] Request: {}", 4096,
                   "no way\\n2026-12-24 10:00:00.000 [I] [1] [Processor.cpp:P::Run:1] Request: {}"},
        EscapeCase{"CutWithTheFullCount", "abcdefghij", 4, "abcd\\[cut at 4 of 10 bytes]"},
        EscapeCase{"CutCountsBytesBeforeEscaping", "\n\n\n\n\n\n", 2, "\\n\\n\\[cut at 2 of 6 bytes]"},
        EscapeCase{"CutNotInsideAUtf8Sequence",
                   "ab\xe6\x8a\x95"
                   "cd",
                   4, "ab\\[cut at 2 of 7 bytes]"},
        EscapeCase{"ExactlyTheBound", "abcd", 4, "abcd"},
        // A text that ends the way the marker does is not taken for one: its backslash is doubled.
        EscapeCase{"MarkerInTheText", "x\\[cut at 1 of 5 bytes]", 4096, "x\\\\[cut at 1 of 5 bytes]"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(LogText, EveryByteReadsBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // Called with the default bound, which has to leave room for all 256 bytes, or the text would
    // not read back whole.
    std::string escaped = EscapeLogText(all);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\r'), std::string::npos);
    EXPECT_EQ(UnescapeLogText(escaped), all);
}

TEST(LogText, JsonTextIsKeptAsItIsUpToTheBound) {
    const std::string json = "{\"ErrMsg\":\"a\\nb\",\"Parameter\":\"" + std::string(100, 'x') + "\"}";
    // A bound equal to the size cuts nothing; the marker appears only above it.
    EXPECT_EQ(BoundLogJson(json, json.size()), json);
    // The cut goes by bytes and ignores JSON structure: these 20 bytes end after "Pa", inside the
    // name "Parameter", so what remains is no longer valid JSON.
    std::string cut = BoundLogJson(json, 20);
    EXPECT_EQ(cut, json.substr(0, 20) + "\\[cut at 20 of " + std::to_string(json.size()) + " bytes]");
    uint64_t kept = 0;
    uint64_t total = 0;
    ASSERT_TRUE(SplitLogCut(cut, kept, total));
    // The split leaves only the kept bytes in the string and hands the two numbers out separately.
    EXPECT_EQ(cut, json.substr(0, 20));
    EXPECT_EQ(kept, 20u);
    EXPECT_EQ(total, json.size());
    // A whole JSON text never reads as cut, whatever its strings hold.
    std::string whole = "{\"a\":\"\\\\[cut at 1 of 2 bytes]\"}";
    EXPECT_FALSE(SplitLogCut(whole, kept, total));
    // Nine megabytes become the bound and a marker.
    EXPECT_EQ(BoundLogJson(std::string(9999999, 'x')).size(),
              LOGTEXT_MAX_JSON_BYTES + std::string("\\[cut at 65536 of 9999999 bytes]").size());
}

TEST(LogText, MalformedEscapesStayAsTheyAre) {
    // "\q" is no known escape and "\x4" has one hex digit where two are needed, so both pass
    // through unchanged.
    EXPECT_EQ(UnescapeLogText("a\\qb\\x4"), "a\\qb\\x4");
    EXPECT_EQ(UnescapeLogText("end\\"), "end\\");
    // Hex digits are read in either case; 0x4A is the letter J.
    EXPECT_EQ(UnescapeLogText("\\x4A\\x4a"), "JJ");
}

}  // namespace
