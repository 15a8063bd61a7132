#include "runtime/Plugin.h"

#include <cstdarg>
#include <cstring>

#include "logging/Log4Macros.h"
#include "platform/SystemInfo.h"
#include "runtime/BrisvelException.h"
#include "runtime/LogText.h"

// Tests (tests/runtime/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

namespace {

// Null counts as a broadcast, an empty string does not, so callers that treat "" specially test
// for it themselves. The comparison is case-sensitive.
bool IsBroadcast(const char* receiver) {
    return receiver == nullptr || std::strcmp(receiver, "All") == 0;
}

// Sends one of the plug-in's own requests. A request that the channel refuses because it is longer
// than the largest frame failed to go out: it raises, as a failing send does, and takes the send
// operation's failure path (the waiting entry removed, the failure logged, false).
void SendRequest(TransChannel& channel, const Package& request) {
    size_t written = 0;
    if (!channel.Send(request, &written) && written > PACKET_MAX_PAYLOAD) {
        throw BrisvelException("Request is longer than the largest frame.");
    }
}

// The texts each kind of request logs as it is sent (followed by the request) and when sending it
// fails (followed by the reason). Other tools read them: bus-log takes the sent requests from the
// first (tools/bus/LogExchange.cpp), and tests pin both.
const Plugin::SendTexts kEventTexts{"Trigger Event", "Failure to send event"};
const Plugin::SendTexts kQueryTexts{"Request query status", "Failure to send query request"};
const Plugin::SendTexts kAbilityTexts{"Capability Call", "Failure to send function"};
const Plugin::SendTexts kScriptedAbilityTexts{"Capability Call1111", "Failure0000 to send function"};

}  // namespace

Plugin::Plugin()
    : m_context(std::make_unique<TransContext>(&m_bStop)),
      m_scriptEngine(std::make_unique<LuaScriptEngine>(&m_bStop)) {}

Plugin::Plugin(const TransContextFactory& contextFactory)
    : m_context(std::make_unique<TransContext>(contextFactory ? contextFactory(&m_bStop) : nullptr)),
      m_scriptEngine(std::make_unique<LuaScriptEngine>(&m_bStop)) {}

// StopProcessor joins both threads first, since a handler still running on the processing thread
// may use the script engine or the context. Only then are the two released.
Plugin::~Plugin() {
    StopProcessor();
    m_scriptEngine.reset();
    m_context.reset();
}

void Plugin::OnInitialize() {}

// Tries "conf" beside the executable, then "conf" beside the executable's directory. For
// C:\App\bin\x.exe these are C:\App\bin\conf and C:\App\bin\..\conf, that is C:\App\conf. The
// first one that exists wins, and an empty string means neither was found.
std::string Plugin::FindConfigDirectory(const std::string& executablePath) {
    std::string directory = Platform::DirectoryOf(executablePath);
    if (directory.empty()) {
        return std::string();
    }
    std::string candidate = Platform::JoinPath(directory, "conf");
    if (Platform::DirectoryExists(candidate)) {
        return candidate;
    }
    candidate = Platform::JoinPath(directory, "..\\conf");
    if (Platform::DirectoryExists(candidate)) {
        return candidate;
    }
    return std::string();
}

// "Business_" is nine characters long, so "Business_Door" gives "Script_Door.lua". A name without
// it is kept whole: "Door" gives the same file.
std::string Plugin::ScriptFileName(const std::string& busName) {
    std::string name = busName;
    if (name.find("Business_") != std::string::npos) {
        name = name.substr(9);
    }
    return "Script_" + name + ".lua";
}

// The name is stored first because the script file, the registration packet and the channel label
// are built from it. A missing configuration directory is logged and leaves the plug-in without a
// script, but start-up goes on.
void Plugin::Initialize(const char* name, const char* address) {
    LOG_TRACE_SCOPE();
    m_strName = name ? name : "";
    m_strConfigDir = FindConfigDirectory(Platform::GetExecutablePath());
    if (!m_strConfigDir.empty()) {
        std::string script = Platform::JoinPath(m_strConfigDir, ScriptFileName(m_strName));
        m_scriptEngine->LoadScript(script.c_str());
    } else {
        LOG_ERROR("conf directority not exists.");
    }
    // Runs after the script step and before the channel is connected, so an override must not
    // count on sending from here.
    OnInitialize();
    // The lambda holds a bare this, which is sound only while the context does not outlive the
    // plug-in. CreateRegisterPkg falls back to m_strName when the text is null.
    m_context->Initialize(m_strName.c_str(), [this](const char* text) { return CreateRegisterPkg(text); });
    std::string label = m_strName + "_Router";
    m_context->SetDefaultChannel(m_context->ConnectChannel(address, label.c_str()));
    LOG_TRACE_END("");
}

// Without a default channel no thread is started. StartProcessor skips a thread that is already
// joinable, so a second call while running changes nothing.
void Plugin::Start() {
    std::shared_ptr<TransChannel> channel = m_context->GetDefaultChannel();
    if (channel) {
        StartProcessor(channel);
    }
}

// Blocks until both threads have ended. StartProcessor does not clear m_bStop, so threads started
// after this would leave at once.
void Plugin::Stop() {
    StopProcessor();
}

bool Plugin::SendOnDefaultChannel(const Session& session, bool bWaits, const SendTexts& texts) {
    std::shared_ptr<TransChannel> channel = m_context->GetDefaultChannel();
    if (!channel) {
        return true;
    }
    try {
        LOG_INFO("%s: %s", texts.sending, BoundLogJson(session.Request().ToString()).c_str());
        SendRequest(*channel, session.Request());
    } catch (const BrisvelException& e) {
        if (bWaits) {
            PopupLastRequest();
        }
        LOG_ERROR("%s: %s", texts.failed, e.what());
        return false;
    }
    return true;
}

bool Plugin::GetDefaultChannel(const char* receiver, std::shared_ptr<Session> session,
                               const ResponseCallback& callback) {
    return SendOnDefaultChannel(*session, !IsBroadcast(receiver) && callback, kEventTexts);
}

bool Plugin::EventTrigger(const Package& context, const Parameter& param, const char* receiver, int timeout,
                          ResponseCallback callback) {
    bool hasCallback = static_cast<bool>(callback);
    auto session = std::make_shared<Event>(m_strName.c_str(), param, callback);
    session->SetReceiver(receiver);
    session->SetSessionId(context.GetSessionId().c_str());
    // An answer is awaited only from one named receiver and only when there is a callback to take
    // it. Otherwise the event is sent without being pushed, with time-out 0.
    bool wanted = !IsBroadcast(receiver) && hasCallback;
    session->SetNeedResponse(wanted);
    session->SetTimeout(wanted ? timeout : 0);
    // Checked before the push, so that returning here leaves nothing on the request list.
    if (session->GetReceiver() == m_strName) {
        LOG_ERROR("Can't trigger your own event.");
        return false;
    }
    if (wanted && !PushRequest(session)) {
        LOG_WARN("failure to push event into vector.");
        return false;
    }
    // Done before the send, because the answer can arrive on the receiving thread before this
    // thread reaches Wait.
    if (wanted) {
        session->PrepareWait();
    }
    if (!GetDefaultChannel(receiver, session, callback)) {
        return false;
    }
    if (wanted && session->Wait()) {
        session->ProcessResponse();
    }
    return true;
}

bool Plugin::QueryStatus(const Package& context, const char* receiver, const Parameter& param,
                         Parameter* result, int timeout) {
    auto session = std::make_shared<Query>(m_strName.c_str(), context.GetSessionId().c_str(), param);
    session->SetReceiver(receiver);
    session->SetTimeout(timeout);
    session->SetNeedResponse(true);
    if (receiver == nullptr || *receiver == '\0' || std::strcmp(receiver, "All") == 0) {
        LOG_ERROR("Receiver cannot be empty or All.");
        return false;
    }
    if (session->GetReceiver() == m_strName) {
        LOG_ERROR("Can't send a query request to myself.");
        return false;
    }
    if (!PushRequest(session)) {
        LOG_WARN("failure to push query request into vector.");
        return false;
    }
    session->PrepareWait();
    if (!SendOnDefaultChannel(*session, true, kQueryTexts)) {
        return false;
    }
    if (session->Wait()) {
        Package response = session->GetResponse();
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_INFO("Query request response: %s", BoundLogJson(response.ToString()).c_str());
        if (response.GetResult() == "Success") {
            if (result != nullptr) {
                *result = response.GetParameter();
            }
            return true;
        }
        LOG_WARN("Query request returns a failure: receiver=%s|code=%s|errmsg=%s", receiver,
                 EscapeLogText(response.GetErrCode()).c_str(), EscapeLogText(response.GetErrMsg()).c_str());
    } else {
        PopupLastRequest();
        LOG_ERROR("Wait for query status to return failure or timeout.");
    }
    return true;
}

// The part both ability calls share: push the session when it waits, send it, wait for the answer.
// Returns false when the request could not be pushed or sending raised; `answered` tells whether a
// successful response filled `result`. `scripted` picks the script-driven call's log lines.
bool Plugin::SendAbility(const std::shared_ptr<Session>& session, Parameter* result, bool scripted,
                         bool& answered) {
    answered = false;
    bool needResponse = session->GetNeedResponse();
    if (needResponse && !PushRequest(session)) {
        if (scripted) {
            LOG_WARN("failure to push event into vector...");
        } else {
            LOG_WARN("GetNeedResponse failure to push event into vector.");
        }
        return false;
    }
    if (needResponse) {
        session->PrepareWait();
    }
    if (!SendOnDefaultChannel(*session, needResponse, scripted ? kScriptedAbilityTexts : kAbilityTexts)) {
        return false;
    }
    if (!needResponse) {
        return true;
    }
    if (session->Wait()) {
        Package response = session->GetResponse();
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_INFO("Trigger Event response: %s", BoundLogJson(response.ToString()).c_str());
        if (response.GetResult() == "Success") {
            *result = response.GetParameter();
            answered = true;
            return true;
        }
        LOG_WARN("Trigger Event returns a failure: code=%s, errmsg=%s",
                 EscapeLogText(response.GetErrCode()).c_str(), EscapeLogText(response.GetErrMsg()).c_str());
    } else {
        PopupLastRequest();
        LOG_ERROR("Trigger Event to return failure or timeout.");
    }
    return true;
}

bool Plugin::CapabilityCall(const Package& context, const Parameter& param, const char* receiver,
                            Parameter* result, int timeout) {
    auto session = std::make_shared<Ability>(m_strName.c_str(), context.GetSessionId().c_str(), param);
    session->SetReceiver(receiver);
    // Null already counts as a broadcast, so only a real string is dereferenced. A broadcast, an
    // empty receiver or a null result makes this a send without waiting.
    bool wanted = !IsBroadcast(receiver) && (receiver == nullptr || *receiver != '\0') && result != nullptr;
    session->SetNeedResponse(wanted);
    session->SetTimeout(wanted ? timeout : 0);
    bool answered = false;
    // `answered` is not passed on: the return value is also true when the receiver answered with a
    // failure.
    return SendAbility(session, result, false, answered);
}

bool Plugin::CapabilityCall(Parameter* result, const Package& context, const std::string& function,
                            const char* format, ...) {
    m_scriptEngine->PushGlobal("context=context", &context);
    std::string answer;
    va_list args;
    va_start(args, format);
    bool ok = m_scriptEngine->CallLuaFuncV(answer, function.c_str(), format, args);
    // Comes before the test of ok, so the argument list is closed on the failure path too.
    va_end(args);
    if (!ok) {
        LOG_ERROR("Call lua function failed.");
        return false;
    }
    Package scripted;
    scripted.Parse(answer);
    auto session =
        std::make_shared<Ability>(m_strName.c_str(), context.GetSessionId().c_str(), scripted.GetParameter());
    std::string receiver = scripted.GetReceiver();
    session->SetReceiver(receiver.c_str());
    // The script chooses the receiver, the need for a response and the time-out, but its wish for
    // a response counts only for a receiver other than "All" and a caller that supplied a result.
    if (session->GetReceiver() != "All" && result != nullptr) {
        session->SetNeedResponse(scripted.GetNeedResponse());
        uint32_t timeout = scripted.GetTimeout();
        // Time-outs are in seconds, as CheckTimeout multiplies them by 1000. A 0 from the script
        // becomes 5, while 12 stays 12.
        session->SetTimeout(timeout == 0 ? 5 : static_cast<int>(timeout));
    } else {
        session->SetNeedResponse(false);
        session->SetTimeout(0);
    }
    // True only when a successful response came back.
    bool answered = false;
    SendAbility(session, result, true, answered);
    return answered;
}

}  // namespace BrisvelBoard
