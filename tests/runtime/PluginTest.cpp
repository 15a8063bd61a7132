/*
 * Runs a plug-in on an in-memory bus whose far end the test holds, so the test reads what was sent
 * and delivers the answers itself. The fixture starts the plug-in and takes its registration
 * message; a test then leaves requests unanswered or installs an observer that answers them from
 * within the send. The cases go from calls that do not wait, through refused, oversized, answered
 * and timed-out ones, to requests built by a Lua script. Many outcomes are checked in the log,
 * because a call also returns true when the answer was a failure.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "platform/SystemInfo.h"
#include "runtime/Plugin.h"
#include "tests/LogLines.h"
#include "transport/MemoryChannel.h"

using namespace BrisvelBoard;

namespace {

// The plug-in's full name; callers may also use the short form "ProjectorApp", which the refusal
// tests rely on.
constexpr const char* kName = "Business_ProjectorApp";

// A plug-in on an in-memory bus; the test plays the router and the other applications.
class PluginBus : public ::testing::Test {
protected:
    void SetUp() override {
        // The plug-in creates its channel through this factory, and the inner callback keeps the
        // far end in peer. The flag pointer it is given is not used.
        plugin = std::make_unique<Plugin>([this](std::atomic<bool>*) {
            return std::make_unique<MemoryContext>(
                [this](const std::shared_ptr<MemoryPeer>& p) { peer = p; });
        });
        plugin->Initialize(kName, "tcp://127.0.0.1:5000");
        // Filled by the callback while Initialize runs; every later step goes through it.
        ASSERT_TRUE(peer);
        Package registration;
        // Taken out here so that a test's first TakeSent, and its count of pending messages,
        // concern its own requests.
        ASSERT_TRUE(peer->TakeSent(registration, 1000));
        ASSERT_EQ(registration.GetReqType(), "RegTrace");
        plugin->Start();
    }
    void TearDown() override {
        peer->Close();
        // Destroyed here rather than with the fixture: members are destroyed in reverse order, so
        // m_sent and its mutex, which the send observer uses, would otherwise be gone before the
        // plug-in.
        plugin.reset();
    }

    // Answers every request the plug-in sends with `result` (and the given parameter), at once.
    void AnswerWith(const std::string& result, const std::string& parameterJson = "{}") {
        // The answer texts are captured by value because the observer runs after AnswerWith has
        // returned.
        peer->SetSendObserver([this, result, parameterJson](const std::string& payload) {
            Package request;
            request.Parse(payload);
            {
                // The lock covers only the recording and is released before the answer is
                // delivered, so handling the answer never happens under it.
                std::lock_guard<std::mutex> lock(m_sentMutex);
                m_sent.push_back(request);
            }
            // One-way requests are recorded but get no answer.
            if (!request.GetNeedResponse())
                return;
            // Must be a clone: a plain copy would share its document with the request stored in
            // m_sent, and the changes below would turn that record into a response. The clone
            // keeps the "Sequence" by which the answer finds its request.
            Package response = request.Clone();
            response.Set("MsgType", "Response");
            response.Set("Sender", request.GetReceiver());
            response.Set("Receiver", request.GetSender());
            response.Set("Result", result);
            if (result != "Success") {
                response.Set("ErrCode", "42");
                response.Set("ErrMsg", "no way");
            }
            Package param;
            param.Parse(parameterJson);
            // The text is parsed through a Package only to obtain its JSON document, which then
            // becomes the parameter.
            response.SetParameter(Parameter(param.Document()));
            peer->Deliver(response);
        });
    }
    std::vector<Package> Sent() {
        // Returns a copy of the list made under the lock, so a test can walk through it while the
        // plug-in may still be sending.
        std::lock_guard<std::mutex> lock(m_sentMutex);
        return m_sent;
    }

    std::unique_ptr<Plugin> plugin;
    std::shared_ptr<MemoryPeer> peer;
    std::mutex m_sentMutex;
    std::vector<Package> m_sent;
};

Package Context() {
    Package context;
    // The session id that the tests later look for in the sent requests and in what the script
    // returns.
    context.Set("SessionId", "Conversation123456");
    return context;
}

Parameter Param(const char* key, const char* value) {
    Parameter p;
    p.Set(key, value);
    return p;
}

}  // namespace

TEST_F(PluginBus, RegistersAndNamesTheRouterChannel) {
    // The channel label is the plug-in's full name with "_Router" added.
    EXPECT_EQ(peer->Label(), "Business_ProjectorApp_Router");
    EXPECT_EQ(peer->Address(), "tcp://127.0.0.1:5000");
}

// Requests that nobody waits for: sent once, with "NeedResponse" false and "Timeout" 0.
struct FireAndForgetCase {
    const char* name;
    const char* kind;
    const char* receiver;  // null allowed
    // Stands for a callback in an event row and for a result pointer in an ability row.
    bool withCallbackOrResult;
    const char* expectedReceiver;
};

class PluginFireAndForget : public PluginBus, public ::testing::WithParamInterface<FireAndForgetCase> {};

TEST_P(PluginFireAndForget, SendsWithoutWaiting) {
    // Either of two conditions stops a call from waiting: the receiver is everyone, given as "All"
    // or null, or there is no callback or result to take an answer. An event's receiver gets the
    // "Business_" prefix when it lacks one, while an ability's receiver is sent as given.
    const FireAndForgetCase& c = GetParam();
    std::string kind = c.kind;
    bool ok = false;
    auto start = std::chrono::steady_clock::now();
    Parameter result;
    if (kind == "Event") {
        ResponseCallback callback;
        if (c.withCallbackOrResult)
            callback = [](const Package&, const Parameter&) {};
        ok = plugin->EventTrigger(Context(), Param("Action", "X"), c.receiver, 5, callback);
    } else {
        ok = plugin->CapabilityCall(Context(), Param("Actions", "X"), c.receiver,
                                    c.withCallbackOrResult ? &result : nullptr, 5);
    }
    EXPECT_TRUE(ok);
    // Nobody answers in this test, so a call that waited would use up its 5 seconds; staying under
    // one second shows that it did not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    Package sent;
    ASSERT_TRUE(peer->TakeSent(sent, 1000));
    EXPECT_EQ(sent.GetReqType(), kind);
    EXPECT_EQ(sent.GetReceiver(), c.expectedReceiver);
    EXPECT_FALSE(sent.GetNeedResponse());
    // The getter also gives false for a missing member, so its presence is checked separately.
    EXPECT_TRUE(sent.Document().isMember("NeedResponse"));
    // The 5 passed by the caller is replaced by 0, since no answer is expected.
    EXPECT_EQ(sent.GetTimeout(), 0u);
    EXPECT_EQ(sent.GetSessionId(), "Conversation123456");
    EXPECT_EQ(sent.GetSender(), kName);
    EXPECT_EQ(plugin->RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginFireAndForget,
    ::testing::Values(
        FireAndForgetCase{"EventToAll", "Event", "All", true, "All"},
        FireAndForgetCase{"EventNullReceiver", "Event", nullptr, true, "All"},
        FireAndForgetCase{"EventWithoutCallback", "Event", "ToolbarApp", false, "Business_ToolbarApp"},
        FireAndForgetCase{"AbilityNullReceiver", "Ability", nullptr, true, "All"},
        FireAndForgetCase{"AbilityToAll", "Ability", "All", true, "All"},
        FireAndForgetCase{"AbilityWithoutResult", "Ability", "MeetingApp", false, "MeetingApp"}),
    [](const ::testing::TestParamInfo<FireAndForgetCase>& info) { return info.param.name; });

// Refusals: nothing is sent and the operation answers false with its log line.
TEST_F(PluginBus, Refusals) {
    LogLines log(Log4::LEVEL_INFO);
    auto callback = [](const Package&, const Parameter&) {};
    // "ProjectorApp" is the short form of the plug-in's own name and is recognised as such.
    EXPECT_FALSE(plugin->EventTrigger(Context(), Parameter(), "ProjectorApp", 5, callback));
    EXPECT_TRUE(log.Contains("Can't trigger your own event."));
    Parameter result;
    // A query needs one definite receiver. Null and "All", which mean everyone for events and
    // abilities, are refused here, and so is an empty name.
    for (const char* receiver : {"All", "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(plugin->QueryStatus(Context(), receiver, Parameter(), &result, 5));
    }
    EXPECT_EQ(log.CountContaining("Receiver cannot be empty or All."), 3u);
    EXPECT_FALSE(plugin->QueryStatus(Context(), "ProjectorApp", Parameter(), &result, 5));
    EXPECT_TRUE(log.Contains("Can't send a query request to myself."));
    // The fixture has already taken the registration, so a count of zero means that none of the
    // refused calls reached the bus.
    EXPECT_EQ(peer->PendingSent(), 0u);
}

// A request longer than the largest frame is not sent: the send operation takes its failure path
// (the waiting entry removed, its failure line, false) at once, instead of waiting for an answer to
// a frame that no reader takes.
struct TooLongRequestCase {
    const char* name;
    // A function for each row, since the three operations take their arguments in a different
    // order and with different ways to return an answer.
    std::function<bool(Plugin&, const Parameter&)> send;
    const char* sending;  // the line bus-log reads the sent request from
    const char* failure;
};

// A line that begins with `prefix` and goes on with a JSON document.
bool HasSentLine(const LogLines& log, const std::string& prefix) {
    for (const std::string& text : log.Texts()) {
        // A line counts only when a JSON object follows the prefix directly, so an error text that
        // starts with the same words is not taken for a sent request.
        if (text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size() &&
            text[prefix.size()] == '{') {
            return true;
        }
    }
    return false;
}

void PrintTo(const TooLongRequestCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginTooLongRequest : public PluginBus, public ::testing::WithParamInterface<TooLongRequestCase> {};

TEST_P(PluginTooLongRequest, IsAFailedSend) {
    const TooLongRequestCase& c = GetParam();
    LogLines log(Log4::LEVEL_INFO);
    Parameter param;
    // The value alone has 10000000 bytes, one more than the largest frame allows, so the size of
    // the JSON around it does not matter.
    param.Set("Data", std::string(10000000, 'x'));
    EXPECT_FALSE(c.send(*plugin, param));
    // The request is written to the log even though its frame is never sent, so this line alone
    // does not prove delivery.
    EXPECT_TRUE(HasSentLine(log, c.sending));
    EXPECT_TRUE(
        log.Has(Log4::LEVEL_ERROR, std::string(c.failure) + "Request is longer than the largest frame."));
    EXPECT_EQ(log.CountContaining("is longer than the largest frame (9999999 bytes); it is not sent."), 1u);
    // An entry left behind would hold the single waiting place and make the next waiting request
    // fail.
    EXPECT_EQ(plugin->RequestCount(), 0u);
    EXPECT_EQ(peer->PendingSent(), 0u);
}

// The event appears twice, once with a callback and once to everyone, because the waiting and the
// one-way send must both report the failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginTooLongRequest,
    ::testing::Values(TooLongRequestCase{"EventWaitingForItsAnswer",
                                         [](Plugin& p, const Parameter& param) {
                                             return p.EventTrigger(Context(), param, "MeetingApp", 5,
                                                                   [](const Package&, const Parameter&) {});
                                         },
                                         "Trigger Event: ", "Failure to send event: "},
                      TooLongRequestCase{"EventToAll",
                                         [](Plugin& p, const Parameter& param) {
                                             return p.EventTrigger(Context(), param, "All", 5, nullptr);
                                         },
                                         "Trigger Event: ", "Failure to send event: "},
                      TooLongRequestCase{"Query",
                                         [](Plugin& p, const Parameter& param) {
                                             Parameter result;
                                             return p.QueryStatus(Context(), "Platform", param, &result, 5);
                                         },
                                         "Request query status: ", "Failure to send query request: "},
                      TooLongRequestCase{"Ability",
                                         [](Plugin& p, const Parameter& param) {
                                             Parameter result;
                                             return p.CapabilityCall(Context(), param, "MeetingApp", &result,
                                                                     5);
                                         },
                                         "Capability Call: ", "Failure to send function: "}),
    [](const ::testing::TestParamInfo<TooLongRequestCase>& info) { return std::string(info.param.name); });

TEST_F(PluginBus, QueryAnsweredWithSuccessFillsTheResult) {
    // Installed before the query, because QueryStatus blocks its caller until an answer arrives.
    AnswerWith("Success", R"({"MeetingStatus":"True"})");
    Parameter result;
    EXPECT_TRUE(plugin->QueryStatus(Context(), "Platform", Param("Key", "Meeting"), &result, 5));
    EXPECT_EQ(result.GetString("MeetingStatus"), "True");
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The short name given by the caller is completed with the "Business_" prefix.
    EXPECT_EQ(sent[0].GetReceiver(), "Business_Platform");
    EXPECT_EQ(sent[0].GetReqType(), "Query");
    EXPECT_TRUE(sent[0].GetNeedResponse());
    EXPECT_EQ(sent[0].GetTimeout(), 5u);
    EXPECT_EQ(plugin->RequestCount(), 0u);
}

TEST_F(PluginBus, FailureAnswersAreLoggedAndLeaveTheResult) {
    LogLines log(Log4::LEVEL_INFO);
    AnswerWith("Failure");
    Parameter result = Param("untouched", "yes");
    // True means that an answer came, not that it was a success. The error code and message go to
    // the log, and the caller's result stays as it was.
    EXPECT_TRUE(plugin->QueryStatus(Context(), "Platform", Parameter(), &result, 5));
    EXPECT_EQ(result.GetString("untouched"), "yes");
    // The line names the receiver as the caller gave it, without the prefix used on the bus.
    EXPECT_TRUE(log.Contains("Query request returns a failure: receiver=Platform|code=42|errmsg=no way"));

    EXPECT_TRUE(plugin->CapabilityCall(Context(), Parameter(), "MeetingApp", &result, 5));
    EXPECT_EQ(result.GetString("untouched"), "yes");
    EXPECT_TRUE(log.Contains("Trigger Event returns a failure: code=42, errmsg=no way"));
}

TEST_F(PluginBus, AbilityAndEventAnswersComeBack) {
    AnswerWith("Success", R"({"imageFile":"a.png"})");
    Parameter result;
    EXPECT_TRUE(plugin->CapabilityCall(Context(), Parameter(), "ToolbarApp", &result, 5));
    EXPECT_EQ(result.GetString("imageFile"), "a.png");

    std::atomic<int> calls{0};
    std::thread::id callbackThread;
    // The callback runs on the calling thread before EventTrigger returns. That is why it can
    // capture local variables by reference and why calls can be read right after.
    EXPECT_TRUE(plugin->EventTrigger(Context(), Parameter(), "MeetingApp", 5,
                                     [&](const Package& response, const Parameter& param) {
                                         ++calls;
                                         callbackThread = std::this_thread::get_id();
                                         EXPECT_EQ(response.GetResult(), "Success");
                                         EXPECT_EQ(param.GetString("imageFile"), "a.png");
                                     }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Index 1 is the event; the ability call before it was recorded first.
    EXPECT_EQ(sent[1].GetReceiver(), "Business_MeetingApp");
    EXPECT_TRUE(sent[1].GetNeedResponse());
}

// Only one request may wait at a time: a second one fails at once with the push message.
TEST_F(PluginBus, SecondWaitingRequestIsRefused) {
    LogLines log(Log4::LEVEL_INFO);
    std::atomic<bool> firstSent{false};
    std::shared_ptr<MemoryPeer> bus = peer;
    std::string firstSequence;
    std::mutex mutex;
    // Records the request without answering it, which keeps the first query waiting while the
    // others are tried.
    peer->SetSendObserver([&](const std::string& payload) {
        Package request;
        request.Parse(payload);
        std::lock_guard<std::mutex> lock(mutex);
        if (firstSequence.empty())
            firstSequence = request.GetSequence();
        // Set after the sequence number is stored, so it is known once the main thread sees the
        // flag.
        firstSent = true;
    });
    Parameter firstResult;
    std::thread first([&] { plugin->QueryStatus(Context(), "Platform", Parameter(), &firstResult, 5); });
    // Without this wait the second query might be sent first and take the one waiting place
    // itself.
    while (!firstSent)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Parameter result;
    // Queries, abilities and events share the same list with room for one entry, so all three are
    // refused while the first query waits.
    EXPECT_FALSE(plugin->QueryStatus(Context(), "Platform", Parameter(), &result, 5));
    EXPECT_FALSE(plugin->CapabilityCall(Context(), Parameter(), "MeetingApp", &result, 5));
    EXPECT_FALSE(plugin->EventTrigger(Context(), Parameter(), "MeetingApp", 5,
                                      [](const Package&, const Parameter&) {}));
    EXPECT_TRUE(log.Contains("failure to push query request into vector."));
    EXPECT_TRUE(log.Contains("GetNeedResponse failure to push event into vector."));
    EXPECT_TRUE(log.Contains("failure to push event into vector."));
    EXPECT_TRUE(log.Contains("Request vector is full [1]."));
    // Now answer the first one.
    Package response;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The answer is matched to its request by this number; no session id or sender is needed
        // for it.
        response.Set("Sequence", firstSequence);
    }
    response.Set("MsgType", "Response");
    response.Set("Receiver", kName);
    response.Set("Result", "Success");
    Parameter answer = Param("k", "v");
    response.SetParameter(answer);
    bus->Deliver(response);
    // The result is written on the other thread and may be read only after it has ended.
    first.join();
    EXPECT_EQ(firstResult.GetString("k"), "v");
}

// The one test of this file that waits for the real time-out: the processor's sweep answers the
// waiting query after 5 s with the "998" failure (before the caller's own 6250 ms limit), the request
// leaves the list, and the operation still answers true with the result untouched.
TEST_F(PluginBus, UnansweredQueryTimesOut) {
    LogLines log(Log4::LEVEL_INFO);
    Parameter result = Param("untouched", "yes");
    // No observer is installed here, so the request stays unanswered. The time-out then takes the
    // same path as a failure sent by a peer, hence the return value of true.
    EXPECT_TRUE(plugin->QueryStatus(Context(), "Platform", Parameter(), &result, 5));
    EXPECT_EQ(result.GetString("untouched"), "yes");
    EXPECT_TRUE(
        log.Contains("Query request returns a failure: receiver=Platform|code=998|errmsg=Response timeout."));
    EXPECT_EQ(plugin->RequestCount(), 0u);
}

TEST_F(PluginBus, ScriptCallWithoutEngineFails) {
    // The script in this test tree does not exist: every script call fails, nothing is sent.
    LogLines log(Log4::LEVEL_INFO);
    Parameter result;
    Parameter param = Param("State", "On");
    // This overload, with the result pointer first, runs a script function to build the request;
    // when the script cannot run, there is nothing to send.
    EXPECT_FALSE(
        plugin->CapabilityCall(&result, Context(), "OnHostedNetworkSwChangedNotify", "object", &param));
    EXPECT_TRUE(log.Contains("Call lua function failed."));
    EXPECT_EQ(peer->PendingSent(), 0u);
}

TEST(PluginNames, ScriptFileNameRule) {
    // A leading "Business_" is dropped when present, so both forms of the name lead to the same
    // script file.
    EXPECT_EQ(Plugin::ScriptFileName("Business_ProjectorApp"), "Script_ProjectorApp.lua");
    EXPECT_EQ(Plugin::ScriptFileName("ProjectorApp"), "Script_ProjectorApp.lua");
}

TEST(PluginNames, ConfigDirectoryBesideTheExecutableElseItsParent) {
    // The process id keeps test runs at the same time out of each other's directories.
    std::string root = ::testing::TempDir() + "plugin_conf_" + std::to_string(::getpid());
    std::string bin = root + "/bin";
    std::string exe = bin + "/host";
    namespace fs = std::filesystem;
    // At first only the parent has a conf directory. The executable is never created, so the
    // search works from its path alone.
    ASSERT_TRUE(fs::create_directories(bin) && fs::create_directories(root + "/conf"));
    EXPECT_EQ(Plugin::FindConfigDirectory(exe), Platform::JoinPath(bin, "../conf"));
    ASSERT_TRUE(fs::create_directories(bin + "/conf"));
    // Both directories exist now, and the one beside the executable wins.
    EXPECT_EQ(Plugin::FindConfigDirectory(exe), Platform::JoinPath(bin, "conf"));
    fs::remove_all(root + "/conf");
    fs::remove_all(bin + "/conf");
    // With neither directory present the result is an empty path.
    EXPECT_EQ(Plugin::FindConfigDirectory(exe), "");
    fs::remove_all(root);
}

// ---------------------------------------------------------------- the script-driven ability call

namespace {

// The script sees the context and the event's parameter and decides what is sent.
const char* kScript = R"lua(
function OnHostedNetworkSwChangedNotify(param)
  local mode = param.Mode
  if mode == "fail" then
    return false, ""
  end
  if mode == "large" then
    return true, '{"Receiver":"ProjectorApp","NeedResponse":true,"Parameter":{"Actions":{"ProjectorApp":' ..
        '{"Action":"HostedNetwork","Data":"' .. string.rep("x", 10000000) .. '"}}}}'
  end
  local need = (mode == "wait") and "true" or "false"
  local receiver = (mode == "all") and "All" or "ProjectorApp"
  return true, '{"Receiver":"' .. receiver .. '","NeedResponse":' .. need ..
      ',"Parameter":{"Actions":{"ProjectorApp":{"Action":"HostedNetwork","Session":"' ..
      context.SessionId .. '","State":"' .. param.State .. '"}}}}'
end
)lua";

}  // namespace

class PluginScript : public PluginBus {
protected:
    void SetUp() override {
        // Runs first, because the script is loaded into the engine of the plug-in that it creates.
        PluginBus::SetUp();
        path = ::testing::TempDir() + "Script_Test_" + std::to_string(::getpid()) + ".lua";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(path) << kScript;
        ASSERT_TRUE(plugin->ScriptEngine().LoadScript(path.c_str()));
    }
    void TearDown() override {
        // Destroys the plug-in, and its script engine with it, before the script file is deleted.
        PluginBus::TearDown();
        std::remove(path.c_str());
    }
    bool Call(const char* mode, Parameter* result) {
        Parameter param;
        // Selects the branch in the script: "fail" refuses, "large" builds an oversized package,
        // "wait" asks for an answer, "all" addresses everyone, and any other value makes a plain
        // one-way request.
        param.Set("Mode", mode);
        param.Set("State", "On");
        return plugin->CapabilityCall(result, Context(), "OnHostedNetworkSwChangedNotify", "object", &param);
    }
    std::string path;
};

struct ScriptCase {
    const char* name;
    const char* mode;
    bool withResult;
    // True only when an answer was waited for and arrived. Unlike the other overload, false here
    // can also follow a request that was sent normally.
    bool expectedReturn;
    const char* receiver;
    bool needResponse;
    uint32_t timeout;
};

class PluginScriptCases : public PluginScript, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PluginScriptCases, SendsWhatTheScriptSays) {
    const ScriptCase& c = GetParam();
    // The observer answers only requests that ask for a response, so the result is filled in just
    // one of the rows.
    AnswerWith("Success", R"({"ok":"True"})");
    Parameter result;
    EXPECT_EQ(Call(c.mode, c.withResult ? &result : nullptr), c.expectedReturn);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetReqType(), "Ability");
    EXPECT_EQ(sent[0].GetReceiver(), c.receiver);
    EXPECT_EQ(sent[0].GetNeedResponse(), c.needResponse);
    EXPECT_EQ(sent[0].GetTimeout(), c.timeout);
    EXPECT_EQ(sent[0].GetSessionId(), "Conversation123456");
    Parameter action = sent[0].GetParameter().Get("Actions").Get("ProjectorApp");
    // The session id made the whole round: from the context into the script's global variable and
    // from there into the package text.
    EXPECT_EQ(action.GetString("Session"), "Conversation123456");
    EXPECT_EQ(action.GetString("State"), "On");
    EXPECT_EQ(result.GetString("ok"), c.expectedReturn ? "True" : "");
}

// The script asks for an answer, but the call has the last word. With "wait" and no result
// pointer, the request goes out with the flag false and the time-out 0, as it does for "All". When
// only the script declines an answer, the time-out of 5 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginScriptCases,
    ::testing::Values(ScriptCase{"NoResponseAskedReturnsFalse", "send", true, false, "ProjectorApp", false,
                                 5},
                      ScriptCase{"ToAllNeverWaits", "all", true, false, "All", false, 0},
                      ScriptCase{"WithoutResultNeverWaits", "wait", false, false, "ProjectorApp", false, 0},
                      ScriptCase{"AnsweredReturnsTrue", "wait", true, true, "ProjectorApp", true, 5}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

// A script's package longer than the largest frame is not sent: the call fails at once with the
// script call's failure line, and nothing waits for an answer.
TEST_F(PluginScript, PackageLongerThanTheLargestFrameIsAFailedSend) {
    LogLines log(Log4::LEVEL_INFO);
    Parameter result;
    // The script repeats "x" 10000000 times, which passes the frame limit before the rest of the
    // package is counted.
    EXPECT_FALSE(Call("large", &result));
    EXPECT_TRUE(HasSentLine(log, "Capability Call1111: "));
    EXPECT_TRUE(log.Has(Log4::LEVEL_ERROR,
                        "Failure0000 to send function: Request is longer than the largest frame."));
    EXPECT_EQ(log.CountContaining("is longer than the largest frame (9999999 bytes); it is not sent."), 1u);
    // The failed send must give its waiting place back, as the direct calls do.
    EXPECT_EQ(plugin->RequestCount(), 0u);
    EXPECT_EQ(peer->PendingSent(), 0u);
}

TEST_F(PluginScript, ScriptSayingNoSendsNothing) {
    LogLines log(Log4::LEVEL_INFO);
    Parameter result;
    // The script's first return value is false, which ends the call before a package is built; the
    // log line is the same as for a script that cannot run.
    EXPECT_FALSE(Call("fail", &result));
    EXPECT_TRUE(log.Contains("Call lua function failed."));
    EXPECT_EQ(peer->PendingSent(), 0u);
}
