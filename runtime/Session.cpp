#include "runtime/Session.h"

#include <cstring>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "runtime/LogText.h"

// Tests (tests/runtime/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

// ReqType is left to the derived constructors. The session id is the sender name followed by a
// generated sequence, so a null sender leaves the sequence alone.
Session::Session(const char* sender, const Parameter& param, ResponseCallback callback)
    : m_callback(std::move(callback)) {
    std::string name = sender ? sender : "";
    m_request.Set("Sender", name);
    m_request.Set("MsgType", "Request");
    m_request.Set("SessionId", name + Package::GenSequence());
    m_request.Set("Sequence", "SEQ" + Package::GenSequence());
    m_request.SetParameter(param);
    m_tickCreated = Platform::CurrentClock().Now();
}

Session::~Session() = default;

Session& Session::SetSender(const char* name) {
    m_request.Set("Sender", name ? name : "");
    return *this;
}

Session& Session::SetReceiver(const char* name) {
    m_request.Set("Receiver", (name == nullptr || *name == '\0') ? "All" : name);
    return *this;
}

Session& Session::SetNeedResponse(bool need) {
    m_request.Set("NeedResponse", need);
    return *this;
}

Session& Session::SetMsgType(const char* type) {
    m_request.Set("MsgType", type ? type : "");
    return *this;
}

Session& Session::SetReqType(const char* type) {
    m_request.Set("ReqType", type ? type : "");
    return *this;
}

// Zero turns blocking off: PrepareWait then does nothing and Wait returns false at once, which
// leaves the response to the callback.
Session& Session::SetTimeout(int seconds) {
    m_nTimeout = seconds;
    m_bBlocking = seconds != 0;
    m_request.SetUInt("Timeout", static_cast<uint32_t>(seconds));
    return *this;
}

void Session::SetWaitEndedHook(std::function<void()> hook) {
    m_waitEndedHook = std::move(hook);
}

void Session::SetResponse(const Package& response) {
    MutexLock lock(m_mutex);
    m_response = response;
}

Package Session::GetResponse() const {
    MutexLock lock(m_mutex);
    return m_response;
}

bool Session::EnterWaiting() {
    MutexLock lock(m_mutex);
    m_bWaiting = true;
    if (!m_hEvent) {
        try {
            m_hEvent = std::make_unique<Platform::Event>();
        } catch (...) {
            LOG_ERROR("CreateEvent() failed: %d", 8);
            m_bWaiting = false;
            return false;
        }
    }
    return true;
}

// Marks the session as waiting early, so a response that arrives before Wait is kept for it
// instead of going to the callback. A failure is not reported here; Wait tries again.
void Session::PrepareWait() {
    if (m_bBlocking) {
        EnterWaiting();
    }
}

bool Session::Wait() {
    if (!m_bBlocking) {
        LOG_INFO("Session is not blocked.");
        return false;
    }
    if (!EnterWaiting()) {
        return false;
    }
    Platform::Event* event = nullptr;
    {
        MutexLock lock(m_mutex);
        event = m_hEvent.get();  // made by EnterWaiting, kept for the session's life
    }
    uint32_t ms = static_cast<uint32_t>(static_cast<double>(m_nTimeout) * 1.25 * 1000.0);
    LOG_INFO("Start wait response: Event: %08X | %d ms", event->Handle(), static_cast<int>(ms));
    Platform::WaitResult result = Platform::CurrentClock().WaitFor(*event, ms);
    if (m_waitEndedHook) {
        m_waitEndedHook();
    }
    {
        MutexLock lock(m_mutex);
        m_bWaiting = false;
        if (result != Platform::WaitResult::Signalled && m_bSignalled) {
            // Delivered while the wait was ending: the response is there, take it.
            result = Platform::WaitResult::Signalled;
        }
    }
    switch (result) {
        case Platform::WaitResult::Signalled:
            return true;
        case Platform::WaitResult::TimedOut:
            LOG_WARN("Waiting for response timeout.");
            return false;
        default:
            LOG_ERROR("Waiting for response to fail: %d", -1);
            return false;
    }
}

void Session::ProcessResponse() {
    Package response;
    {
        MutexLock lock(m_mutex);
        if (m_bWaiting) {
            LOG_DEBUG("Session is waitting.");
            if (m_hEvent) {
                LOG_DEBUG("Set event.");
                m_bSignalled = true;
                m_hEvent->Set();
            } else {
                LOG_ERROR("Wait event was not created.");
            }
            return;
        }
        response = m_response;
    }
    LOG_DEBUG("Session is not waitting.");
    Parameter param = response.GetParameter();
    if (m_callback) {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_INFO("Process Response: %s", BoundLogJson(response.ToString()).c_str());
        m_callback(response, param);
    } else {
        LOG_WARN("Call back function was not set, response message drop: %s",
                 BoundLogJson(response.ToString()).c_str());
    }
}

// ---------------------------------------------------------------- Event

Event::Event(const char* sender, const Parameter& param, ResponseCallback callback)
    : Session(sender, param, std::move(callback)) {
    SetReqType("Event");
}

Event::~Event() = default;

Session& Event::SetReceiver(const char* name) {
    // "All" stays unprefixed, while a name such as "Map" becomes "Business_Map".
    if (name == nullptr || std::strcmp(name, "All") == 0) {
        return Session::SetReceiver(name);
    }
    m_request.Set("Receiver", std::string("Business_") + name);
    return *this;
}

Event& Event::SetSessionId(const char* sessionId) {
    m_request.Set("SessionId", sessionId ? sessionId : "");
    return *this;
}

// ---------------------------------------------------------------- Query

Query::Query(const char* sender, const char* sessionId, const Parameter& param)
    : Session(sender, param, nullptr) {
    m_request.Set("ReqType", "Query");
    // With null, the id generated by the base constructor stays.
    if (sessionId != nullptr) {
        m_request.Set("SessionId", sessionId);
    }
}

Query::~Query() = default;

Session& Query::SetReceiver(const char* name) {
    if (name == nullptr) {
        return Session::SetReceiver(name);
    }
    m_request.Set("Receiver", std::string("Business_") + name);
    return *this;
}

// ---------------------------------------------------------------- Ability

Ability::Ability(const char* sender, const char* sessionId, const Parameter& param)
    : Session(sender, param, nullptr) {
    m_request.Set("ReqType", "Ability");
    if (sessionId != nullptr) {
        m_request.Set("SessionId", sessionId);
    }
}

Ability::~Ability() = default;

}  // namespace BrisvelBoard
