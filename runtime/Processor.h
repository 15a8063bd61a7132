#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "runtime/BoundedQueue.h"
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
    // `bytes`: the size of the payload the package was parsed from, counted against the queue's bound.
    void EnqueueRequest(const Package& package, size_t bytes = 0);
    Package DequeueRequest();
    bool ProcessingFun(const Package& request, Package& response, const std::string& reqType);
    std::string CreateRegisterPkg(const char* name) const;

    const std::string& GetName() const { return m_strName; }
    bool IsStopped() const { return m_bStop.load(); }
    size_t RequestCount();

    // Bounds of the request queue (the queued requests and the batch being processed). Beyond either
    // the receiving thread waits for room, sweeping time-outs, and so stops taking frames from the
    // channel. A request is never refused: one of any size gets in when there is room at all.
    static constexpr size_t REQUEST_QUEUE_MAX_ITEMS = 1024;
    static constexpr size_t REQUEST_QUEUE_MAX_BYTES = 4 * 1024 * 1024;
    void SetQueueBounds(size_t items, size_t bytes);

protected:
    void TransferThread(std::shared_ptr<TransChannel> channel);
    void ProcessingThread(std::shared_ptr<TransChannel> channel);
    // Routes one received package (the body of the receiving loop); false ends the loop.
    bool RouteReceived(const Package& package, size_t bytes = 0);
    // Waits while the request queue is full, at most 500 ms at a time, sweeping time-outs between the
    // waits; false when the processor stops meanwhile.
    bool WaitForQueueRoom() EXCLUDES(m_queueMutex);
    // Takes every queued request into `batch` (waiting for one); frees the room of the batch before.
    // False when the processor stops.
    bool TakeRequestBatch(std::deque<Package>& batch);
    // The receiving thread's socket has something to receive: a processing thread that waits is woken
    // now, so that its wake-up overlaps the receive and the routing of what came.
    void ExpectRequest();
    // The processing of one request, after it was taken from the queue and parsed: it is handed to
    // the handler its type names, the response (when the sender wants one) is the request addressed
    // back with what the handler wrote, and it is sent. False ends the thread.
    // The response is built from the request's own document (the request is left empty).
    bool ProcessRequest(const std::shared_ptr<TransChannel>& channel, Package& request);

    std::string m_strName;
    std::atomic<bool> m_bStop{false};
    std::thread m_transferThread GUARDED_BY(m_threadMutex);
    std::thread m_processingThread GUARDED_BY(m_threadMutex);
    // Lock order: m_threadMutex, then the others; m_requestMutex and m_queueMutex are never held
    // together (a session's callback and the wait for room run outside both).
    Mutex m_requestMutex ACQUIRED_AFTER(m_threadMutex);
    std::vector<std::shared_ptr<Session>> m_requests GUARDED_BY(m_requestMutex);
    int m_nMaxRequests GUARDED_BY(m_requestMutex) = 1;
    // The requests waiting for the processing thread (their payload sizes counted against the bounds)
    // and the batch it is working through; whether it waits on m_hQueueEvent.
    Mutex m_queueMutex ACQUIRED_AFTER(m_threadMutex);
    BoundedQueue<Package> m_queue GUARDED_BY(m_queueMutex){REQUEST_QUEUE_MAX_ITEMS, REQUEST_QUEUE_MAX_BYTES};
    Platform::Event m_hQueueEvent;  // signalled when a request comes while the processing thread waits
    // Beside the queue, who waits for whom: the processing thread was woken ahead of its request; the
    // receiving thread waits for room (on m_queueRoom).
    bool m_bExpecting GUARDED_BY(m_queueMutex) = false;
    bool m_bReceiverWaiting GUARDED_BY(m_queueMutex) = false;
    CondVar m_queueRoom;
    // The receiving thread's channel (its own only): told when the thread waits for room, so that the
    // channel goes on receiving and watching its connection meanwhile.
    TransChannel* m_pRecvChannel = nullptr;

private:
    Mutex m_threadMutex;  // start and stop may come from different threads
};

}  // namespace BrisvelBoard
