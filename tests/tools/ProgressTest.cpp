// The progress lines of the long commands: what a line says, and when and how it is drawn on a
// terminal (in place) and in a log (whole lines now and then), on a clock of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tools/bus/Progress.h"

namespace {

using BrisvelBoard::Tools::FormatAmount;
using BrisvelBoard::Tools::FormatDuration;
using BrisvelBoard::Tools::Progress;
using BrisvelBoard::Tools::ProgressState;
using BrisvelBoard::Tools::ProgressText;

TEST(ProgressText, SaysDoneTotalRateAndTimeLeft) {
    struct Case {
        uint64_t done;
        uint64_t total;
        double elapsed;
        bool bRate;
        const char* step;
        const char* text;
        bool bEnded = false;
    };
    const Case cases[] = {
        // Nothing done yet: no rate, no time left to tell.
        {0, 1000, 0.0, true, "", "restarts: 0/1000 restarts (0%), 0:00 elapsed"},
        {0, 1000, 12.0, true, "", "restarts: 0/1000 restarts (0%), 0:12 elapsed"},
        // Under way: the rate so far, the time left at that rate.
        {312, 1000, 148.0, true, "", "restarts: 312/1000 restarts (31%), 2.1/s, 2:28 elapsed, 5:26 left"},
        {250, 1000, 60.0, true, "", "restarts: 250/1000 restarts (25%), 4.2/s, 1:00 elapsed, 3:00 left"},
        // Less than a second: no rate yet, which would mean little.
        {5, 1000, 0.5, true, "", "restarts: 5/1000 restarts (0%), 0:00 elapsed, 1:39 left"},
        // The share rounds down: 100% only when all is done; then no time left.
        {999, 1000, 999.0, true, "", "restarts: 999/1000 restarts (99%), 1.0/s, 16:39 elapsed, 0:01 left"},
        {1000, 1000, 3723.0, true, "", "restarts: 1000/1000 restarts (100%), 0.3/s, 1:02:03 elapsed"},
        {1200, 1000, 10.0, true, "", "restarts: 1200/1000 restarts (100%), 120/s, 0:10 elapsed"},
        // No total: the count, the rate and the time, nothing left to tell.
        {4200, 0, 2.0, true, "", "restarts: 4200 restarts, 2.10k/s, 0:02 elapsed"},
        // Steps whose rate means nothing, with the one under way.
        {3, 12, 30.0, false, "round 1 of 3: echo",
         "restarts: 3/12 restarts (25%), 0:30 elapsed, 1:30 left; round 1 of 3: echo"},
        // Ended short of the total (a writer that stalled): nothing is left to wait for.
        {27297, 200000, 2.0, true, "the last step",
         "restarts: 27297/200000 restarts (13%), 13.6k/s, 0:02 elapsed", true},
    };
    for (const Case& c : cases) {
        ProgressState state;
        state.strLabel = "restarts";
        state.strUnit = "restarts";
        state.bRate = c.bRate;
        state.nDone = c.done;
        state.nTotal = c.total;
        state.dElapsed = c.elapsed;
        state.strStep = c.step;
        state.bEnded = c.bEnded;
        EXPECT_EQ(ProgressText(state), c.text);
    }
}

TEST(ProgressText, AmountsAndDurations) {
    EXPECT_EQ(FormatAmount(0), "0.0");
    EXPECT_EQ(FormatAmount(2.14), "2.1");
    EXPECT_EQ(FormatAmount(456.4), "456");
    EXPECT_EQ(FormatAmount(1234), "1.23k");
    EXPECT_EQ(FormatAmount(22757), "22.8k");
    EXPECT_EQ(FormatAmount(255802), "256k");
    EXPECT_EQ(FormatAmount(4560000), "4.56M");
    EXPECT_EQ(FormatDuration(0), "0:00");
    EXPECT_EQ(FormatDuration(-3), "0:00");
    EXPECT_EQ(FormatDuration(59.9), "0:59");
    EXPECT_EQ(FormatDuration(61), "1:01");
    EXPECT_EQ(FormatDuration(3599), "59:59");
    EXPECT_EQ(FormatDuration(3600), "1:00:00");
    EXPECT_EQ(FormatDuration(36000 + 62), "10:01:02");
}

// A progress drawn into a string on the test's clock, without a drawing thread.
class ProgressOutput : public ::testing::Test {
protected:
    Progress::Output Output(bool bTerminal, size_t columns = 0) {
        Progress::Output output;
        output.write = [this](const std::string& text) { m_strWritten += text; };
        output.seconds = [this] { return m_dNow; };
        output.bTerminal = bTerminal;
        output.nColumns = columns;
        output.bTicking = false;
        return output;
    }

    // What was written since the last call.
    std::string Taken() {
        std::string text = m_strWritten;
        m_strWritten.clear();
        return text;
    }

    std::string m_strWritten;
    double m_dNow = 100.0;
};

TEST_F(ProgressOutput, OnATerminalOneLineIsRedrawnInPlaceAndErasedAtTheEnd) {
    Progress progress("soak", 100, "requests", true, Output(true));
    EXPECT_EQ(Taken(), "\rsoak: 0/100 requests (0%), 0:00 elapsed\033[K");
    progress.Add(10);
    m_dNow += Progress::TERMINAL_INTERVAL_S / 2;
    progress.Poll();
    EXPECT_EQ(Taken(), "") << "drawn again before its interval";
    m_dNow = 102.0;
    progress.Add(10);
    progress.Poll();
    EXPECT_EQ(Taken(), "\rsoak: 20/100 requests (20%), 10/s, 0:02 elapsed, 0:08 left\033[K");
    progress.Set(100);
    progress.Finish();
    EXPECT_EQ(Taken(), "\r\033[K");
    m_dNow += 10;
    progress.Poll();
    EXPECT_EQ(Taken(), "") << "drawn after its end";
}

TEST_F(ProgressOutput, InALogWholeLinesComeAtTheStartEveryIntervalAndAtTheEnd) {
    Progress progress("soak", 100, "requests", true, Output(false));
    EXPECT_EQ(Taken(), "soak: 0/100 requests (0%), 0:00 elapsed\n");
    progress.Add(50);
    m_dNow += Progress::LOG_INTERVAL_S - 1;
    progress.Poll();
    EXPECT_EQ(Taken(), "") << "a log line before its interval";
    m_dNow += 1;
    progress.Poll();
    EXPECT_EQ(Taken(), "soak: 50/100 requests (50%), 5.0/s, 0:10 elapsed, 0:10 left\n");
    progress.Poll();
    EXPECT_EQ(Taken(), "");
    progress.Set(100);
    m_dNow += 2;
    progress.Finish();
    EXPECT_EQ(Taken(), "soak: 100/100 requests (100%), 8.3/s, 0:12 elapsed\n");
    progress.Finish();
    EXPECT_EQ(Taken(), "") << "ended twice";
}

TEST_F(ProgressOutput, OutputOfItsOwnTakesTheLineOutOfItsWay) {
    {
        Progress progress("rows", 4, "rows", false, Output(true));
        Taken();
        progress.Add();
        Progress::SuspendShown([this] { m_strWritten += "row 1\n"; });
        EXPECT_EQ(Taken(), "\r\033[Krow 1\n\rrows: 1/4 rows (25%), 0:00 elapsed, 0:00 left\033[K");
    }
    Taken();
    // None shown: the output alone.
    Progress::SuspendShown([this] { m_strWritten += "summary\n"; });
    EXPECT_EQ(Taken(), "summary\n");

    Progress log("rows", 4, "rows", false, Output(false));
    Taken();
    log.Suspend([this] { m_strWritten += "row 1\n"; });
    EXPECT_EQ(Taken(), "row 1\n") << "a log's lines are not erased";
}

TEST_F(ProgressOutput, ATerminalLineIsCutToItsWidth) {
    Progress progress("a label long enough to pass the width", 10, "units", true, Output(true, 20));
    EXPECT_EQ(Taken(), "\ra label long enough\033[K");
}

TEST_F(ProgressOutput, HiddenAfterAFailureItIsDrawnNoMore) {
    Progress progress("floods", 3, "floods", true, Output(true));
    Taken();
    Progress::HideShown();
    EXPECT_EQ(Taken(), "\r\033[K");
    m_dNow += 5;
    progress.Add();
    progress.Poll();
    progress.Finish();
    EXPECT_EQ(Taken(), "");
}

// The drawing thread, on the real clock: a line drawn while the work itself says nothing.
TEST(ProgressThread, DrawsWhileTheWorkIsSilent) {
    std::mutex mutex;
    std::condition_variable drawn;
    size_t lines = 0;
    Progress::Output output = Progress::StandardError();
    output.bTerminal = true;
    output.write = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines += text.find("2/5") != std::string::npos ? 1 : 0;
        drawn.notify_all();
    };
    Progress progress("silent", 5, "steps", true, output);
    progress.Set(2);
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(drawn.wait_for(lock, std::chrono::seconds(10), [&] { return lines >= 2; }));
}

}  // namespace
