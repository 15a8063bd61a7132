#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "LogCapture.h"
#include "runtime/Session.h"

using namespace BrisvelBoard;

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
    const char* receiver;
    const char* expected;
};

class SessionReceiver : public ::testing::TestWithParam<ReceiverCase> {};

TEST_P(SessionReceiver, Rules) {
    const ReceiverCase& c = GetParam();
    std::unique_ptr<Session> session;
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

TEST(Session, QueryAndAbilityTakeTheSessionId) {
    Query query("me", "conversation42", Parameter());
    EXPECT_EQ(query.Request().GetSessionId(), "conversation42");
    Ability ability("me", nullptr, Parameter());
    EXPECT_TRUE(std::regex_match(ability.Request().GetSessionId(), std::regex("me[0-9]{6}")));
}

TEST(Session, TimeoutZeroDoesNotBlock) {
    LogCapture log(Log4::LEVEL_INFO);
    Event session("me", Parameter(), nullptr);
    session.SetTimeout(0);
    EXPECT_EQ(session.Request().GetTimeout(), 0u);
    EXPECT_FALSE(session.Wait());
    EXPECT_TRUE(log.Contains("Session is not blocked."));
}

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

TEST(Session, NoCallbackDropsWithWarning) {
    LogCapture log(Log4::LEVEL_INFO);
    Query session("me", "sid", Parameter());
    session.SetResponse(Package());
    session.ProcessResponse();
    EXPECT_TRUE(log.Contains("Call back function was not set, response message drop:"));
}

// The response may arrive before, while or after the caller blocks: the wait always ends with it
// and the callback runs exactly once (here on the caller's thread, after the wait).
struct RaceCase {
    const char* name;
    int deliverDelayMs;  // -1: deliver before Wait() is called
};

class SessionHandOver : public ::testing::TestWithParam<RaceCase> {};

TEST_P(SessionHandOver, ResponseNeverLostCallbackOnce) {
    const RaceCase& c = GetParam();
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> calls{0};
        auto session =
            std::make_shared<Event>("me", Parameter(), [&](const Package&, const Parameter&) { ++calls; });
        session->SetTimeout(5);
        session->PrepareWait();  // as the send operations do, before the request goes out
        auto deliver = [session] {
            Package response;
            response.Set("Result", "Success");
            session->SetResponse(response);
            session->ProcessResponse();
        };
        std::thread receiver;
        if (c.deliverDelayMs < 0) {
            deliver();
        } else {
            receiver = std::thread([deliver, c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.deliverDelayMs));
                deliver();
            });
        }
        auto start = std::chrono::steady_clock::now();
        bool woke = session->Wait();
        auto waited = std::chrono::steady_clock::now() - start;
        if (receiver.joinable())
            receiver.join();
        ASSERT_TRUE(woke);
        EXPECT_LT(waited, std::chrono::milliseconds(3000));
        EXPECT_EQ(calls.load(), 0) << "the receiving side must not run the callback of a waited session";
        session->ProcessResponse();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(session->GetResponse().GetResult(), "Success");
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, SessionHandOver,
                         ::testing::Values(RaceCase{"Before", -1}, RaceCase{"During", 0},
                                           RaceCase{"After", 20}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

TEST(SessionWait, TimesOutAfterOneAndAQuarterOfTheTimeout) {
    LogCapture log(Log4::LEVEL_INFO);
    Event session("me", Parameter(), nullptr);
    session.SetTimeout(5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.Wait());
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(6250));
    EXPECT_TRUE(log.Contains("| 6250 ms"));
    EXPECT_TRUE(log.Contains("Waiting for response timeout."));
}
