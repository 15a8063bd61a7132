#include "runtime/Processor.h"

#include <chrono>
#include <utility>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "runtime/AppDict.h"
#include "runtime/BrisvelException.h"
#include "runtime/LogText.h"

// Tests (tests/runtime/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

namespace {

constexpr uint32_t kQueueWaitMs = 1000;
constexpr uint32_t kReceiveErrorPauseMs = 500;
constexpr uint32_t kEmptyQueuePauseMs = 3;
constexpr uint32_t kRoomWaitMs = 500;
constexpr int kExpectSpinUs = 50;     // how long a processing thread woken ahead looks for its request
constexpr uint64_t kHoldLimitMs = 2;  // the longest a response waits for the rest of its batch

// A response (or time-out answer) is addressed back to the request's sender, from its receiver.
void AddressBack(const std::string& sender, const std::string& receiver, Package& response) {
    response.Set("MsgType", "Response");
    response.Set("Sender", receiver);
    response.Set("Receiver", sender.empty() ? std::string("All") : sender);
}

// The answer of a handled request that wants one: "Success" with what the handler wrote.
template <typename Handler>
void AnswerSuccess(Package& response, Handler&& handler) {
    Parameter result;
    handler(&result);
    response.Set("Result", "Success");
    response.SetParameter(std::move(result));
}

// The answer of a request whose response is longer than the largest frame, which the channel does
// not send: a failure carrying the response's routing members and nothing of its bulk ("Parameter"
// and any member of the peer's own), so that the requester is answered instead of waiting for its
// time-out. `bIdentity`: with "SessionId", "ReqType", "NeedResponse" and "Timeout"; without them
// only what delivers the answer and matches it to its request is left.
Package TooLongAnswer(const Package& response, bool bIdentity) {
    static const char* const kDelivery[] = {"MsgType", "Sender", "Receiver", "Sequence"};
    static const char* const kIdentity[] = {"SessionId", "ReqType", "NeedResponse", "Timeout"};
    Package answer;
    const Json::Value& written = response.Document();
    auto keep = [&](const char* name) {
        if (written.isObject() && written.isMember(name)) {
            answer.Document()[name] = written[name];
        }
    };
    for (const char* name : kDelivery) {
        keep(name);
    }
    if (bIdentity) {
        for (const char* name : kIdentity) {
            keep(name);
        }
    }
    answer.Set("Result", "Failure");
    answer.Set("ErrCode", "999");
    answer.Set("ErrMsg", "Response is longer than the largest frame.");
    return answer;
}

// Sends the failure answer in place of a response that was too long. It must fit a frame itself:
// when the identity members make it too long they are left out; when even the members that deliver
// it do (a "Sender" or "Sequence" of megabytes), nothing can reach the requester.
void AnswerTooLong(TransChannel& channel, const Package& response) {
    Package answer = TooLongAnswer(response, true);
    if (answer.ToString().size() > PACKET_MAX_PAYLOAD) {
        answer = TooLongAnswer(response, false);
        if (answer.ToString().size() > PACKET_MAX_PAYLOAD) {
            LOG_ERROR(
                "A response is longer than the largest frame even without its content; the request is "
                "not answered.");
            return;
        }
    }
    LOG_WARN("A response is longer than the largest frame; the request is answered with a failure.");
    channel.Send(answer);
}

}  // namespace

Processor::Processor() = default;

Processor::~Processor() {
    StopProcessor();
}

void Processor::OnEvent(const Package&, const Parameter&, Parameter*) {}
void Processor::OnQuery(const Package&, const Parameter&, Parameter*) {}
void Processor::OnAbility(const Package&, const Parameter&, Parameter*) {}

void Processor::StartProcessor(std::shared_ptr<TransChannel> channel) {
    MutexLock lock(m_threadMutex);
    if (!m_transferThread.joinable()) {
        m_transferThread = std::thread(&Processor::TransferThread, this, channel);
    }
    if (!m_processingThread.joinable()) {
        m_processingThread = std::thread(&Processor::ProcessingThread, this, channel);
    }
}

void Processor::StopProcessor() {
    MutexLock lock(m_threadMutex);
    m_bStop = true;
    m_hQueueEvent.Set();
    if (m_transferThread.joinable()) {
        m_transferThread.join();
    }
    if (m_processingThread.joinable()) {
        m_processingThread.join();
    }
}

bool Processor::PushRequest(std::shared_ptr<Session> session) {
    MutexLock lock(m_requestMutex);
    if (static_cast<int>(m_requests.size()) < m_nMaxRequests) {
        m_requests.push_back(std::move(session));
        return true;
    }
    LOG_INFO("Request vector is full [%d].", static_cast<int>(m_requests.size()));
    return false;
}

void Processor::PopupLastRequest() {
    MutexLock lock(m_requestMutex);
    if (!m_requests.empty()) {
        m_requests.pop_back();
    }
}

size_t Processor::RequestCount() {
    MutexLock lock(m_requestMutex);
    return m_requests.size();
}

std::shared_ptr<Session> Processor::TakeSession(const std::string& sequence) {
    MutexLock lock(m_requestMutex);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if ((*it)->GetSequence() == sequence) {
            std::shared_ptr<Session> session = *it;
            m_requests.erase(it);
            return session;
        }
    }
    return nullptr;
}

void Processor::CheckTimeout() {
    for (;;) {
        std::shared_ptr<Session> expired;
        {
            MutexLock lock(m_requestMutex);
            uint64_t now = Platform::CurrentClock().Now();
            for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
                uint64_t elapsed = now - (*it)->GetTickCreated();
                int64_t limit = static_cast<int64_t>((*it)->GetTimeout()) * 1000;
                if (static_cast<int64_t>(elapsed) > limit) {
                    expired = *it;
                    m_requests.erase(it);
                    break;
                }
            }
        }
        if (!expired) {
            return;
        }
        // Delivered outside the lock: the callback may send a new request.
        const Package& request = expired->Request();
        Package response = request.Clone();
        AddressBack(request.GetSender(), request.GetReceiver(), response);
        response.Set("Result", "Failure");
        response.Set("ErrCode", "998");
        response.Set("ErrMsg", "Response timeout.");
        expired->SetResponse(response);
        expired->ProcessResponse();
    }
}

void Processor::SetQueueBounds(size_t items, size_t bytes) {
    MutexLock lock(m_queueMutex);
    m_queue.SetBounds(items, bytes);
}

void Processor::EnqueueRequest(const Package& package, size_t bytes) {
    bool bWake = false;
    {
        MutexLock lock(m_queueMutex);
        bWake = m_queue.Push(package, bytes);
    }
    if (bWake) {
        m_hQueueEvent.Set();
    }
}

Package Processor::DequeueRequest() {
    MutexLock lock(m_queueMutex);
    Package package;
    m_queue.PopFront(package);
    return package;
}

bool Processor::WaitForQueueRoom() {
    MutexLock lock(m_queueMutex);
    if (m_queue.Full() && m_pRecvChannel != nullptr) {
        // Nothing is taken from the channel for a while: it receives on, and sees a lost connection.
        lock.Unlock();
        m_pRecvChannel->OwnerAway();
        lock.Lock();
    }
    while (m_queue.Full() && !m_bStop) {
        m_bReceiverWaiting = true;
        m_queueRoom.WaitFor(m_queueMutex, kRoomWaitMs);
        m_bReceiverWaiting = false;
        // A handler waiting for an answer that sits behind the full queue gets its time-out.
        lock.Unlock();
        CheckTimeout();
        lock.Lock();
    }
    return !m_bStop;
}

void Processor::ExpectRequest() {
    bool bWake = false;
    {
        MutexLock lock(m_queueMutex);
        if (m_queue.TakeConsumerWaiting()) {
            m_bExpecting = true;
            bWake = true;
        }
    }
    if (bWake) {
        m_hQueueEvent.Set();
    }
}

bool Processor::TakeRequestBatch(std::deque<Package>& batch) {
    for (;;) {
        if (m_bStop) {
            return false;
        }
        bool bRoom = false;
        bool bExpecting = false;
        {
            MutexLock lock(m_queueMutex);
            std::swap(bExpecting, m_bExpecting);
            // The batch before is processed: its room is freed as the next is taken. With nothing
            // queued the thread waits (one woken ahead says so after it looked).
            m_queue.SetConsumerWaiting(!m_queue.TakeAll(batch) && !bExpecting);
            bRoom = m_bReceiverWaiting;
        }
        if (bRoom) {
            m_queueRoom.NotifyOne();
        }
        if (!batch.empty()) {
            return true;
        }
        if (bExpecting) {
            // Woken while the receiving thread was still cutting and routing what came: the request
            // is a moment away. Looked for a short while before sleeping again.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kExpectSpinUs);
            bool bQueued = false;
            while (!bQueued && !m_bStop && std::chrono::steady_clock::now() < until) {
                MutexLock lock(m_queueMutex);
                bQueued = !m_queue.Empty();
            }
            if (bQueued) {
                continue;
            }
            MutexLock lock(m_queueMutex);
            if (!m_queue.Empty()) {
                continue;
            }
            m_queue.SetConsumerWaiting(true);
        }
        // Woken by a request, by StopProcessor, or after 1000 ms to look at the flag.
        Platform::CurrentClock().WaitFor(m_hQueueEvent, kQueueWaitMs);
    }
}

bool Processor::RouteReceived(const Package& package, size_t bytes) {
    if (package.IsEmpty()) {
        CheckTimeout();
        return true;
    }
    std::string receiver = package.GetReceiver();
    if (receiver != m_strName && receiver != "All") {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Request receiver is not equal to [%s] or [%s], ignore the package", m_strName.c_str(),
                 "All");
        return true;
    }
    std::string msgType = package.GetMsgType();
    if (msgType == "Response") {
        std::shared_ptr<Session> session = TakeSession(package.GetSequence());
        if (session) {
            session->SetResponse(package);
            session->ProcessResponse();
        } else {
            // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
            LOG_ERROR("The response package session was not found.");
        }
    } else if (msgType == "Request") {
        if (m_bStop || !WaitForQueueRoom()) {
            return false;
        }
        EnqueueRequest(package, bytes);
    } else {
        LOG_WARN("unknown package type [%s]", EscapeLogText(msgType).c_str());
    }
    if (m_bStop) {
        return false;
    }
    CheckTimeout();
    return true;
}

void Processor::TransferThread(std::shared_ptr<TransChannel> channel) {
    if (channel) {
        // This thread receives from the socket itself: a request reaches it without a hand-off.
        channel->ReceiveOnOwnerThread([this] { ExpectRequest(); });
        m_pRecvChannel = channel.get();
    }
    struct ForgetChannel {
        TransChannel*& channel;
        ~ForgetChannel() { channel = nullptr; }
    } forget{m_pRecvChannel};
    while (!m_bStop) {
        Package package;
        size_t bytes = 0;
        try {
            // Requests come unparsed: the processing thread builds their documents.
            package = channel ? channel->RecvRoutable(&bytes) : Package();
        } catch (const BrisvelException& e) {
            LOG_ERROR("ReceiverProc()| %s", e.what());
            Platform::CurrentClock().Sleep(kReceiveErrorPauseMs);
            continue;
        }
        if (!channel || channel->Impl() == nullptr) {
            // A missing or neutral channel answers at once; pace the loop as a real receive would.
            Platform::CurrentClock().Sleep(kReceiveErrorPauseMs);
        }
        if (m_bStop) {
            return;
        }
        try {
            if (!RouteReceived(package, bytes)) {
                return;
            }
        } catch (const std::exception& e) {
            // A malformed package or a failing callback never ends the receiving thread.
            LOG_ERROR("ReceiverProc()| %s", e.what());
        }
    }
}

void Processor::ProcessingThread(std::shared_ptr<TransChannel> channel) {
    // Requests are taken from the queue in batches (everything queued, under one lock) and processed
    // one at a time, in arrival order, the stop flag checked before each.
    std::deque<Package> batch;
    for (;;) {
        try {
            if (!TakeRequestBatch(batch)) {
                return;
            }
        } catch (...) {
            LOG_ERROR("Catch unknown exception.");
            continue;
        }
        // The responses of a batch go out together when it is worked through: one send, and one
        // wake-up of the router, instead of one each. A handler that takes its time does not keep
        // the answers before it: what is held goes out once the hold is kHoldLimitMs old.
        struct HeldSends {
            TransChannel* channel;
            explicit HeldSends(TransChannel* c) : channel(c) {
                if (channel != nullptr) {
                    channel->HoldSends(true);
                }
            }
            ~HeldSends() {
                if (channel != nullptr) {
                    channel->HoldSends(false);
                }
            }
        } held{batch.size() > 1 ? channel.get() : nullptr};
        Platform::Clock& clock = Platform::CurrentClock();
        uint64_t heldSince = clock.Now();
        while (!batch.empty()) {
            if (m_bStop) {
                return;
            }
            try {
                Package request = std::move(batch.front());
                batch.pop_front();
                if (request.IsUnparsed()) {
                    auto parsed = request.ParseText();
                    if (!parsed.first) {
                        // A half-parsed document must never be acted upon: the payload is dropped.
                        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
                        LOG_WARN("Drop a packet that is not valid JSON: %s",
                                 EscapeLogText(parsed.second).c_str());
                        continue;
                    }
                }
                if (!ProcessRequest(channel, request)) {
                    return;
                }
            } catch (...) {
                LOG_ERROR("Catch unknown exception.");
            }
            if (held.channel != nullptr && clock.Now() - heldSince >= kHoldLimitMs) {
                held.channel->HoldSends(false);
                held.channel->HoldSends(true);
                heldSince = clock.Now();
            }
        }
    }
}

bool Processor::ProcessRequest(const std::shared_ptr<TransChannel>& channel, Package& request) {
    if (request.IsEmpty()) {
        LOG_WARN("No request information in the request queue");
        Platform::Sleep(kEmptyQueuePauseMs);
        return true;
    }
    // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
    LOG_INFO("Request: %s", BoundLogJson(request.ToString()).c_str());
    // What the handling writes ("Result", "ErrCode", "ErrMsg", "Parameter") is collected apart and
    // written over the request addressed back once the handling is over: the response is the request
    // as it came with those members, and the request's own document becomes it (no copy) unless
    // somebody else still holds it.
    Package answer;
    if (!ProcessingFun(request, answer, request.GetReqType())) {
        return false;
    }
    if (request.GetNeedResponse()) {
        if (m_bStop) {
            return false;
        }
        const std::string sender = request.GetSender();
        const std::string receiver = request.GetReceiver();
        Package response(request.TakeDocument());
        AddressBack(sender, receiver, response);
        Json::Value& written = answer.Document();
        if (written.isObject()) {
            for (const std::string& name : written.getMemberNames()) {
                response.Document()[name] = std::move(written[name]);
            }
        }
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_INFO("Response: %s", BoundLogJson(response.ToString()).c_str());
        if (channel) {
            try {
                size_t written = 0;
                if (!channel->Send(response, &written) && written > PACKET_MAX_PAYLOAD) {
                    AnswerTooLong(*channel, response);
                }
            } catch (const BrisvelException& e) {
                LOG_ERROR("Send response packet failed: %s", e.what());
            }
        }
    }
    return true;
}

bool Processor::ProcessingFun(const Package& request, Package& response, const std::string& reqType) {
    try {
        if (reqType == "Ability") {
            if (m_bStop) {
                return false;
            }
            Parameter actions = request.GetParameter().Get("Actions");
            Parameter action = actions.Get(m_strName);
            const Json::Value& value = action.Value();
            if (value.isNull() || ((value.isObject() || value.isArray()) && value.empty())) {
                response.Set("Result", "Failure");
                response.Set("ErrCode", "999");
                response.Set("ErrMsg", "Action [" + m_strName + "] is not defined");
            } else if (request.GetNeedResponse()) {
                AnswerSuccess(response, [&](Parameter* result) { OnAbility(request, action, result); });
            } else {
                OnAbility(request, action, nullptr);
            }
        } else if (reqType == "Query") {
            Parameter param = request.GetParameter();
            AnswerSuccess(response, [&](Parameter* result) { OnQuery(request, param, result); });
        } else if (reqType == "Event") {
            Parameter param = request.GetParameter();
            if (request.GetNeedResponse()) {
                AnswerSuccess(response, [&](Parameter* result) { OnEvent(request, param, result); });
            } else {
                OnEvent(request, param, nullptr);
            }
        } else {
            response.Set("Result", "Failure");
            response.Set("ErrCode", "999");
            response.Set("ErrMsg", "Request type error.");
        }
    } catch (const BrisvelException& e) {
        response.Set("Result", "Failure");
        response.Set("ErrCode", "999");
        response.Set("ErrMsg", e.what());
    }
    return true;
}

std::string Processor::CreateRegisterPkg(const char* name) const {
    std::string busName = name != nullptr ? std::string(name) : m_strName;
    Package package;
    package.Set("Sequence", "SEQ" + Package::GenSequence());
    package.Set("Receiver", AppDict::APP_Platform);
    package.Set("SessionId", busName + Package::GenSequence());
    package.Set("Sender", busName);
    package.Set("MsgType", "Request");
    package.SetUInt("Timeout", 5);
    package.Set("ReqType", "RegTrace");
    return package.ToPacket();
}

}  // namespace BrisvelBoard
