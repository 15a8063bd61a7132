#pragma once

// The fake bus: a real CProjectorBusinessPlugin on an in-memory channel, with the test in the part of
// the router and of every other application. The test injects event and query requests, reads in order
// everything the plug-in sent (the registration first, taken by the constructor), and answers the
// plug-in's queries and abilities: by hand, automatically through a plan of answers for the next
// requests that wait, with a failure, or not at all.
//
// The plug-in's waits last up to 6250 ms; a test that wants an answer queues it with AnswerNext()
// before it injects the event, so nothing races the wait. A request that waits and finds no planned
// answer stays unanswered until the test answers it or the plug-in's 5 s time-out ends the wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/Window.h"
#include "projector/CSystemInfo.h"
#include "projector/ProjectorBusinessPlugin.h"
#include "runtime/Package.h"
#include "tests/LogLines.h"
#include "tests/TestClocks.h"
#include "transport/MemoryChannel.h"

namespace ProjectorTest {

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

constexpr const char* PLUGIN_NAME = "Business_ProjectorApp";
constexpr uint32_t TAKE_TIMEOUT_MS = 3000;
// Longer than the plug-in's longest wait (1.25 x 5 s) plus the time-out sweep.
constexpr uint32_t RESPONSE_TIMEOUT_MS = 9000;

// A JSON literal of a test ("{...}"); a malformed literal fails the test.
inline Json::Value J(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "bad JSON literal in the test: " << text << ": " << errors;
    }
    return value;
}

// The compact wire form (sorted members), for byte-for-byte comparisons.
inline std::string Wire(const Json::Value& value) {
    return Package::WriteJson(value);
}

// Everything the projector state holds, read at one moment.
struct ProjectorState {
    std::vector<int> toolStack;  // top first
    bool bSupportTouch = false;
    bool bTouchOn = false;
    bool bFullScreen = false;
    int hProjectorWnd = 0;
    bool bInMeeting = false;
    bool bAnnotationEnabled = false;
    int nProjectorType = 0;
    bool bZarvoPushScreen = false;
    bool bToolBarShown = false;
    bool bZarvoRecvBroadcast = false;
    bool bZarvoPullScreen = false;
};

// The real plug-in, opened for inspection. Read the state only between requests (after the response
// to the last injected event has been taken): the bus's locks then order the plug-in's writes before
// the test's reads.
class ProbedPlugin : public CProjectorBusinessPlugin {
public:
    using CProjectorBusinessPlugin::CProjectorBusinessPlugin;

    ProjectorState State() const {
        ProjectorState s;
        for (ToolId id : m_toolStack.Items()) {
            s.toolStack.push_back(static_cast<int>(id));
        }
        s.bSupportTouch = m_bSupportTouch;
        s.bTouchOn = m_bTouchOn;
        s.bFullScreen = m_bFullScreen;
        s.hProjectorWnd = m_hProjectorWnd;
        s.bInMeeting = m_bInMeeting;
        s.bAnnotationEnabled = m_bAnnotationEnabled;
        s.nProjectorType = m_nProjectorType;
        s.bZarvoPushScreen = m_bZarvoPushScreen;
        s.bToolBarShown = m_bToolBarShown;
        s.bZarvoRecvBroadcast = m_bZarvoRecvBroadcast;
        s.bZarvoPullScreen = m_bZarvoPullScreen;
        return s;
    }
    size_t EventTableSize() const { return m_mapEventHandler.size(); }

    // For the packet builders on an object that is not started.
    void SetProjectorWnd(BrisvelBoard::Platform::WindowHandle window) { m_hProjectorWnd = window; }
};

// ---------------------------------------------------------------- reading what the plug-in sent

// What the plug-in sent while a request was handled, in order. Reading a message that was not sent
// fails the test and reads as an empty package: a test whose expectations failed goes on to its end
// and fails cleanly, instead of reading past the list while the plug-in's threads still run.
class SentList : public std::vector<Package> {
public:
    using std::vector<Package>::vector;
    SentList() = default;

    const Package& operator[](size_t index) const { return At(index); }
    const Package& front() const { return At(0); }
    const Package& back() const { return empty() ? At(0) : At(size() - 1); }

private:
    const Package& At(size_t index) const {
        if (index < size()) {
            return std::vector<Package>::operator[](index);
        }
        ADD_FAILURE() << "message " << index << " was not sent (" << size() << " were)";
        static const Package none;
        return none;
    }
};

inline std::string ReqType(const Package& p) {
    return p.GetReqType();
}
// The "Parameter" of a sent request: an event's {"Action", "Parameter"}, an ability's {"Actions"}, a
// query's keys.
inline Json::Value Body(const Package& p) {
    return p.GetParameter().GetValue();
}
// One line per sent message, for order checks: "Query Business_Platform", "Event Business_Platform
// StateChanged", "Ability ProjectorApp", "Ability All", "Response <receiver>".
inline std::string Summary(const Package& p) {
    if (p.GetMsgType() == "Response") {
        return "Response " + p.GetReceiver();
    }
    std::string line = p.GetReqType() + " " + p.GetReceiver();
    if (p.GetReqType() == "Event") {
        line += " " + p.GetParameter().GetString("Action");
    }
    return line;
}
inline std::vector<std::string> Summaries(const std::vector<Package>& sent) {
    std::vector<std::string> lines;
    for (const Package& p : sent) {
        lines.push_back(Summary(p));
    }
    return lines;
}
// The sent messages of one summary line, in order.
inline std::vector<Package> Select(const std::vector<Package>& sent, const std::string& summary) {
    std::vector<Package> out;
    for (const Package& p : sent) {
        if (Summary(p) == summary) {
            out.push_back(p);
        }
    }
    return out;
}

// ---------------------------------------------------------------- the bus

class FakeBus {
public:
    enum class Reply { Success, Failure, Silence };

    // Builds the plug-in on the in-memory bus under the bus name `name`; `start` also initialises and
    // starts it (the registration is taken and kept).
    explicit FakeBus(bool start = true, const std::string& name = PLUGIN_NAME) : m_strName(name) {
        ResetProcessWideState();
        m_plugin = std::make_unique<ProbedPlugin>(ContextFactory());
        if (start) {
            Start();
        }
    }

    // Drives the process-wide instance of StartPlugin / StopPlugin instead of an object of its own:
    // every instance created while this bus lives runs on it (StartInstance, StopInstance).
    struct ForInstance {};
    explicit FakeBus(ForInstance) : m_strName(PLUGIN_NAME), m_bInstance(true) {
        ResetProcessWideState();
        CProjectorBusinessPlugin::SetInstanceContextFactory(ContextFactory());
    }

    ~FakeBus() {
        // Closing first ends the plug-in's receive waits at once, so that stopping does not wait for them.
        std::shared_ptr<BrisvelBoard::MemoryPeer> peer = Peer();
        if (peer) {
            peer->Close();
        }
        // A wait on a hand-driven clock that nothing answered (a sweep that never came) would hold
        // the plug-in's threads for good: move the clock past every wait so that the test fails
        // instead of hanging.
        if (ManualClock* clock = LastClock()) {
            clock->Advance(60 * 1000);
        }
        m_plugin.reset();
        if (m_bInstance) {
            CProjectorBusinessPlugin::StopInstance();
            CProjectorBusinessPlugin::SetInstanceContextFactory(nullptr);
        }
        ResetProcessWideState();
    }

    // StartPlugin's work on the instance; true when a new object connected (and registered).
    bool StartInstance() {
        int before = Connects();
        CProjectorBusinessPlugin::StartInstance(m_strName.c_str(), "memory:router");
        if (Connects() == before) {
            return false;
        }
        Package registration;
        if (!Take(registration)) {
            ADD_FAILURE() << "the plug-in sent no registration";
        }
        m_registration = registration;
        return true;
    }
    // StopPlugin's work; the channel is closed first, so that stopping does not wait out a receive.
    void StopInstance() {
        std::shared_ptr<BrisvelBoard::MemoryPeer> peer = Peer();
        if (peer) {
            peer->Close();
        }
        CProjectorBusinessPlugin::StopInstance();
    }
    int Connects() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nConnects;
    }

    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    void Start() {
        m_plugin->Initialize(m_strName.c_str(), "memory:router");
        m_plugin->Start();
        Package registration;
        if (!Take(registration)) {
            ADD_FAILURE() << "the plug-in sent no registration";
        }
        m_registration = registration;
    }

    // The plug-in object (not in the instance mode, where the instance is CurrentInstance()).
    ProbedPlugin& Plugin() { return *m_plugin; }
    ProjectorState State() const { return m_plugin->State(); }
    const Package& Registration() const { return m_registration; }

    // The platform and the process-wide objects as a fresh process has them.
    static void ResetProcessWideState() {
        CSystemInfo::GetInstance().SetDisplayMode("SingleScreen");
        CSystemInfo::GetInstance().SetLanguage("");
#if defined(_WIN32)
        // The bus carries made-up window handles; Windows has real windows, which these are not, so
        // the tests' own check counts every non-zero handle as a window, as POSIX does.
        BrisvelBoard::Platform::SetWindowCheck(
            [](BrisvelBoard::Platform::WindowHandle handle) { return handle != 0; });
#else
        BrisvelBoard::Platform::SetWindowCheck(nullptr);
#endif
    }

    // ---- injecting requests (as the router delivers them)

    // A request addressed to the plug-in. `parameter` null leaves "Parameter" out.
    Package MakeRequest(const std::string& reqType, const Json::Value& parameter, bool needResponse,
                        const std::string& sender = "Business_Platform") {
        Package p;
        int n = ++m_nSequence;
        p.Set("Sequence", "SEQTEST" + std::to_string(n));
        p.Set("SessionId", "SESSIONTEST" + std::to_string(n));
        p.Set("Sender", sender);
        p.Set("Receiver", m_strName);
        p.Set("MsgType", "Request");
        p.Set("ReqType", reqType);
        p.Set("NeedResponse", needResponse);
        p.SetUInt("Timeout", 5);
        if (!parameter.isNull()) {
            p.SetParameter(Parameter(parameter));
        }
        return p;
    }

    // An event {"Action": action, "Parameter": param}; `param` null leaves "Parameter" out of the body.
    Package Event(const std::string& action, const Json::Value& param, bool needResponse = true,
                  const std::string& sender = "Business_Platform") {
        Json::Value body(Json::objectValue);
        body["Action"] = action;
        if (!param.isNull()) {
            body["Parameter"] = param;
        }
        Package request = MakeRequest("Event", body, needResponse, sender);
        Deliver(request);
        return request;
    }

    Package Query(const Json::Value& body, const std::string& sender = "Business_MeetingApp") {
        Package request = MakeRequest("Query", body, true, sender);
        Deliver(request);
        return request;
    }

    void Deliver(const Package& package) {
        Peer()->Deliver(package);
    }

    // ---- answering the plug-in's requests

    static Package MakeResponse(const Package& request, Reply reply, const Json::Value& parameter,
                                const std::string& code = "999",
                                const std::string& message = "Refused by the test.") {
        Package response = request.Clone();
        response.Set("MsgType", "Response");
        response.Set("Sender", request.GetReceiver());
        response.Set("Receiver", request.GetSender());
        if (reply == Reply::Success) {
            response.Set("Result", "Success");
            response.Set("ErrCode", "0");
            response.Set("ErrMsg", "");
            response.SetParameter(Parameter(parameter));
        } else {
            response.Set("Result", "Failure");
            response.Set("ErrCode", code);
            response.Set("ErrMsg", message);
        }
        return response;
    }

    void Answer(const Package& request, const Json::Value& parameter) {
        Deliver(MakeResponse(request, Reply::Success, parameter));
    }
    void AnswerFailure(const Package& request, const std::string& code = "999",
                       const std::string& message = "Refused by the test.") {
        Deliver(MakeResponse(request, Reply::Failure, Json::Value(), code, message));
    }

    // Plans the answer to the next request of the plug-in that waits for one (a query, or an ability
    // with a result object). Plans are used in the order they were made.
    void AnswerNext(const Json::Value& parameter) {
        Plan(Planned{Reply::Success, parameter, "", ""});
    }
    void FailNext(const std::string& code = "999", const std::string& message = "Refused by the test.") {
        Plan(Planned{Reply::Failure, Json::Value(), code, message});
    }
    // The next waiting request gets no answer (its wait ends with the plug-in's time-out). With a
    // clock, the clock moves past the request's timeout as it is sent: the processor's next sweep
    // answers it with the time-out failure, without the real seconds.
    void SilenceNext(ManualClock* clock = nullptr) {
        Plan(Planned{Reply::Silence, Json::Value(), "", "", clock});
        if (clock != nullptr) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pLastClock = clock;
        }
    }
    size_t PlannedLeft() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_plans.size();
    }

    // ---- reading what the plug-in sent

    // The oldest message not taken yet; waits up to `timeoutMs`.
    bool Take(Package& package, uint32_t timeoutMs = TAKE_TIMEOUT_MS) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_sentCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return !m_sent.empty(); })) {
            return false;
        }
        package = Package();
        package.Parse(m_sent.front());
        m_sent.pop_front();
        return true;
    }

    // Everything the plug-in sends until its response to `request`, which goes to `*response`. A
    // missing response fails the test.
    SentList TakeUntilResponse(const Package& request, Package* response = nullptr,
                               uint32_t timeoutMs = RESPONSE_TIMEOUT_MS) {
        SentList sent;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            Package p;
            if (left.count() <= 0 || !Take(p, static_cast<uint32_t>(left.count()))) {
                ADD_FAILURE() << "no response to " << request.ToString();
                return sent;
            }
            if (p.GetMsgType() == "Response" && p.GetSequence() == request.GetSequence()) {
                if (response != nullptr) {
                    *response = p;
                }
                return sent;
            }
            sent.push_back(p);
        }
    }

    // Injects an event that wants a response and returns everything sent while it was handled.
    SentList Run(const std::string& action, const Json::Value& param, Package* response = nullptr) {
        Package request = Event(action, param, true);
        return TakeUntilResponse(request, response);
    }

    // Messages taken so far are gone; this drops whatever is still queued.
    std::vector<Package> Drain() {
        std::vector<Package> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& text : m_sent) {
            Package p;
            p.Parse(text);
            out.push_back(p);
        }
        m_sent.clear();
        return out;
    }

    // ---- common starting points

    // "Activate" with the platform answering `meetingStatus`; returns what was sent.
    SentList Activate(const std::string& meetingStatus = "", const Json::Value& param = J("{}")) {
        Json::Value answer(Json::objectValue);
        answer["MeetingStatus"] = meetingStatus;
        AnswerNext(answer);
        return Run("Activate", param);
    }

    // "StartProjector" then "FoundWnd" for one projection, with the platform answering both queries.
    SentList Project(int type, int window, const std::string& meetingStatus = "",
                     const Json::Value& startOptions = J("{}")) {
        Json::Value start = startOptions;
        start["ProjectorType"] = type;
        AnswerNext(J("{}"));
        SentList sent = Run("StartProjector", start);
        Json::Value answer(Json::objectValue);
        answer["MeetingStatus"] = meetingStatus;
        AnswerNext(answer);
        Json::Value found(Json::objectValue);
        found["ProjectorType"] = type;
        found["ProjectorHwnd"] = window;
        SentList more = Run("FoundWnd", found);
        sent.insert(sent.end(), more.begin(), more.end());
        return sent;
    }

private:
    struct Planned {
        Reply reply;
        Json::Value parameter;
        std::string code;
        std::string message;
        ManualClock* clock = nullptr;  // moved past the request's timeout when it is sent
    };

    BrisvelBoard::TransContextFactory ContextFactory() {
        return [this](std::atomic<bool>*) {
            return std::make_unique<BrisvelBoard::MemoryContext>(
                [this](const std::shared_ptr<BrisvelBoard::MemoryPeer>& peer) { Attach(peer); });
        };
    }

    void Plan(Planned planned) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plans.push_back(std::move(planned));
    }

    std::shared_ptr<BrisvelBoard::MemoryPeer> Peer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peer;
    }
    ManualClock* LastClock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pLastClock;
    }

    void Attach(const std::shared_ptr<BrisvelBoard::MemoryPeer>& peer) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peer = peer;
            ++m_nConnects;
        }
        peer->SetSendObserver([this](const std::string& payload) { OnPluginSent(payload); });
    }

    // Runs on the plug-in's sending thread.
    void OnPluginSent(const std::string& payload) {
        Package p;
        p.Parse(payload);
        bool planned = false;
        Planned plan;
        std::shared_ptr<BrisvelBoard::MemoryPeer> peer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(payload);
            if (p.GetMsgType() == "Request" && p.GetNeedResponse() && !m_plans.empty()) {
                plan = m_plans.front();
                m_plans.pop_front();
                planned = true;
            }
            peer = m_peer;
        }
        m_sentCond.notify_all();
        if (planned && plan.reply == Reply::Silence && plan.clock != nullptr) {
            plan.clock->Advance(static_cast<uint64_t>(p.GetTimeout()) * 1000 + 1);
        }
        if (planned && plan.reply != Reply::Silence && peer) {
            peer->Deliver(MakeResponse(p, plan.reply, plan.parameter, plan.code, plan.message));
        }
    }

    std::string m_strName;
    bool m_bInstance = false;
    std::unique_ptr<ProbedPlugin> m_plugin;
    std::mutex m_mutex;
    std::condition_variable m_sentCond;
    std::deque<std::string> m_sent;
    std::deque<Planned> m_plans;
    std::shared_ptr<BrisvelBoard::MemoryPeer> m_peer;
    Package m_registration;
    int m_nSequence = 0;
    int m_nConnects = 0;
    ManualClock* m_pLastClock = nullptr;  // outlives the bus (declared before it by the test)
};

}  // namespace ProjectorTest
