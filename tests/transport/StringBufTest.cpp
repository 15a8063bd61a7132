#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/TestFrame.h"
#include "transport/StringBuf.h"

using BrisvelBoard::StringBuf;

namespace {

const std::string LF = "\n";

// Appends the way a channel does: through an output stream bound to the buffer.
void Append(StringBuf& buf, const std::string& bytes) {
    // The stream only borrows the buffer: its destructor leaves buf alone, so a new stream for
    // each append carries on where the last one stopped.
    std::ostream out(&buf);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Extraction {
    bool frame;
    std::string payload;
    std::string discard;
};

// Every extraction result of the buffer, in order, until no complete frame is left (an empty frame
// is reported as a result with an empty payload).
std::vector<Extraction> ExtractAll(StringBuf& buf) {
    std::vector<Extraction> results;
    for (;;) {
        // Made anew on each pass, so no payload or discard text carries over from the previous
        // result.
        Extraction e;
        e.frame = buf.ExtractFrame(e.payload, &e.discard);
        if (!e.frame) {
            if (!e.discard.empty()) {
                // Its frame flag is false, so callers add the discard text to their total but
                // record no payload.
                results.push_back(e);  // stray bytes with no frame behind them
            }
            return results;
        }
        results.push_back(e);
    }
}

// The split into receives is part of the input: the same bytes cut elsewhere test a different path
// through the parser.
struct FramingCase {
    const char* name;
    std::vector<std::string> receives;  // appended one after the other, extracting after each
    std::vector<std::string> payloads;  // every payload extracted, in order
    std::string discarded;              // every discarded byte, in order
    size_t unread;                      // bytes left unconsumed at the end
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of a raw dump of the struct.
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class FramingTable : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, ExtractsPayloadsAndDiscardsStrayBytes) {
    const FramingCase& c = GetParam();
    StringBuf buf;
    std::vector<std::string> payloads;
    std::string discarded;
    for (const std::string& receive : c.receives) {
        Append(buf, receive);
        for (const Extraction& e : ExtractAll(buf)) {
            discarded += e.discard;
            // Tests the flag, not the payload, so that an empty frame still counts as a payload.
            if (e.frame) {
                payloads.push_back(e.payload);
            }
        }
    }
    EXPECT_EQ(payloads, c.payloads);
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_EQ(buf.Unread(), c.unread);
}

// In BadHeaderDiscarded the discard is the line feed and "12a" only; the line feed after the "a"
// is kept because it opens the next header, "3". IncompletePayloadWaits leaves 6 bytes unread,
// three of header and three of "hel", since nothing is consumed until all five payload bytes are
// there.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FramingTable,
    ::testing::Values(
        FramingCase{"Plain", {LF + "5" + LF + "hello"}, {"hello"}, "", 0},
        FramingCase{"StrayPrefix", {"xy" + LF + "5" + LF + "hello"}, {"hello"}, "xy", 0},
        FramingCase{"DoubleOpeningIsNotDiscard", {LF + LF + "5" + LF + "hello"}, {"hello"}, "", 0},
        FramingCase{"BadHeaderDiscarded", {LF + "12a" + LF + "3" + LF + "abc"}, {"abc"}, LF + "12a", 0},
        FramingCase{"IncompletePayloadWaits", {LF + "5" + LF + "hel"}, {}, "", 6},
        FramingCase{"IncompleteThenCompleted", {LF + "5" + LF + "hel", "lo"}, {"hello"}, "", 0},
        FramingCase{"HeaderSplitAcrossReceives",
                    {LF + "12", "3" + LF + std::string(123, 'p')},
                    {std::string(123, 'p')},
                    "",
                    0},
        FramingCase{"LeadingZerosAccepted", {LF + "005" + LF + "hello"}, {"hello"}, "", 0},
        FramingCase{"EmptyFrameThenFrame", {LF + "0" + LF + LF + "2" + LF + "ok"}, {"", "ok"}, "", 0},
        FramingCase{"EightDigitsAreStray",
                    {LF + "12345678" + LF + "ab" + LF + "2" + LF + "ok"},
                    {"ok"},
                    LF + "12345678" + LF + "ab",
                    0},
        FramingCase{"TwoFramesOneReceive", {Frame("one") + Frame("two")}, {"one", "two"}, "", 0},
        FramingCase{"DigitInPhaseZeroIsStray", {"7" + LF + "1" + LF + "z"}, {"z"}, "7", 0},
        FramingCase{"TrailingStrayConsumed", {Frame("a") + "zz"}, {"a"}, "zz", 0}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(StringBufFraming, DiscardTextIsPerCallAndOnlyFilledWhenGiven) {
    StringBuf buf;
    Append(buf, "ab" + LF + "1" + LF + "x" + "cd" + LF + "1" + LF + "y");
    // Starts non-empty to show that a call replaces the text rather than appending to it.
    std::string discard = "old";
    EXPECT_EQ(buf.ExtractPacket(&discard), "x");
    EXPECT_EQ(discard, "ab");
    EXPECT_EQ(buf.ExtractPacket(&discard), "y");
    EXPECT_EQ(discard, "cd");
    Append(buf, "zz" + LF + "1" + LF + "w");
    EXPECT_EQ(buf.ExtractPacket(nullptr), "w");
}

TEST(StringBufFraming, SplitAtEveryByteYieldsTheSameFrames) {
    const std::string stream =
        "junk" + Frame("first") + Frame("") + Frame(std::string(300, 'q')) + Frame("last");
    StringBuf buf;
    std::vector<std::string> payloads;
    std::string discarded;
    // One byte per receive puts a boundary inside every header and payload. "junk" may then come
    // back in one piece or several, so only the joined discard text is compared.
    for (char c : stream) {
        Append(buf, std::string(1, c));
        for (const Extraction& e : ExtractAll(buf)) {
            discarded += e.discard;
            if (e.frame) {
                payloads.push_back(e.payload);
            }
        }
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"first", "", std::string(300, 'q'), "last"}));
    EXPECT_EQ(discarded, "junk");
}

TEST(StringBufGrowth, LargeFrameAssembledAcrossGrowthSteps) {
    std::string payload;
    for (int i = 0; i < 100000; ++i) {
        payload.push_back(static_cast<char>('a' + i % 26));
    }
    const std::string stream = Frame(payload);
    StringBuf buf;
    for (size_t at = 0; at < stream.size(); at += 8192) {
        Append(buf, stream.substr(at, 8192));
        // Skips the check after the last piece, which completes the frame. The stream takes 13
        // appends of up to 8192 bytes, and the first 12 must yield nothing.
        if (at + 8192 < stream.size()) {
            EXPECT_EQ(buf.ExtractPacket(), "");
        }
    }
    EXPECT_GT(buf.Capacity(), StringBuf::INITIAL_CAPACITY);
    EXPECT_EQ(buf.ExtractPacket(), payload);
    EXPECT_EQ(buf.Unread(), 0u);
}

TEST(StringBufGrowth, CompactionKeepsUnreadBytesInOrder) {
    StringBuf buf;
    // 6000 consumed bytes at the front, then a frame that fills the block and must be moved.
    Append(buf, Frame(std::string(5990, 'c')));
    EXPECT_EQ(buf.ExtractPacket().size(), 5990u);
    // Precondition for the move: without enough consumed bytes at the front, the next append would
    // not exercise compaction.
    EXPECT_GT(buf.Consumed(), StringBuf::COMPACT_THRESHOLD);
    std::string payload;
    // Repeating digits make misplaced or reordered bytes show up in the final comparison, which a
    // single repeated character would hide.
    for (int i = 0; i < 9000; ++i) {
        payload.push_back(static_cast<char>('0' + i % 10));
    }
    Append(buf, Frame(payload));
    EXPECT_EQ(buf.Capacity(), StringBuf::INITIAL_CAPACITY);  // moved, not grown
    EXPECT_EQ(buf.Consumed(), 0u);
    EXPECT_EQ(buf.ExtractPacket(), payload);
}

// Counterpart of the compaction test: only the few bytes of the "abc" frame have been consumed, so
// moving the unread data would free almost nothing and the block has to grow.
TEST(StringBufGrowth, GrowsWhenLittleIsReclaimable) {
    StringBuf buf;
    Append(buf, Frame("abc"));
    EXPECT_EQ(buf.ExtractPacket(), "abc");
    std::string payload(12000, 'g');
    Append(buf, Frame(payload));
    EXPECT_GT(buf.Capacity(), StringBuf::INITIAL_CAPACITY);
    EXPECT_EQ(buf.ExtractPacket(), payload);
}

TEST(StringBufFraming, DiscardUnreadDropsAnIncompleteFrame) {
    StringBuf buf;
    Append(buf, LF + "20" + LF + "abc");
    EXPECT_EQ(buf.ExtractPacket(), "");
    // Returns the dropped bytes, header included. Were they left in place, the header would still
    // claim 20 payload bytes and the next frame would be swallowed as part of them.
    EXPECT_EQ(buf.DiscardUnread(), LF + "20" + LF + "abc");
    Append(buf, Frame("hello"));
    EXPECT_EQ(buf.ExtractPacket(), "hello");
}

}  // namespace

// The length header's widest form: seven digits carry the largest frame, 9,999,999 bytes, which is
// parsed whole; an eighth digit makes the header stray bytes. Compared by size and content, not printed.
namespace {

struct WidestHeaderCase {
    const char* name;
    size_t length;
    bool bParsed;
};

void PrintTo(const WidestHeaderCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class StringBufWidestHeader : public ::testing::TestWithParam<WidestHeaderCase> {};

TEST_P(StringBufWidestHeader, SevenDigitsAreTheLargestFrame) {
    const WidestHeaderCase& c = GetParam();
    std::string payload(c.length, 'm');
    payload.front() = '<';
    payload.back() = '>';
    StringBuf buf;
    Append(buf, Frame(payload) + Frame("next"));
    std::string first;
    std::string discard;
    ASSERT_TRUE(buf.ExtractFrame(first, &discard));
    if (c.bParsed) {
        EXPECT_EQ(first.size(), c.length);
        EXPECT_TRUE(first == payload) << "the payload came back changed";
        EXPECT_TRUE(discard.empty()) << discard.size() << " bytes discarded";
        ASSERT_TRUE(buf.ExtractFrame(first, &discard));
    } else {
        EXPECT_EQ(discard.size(), Frame(payload).size()) << "the frame was not thrown away whole";
    }
    EXPECT_EQ(first, "next");
    EXPECT_EQ(buf.Unread(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StringBufWidestHeader,
                         ::testing::Values(WidestHeaderCase{"SixDigits", 999999, true},
                                           WidestHeaderCase{"SevenDigits", 9999999, true},
                                           WidestHeaderCase{"EightDigits", 10000000, false}),
                         [](const ::testing::TestParamInfo<WidestHeaderCase>& info) {
                             return std::string(info.param.name);
                         });
