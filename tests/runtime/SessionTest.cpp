#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestClocks.h"
#include "runtime/Session.h"
#include "tests/LogLines.h"

using namespace BrisvelBoard;

// Timeout, Receiver and NeedResponse must be missing until something sets them. The test looks in
// the document itself, because a getter's default value could not be told from a stored one. Since
// regex_match covers the whole string, a seventh digit in the sequence or session id would fail
// too.
TEST(Session, FreshRequestShape) {
    Event session("Business_ProjectorApp", Parameter(), nullptr);
    const Package& request = session.Request();
    EXPECT_EQ(request.GetMsgType(), "Request");
    EXPECT_EQ(request.GetReqType(), "Event");
    EXPECT_TRUE(std::regex_match(request.GetSequence(), std::regex("SEQ[0-9]{6}")));
    EXPECT_TRUE(std::regex_match(request.GetSessionId(), std::regex("Business_ProjectorApp[0-9]{6}")));
    EXPECT_FALSE(request.Document().isMember("Timeout"));
    EXPECT_FALSE(request.Document().isMember("Receiver"));
    EXPECT_FALSE(request.Document().isMember("NeedResponse"));
}

struct ReceiverCase {
    const char* name;
    const char* kind;  // "Event", "Query", "Ability"
    // May be null, which the rules treat differently from an empty string for Event and Query.
    const char* receiver;
    const char* expected;
};

class SessionReceiver : public ::testing::TestWithParam<ReceiverCase> {};

// The kind picks the class to build and is also the request type expected at the end, so its
// spelling in the table matters. Anything other than Event or Query falls through to Ability.
TEST_P(SessionReceiver, Rules) {
    const ReceiverCase& c = GetParam();
    std::unique_ptr<Session> session;
    // Copied into a std::string so that == compares the characters and not two pointers.
    std::string kind = c.kind;
    if (kind == "Event") {
        session = std::make_unique<Event>("me", Parameter(), nullptr);
    } else if (kind == "Query") {
        session = std::make_unique<Query>("me", "sid", Parameter());
    } else {
        session = std::make_unique<Ability>("me", "sid", Parameter());
    }
    session->SetReceiver(c.receiver);
    EXPECT_EQ(session->GetReceiver(), c.expected);
    EXPECT_EQ(session->Request().GetReqType(), kind);
}

// Event and Query put Business_ before the name, even before an empty one, while null becomes All.
// An Event addressed to All stays as it is. Ability adds no prefix and turns both null and empty
// into All.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReceiver,
    ::testing::Values(ReceiverCase{"EventName", "Event", "ToolbarApp", "Business_ToolbarApp"},
                      ReceiverCase{"EventAll", "Event", "All", "All"},
                      ReceiverCase{"EventNull", "Event", nullptr, "All"},
                      ReceiverCase{"EventEmpty", "Event", "", "Business_"},
                      ReceiverCase{"QueryName", "Query", "Platform", "Business_Platform"},
                      ReceiverCase{"QueryNull", "Query", nullptr, "All"},
                      ReceiverCase{"QueryEmpty", "Query", "", "Business_"},
                      ReceiverCase{"AbilityName", "Ability", "MeetingApp", "MeetingApp"},
                      ReceiverCase{"AbilityEmpty", "Ability", "", "All"},
                      ReceiverCase{"AbilityNull", "Ability", nullptr, "All"}),
    [](const ::testing::TestParamInfo<ReceiverCase>& info) { return info.param.name; });

// What the request says of its answer goes out as a JSON boolean: the router and the peers read
// "NeedResponse" as true or false, not as 1 or 0.
TEST(Session, NeedResponseIsWrittenAsAJsonBoolean) {
    for (bool need : {true, false}) {
        Event session("me", Parameter(), nullptr);
        session.SetNeedResponse(need);
        const std::string text = session.Request().ToString();
        const std::string expected = std::string("\"NeedResponse\":") + (need ? "true" : "false");
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

// A given id is used unchanged, so a query can join an existing conversation. With a null id the
// session makes its own from the sender name and six digits, in the form a fresh Event has.
TEST(Session, QueryAndAbilityTakeTheSessionId) {
    Query query("me", "conversation42", Parameter());
    EXPECT_EQ(query.Request().GetSessionId(), "conversation42");
    Ability ability("me", nullptr, Parameter());
    EXPECT_TRUE(std::regex_match(ability.Request().GetSessionId(), std::regex("me[0-9]{6}")));
}

// A timeout of zero means no waiting: Wait returns false straight away and logs why. No
// ManualClock is needed, as no time has to pass.
TEST(Session, TimeoutZeroDoesNotBlock) {
    LogLines log(Log4::LEVEL_INFO);
    Event session("me", Parameter(), nullptr);
    session.SetTimeout(0);
    EXPECT_EQ(session.Request().GetTimeout(), 0u);
    EXPECT_FALSE(session.Wait());
    EXPECT_TRUE(log.Contains("Session is not blocked."));
}

// Without PrepareWait or Wait the callback runs inside ProcessResponse, before it returns, so
// plain variables are enough and can be checked right after. The callback's second argument
// carries the parameter stored in the response.
TEST(Session, NotWaitedCallsCallbackOnceWithParameter) {
    int calls = 0;
    std::string seen;
    Event session("me", Parameter(), [&](const Package&, const Parameter& param) {
        ++calls;
        seen = param.GetString("k");
    });
    Package response;
    Parameter p;
    p.Set("k", "v");
    response.SetParameter(p);
    session.SetResponse(response);
    session.ProcessResponse();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "v");
}

// With no callback and nobody waiting the response has no taker; ProcessResponse must then log the
// drop and return normally.
TEST(Session, NoCallbackDropsWithWarning) {
    LogLines log(Log4::LEVEL_INFO);
    Query session("me", "sid", Parameter());
    session.SetResponse(Package());
    session.ProcessResponse();
    EXPECT_TRUE(log.Contains("Call back function was not set, response message drop:"));
}

// The response may arrive before, while or after the caller blocks: the wait always ends with it
// and the callback runs exactly once (here on the caller's thread, after the wait).
enum class Delivery { BeforeWait, AlongsideWait, WhileBlocked };

struct RaceCase {
    const char* name;
    Delivery when;
};

class SessionHandOver : public ::testing::TestWithParam<RaceCase> {};

// Twenty rounds, each with a fresh clock and session, give the unsynchronised case a chance to hit
// different interleavings.
TEST_P(SessionHandOver, ResponseNeverLostCallbackOnce) {
    const RaceCase& c = GetParam();
    for (int round = 0; round < 20; ++round) {
        ManualClock clock;  // stands still: only the response can end the wait
        // Atomic because a wrong hand-over could run the callback on the receiver thread.
        std::atomic<int> calls{0};
        auto session =
            std::make_shared<Event>("me", Parameter(), [&](const Package&, const Parameter&) { ++calls; });
        session->SetTimeout(5);
        // Marks the session as waited before any response can come in. Without it, a response
        // delivered before Wait would have its callback run by the receiving side, as in the test
        // without a wait.
        session->PrepareWait();  // as the send operations do, before the request goes out
        // Captures the shared pointer by value, so the session lives as long as the receiver
        // thread may use it.
        auto deliver = [session] {
            Package response;
            response.Set("Result", "Success");
            session->SetResponse(response);
            session->ProcessResponse();
        };
        std::thread receiver;
        if (c.when == Delivery::BeforeWait) {
            deliver();
        } else {
            receiver = std::thread([deliver, &clock, c] {
                // Only WhileBlocked holds back until the caller is waiting on the clock;
                // AlongsideWait delivers at once and races with Wait.
                if (c.when == Delivery::WhileBlocked) {
                    clock.AwaitWaiters(1);
                }
                deliver();
            });
        }
        bool woke = false;
        std::thread caller([&] { woke = session->Wait(); });
        // Delivery has to be complete before the next check, or a wait that is merely still
        // pending would look like a lost response. In the Before case no receiver thread was
        // started, so there is nothing to join.
        if (receiver.joinable())
            receiver.join();
        if (!clock.AwaitWaitsEnded(1)) {
            // 6250 ms is the full limit for a timeout of 5 s. Reaching it releases the caller, so
            // a lost response shows up as a failed check on woke and not as a hanging join.
            clock.Advance(6250);  // the response was lost: the caller waits on a clock that stands still
        }
        caller.join();
        // Both threads are joined by now, so leaving the test here destroys no running thread, and
        // woke can be read without a lock.
        ASSERT_TRUE(woke);
        EXPECT_EQ(calls.load(), 0) << "the receiving side must not run the callback of a waited session";
        // Stands for the caller handling its response after the wait; only this call may raise the
        // count from 0 to 1.
        session->ProcessResponse();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(session->GetResponse().GetResult(), "Success");
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, SessionHandOver,
                         ::testing::Values(RaceCase{"Before", Delivery::BeforeWait},
                                           RaceCase{"During", Delivery::AlongsideWait},
                                           RaceCase{"After", Delivery::WhileBlocked}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

// The caller's own limit is a quarter longer than the session's timeout: not over one millisecond
// before it, over exactly at it.
struct WaitLengthCase {
    const char* name;
    int timeoutSeconds;
    // The timeout in seconds times 1250, for example 3 s gives 3750 ms.
    uint32_t waitMs;
};

class SessionWait : public ::testing::TestWithParam<WaitLengthCase> {};

// Moves the clock to one millisecond short of the limit, checks that the wait still holds, then
// adds the last one. For 5 s that is 6249 ms and then 1 ms.
TEST_P(SessionWait, TimesOutAfterOneAndAQuarterOfTheTimeout) {
    const WaitLengthCase& c = GetParam();
    LogLines log(Log4::LEVEL_INFO);
    ManualClock clock;
    // Kept because AwaitSeen is given a point in time, while Advance is given a step.
    const uint64_t start = clock.Now();
    Event session("me", Parameter(), nullptr);
    session.SetTimeout(c.timeoutSeconds);
    // Read while the caller may still be running, hence atomic. The flag woke is read only after
    // the join, and it starts as true so that the false expected below must come from Wait.
    std::atomic<bool> returned{false};
    bool woke = true;
    std::thread caller([&] {
        woke = session.Wait();
        returned = true;
    });
    // The clock may move only once the caller is waiting; moved earlier, the wait would start from
    // the later time and outlast the steps below.
    EXPECT_TRUE(clock.AwaitWaiters(1)) << "the wait does not run on the clock";
    clock.Advance(c.waitMs - 1);
    // Makes sure the waiter has met the new time before the next check; otherwise an unset flag
    // could just mean that the thread had not run yet.
    EXPECT_TRUE(clock.AwaitSeen(start + c.waitMs - 1));
    EXPECT_FALSE(returned.load()) << "the wait ended before " << c.waitMs << " ms";
    clock.Advance(1);
    caller.join();
    EXPECT_FALSE(woke);
    // Exactly one wait of the full length is expected, so a wait cut into several shorter ones
    // would fail even if the total were right.
    EXPECT_EQ(clock.Waits(), std::vector<uint32_t>{c.waitMs});
    EXPECT_TRUE(log.Contains("| " + std::to_string(c.waitMs) + " ms"));
    EXPECT_TRUE(log.Contains("Waiting for response timeout."));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SessionWait,
                         ::testing::Values(WaitLengthCase{"FiveSeconds", 5, 6250},
                                           WaitLengthCase{"OneSecond", 1, 1250},
                                           WaitLengthCase{"ThreeSeconds", 3, 3750}),
                         [](const ::testing::TestParamInfo<WaitLengthCase>& info) {
                             return info.param.name;
                         });

// A response delivered between the end of a timed-out wait and the moment the wait decides its
// outcome still ends the wait with that response, and the receiving side runs no callback.
TEST(SessionLateDelivery, ResponseArrivingAsTheWaitTimesOutIsTaken) {
    ManualClock clock;
    std::atomic<int> calls{0};
    Event session("me", Parameter(), [&](const Package&, const Parameter&) { ++calls; });
    session.SetTimeout(5);
    // The hook plays the receiving side at the one moment that is hard to hit with threads: time
    // has run out, but Wait has not yet settled on its result.
    session.SetWaitEndedHook([&] {
        Package response;
        response.Set("Result", "Success");
        session.SetResponse(response);
        session.ProcessResponse();
    });
    bool woke = false;
    std::thread caller([&] { woke = session.Wait(); });
    EXPECT_TRUE(clock.AwaitWaiters(1));
    // Nothing has been delivered so far, so it is the full limit of 5 s times 1.25 that ends the
    // wait and brings the hook into play.
    clock.Advance(6250);
    caller.join();
    EXPECT_TRUE(woke) << "a response delivered as the wait ended was lost";
    // The ProcessResponse inside the hook must still see a waited session and leave the callback
    // to the caller, whose own call below then runs it once.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(session.GetResponse().GetResult(), "Success");
    session.ProcessResponse();
    EXPECT_EQ(calls.load(), 1);
}

// The clock a test put in place goes when the test ends.
TEST(SessionClock, ManualClockIsRemovedWithItsOwner) {
    // Remembered by address, so the last check proves that the very same clock is back and not
    // just one of the same kind.
    Platform::Clock* system = &Platform::CurrentClock();
    {
        ManualClock clock;
        EXPECT_EQ(&Platform::CurrentClock(), &clock);
        Event session("me", Parameter(), nullptr);
        // Exact equality holds because the manual clock moves only when told to; it shows that a
        // session takes its creation time from the current clock.
        EXPECT_EQ(session.GetTickCreated(), clock.Now());
    }
    EXPECT_EQ(&Platform::CurrentClock(), system);
}
