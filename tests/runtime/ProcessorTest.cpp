#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestClocks.h"
#include "runtime/BrisvelException.h"
#include "runtime/Processor.h"
#include "tests/LogLines.h"
#include "tests/WaitUntil.h"
#include "transport/MemoryChannel.h"
#include "transport/StringBuf.h"

#if defined(_WIN32)
#include "platform/win32/WindowsHeaders.h"  // the settings every Windows file of the tree shares
#endif

using namespace BrisvelBoard;

namespace {

constexpr const char* kName = "Business_ProjectorApp";

class RecordingProcessor : public Processor {
public:
    RecordingProcessor() { m_strName = kName; }
    ~RecordingProcessor() override { StopProcessor(); }

    void OnEvent(const Package& request, const Parameter& param, Parameter* result) override {
        Record("Event", request, param, result);
        if (param.GetString("Action") == "Hold") {
            // Keeps the processing thread here until Release() (bounded, so a failing test ends).
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bHolding = true;
            m_holdCond.notify_all();
            m_holdCond.wait_for(lock, std::chrono::seconds(10), [this] { return m_bReleased; });
        }
        if (param.GetString("Action") == "Throw") {
            throw BrisvelException("handler failed");
        }
        if (param.GetString("Action") == "ThrowOther") {
            throw std::runtime_error("not ours");
        }
        if (result)
            result->Set("handled", param.GetString("Action"));
    }
    void OnQuery(const Package& request, const Parameter& param, Parameter* result) override {
        Record("Query", request, param, result);
        if (result)
            result->Set("answer", 42);
    }
    void OnAbility(const Package& request, const Parameter& action, Parameter* result) override {
        Record("Ability", request, action, result);
        if (result)
            result->Set("done", "True");
    }

    struct Call {
        std::string kind;
        std::string argument;
        bool hadResult;
    };
    using Processor::ExpectRequest;
    void AllowRequests(int count) {
        MutexLock lock(m_requestMutex);
        m_nMaxRequests = count;
    }
    bool AwaitHolding() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_holdCond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bHolding; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_holdCond.notify_all();
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Record(const char* kind, const Package&, const Parameter& argument, Parameter* result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({kind, argument.ToString(), result != nullptr});
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::condition_variable m_holdCond;
    bool m_bHolding = false;
    bool m_bReleased = false;
};

// Collects the responses handed to a session's callback.
class CallbackProbe {
public:
    ResponseCallback Callback() {
        return [this](const Package& response, const Parameter&) {
            // Notified under the lock: a waiter that returns (and may destroy the probe) can only
            // do so after the callback is done with it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_responses.push_back(response);
            m_cond.notify_all();
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_responses.size();
    }
    // Until `count` responses came (bounded in real time).
    bool Await(size_t count, std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, bound, [&] { return m_responses.size() >= count; });
    }
    Package Last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_responses.empty() ? Package() : m_responses.back();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Package> m_responses;
};

class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer = std::make_shared<MemoryPeer>();
        channel = std::make_shared<TransChannel>(std::make_unique<MemoryChannel>(peer));
        processor = std::make_unique<RecordingProcessor>();
        processor->StartProcessor(channel);
    }
    void TearDown() override {
        peer->Close();  // the receiving thread returns at once
        processor.reset();
    }

    static std::string Request(const std::string& reqType, const std::string& receiver, bool needResponse,
                               const std::string& parameter, const std::string& sequence = "SEQ123456") {
        return "{\"MsgType\":\"Request\",\"ReqType\":\"" + reqType + "\",\"Receiver\":\"" + receiver +
               "\",\"Sender\":\"Business_Peer\",\"Sequence\":\"" + sequence +
               "\",\"SessionId\":\"Peer100001\",\"Timeout\":5,\"NeedResponse\":" +
               (needResponse ? "true" : "false") + ",\"Parameter\":" + parameter + "}";
    }
    Package NextSent(uint32_t timeoutMs = 3000) {
        Package p;
        EXPECT_TRUE(peer->TakeSent(p, timeoutMs)) << "nothing was sent";
        return p;
    }
    // Proves the processing thread has handled everything delivered before it: a marker query is
    // answered. Whatever else was sent before the marker fails the test unless its "Sequence" is
    // among `expected`.
    void Flush(const std::vector<std::string>& expected = {}) {
        peer->Deliver(Request("Query", kName, true, "{}", "SEQFLUSH"));
        for (;;) {
            Package p;
            if (!peer->TakeSent(p, 3000)) {
                ADD_FAILURE() << "the flush marker was not answered";
                return;
            }
            if (p.GetSequence() == "SEQFLUSH")
                return;
            if (std::find(expected.begin(), expected.end(), p.GetSequence()) == expected.end()) {
                ADD_FAILURE() << "sent before the flush marker, not expected: " << p.ToString();
            }
        }
    }
    // Proves the receiving thread has swept the request list since the call: it sweeps after routing
    // the first marker, before it takes the second one.
    void Sweep() {
        Flush();
        Flush();
    }

    std::shared_ptr<MemoryPeer> peer;
    std::shared_ptr<TransChannel> channel;
    std::unique_ptr<RecordingProcessor> processor;
};

// The same, with time standing still until the test moves it (the clock outlives the threads).
class ProcessorClockTest : public ProcessorTest {
protected:
    ManualClock clock;
};

}  // namespace

TEST_F(ProcessorTest, EventWithResponseIsAnsweredFromTheReceiver) {
    peer->Deliver(Request("Event", kName, true, R"({"Action":"FoundWnd","Parameter":{"Hwnd":5}})"));
    Package response = NextSent();
    EXPECT_EQ(response.GetMsgType(), "Response");
    EXPECT_EQ(response.GetSender(), kName);
    EXPECT_EQ(response.GetReceiver(), "Business_Peer");
    EXPECT_EQ(response.GetResult(), "Success");
    EXPECT_EQ(response.GetSequence(), "SEQ123456");
    EXPECT_EQ(response.GetSessionId(), "Peer100001");
    EXPECT_EQ(response.GetReqType(), "Event");
    EXPECT_EQ(response.GetParameter().ToString(), R"({"handled":"FoundWnd"})");
}

// One table for how each request kind is dispatched and answered.
struct DispatchCase {
    const char* name;
    const char* reqType;
    const char* receiver;
    bool needResponse;
    const char* parameter;
    const char* handlerKind;      // "" = no handler call expected
    const char* handlerArgument;  // argument the handler sees
    bool handlerHasResult;
    const char* result;  // "" = no response expected
    const char* errCode;
    const char* errMsg;
    const char* responseParameter;  // "" = not checked
};

class ProcessorDispatch : public ProcessorTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(ProcessorDispatch, DispatchesAndAnswers) {
    const DispatchCase& c = GetParam();
    peer->Deliver(Request(c.reqType, c.receiver, c.needResponse, c.parameter));
    if (*c.result != '\0') {
        Package response = NextSent();
        EXPECT_EQ(response.GetResult(), c.result);
        EXPECT_EQ(response.GetErrCode(), c.errCode);
        EXPECT_EQ(response.GetErrMsg(), c.errMsg);
        if (*c.responseParameter != '\0') {
            EXPECT_EQ(response.GetParameter().ToString(), c.responseParameter);
        }
    }
    Flush();
    auto calls = processor->Calls();
    // The flush query is always the last call.
    ASSERT_FALSE(calls.empty());
    calls.pop_back();
    if (*c.handlerKind == '\0') {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, c.handlerKind);
        EXPECT_EQ(calls[0].argument, c.handlerArgument);
        EXPECT_EQ(calls[0].hadResult, c.handlerHasResult);
    }
    EXPECT_EQ(peer->PendingSent(), 0u) << "a request without NeedResponse must not be answered";
}

const DispatchCase kDispatchCases[] = {

    DispatchCase{"EventNoResponse", "Event", kName, false, R"({"Action":"A"})", "Event", R"({"Action":"A"})",
                 false, "", "", "", ""},
    DispatchCase{"EventToAll", "Event", "All", true, R"({"Action":"A"})", "Event", R"({"Action":"A"})", true,
                 "Success", "", "", R"({"handled":"A"})"},
    DispatchCase{"EventOtherReceiverDropped", "Event", "Business_Other", true, "{}", "", "", false, "", "",
                 "", ""},
    DispatchCase{"QueryAlwaysGetsResult", "Query", kName, false, R"({"q":1})", "Query", R"({"q":1})", true,
                 "", "", "", ""},
    DispatchCase{"QueryAnswered", "Query", kName, true, R"({"q":1})", "Query", R"({"q":1})", true, "Success",
                 "", "", R"({"answer":42})"},
    DispatchCase{"AbilityGetsOwnAction", "Ability", kName, true,
                 R"({"Actions":{"Business_ProjectorApp":{"Action":"Go"},"Other":{"x":1}}})", "Ability",
                 R"({"Action":"Go"})", true, "Success", "", "", R"({"done":"True"})"},
    DispatchCase{"AbilityWithoutOwnAction", "Ability", kName, true, R"({"Actions":{"Other":{"x":1}}})", "",
                 "", false, "Failure", "999", "Action [Business_ProjectorApp] is not defined",
                 R"({"Actions":{"Other":{"x":1}}})"},
    DispatchCase{"AbilityEmptyAction", "Ability", kName, true, R"({"Actions":{"Business_ProjectorApp":{}}})",
                 "", "", false, "Failure", "999", "Action [Business_ProjectorApp] is not defined", ""},
    DispatchCase{"AbilityActionsNotObject", "Ability", kName, true, R"({"Actions":"text"})", "", "", false,
                 "Failure", "999", "Action [Business_ProjectorApp] is not defined", ""},
    DispatchCase{"RegTraceIsATypeError", "RegTrace", kName, true, "{}", "", "", false, "Failure", "999",
                 "Request type error.", ""},
    DispatchCase{"UnknownTypeNoResponseWanted", "Bogus", kName, false, "{}", "", "", false, "", "", "", ""},
    DispatchCase{"HandlerExceptionIsAFailure", "Event", kName, true, R"({"Action":"Throw"})", "Event",
                 R"({"Action":"Throw"})", true, "Failure", "999", "handler failed", ""}};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorDispatch, ::testing::ValuesIn(kDispatchCases),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST_F(ProcessorTest, RequestsAreHandledInArrivalOrder) {
    for (int i = 0; i < 50; ++i) {
        peer->Deliver(Request("Event", kName, true, "{\"Action\":\"A" + std::to_string(i) + "\"}",
                              "SEQ" + std::to_string(100000 + i)));
    }
    for (int i = 0; i < 50; ++i) {
        Package response = NextSent();
        EXPECT_EQ(response.GetSequence(), "SEQ" + std::to_string(100000 + i));
    }
}

// Garbage must never end a thread: after it, requests are still served.
TEST_F(ProcessorTest, SurvivesMalformedInput) {
    LogLines log(Log4::LEVEL_INFO);
    for (const char* bad :
         {"[1,2,3]", "\"text\"", "{\"Receiver\":{\"x\":1},\"MsgType\":\"Request\"}",
          "{\"MsgType\":\"Request\"}", "{\"Receiver\":\"All\",\"MsgType\":[1]}",
          "{\"Receiver\":\"All\",\"MsgType\":\"Bogus\"}",
          "{\"Receiver\":\"All\",\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"NeedResponse\":true,"
          "\"Parameter\":{\"Action\":\"ThrowOther\"}}",
          "{\"Receiver\":\"All\",\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"Parameter\":[1]}",
          "{\"Receiver\":\"Business_ProjectorApp\",\"MsgType\":\"Response\",\"Sequence\":{}}", "not json {",
          "{\"Receiver\":\"All\",\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"NeedResponse\":true"}) {
        peer->Deliver(std::string(bad));
    }
    Flush();
    EXPECT_TRUE(log.Contains("unknown package type [Bogus]"));
    EXPECT_TRUE(log.Contains("Catch unknown exception."));
    EXPECT_TRUE(log.Contains(
        "Request receiver is not equal to [Business_ProjectorApp] or [All], ignore the package"));
    EXPECT_TRUE(log.Contains("The response package session was not found."));
    // The truncated request (last one) was not dispatched.
    for (const auto& call : processor->Calls()) {
        EXPECT_NE(call.argument, "null");
    }
}

TEST_F(ProcessorTest, ResponseReachesItsWaitingSession) {
    std::atomic<int> calls{0};
    auto session = std::make_shared<Query>("Business_ProjectorApp", "sid", Parameter());
    session->SetReceiver("Platform");
    session->SetTimeout(5);
    ASSERT_TRUE(processor->PushRequest(session));
    LogLines log(Log4::LEVEL_INFO);
    EXPECT_FALSE(processor->PushRequest(std::make_shared<Query>("x", "sid", Parameter())));
    EXPECT_TRUE(log.Contains("Request vector is full [1]."));

    session->PrepareWait();
    Package response;
    response.Set("MsgType", "Response");
    response.Set("Receiver", kName);
    response.Set("Sequence", session->GetSequence());
    response.Set("Result", "Success");
    peer->Deliver(response);
    EXPECT_TRUE(session->Wait());
    EXPECT_EQ(session->GetResponse().GetResult(), "Success");
    EXPECT_EQ(processor->RequestCount(), 0u);
    (void)calls;
}

// The receiving thread's sweep: nothing at 5000 ms, the "998" answer once the clock is past it,
// within one further receive period.
// The receiving thread wakes a waiting processing thread as soon as bytes come, ahead of the
// request. When none follows (the bytes were a response, or noise), the processing thread must wait
// as before, and the next request must still wake it: with time standing still, a lost wake-up
// leaves that request unanswered.
TEST_F(ProcessorClockTest, AProcessingThreadWokenAheadWaitsAgainAndTheNextRequestWakesIt) {
    auto idleWaits = [&] {
        std::vector<uint32_t> waits = clock.Waits();
        return std::count(waits.begin(), waits.end(), 1000u);
    };
    ASSERT_TRUE(WaitUntil([&] { return idleWaits() == 1; }, 5000)) << "the processing thread never waited";
    processor->ExpectRequest();
    ASSERT_TRUE(WaitUntil([&] { return idleWaits() == 2; }, 5000)) << "it did not wait again";
    ASSERT_TRUE(clock.AwaitWaiters(1));
    processor->ExpectRequest();  // and once more, with the request right behind
    peer->Deliver(Request("Query", kName, true, "{}", "SEQ000001"));
    EXPECT_EQ(NextSent().GetSequence(), "SEQ000001");
    peer->Deliver(Request("Query", kName, true, "{}", "SEQ000002"));
    EXPECT_EQ(NextSent().GetSequence(), "SEQ000002");
}

TEST_F(ProcessorClockTest, UnansweredSessionGetsTheTimeoutResponse) {
    CallbackProbe probe;
    auto session = std::make_shared<Event>(kName, Parameter(), probe.Callback());
    session->SetReceiver("MeetingApp");
    session->SetTimeout(5);
    ASSERT_TRUE(processor->PushRequest(session));
    clock.Advance(5000);
    Sweep();
    EXPECT_EQ(probe.Count(), 0u) << "answered at 5000 ms";
    EXPECT_EQ(processor->RequestCount(), 1u);
    clock.Advance(1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.Await(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    Package delivered = probe.Last();
    EXPECT_EQ(delivered.GetResult(), "Failure");
    EXPECT_EQ(delivered.GetErrCode(), "998");
    EXPECT_EQ(delivered.GetErrMsg(), "Response timeout.");
    EXPECT_EQ(delivered.GetMsgType(), "Response");
    EXPECT_EQ(delivered.GetSender(), "Business_MeetingApp");
    EXPECT_EQ(delivered.GetReceiver(), kName);
    EXPECT_EQ(delivered.GetSequence(), session->GetSequence());
    EXPECT_EQ(delivered.ChannelId(), 0);
    EXPECT_EQ(processor->RequestCount(), 0u);
    Sweep();
    EXPECT_EQ(probe.Count(), 1u) << "a session is answered once";
}

// The sweep itself at its boundary: a session is over when more than its timeout has elapsed.
struct SweepCase {
    const char* name;
    int timeoutSeconds;
    uint64_t elapsedMs;
    bool answered;
};

class ProcessorSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ProcessorSweep, AnswersOnlyWhenTheTimeoutIsPassed) {
    const SweepCase& c = GetParam();
    ManualClock clock;
    RecordingProcessor processor;
    CallbackProbe probe;
    auto session = std::make_shared<Event>(kName, Parameter(), probe.Callback());
    session->SetTimeout(c.timeoutSeconds);
    ASSERT_TRUE(processor.PushRequest(session));
    clock.Advance(c.elapsedMs);
    processor.CheckTimeout();
    EXPECT_EQ(probe.Count(), c.answered ? 1u : 0u);
    EXPECT_EQ(processor.RequestCount(), c.answered ? 0u : 1u);
    if (c.answered) {
        EXPECT_EQ(probe.Last().GetErrCode(), "998");
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ProcessorSweep,
                         ::testing::Values(SweepCase{"FiveSecondsAt4999", 5, 4999, false},
                                           SweepCase{"FiveSecondsAt5000", 5, 5000, false},
                                           SweepCase{"FiveSecondsAt5001", 5, 5001, true},
                                           SweepCase{"OneSecondAt1000", 1, 1000, false},
                                           SweepCase{"OneSecondAt1001", 1, 1001, true},
                                           SweepCase{"TenSecondsAt5001", 10, 5001, false},
                                           SweepCase{"TenSecondsAt10001", 10, 10001, true}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

// Several expired sessions are all answered by one sweep, in list order; a live one stays.
TEST(ProcessorSweepList, AnswersEveryExpiredSessionAndKeepsTheLiveOne) {
    ManualClock clock;
    RecordingProcessor processor;
    processor.AllowRequests(3);
    CallbackProbe probe;
    std::vector<std::shared_ptr<Event>> sessions;
    for (int timeout : {1, 5, 2}) {
        sessions.push_back(std::make_shared<Event>(kName, Parameter(), probe.Callback()));
        sessions.back()->SetTimeout(timeout);
        ASSERT_TRUE(processor.PushRequest(sessions.back()));
    }
    clock.Advance(2001);
    processor.CheckTimeout();
    ASSERT_EQ(probe.Count(), 2u);
    EXPECT_EQ(processor.RequestCount(), 1u);
    EXPECT_EQ(processor.TakeSession(sessions[1]->GetSequence()), sessions[1]);
}

// A response is matched to its session by "Sequence": another one leaves the session waiting.
TEST_F(ProcessorClockTest, ResponseWithAnotherSequenceLeavesTheSessionWaiting) {
    LogLines log(Log4::LEVEL_INFO);
    CallbackProbe probe;
    auto session = std::make_shared<Event>(kName, Parameter(), probe.Callback());
    session->SetReceiver("MeetingApp");
    session->SetTimeout(5);
    ASSERT_TRUE(processor->PushRequest(session));
    auto response = [&](const std::string& sequence) {
        Package p;
        p.Set("MsgType", "Response");
        p.Set("Receiver", kName);
        p.Set("Sequence", sequence);
        p.Set("Result", "Success");
        return p;
    };
    std::string other = session->GetSequence() == "SEQ100001" ? "SEQ100002" : "SEQ100001";
    peer->Deliver(response(other));
    Flush();
    EXPECT_EQ(probe.Count(), 0u) << "a response with another Sequence ended the session";
    EXPECT_EQ(processor->RequestCount(), 1u);
    EXPECT_TRUE(log.Contains("The response package session was not found."));
    peer->Deliver(response(session->GetSequence()));
    ASSERT_TRUE(probe.Await(1));
    EXPECT_EQ(probe.Last().GetResult(), "Success");
    EXPECT_EQ(processor->RequestCount(), 0u);
}

// An in-memory channel that counts the receives asked of it.
class CountingChannel : public MemoryChannel {
public:
    explicit CountingChannel(std::shared_ptr<MemoryPeer> peer) : MemoryChannel(std::move(peer)) {}
    bool PopRecvData(std::string& payload) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nReceives;
        }
        m_cond.notify_all();
        return MemoryChannel::PopRecvData(payload);
    }
    size_t Receives() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nReceives;
    }
    bool AwaitReceives(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_nReceives >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    size_t m_nReceives = 0;
};

// An in-memory channel that writes down, among the responses it sends, when the processing thread
// holds its sends and lets go of them.
class HoldRecordingChannel : public MemoryChannel {
public:
    explicit HoldRecordingChannel(std::shared_ptr<MemoryPeer> peer) : MemoryChannel(std::move(peer)) {}
    bool DoSend(const char* data, size_t length) override {
        std::string frame(data, length);
        size_t at = frame.find("SEQ");
        Note(at == std::string::npos ? "?" : frame.substr(at, 9));
        return MemoryChannel::DoSend(data, length);
    }
    void HoldSends(bool bHold) override { Note(bHold ? "hold" : "release"); }
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

private:
    void Note(const std::string& note) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(note);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

// A handler for "Slow" that takes 3 ms on the clock.
class SlowOnClockProcessor : public RecordingProcessor {
public:
    explicit SlowOnClockProcessor(ManualClock& clock) : m_clock(clock) {}
    void OnEvent(const Package& request, const Parameter& param, Parameter* result) override {
        if (param.GetString("Action") == "Slow") {
            m_clock.Advance(3);
        }
        RecordingProcessor::OnEvent(request, param, result);
    }

private:
    ManualClock& m_clock;
};

// The responses of a batch are held and go out together; a hold that has grown 2 ms old goes out
// before the next request, so a slow handler does not keep the answers before it.
TEST(ProcessorBatch, ResponsesAreHeldTogetherUntilTheHoldIsOld) {
    ManualClock clock;
    auto peer = std::make_shared<MemoryPeer>();
    auto impl = std::make_unique<HoldRecordingChannel>(peer);
    HoldRecordingChannel* recording = impl.get();
    auto channel = std::make_shared<TransChannel>(std::move(impl));
    SlowOnClockProcessor processor(clock);
    int n = 0;
    for (const char* action : {"Fast", "Slow", "Fast", "Fast"}) {
        Package request;
        ASSERT_TRUE(request
                        .Parse("{\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"Receiver\":\"" +
                               std::string(kName) + "\",\"Sequence\":\"SEQ10000" + std::to_string(++n) +
                               "\",\"NeedResponse\":true,\"Parameter\":{\"Action\":\"" + action + "\"}}")
                        .first);
        processor.EnqueueRequest(request);  // queued before the start: one batch of four
    }
    processor.StartProcessor(channel);
    for (int i = 0; i < 4; ++i) {
        Package response;
        ASSERT_TRUE(peer->TakeSent(response, 5000)) << "response " << i;
    }
    processor.StopProcessor();
    EXPECT_EQ(recording->Notes(), (std::vector<std::string>{"hold", "SEQ100001", "SEQ100002", "release",
                                                            "hold", "SEQ100003", "SEQ100004", "release"}));
}

TEST(ProcessorStop, JoinsBothThreadsWithoutTraffic) {
    auto peer = std::make_shared<MemoryPeer>();
    auto impl = std::make_unique<CountingChannel>(peer);
    CountingChannel* counting = impl.get();
    auto channel = std::make_shared<TransChannel>(std::move(impl));
    RecordingProcessor processor;
    processor.StartProcessor(channel);
    // One idle receive ended and the next one began: the receiving thread idles in the channel.
    ASSERT_TRUE(counting->AwaitReceives(2));
    auto start = std::chrono::steady_clock::now();
    processor.StopProcessor();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(processor.IsStopped());
    // Stopped for good: a new start runs threads that end at once, before receiving or handling
    // anything.
    const size_t receives = counting->Receives();
    peer->Deliver(
        "{\"MsgType\":\"Request\",\"ReqType\":\"Query\",\"Receiver\":\"All\","
        "\"Sequence\":\"SEQ100001\",\"NeedResponse\":true}");
    processor.StartProcessor(channel);
    EXPECT_TRUE(processor.IsStopped());
    processor.StopProcessor();
    EXPECT_EQ(counting->Receives(), receives);
    EXPECT_TRUE(processor.Calls().empty());
    EXPECT_EQ(peer->PendingSent(), 0u);
}

TEST(ProcessorRegistration, PacketShapeAndOrder) {
    RecordingProcessor processor;
    std::string packet = processor.CreateRegisterPkg(nullptr);
    ASSERT_EQ(packet[0], '\n');
    size_t header = packet.find('\n', 1);
    std::string json = packet.substr(header + 1);
    EXPECT_EQ(std::stoul(packet.substr(1, header - 1)), json.size());
    EXPECT_TRUE(std::regex_match(
        json,
        std::regex(
            R"(\{"MsgType":"Request","Receiver":"Platform","ReqType":"RegTrace","Sender":"Business_ProjectorApp",)"
            R"("Sequence":"SEQ[0-9]{6}","SessionId":"Business_ProjectorApp[0-9]{6}","Timeout":5\})")))
        << json;
    std::string named = processor.CreateRegisterPkg("Other");
    EXPECT_NE(named.find(R"("Sender":"Other")"), std::string::npos);
}

// A neutral channel answers every receive at once; the receiving thread must not spin on it.
// CPU time of the process so far. The Windows C runtime's clock() counts wall time, not CPU time.
static double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;  // 100 ns units
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

TEST(ProcessorNeutralChannel, ReceivingThreadIsPacedAndStops) {
    WatchedClock clock;  // outlives the processor's threads
    auto channel = std::make_shared<TransChannel>();
    RecordingProcessor processor;
    double before = ProcessCpuSeconds();
    processor.StartProcessor(channel);
    // Two pauses of a receive period begun: the thread went round its loop once, paced.
    EXPECT_TRUE(clock.AwaitStarted(500, 2)) << "the receiving thread does not pause between receives";
    processor.StopProcessor();
    double cpuSeconds = ProcessCpuSeconds() - before;
    // A spinning thread would burn the whole half second or more of CPU here; a paced one next to
    // nothing.
    EXPECT_LT(cpuSeconds, 0.3);
}

namespace {

// A full request queue stops the receiving thread from taking more, but not from sweeping: a session
// that waits gets its time-out answer while the processing thread is busy, and once there is room
// every request is processed, in order.
TEST_F(ProcessorClockTest, TheReceiverWaitingForRoomStillSweepsTimeouts) {
    processor->SetQueueBounds(1, 1 << 20);
    CallbackProbe probe;
    auto session = std::make_shared<Event>(kName, Parameter(), probe.Callback());
    session->SetReceiver("MeetingApp");
    session->SetTimeout(5);
    ASSERT_TRUE(processor->PushRequest(session));
    peer->Deliver(Request("Event", kName, true, R"({"Action":"Hold"})", "SEQ000001"));
    ASSERT_TRUE(processor->AwaitHolding());
    // The held request fills the queue: the receiving thread waits with the next one.
    peer->Deliver(Request("Event", kName, true, R"({"Action":"Second"})", "SEQ000002"));
    peer->Deliver(Request("Event", kName, true, R"({"Action":"Third"})", "SEQ000003"));
    clock.Advance(5001);
    ASSERT_TRUE(probe.Await(1)) << "no time-out answer while the queue was full";
    EXPECT_EQ(probe.Last().GetErrCode(), "998");
    EXPECT_EQ(processor->RequestCount(), 0u);
    processor->Release();
    for (const char* sequence : {"SEQ000001", "SEQ000002", "SEQ000003"}) {
        EXPECT_EQ(NextSent().GetSequence(), sequence);
    }
}

// An in-memory channel that counts the payloads taken from it and notes how many had been taken when
// the receiving thread first said it would take nothing for a while (its queue was full).
class AwayNotingChannel : public MemoryChannel {
public:
    explicit AwayNotingChannel(std::shared_ptr<MemoryPeer> peer) : MemoryChannel(std::move(peer)) {}
    bool PopRecvData(std::string& payload) override {
        bool bTaken = MemoryChannel::PopRecvData(payload);
        if (bTaken) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nTaken;
        }
        return bTaken;
    }
    void OwnerAway() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_nTakenWhenAway == 0) {
                m_nTakenWhenAway = m_nTaken;
            }
        }
        m_cond.notify_all();
    }
    // The payloads taken when the owner first went away; 0 when it did not within five seconds.
    size_t AwaitAway() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_nTakenWhenAway != 0; });
        return m_nTakenWhenAway;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    size_t m_nTaken = 0;
    size_t m_nTakenWhenAway = 0;
};

class ProcessorQueueBound : public ::testing::TestWithParam<size_t> {};

// The bound counts the request being processed and those queued behind it: with a bound of N, and
// the processing thread busy with one request, N - 1 more are queued and the next one waits in the
// receiving thread, which takes nothing more from the channel meanwhile. Once there is room every
// request is processed, in order.
TEST_P(ProcessorQueueBound, HoldsExactlyItsBoundAndTheNextRequestWaits) {
    const size_t bound = GetParam();
    auto peer = std::make_shared<MemoryPeer>();
    auto impl = std::make_unique<AwayNotingChannel>(peer);
    AwayNotingChannel* noting = impl.get();
    auto channel = std::make_shared<TransChannel>(std::move(impl));
    RecordingProcessor processor;
    struct ReleaseFirst {  // a failing case lets the held handler go before the processor stops
        RecordingProcessor& processor;
        ~ReleaseFirst() { processor.Release(); }
    } releaseFirst{processor};
    processor.SetQueueBounds(bound, 1 << 20);
    processor.StartProcessor(channel);

    auto sequence = [](size_t n) {
        char text[16];
        std::snprintf(text, sizeof(text), "SEQ%06zu", n);
        return std::string(text);
    };
    auto request = [&](size_t n, const char* action) {
        return "{\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"Receiver\":\"" + std::string(kName) +
               "\",\"Sender\":\"Business_Peer\",\"Sequence\":\"" + sequence(n) +
               "\",\"Timeout\":5,\"NeedResponse\":true,\"Parameter\":{\"Action\":\"" + action + "\"}}";
    };
    peer->Deliver(request(1, "Hold"));
    ASSERT_TRUE(processor.AwaitHolding());
    const size_t delivered = bound + 2;  // the held one, bound - 1 queued, one waiting, one more
    for (size_t n = 2; n <= delivered; ++n) {
        peer->Deliver(request(n, "Next"));
    }
    EXPECT_EQ(noting->AwaitAway(), bound + 1) << "the payloads taken when the queue was full";

    processor.Release();
    for (size_t n = 1; n <= delivered; ++n) {
        Package p;
        ASSERT_TRUE(peer->TakeSent(p, 3000)) << "request " << n << " was not answered";
        EXPECT_EQ(p.GetSequence(), sequence(n));
    }
    peer->Close();
}

INSTANTIATE_TEST_SUITE_P(Bounds, ProcessorQueueBound, ::testing::Values(1, 2, 5));
}  // namespace

// ---------------------------------------------------------------- the receiving thread's receive

struct RoutableCase {
    const char* name;
    std::string payload;
    bool bUnparsed;  // comes as an unparsed request
    const char* receiver;
    const char* msgType;
};

class ChannelRecvRoutable : public ::testing::TestWithParam<RoutableCase> {};

TEST_P(ChannelRecvRoutable, RequestsComeUnparsedAndEverythingElseParsed) {
    const RoutableCase& c = GetParam();
    LogLines log(Log4::LEVEL_WARN);
    auto peer = std::make_shared<MemoryPeer>();
    TransChannel channel(std::make_unique<MemoryChannel>(peer));
    peer->Deliver(c.payload);
    size_t bytes = 0;
    Package p = channel.RecvRoutable(&bytes);
    EXPECT_EQ(p.IsUnparsed(), c.bUnparsed);
    EXPECT_EQ(p.GetReceiver(), c.receiver);
    EXPECT_EQ(p.GetMsgType(), c.msgType);
    if (p.IsEmpty()) {
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(log.CountContaining("Drop a packet that is not valid JSON"), 1u);
        EXPECT_EQ(log.CountContaining("\n"), 0u) << "the parser's message went into the log unescaped";
        return;
    }
    EXPECT_EQ(bytes, c.payload.size());
    // Read in full, it is the package Recv would have given.
    Package full;
    ASSERT_TRUE(full.Parse(c.payload).first);
    if (p.IsUnparsed()) {
        ASSERT_TRUE(p.ParseText().first);
    }
    EXPECT_EQ(p.ToString(), full.ToString());
    EXPECT_EQ(p.ChannelId(), channel.Impl()->GetId());
    peer->Close();
}

const RoutableCase ROUTABLE_CASES[] = {
    {"Request", R"({"MsgType":"Request","Receiver":"Business_X","Sender":"A","Parameter":{"x":1}})", true,
     "Business_X", "Request"},
    {"RequestWithEscapedNamesAndARepeatedType",
     R"({"MsgType":"Response","Msg\u0054ype":"Request","Re\u0063eiver":"B"} trailing)", true, "B", "Request"},
    {"ResponseIsParsed", R"({"MsgType":"Response","Receiver":"B","Result":"Success"})", false, "B",
     "Response"},
    {"RequestWithANumberForReceiverIsParsed", R"({"MsgType":"Request","Receiver":5})", false, "5", "Request"},
    {"RequestWithoutReceiverIsParsed", R"({"MsgType":"Request","Sender":"A"})", false, "", "Request"},
    {"NotJsonIsDropped", R"({"MsgType":"Request","Receiver":"B")", false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChannelRecvRoutable, ::testing::ValuesIn(ROUTABLE_CASES),
                         [](const ::testing::TestParamInfo<RoutableCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- responses longer than a frame

namespace {

constexpr size_t kLargestFrame = 9999999;  // seven digits of length

// A channel that keeps what the processor writes as bytes on the wire and reads them back with the
// framing reader, stray bytes apart; what the processor receives comes from a memory peer.
class WireChannel : public TransChannelImpl {
public:
    explicit WireChannel(std::shared_ptr<MemoryPeer> peer)
        : m_peer(std::move(peer)), m_nId(NextChannelId()) {}
    bool DoSend(const char* data, size_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out.write(data, static_cast<std::streamsize>(length));
        m_cond.notify_all();
        return true;
    }
    bool PopRecvData(std::string& payload) override { return m_peer->PopForPlugin(payload, 500); }
    int32_t GetId() const override { return m_nId; }

    // The payload of the next complete frame written; false when none came within `timeoutMs`.
    bool NextFrame(std::string& payload, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            std::string discard;
            bool bFrame = m_stream.ExtractFrame(payload, &discard);
            m_strDiscarded += discard;
            return bFrame;
        });
    }
    // Everything written that no reader takes for a frame.
    std::string Discarded() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strDiscarded;
    }

private:
    std::shared_ptr<MemoryPeer> m_peer;
    int32_t m_nId;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    StringBuf m_stream;
    std::ostream m_out{&m_stream};
    std::string m_strDiscarded;
};

class WireProcessor : public Processor {
public:
    WireProcessor() { m_strName = kName; }
    ~WireProcessor() override { StopProcessor(); }
    void OnEvent(const Package&, const Parameter& param, Parameter* result) override {
        if (result != nullptr) {
            std::string action = param.GetString("Action");
            result->Set("handled", action == "Large" ? std::string(kLargestFrame, 'r') : action);
        }
    }
    void OnQuery(const Package&, const Parameter&, Parameter* result) override {
        if (result != nullptr) {
            result->Set("answer", 42);
        }
    }
};

Package WireRequest(const char* reqType, const char* parameter) {
    Package request;
    request.Parse(std::string(R"({"MsgType":"Request","ReqType":")") + reqType +
                  R"(","Receiver":"Business_ProjectorApp","Sender":"Business_Peer","Sequence":"SEQ123456",)" +
                  R"("SessionId":"Peer100001","Timeout":5,"NeedResponse":true,"Parameter":)" + parameter +
                  "}");
    return request;
}

// The request with the text at `member` grown until the request's JSON text is `bytes` long.
Package Padded(Package request, const std::function<Json::Value&(Json::Value&)>& member, size_t bytes) {
    member(request.Document()) = "";
    member(request.Document()) = std::string(bytes - request.ToString().size(), 'p');
    return request;
}

struct TooLongCase {
    const char* name;
    std::function<Package()> request;  // fits a frame; its response does not
    bool bAnswered;
    bool bIdentity;  // the answer keeps "SessionId", "ReqType", "NeedResponse" and "Timeout"
};

void PrintTo(const TooLongCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessorTooLong : public ::testing::TestWithParam<TooLongCase> {
protected:
    void SetUp() override {
        auto impl = std::make_unique<WireChannel>(peer);
        wire = impl.get();
        channel = std::make_shared<TransChannel>(std::move(impl));
        processor.StartProcessor(channel);
    }
    void TearDown() override {
        peer->Close();
        processor.StopProcessor();
    }

    LogLines log{Log4::LEVEL_WARN};
    std::shared_ptr<MemoryPeer> peer = std::make_shared<MemoryPeer>();
    WireChannel* wire = nullptr;
    std::shared_ptr<TransChannel> channel;
    WireProcessor processor;
};

}  // namespace

// Whatever makes a response too long (the request's own "Parameter" kept in a failure, a large
// result, a large member of the peer's own), it is not written: the requester gets a "999" failure
// that a reader takes, with what routes it back and matches it to the request, and nothing of the
// bulk. When even the routing members are too long, nothing reaches the wire.
TEST_P(ProcessorTooLong, AnswersWithAFailureThatFitsAFrame) {
    const TooLongCase& c = GetParam();
    Package request = c.request();
    ASSERT_LE(request.ToString().size(), kLargestFrame);
    peer->Deliver(request);
    Package marker = WireRequest("Query", "{}");
    marker.Set("Sequence", "SEQFLUSH");
    peer->Deliver(marker);

    std::string payload;
    if (c.bAnswered) {
        ASSERT_TRUE(wire->NextFrame(payload)) << "no frame was written";
        Package answer;
        ASSERT_TRUE(answer.Parse(payload).first);
        ASSERT_LT(payload.size(), 1000u) << "the answer carries the bulk";
        EXPECT_EQ(answer.GetSequence(), "SEQ123456");
        EXPECT_EQ(answer.GetMsgType(), "Response");
        EXPECT_EQ(answer.GetSender(), kName);
        EXPECT_EQ(answer.GetReceiver(), "Business_Peer");
        EXPECT_EQ(answer.GetResult(), "Failure");
        EXPECT_EQ(answer.GetErrCode(), "999");
        EXPECT_EQ(answer.GetErrMsg(), "Response is longer than the largest frame.");
        std::vector<std::string> members = {"ErrCode", "ErrMsg", "MsgType", "Receiver",
                                            "Result",  "Sender", "Sequence"};
        if (c.bIdentity) {
            EXPECT_EQ(answer.GetSessionId(), "Peer100001");
            EXPECT_EQ(answer.GetReqType(), request.GetReqType());
            EXPECT_TRUE(answer.GetNeedResponse());
            EXPECT_EQ(answer.GetTimeout(), 5u);
            members.insert(members.end(), {"NeedResponse", "ReqType", "SessionId", "Timeout"});
        }
        std::sort(members.begin(), members.end());
        EXPECT_EQ(answer.Document().getMemberNames(), members);
    }
    ASSERT_TRUE(wire->NextFrame(payload)) << "the request after it was not answered";
    Package next;
    next.Parse(payload);
    EXPECT_TRUE(next.GetSequence() == "SEQFLUSH")
        << "another frame of " << payload.size() << " bytes came first";
    EXPECT_EQ(wire->Discarded().size(), 0u) << "bytes that no reader takes were written";
    EXPECT_EQ(log.CountContaining("is longer than the largest frame (9999999 bytes); it is not sent."), 1u);
    EXPECT_EQ(log.Count("A response is longer than the largest frame even without its content; the "
                        "request is not answered."),
              c.bAnswered ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorTooLong,
    ::testing::Values(TooLongCase{"AbilityWithoutOwnActionKeepsItsLargeParameter",
                                  [] {
                                      return Padded(
                                          WireRequest("Ability", R"({"Actions":{"Other":{"x":""}}})"),
                                          [](Json::Value& d) -> Json::Value& {
                                              return d["Parameter"]["Actions"]["Other"]["x"];
                                          },
                                          kLargestFrame);
                                  },
                                  true, true},
                      TooLongCase{"EventWithALargeResult",
                                  [] { return WireRequest("Event", R"({"Action":"Large"})"); }, true, true},
                      TooLongCase{"QueryWithALargeMemberOfThePeersOwn",
                                  [] {
                                      return Padded(
                                          WireRequest("Query", "{}"),
                                          [](Json::Value& d) -> Json::Value& { return d["Extra"]; },
                                          kLargestFrame);
                                  },
                                  true, true},
                      TooLongCase{"LargeSessionIdIsLeftOut",
                                  [] {
                                      return Padded(
                                          WireRequest("Event", R"({"Action":"A"})"),
                                          [](Json::Value& d) -> Json::Value& { return d["SessionId"]; },
                                          kLargestFrame);
                                  },
                                  true, false},
                      TooLongCase{"LargeSequenceCannotBeAnswered",
                                  [] {
                                      Package request = WireRequest("Event", "{}");
                                      for (const char* name : {"SessionId", "Timeout", "Parameter"}) {
                                          request.Document().removeMember(name);
                                      }
                                      return Padded(
                                          request,
                                          [](Json::Value& d) -> Json::Value& { return d["Sequence"]; },
                                          kLargestFrame);
                                  },
                                  false, false}),
    [](const ::testing::TestParamInfo<TooLongCase>& info) { return std::string(info.param.name); });
