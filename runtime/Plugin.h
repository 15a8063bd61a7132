#pragma once

#include <memory>
#include <string>

#include "runtime/Processor.h"
#include "script/LuaScriptEngine.h"
#include "transport/TransContext.h"

namespace BrisvelBoard {

// The base of every business plug-in: the processor, plus the completion context that owns its
// channels, the script engine, the start-up sequence, and the three ways to send requests.
//
// A send that waits for its answer blocks the calling thread (usually the processing thread) for up to
// 1.25 times the request's time-out (6250 ms for 5 s); only one request may wait at a time.
class Plugin : public Processor {
public:
    Plugin();
    // Runs the plug-in on another transport (an in-memory bus in tests and tools).
    explicit Plugin(const TransContextFactory& contextFactory);
    ~Plugin() override;

    virtual void OnInitialize();

    void Initialize(const char* name, const char* address);
    void Start();
    void Stop();

    bool GetDefaultChannel(const char* receiver, std::shared_ptr<Session> session,
                           const ResponseCallback& callback);
    bool EventTrigger(const Package& context, const Parameter& param, const char* receiver, int timeout,
                      ResponseCallback callback);
    bool QueryStatus(const Package& context, const char* receiver, const Parameter& param, Parameter* result,
                     int timeout);
    bool CapabilityCall(const Package& context, const Parameter& param, const char* receiver,
                        Parameter* result, int timeout);
    // The script-driven ability call: the script function `function` decides what is sent. True only
    // when a successful response came back.
    bool CapabilityCall(Parameter* result, const Package& context, const std::string& function,
                        const char* format, ...);

    // The configuration directory found by Initialize; empty when there was none.
    const std::string& GetConfigDirectory() const { return m_strConfigDir; }
    // The rules Initialize uses, open to tests.
    static std::string FindConfigDirectory(const std::string& executablePath);
    static std::string ScriptFileName(const std::string& busName);

    TransContext& Context() { return *m_context; }
    LuaScriptEngine& ScriptEngine() { return *m_scriptEngine; }

    // What one kind of request logs as it is sent and when sending it fails: each text is followed by
    // ": " and the request or the reason.
    struct SendTexts {
        const char* sending;
        const char* failed;
    };

protected:
    // The send step every request takes: the session's request on the default channel (without one,
    // nothing is sent and the step succeeds). A failing send is logged, removes the waiting entry when
    // the session `bWaits` for its answer, and is false.
    bool SendOnDefaultChannel(const Session& session, bool bWaits, const SendTexts& texts);
    bool SendAbility(const std::shared_ptr<Session>& session, Parameter* result, bool scripted,
                     bool& answered);

    std::unique_ptr<TransContext> m_context;
    std::unique_ptr<LuaScriptEngine> m_scriptEngine;  // watches m_bStop: stopping ends a running script call
    std::string m_strConfigDir;
};

}  // namespace BrisvelBoard
