#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "runtime/Package.h"

namespace BrisvelBoard {

using ResponseCallback = std::function<void(const Package& response, const Parameter& param)>;

// One request that this plug-in sends, and the meeting point between the caller that waits for its
// answer and the receiving thread that delivers it.
//
// Hand-over: the sender calls PrepareWait() before it sends, so that a response arriving at any moment
// after the send finds the waiting state and the event in place. The event is auto-reset, so a signal
// given before the caller blocks still ends its wait; a response delivered while a timed-out wait is
// being left counts as delivered. The callback runs exactly once for a delivered response: on the
// receiving thread when nobody waits, or on the caller's thread when it calls ProcessResponse() again
// after a successful Wait().
class Session {
public:
    Session(const char* sender, const Parameter& param, ResponseCallback callback);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    virtual Session& SetSender(const char* name);
    virtual Session& SetReceiver(const char* name);
    virtual Session& SetNeedResponse(bool need);
    virtual Session& SetMsgType(const char* type);
    virtual Session& SetReqType(const char* type);
    virtual Session& SetTimeout(int seconds);

    operator Package&() { return m_request; }
    Package& Request() { return m_request; }
    const Package& Request() const { return m_request; }

    std::string GetSequence() const { return m_request.GetSequence(); }
    std::string GetReceiver() const { return m_request.GetReceiver(); }
    bool GetNeedResponse() const { return m_request.GetNeedResponse(); }
    int GetTimeout() const { return m_nTimeout; }
    uint64_t GetTickCreated() const { return m_tickCreated; }

    void SetResponse(const Package& response);
    Package GetResponse() const;

    // Enters the waiting state ahead of the send (creates the event). Does nothing for a session that
    // does not block.
    void PrepareWait();
    bool Wait();
    void ProcessResponse();
    // Runs inside Wait(), on the waiting thread, after the timed wait has ended and before the
    // outcome is decided: the moment a response can still arrive for a wait that timed out.
    void SetWaitEndedHook(std::function<void()> hook);

protected:
    uint64_t m_tickCreated = 0;
    int m_nTimeout = 5;
    ResponseCallback m_callback;
    mutable Mutex m_mutex;
    std::unique_ptr<Platform::Event> m_hEvent GUARDED_BY(m_mutex);
    Package m_request;
    Package m_response GUARDED_BY(m_mutex);
    bool m_bBlocking = false;
    bool m_bWaiting GUARDED_BY(m_mutex) = false;

private:
    bool EnterWaiting();
    bool m_bSignalled GUARDED_BY(m_mutex) = false;
    std::function<void()> m_waitEndedHook;
};

class Event : public Session {
public:
    Event(const char* sender, const Parameter& param, ResponseCallback callback);
    ~Event() override;
    Session& SetReceiver(const char* name) override;
    Event& SetSessionId(const char* sessionId);
};

class Query : public Session {
public:
    Query(const char* sender, const char* sessionId, const Parameter& param);
    ~Query() override;
    Session& SetReceiver(const char* name) override;
};

class Ability : public Session {
public:
    Ability(const char* sender, const char* sessionId, const Parameter& param);
    ~Ability() override;
};

}  // namespace BrisvelBoard
