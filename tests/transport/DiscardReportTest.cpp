// What a channel writes about the data it throws away: an escaped excerpt with the full count, and a
// warning repeated within a second counted instead of written, on a clock the test moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/LogText.h"
#include "tests/LogLines.h"
#include "tests/TestClocks.h"
#include "transport/DiscardReport.h"

using namespace BrisvelBoard;

namespace {

struct DiscardReportFixture : public ::testing::Test {
    ManualClock clock;
    LogLines log{Log4::LEVEL_WARN};
    DiscardReport report;
};

TEST_F(DiscardReportFixture, StrayDataIsAnEscapedExcerptWithTheFullCount) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes += static_cast<char>((i * 37) % 256);
    }
    report.StrayData("\n12a\r");
    clock.Advance(DISCARD_REPORT_INTERVAL_MS);
    report.StrayData(bytes);
    std::string excerpt = EscapeLogText(bytes.substr(0, 256), 256);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Discarded packet data: \\n12a\\r",
                               "Discarded packet data: " + excerpt + "\\[cut at 256 of 1000 bytes]"}));
    // 256 bytes of every kind escape to at most four bytes each.
    EXPECT_LE(log.Texts().back().size(), 23u + 4 * 256 + 32);
}

TEST_F(DiscardReportFixture, RepeatsWithinASecondAreCountedAndWrittenOnceTheSecondIsOver) {
    report.StrayData("first");
    for (int i = 0; i < 5; ++i) {
        clock.Advance(100);
        report.StrayData("0123456789");
    }
    report.Flush();  // 500 ms after the written one: nothing yet
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Discarded packet data: first"}));

    clock.Advance(DISCARD_REPORT_INTERVAL_MS - 500);
    report.StrayData("next");  // the second is over: the count, then this one
    report.StrayData("held");
    clock.Advance(DISCARD_REPORT_INTERVAL_MS - 1);
    report.Flush();
    clock.Advance(1);
    report.Flush();  // the count of "held", a second after "next"
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Discarded packet data: first",
                               "Discarded packet data repeated 5 times (50 bytes) since the last report",
                               "Discarded packet data: next",
                               "Discarded packet data repeated 1 times (4 bytes) since the last report"}));
}

TEST_F(DiscardReportFixture, EmptyFramesAreCountedApartAndAFlushNowWritesEveryCount) {
    report.EmptyFrame();
    report.StrayData("x");
    for (int i = 0; i < 1000; ++i) {
        report.EmptyFrame();
        report.StrayData("y");
    }
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Discarded empty packet.", "Discarded packet data: x"}));
    report.Flush(true);  // the connection changes: no count waits for the second
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Discarded empty packet.", "Discarded packet data: x",
                               "Discarded packet data repeated 1000 times (1000 bytes) since the last report",
                               "Discarded empty packet repeated 1000 times since the last report"}));
    report.Flush(true);  // nothing held back any more
    EXPECT_EQ(log.Texts().size(), 4u);
}

}  // namespace
