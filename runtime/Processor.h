#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "runtime/Package.h"
#include "runtime/Session.h"
#include "transport/TransChannel.h"

namespace BrisvelBoard {

// The engine of every business plug-in: a receiving thread that routes what arrives on the channel
// (responses to their waiting sessions, requests into the queue, expired sessions to their time-out
// answers) and a processing thread that dispatches queued requests, one at a time and in arrival
// order, to the three handlers and sends the responses back.
class Processor {
public:
    Processor();
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // `result` is null when the sender expects no response.
    virtual void OnEvent(const Package& request, const Parameter& param, Parameter* result);
    virtual void OnQuery(const Package& request, const Parameter& param, Parameter* result);
    virtual void OnAbility(const Package& request, const Parameter& action, Parameter* result);

    void StartProcessor(std::shared_ptr<TransChannel> channel);
    void StopProcessor();

    bool PushRequest(std::shared_ptr<Session> session);
    void PopupLastRequest();
    std::shared_ptr<Session> TakeSession(const std::string& sequence);
    void CheckTimeout();
    void EnqueueRequest(const Package& package);
    Package DequeueRequest();
    bool ProcessingFun(const Package& request, Package& response, const std::string& reqType);
    std::string CreateRegisterPkg(const char* name) const;

    const std::string& GetName() const { return m_strName; }
    bool IsStopped() const { return m_bStop.load(); }
    size_t RequestCount();

protected:
    void TransferThread(std::shared_ptr<TransChannel> channel);
    void ProcessingThread(std::shared_ptr<TransChannel> channel);
    // Routes one received package (the body of the receiving loop); false ends the loop.
    bool RouteReceived(const Package& package);

    std::string m_strName;
    std::atomic<bool> m_bStop{false};
    std::thread m_transferThread;
    std::thread m_processingThread;
    std::vector<std::shared_ptr<Session>> m_requests;
    std::mutex m_requestMutex;
    int m_nMaxRequests = 1;
    std::deque<Package> m_queue;
    std::mutex m_queueMutex;
    Platform::Event m_hQueueEvent;

private:
    std::mutex m_threadMutex;  // start and stop may come from different threads
};

}  // namespace BrisvelBoard
