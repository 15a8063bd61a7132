// The contract of the platform's auto-reset event (platform/Event.h), the same in both backends.

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tests/WaitUntil.h"

namespace Platform = BrisvelBoard::Platform;

namespace {

// One thread's steps on one event: 'S' sets it, 'w' waits 0 ms, 't' waits 20 ms; `results` holds a
// letter per wait: 'S' signalled, 'T' timed out.
struct EventCase {
    const char* name;
    const char* steps;
    const char* results;
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventSteps : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventSteps, OneSetLetsOneWaitThroughAndResets) {
    const EventCase& c = GetParam();
    Platform::Event event;
    std::string results;
    for (const char* step = c.steps; *step != '\0'; ++step) {
        if (*step == 'S') {
            event.Set();
            continue;
        }
        Platform::WaitResult result = event.Wait(*step == 't' ? 20 : 0);
        EXPECT_NE(result, Platform::WaitResult::Failed);
        results += result == Platform::WaitResult::Signalled ? 'S' : 'T';
    }
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(Steps, EventSteps,
                         ::testing::Values(EventCase{"NoSignalTimesOut", "w", "T"},
                                           EventCase{"TimedWaitWithoutSignalTimesOut", "t", "T"},
                                           EventCase{"SetBeforeTheWaitLetsItThrough", "Sw", "S"},
                                           EventCase{"TheWaitResetsIt", "Sww", "ST"},
                                           EventCase{"SetsDoNotAddUp", "SSww", "ST"},
                                           EventCase{"SetAgainAfterTheReset", "SwSw", "SS"},
                                           EventCase{"ATimedWaitTakesTheSignalToo", "Stt", "ST"}),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                             return std::string(info.param.name);
                         });

// Waiters on other threads: each Set lets exactly one of them through, and nothing is left over.
TEST(EventThreads, EachSetReleasesOneWaiterOfMany) {
    Platform::Event event;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // Bounded, so that a waiter that is never woken fails the case instead of hanging it.
            if (event.Wait(10000) == Platform::WaitResult::Signalled) {
                ++passed;
            }
        });
    }
    for (int n = 1; n <= 3; ++n) {
        event.Set();
        EXPECT_TRUE(WaitUntil([&] { return passed.load() >= n; }, 5000)) << "set " << n << " released nobody";
        EXPECT_EQ(passed.load(), n) << "set " << n << " released more than one waiter";
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(event.Wait(0), Platform::WaitResult::TimedOut) << "a signal was left over";
}

TEST(EventThreads, ASetFromAnotherThreadEndsATimedWait) {
    Platform::Event event;
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(event.Wait(10000), Platform::WaitResult::Signalled);
    setter.join();
}

TEST(EventHandles, EveryEventHasItsOwnNonZeroHandle) {
    std::set<uint32_t> handles;
    std::vector<std::unique_ptr<Platform::Event>> events;
    for (int i = 0; i < 16; ++i) {
        events.push_back(std::make_unique<Platform::Event>());
        EXPECT_NE(events.back()->Handle(), 0u);
        handles.insert(events.back()->Handle());
    }
    EXPECT_EQ(handles.size(), events.size());
}

}  // namespace
