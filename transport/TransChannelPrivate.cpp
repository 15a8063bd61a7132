#include "transport/TransChannelPrivate.h"

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <future>
#include <system_error>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "platform/CompletionPort.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemInfo.h"
#include "transport/TransContextPrivate.h"

// The tests (tests/transport/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

namespace {

constexpr uint32_t RECV_WAIT_MS = 500;
constexpr uint32_t SEND_WAIT_SLICE_MS = 100;
constexpr uint32_t CONNECT_PACE_MS = 1000;
constexpr uint32_t ADDRESS_FILE_POLL_MS = 500;
// Longest single step of an interruptible sleep, so a pause ends within about 20 ms of a stop
// request.
constexpr uint32_t STOP_CHECK_MS = 20;
constexpr int SOCKET_REPLACE_ATTEMPTS = 10;
constexpr uint32_t SOCKET_REPLACE_PAUSE_MS = 50;
// AcceptEx wants 16 bytes more than the address structure for each of its two addresses: 16 + 16 =
// 32 for IPv4.
constexpr uint32_t ACCEPT_ADDRESS_LENGTH = 32;
const char* const LOCAL_HOST = "127.0.0.1";
const char* const ANY_HOST = "0.0.0.0";

// Without a logger the answer is 0, with which bind lets the system choose a free port.
int AssignPort() {
    Log4* log = Log4::Instance();
    return log != nullptr ? log->AssignPort() : 0;
}

}  // namespace

void IoContext::Clear() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

// A completion hands back just the Overlapped pointer; stepping back by the member's offset gives
// the enclosing context. Valid only for an Overlapped that is embedded in an IoContext.
IoContext* IoContext::FromOverlapped(Platform::Overlapped* overlapped) {
    return reinterpret_cast<IoContext*>(reinterpret_cast<char*>(overlapped) -
                                        offsetof(IoContext, overlapped));
}

// The channel is usable even when no socket can be created here: the connect loops try again
// through RenewMissingSocket. The worker counter is kept apart from the context because the
// destructor reads it when the context may already be gone.
TransChannelPrivate::TransChannelPrivate(TransContextPrivate* context, std::atomic<bool>* stopFlag)
    : m_pStopFlag(stopFlag),
      m_pContext(context),
      m_nId(TransChannelImpl::NextChannelId()),
      m_recvOut(&m_recvStream),
      m_pWorkersRunning(context != nullptr ? context->WorkersRunning() : nullptr) {
    LOG_TRACE_SCOPE();
    m_ioContext.Clear();
    m_pRecvBuf.reset(new char[RECV_BUF_SIZE]());
    m_hRecvEvent = std::make_unique<Platform::Event>();
    Socket();
    LOG_TRACE_END("Socket=%d", m_socket.load());
}

TransChannelPrivate::~TransChannelPrivate() {
    const int inFlight = m_nOwnInFlight.load() + static_cast<int>(PendingSends());
    if (inFlight > 0 && m_pWorkersRunning != nullptr && m_pWorkersRunning->load() > 0) {
        // A worker may be inside this channel's completion handling, or about to be: the owner
        // broke the rule that the context (and its workers) goes first.
        LOG_ERROR("Channel %d (%s) destroyed with %d operation(s) in flight while completion workers run.",
                  m_nId, Names().c_str(), inFlight);
        assert(!"a channel is destroyed while its completions can still be delivered");
    }
    Detach();
    // Sends whose completion never came (the port is closed or its workers ended) are released here.
    MutexLock lock(m_sendLock);
    m_sendRecords.clear();
}

// The closing flag comes first, so that the loops see it and the joins end soon. Loops are joined
// before the close, or one could create a new socket behind it, and the context pointer goes last
// because the loops use it. Must not run on a connect loop's own thread, which would then join
// itself.
void TransChannelPrivate::Detach() {
    m_bClosing = true;
    JoinConnectLoops(false);
    if (!m_bClosed) {
        Close();
    }
    // An owner that found its connection lost just before the close may have started a loop.
    JoinConnectLoops(false);
    m_pContext = nullptr;
}

bool TransChannelPrivate::Stopping() const {
    return m_bClosing.load() || (m_pStopFlag != nullptr && m_pStopFlag->load());
}

// Sleeps in steps of at most 20 ms with a stop check before each: 50 ms becomes 20, 20 and 10. The
// end is fixed at the start, so steps that oversleep do not add up.
void TransChannelPrivate::SleepUnlessStopping(uint32_t milliseconds) const {
    uint64_t end = Platform::GetTickCount64() + milliseconds;
    for (;;) {
        if (Stopping()) {
            return;
        }
        uint64_t now = Platform::GetTickCount64();
        if (now >= end) {
            return;
        }
        uint64_t left = end - now;
        Platform::Sleep(static_cast<uint32_t>(left < STOP_CHECK_MS ? left : STOP_CHECK_MS));
    }
}

std::string TransChannelPrivate::Names() const {
    MutexLock lock(m_textLock);
    return m_strNames;
}

std::string TransChannelPrivate::Address() const {
    MutexLock lock(m_textLock);
    return m_strAddress;
}

// Creates a socket only when there is none, so a caller that replaces one must set m_socket to
// NO_SOCKET first. The channel's own address is the completion key, which ties its lifetime to the
// completions still to come.
bool TransChannelPrivate::Socket() {
    LOG_INFO("Socket = %d", m_socket.load());
    if (m_socket.load() != Platform::NO_SOCKET) {
        return true;
    }
    int error = 0;
    Platform::SocketHandle socket = Platform::CreateSocket(error);
    if (socket == Platform::NO_SOCKET) {
        LOG_ERROR("WSASocket() failed: %d", error);
        return false;
    }
    Platform::CompletionPort* port = m_pContext != nullptr ? m_pContext->CompletionPort() : nullptr;
    // Without a context there is no port; this takes the same way out as a failed association,
    // which closes the new socket.
    if (port == nullptr) {
        error = Platform::ERR_INVALID_HANDLE;
    }
    if (port == nullptr || !port->Associate(socket, reinterpret_cast<uintptr_t>(this), error)) {
        LOG_ERROR("CreateIoCompletionPort() failed: %d", error);
        Platform::CloseSocket(socket);  // an unassociated socket could never complete anything
        return false;
    }
    // Published after the association, so that no thread starts an operation whose completion
    // could not arrive.
    m_socket = socket;
    return true;
}

void TransChannelPrivate::AddChannelName(const char* label) {
    std::string name = label != nullptr ? label : "";
    MutexLock lock(m_textLock);
    size_t start = 0;
    for (;;) {
        size_t bar = m_strNames.find('|', start);
        std::string part =
            m_strNames.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (part == name) {
            return;
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    if (!m_strNames.empty()) {
        m_strNames += "|";
    }
    m_strNames += name;
}

// Resets the shared context and the receive block for a new accept or receive. No own operation
// may be outstanding, because the system would still be using both.
void TransChannelPrivate::PrepareOwnContext(int32_t type) {
    m_ioContext.Clear();
    m_ioContext.type = type;
    m_ioContext.wsaBuf.len = RECV_BUF_SIZE;
    m_ioContext.wsaBuf.buf = m_pRecvBuf.get();
    m_ioContext.channel = this;
    std::memset(m_pRecvBuf.get(), 0, RECV_BUF_SIZE);
}

void TransChannelPrivate::ReceiveOnOwnerThread(std::function<void()> onReadable) {
    // Stored before the flag is raised, so that the callback is in place by the time DoRecv lets
    // the owner receive.
    m_onReadable = std::move(onReadable);
    m_bOwnerReceives = true;  // from the next receive on: one may be in flight now
}

void TransChannelPrivate::OwnerAway() {
    if (!m_bOwnerReceives.load()) {
        return;
    }
    MutexLock ownerLock(m_ownerLock);
    bool bPost = false;
    {
        MutexLock lock(m_queueLock);
        m_bOwnerAway = true;
        std::swap(bPost, m_bOwnerRecv);  // the socket was the owner's: a worker receives instead
    }
    if (bPost && !m_bClosed) {
        DoRecv();
    }
}

bool TransChannelPrivate::DoRecv() {
    if (m_bOwnerReceives.load()) {
        bool bWake = false;
        bool bOwner = false;
        {
            MutexLock lock(m_queueLock);
            // Away, or taking a closed peer's last bytes: the workers receive.
            if (!m_bOwnerAway && !m_bPeerClosed) {
                m_bOwnerRecv = true;
                bOwner = true;
                bWake = m_recvQueue.TakeConsumerWaiting();
            }
        }
        if (bWake) {
            m_hRecvEvent->Set();  // the owner waits on the event: from now on it waits on the socket
        }
        if (bOwner) {
            return true;
        }
    }
    for (;;) {
        PrepareOwnContext(OT_RECV);
        uint32_t received = 0;
        int result =
            Platform::RecvSocket(m_socket.load(), m_ioContext.wsaBuf, &m_ioContext.overlapped, &received);
        if (result == Platform::DONE_WITHOUT_COMPLETION) {
            // Finished at once, and no completion comes: its end is handled here, as a worker would.
            if (RecvDone(true, received, Platform::ERR_SUCCESS)) {
                continue;
            }
            return true;
        }
        if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
            ++m_nOwnInFlight;
            return true;
        }
        LOG_ERROR("WSARecv() failed: %d", result);
        return false;
    }
}

// Common end of a receive; true tells the caller to post the next one. Zero bytes mean that the
// peer has ended the connection and count as a loss, like an error. After a loss ChangeStatus has
// already begun the renewal, so the caller must not receive again on its own.
bool TransChannelPrivate::RecvDone(bool bOk, uint32_t bytes, int lastError) {
    // The liveness test comes after the success flag, and only when that is true.
    auto alive = [this] { return Platform::IsSocketAlive(SocketHandle()); };
    if (bOk && alive() && bytes != 0) {
        return SaveRecvData(bytes);  // false: the owner posts the next receive once it has made room
    }
    LOG_ERROR("Recv socket error: return=%d|SockAlive=%d|BytesTransfered=%d|LastErr=%d", bOk ? 1 : 0,
              alive() ? 1 : 0, static_cast<int>(bytes), lastError);
    ChangeStatus(false);
    return false;
}

bool TransChannelPrivate::SaveRecvData(uint32_t bytes) {
    if (bytes > 0) {
        m_recvOut.write(m_pRecvBuf.get(), static_cast<std::streamsize>(bytes));
    }
    std::string discard;
    std::string payload;
    std::deque<std::string> payloads;
    for (;;) {
        bool bFrame = m_recvStream.ExtractFrame(payload, &discard);
        if (!discard.empty()) {
            m_discards.StrayData(discard);
        }
        if (!bFrame) {
            break;
        }
        if (payload.empty()) {
            // An empty frame carries no message; the frames behind it are still extracted now.
            m_discards.EmptyFrame();
            continue;
        }
        payloads.push_back(std::move(payload));
        payload = std::string();
    }
    m_discards.Flush();
    // Every complete frame is queued, also beyond the bounds (by at most what one receive brought),
    // so that nothing waits in the stream buffer while the receive is held back.
    return QueueRecvData(payloads);
}

bool TransChannelPrivate::QueueRecvData(std::deque<std::string>& payloads) {
    bool bWake = false;
    bool bRoom;
    {
        MutexLock lock(m_queueLock);
        for (std::string& payload : payloads) {
            const size_t bytes = payload.size();
            bWake = m_recvQueue.Push(std::move(payload), bytes) || bWake;
        }
        // A closed peer's last bytes are taken whatever the bounds: the system holds at most one
        // receive buffer of them.
        bRoom = m_bPeerClosed || !m_recvQueue.Full();
        if (!bRoom) {
            m_bRecvParked = true;  // from here the owner posts the next receive
        }
    }
    if (bWake) {
        m_hRecvEvent->Set();
    }
    if (!bRoom) {
        WatchWhileParked();
    }
    return bRoom;
}

void TransChannelPrivate::WatchWhileParked() {
    MutexLock watchLock(m_watchLock);
    {
        MutexLock lock(m_queueLock);
        if (!m_bRecvParked || m_bWatching) {
            return;
        }
        m_bWatching = true;
    }
    int result = Platform::ERR_OPERATION_ABORTED;
    if (!m_bClosed) {
        m_ioContext.Clear();
        m_ioContext.type = OT_WATCH;
        m_ioContext.channel = this;
        ++m_nOwnInFlight;
        result = Platform::WatchSocketClose(m_socket.load(), &m_ioContext.overlapped);
        if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
            return;
        }
        --m_nOwnInFlight;
    }
    // Nothing watches: the owner's resume posts the receive as it always did (ResumeParkedRecv).
    MutexLock lock(m_queueLock);
    m_bWatching = false;
    if (result != Platform::ERR_WSA_ENOTCONN && result != Platform::ERR_OPERATION_ABORTED) {
        LOG_WARN("Channel %d cannot watch its connection while its receives are held back: %d", m_nId,
                 result);
    }
}

void TransChannelPrivate::ResumeParkedRecv() {
    bool bPost = false;
    {
        MutexLock watchLock(m_watchLock);  // a watch being started is started now
        bool bCancel = false;
        {
            MutexLock lock(m_queueLock);
            if (m_bWatching) {
                m_bWatchResumes = true;
                bCancel = true;
            } else if (m_bWatchResumes) {
                // Handed to a watch that then could not start: the owner posts the receive itself.
                m_bWatchResumes = false;
                bPost = true;
            } else {
                bPost = true;
            }
        }
        if (bCancel) {
            // Cancelled, the watch's end posts the receive; one that ended meanwhile handles its end.
            Platform::CancelSocketWatch(m_socket.load());
        }
    }
    if (bPost && !m_bClosed) {
        DoRecv();  // no own operation is outstanding
    }
}

void TransChannelPrivate::WatchDone(bool bOk, int lastError) {
    bool bResume = false;
    {
        MutexLock lock(m_queueLock);
        m_bWatching = false;
        std::swap(bResume, m_bWatchResumes);
        if (bOk) {
            m_bPeerClosed = true;
        }
        if (bOk || lastError != Platform::ERR_OPERATION_ABORTED) {
            // The held-back receive ends with this connection: the owner has nothing to resume.
            m_bRecvParked = false;
        }
    }
    if (m_bClosed) {
        return;
    }
    if (bOk) {
        LOG_INFO(
            "Channel %s(%d): the peer closed the connection while its receives were held back; "
            "receiving what it sent before.",
            Names().c_str(), m_nId);
        DoRecv();  // up to the close, which ends the connection as any orderly close does
        return;
    }
    if (lastError == Platform::ERR_OPERATION_ABORTED) {
        if (bResume) {
            DoRecv();  // the owner's resume
        }
        return;
    }
    RecvDone(false, 0, lastError);  // reset: the connection is lost, and what the peer sent with it
}

void TransChannelPrivate::PushRecvData(std::string payload) {
    std::deque<std::string> payloads;
    payloads.push_back(std::move(payload));
    QueueRecvData(payloads);
}

// Hands out one payload and takes m_queueLock only when the batch is used up. m_recvBatch itself
// has no lock, which is why there may be just one caller. The thread id noted here is what exempts
// this thread in WaitForSendRoom. After a close nothing is returned, even if payloads are left.
bool TransChannelPrivate::PopRecvData(std::string& payload) {
    m_receiverThread = std::this_thread::get_id();
    if (m_bClosed) {
        return false;
    }
    if (m_recvBatch.empty() && !TakeRecvBatch()) {
        return false;
    }
    payload = std::move(m_recvBatch.front());
    m_recvBatch.pop_front();
    return true;
}

bool TransChannelPrivate::TakeRecvBatch() {
    Platform::Clock& clock = Platform::CurrentClock();
    const uint64_t deadline = clock.Now() + RECV_WAIT_MS;
    for (;;) {
        if (m_bClosed) {
            return false;
        }
        bool bResume = false;
        {
            MutexLock lock(m_queueLock);
            // The batch taken before is worked through: its room is free again.
            m_recvQueue.TakeAll(m_recvBatch);
            if (m_bRecvParked && !m_recvQueue.Full()) {
                m_bRecvParked = false;
                bResume = true;
            }
            m_bOwnerAway = false;  // back: the next receive a worker finishes is the owner's again
            if (m_recvBatch.empty()) {
                m_recvQueue.SetConsumerWaiting(true);
            }
        }
        if (bResume) {
            MutexLock lock(m_ownerLock);
            if (!m_bClosed) {
                ResumeParkedRecv();  // the receive a full queue held back
            }
        }
        if (!m_recvBatch.empty()) {
            return true;
        }
        const uint64_t now = clock.Now();
        bool bOwnRecv = false;
        if (now < deadline) {
            MutexLock lock(m_queueLock);
            if (m_bOwnerRecv) {
                m_recvQueue.SetConsumerWaiting(false);  // waits on the socket, not on the event
                bOwnRecv = true;
            }
        }
        if (bOwnRecv) {
            ReceiveAsOwner(static_cast<uint32_t>(deadline - now));
            continue;
        }
        // Signalled only while the owner waits, so a signal is never left over for a later wait
        // (but for one racing a time-out, which finds the queue empty and waits on).
        Platform::WaitResult result =
            now >= deadline ? Platform::WaitResult::TimedOut
                            : clock.WaitFor(*m_hRecvEvent, static_cast<uint32_t>(deadline - now));
        if (result != Platform::WaitResult::Signalled) {
            MutexLock lock(m_queueLock);
            m_recvQueue.SetConsumerWaiting(false);
            if (m_recvQueue.Empty()) {
                return false;
            }
        }
    }
}

void TransChannelPrivate::ReceiveAsOwner(uint32_t milliseconds) {
    // Whatever ends the owner's receiving (a lost connection, full bounds, a receive through the
    // port) hands it back through DoRecv: the connection's renewal, the owner's resume, the worker.
    auto handBack = [this] {
        MutexLock lock(m_queueLock);
        m_bOwnerRecv = false;
    };
    const Platform::SocketHandle socket = m_socket.load();
    int result = Platform::WaitSocketReadable(socket, milliseconds);
    if (result == Platform::ERR_SUCCESS && m_onReadable) {
        m_onReadable();  // before the receive: what it starts overlaps the receive
    }
    MutexLock lock(m_ownerLock);
    if (m_bClosed || result == Platform::ERR_TIMEOUT) {
        return;  // closed: nothing is received any more; timed out: the owner's again next time
    }
    uint32_t received = 0;
    if (result == Platform::ERR_SUCCESS) {
        PrepareOwnContext(OT_RECV);
        result = Platform::RecvSocket(socket, m_ioContext.wsaBuf, &m_ioContext.overlapped, &received);
    }
    if (result == Platform::DONE_WITHOUT_COMPLETION) {
        handBack();
        if (RecvDone(true, received, Platform::ERR_SUCCESS)) {
            MutexLock lock(m_queueLock);
            m_bOwnerRecv = true;
        }
        return;
    }
    handBack();
    if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
        ++m_nOwnInFlight;  // through the port (a socket that cannot skip it)
        return;
    }
    LOG_ERROR("WSARecv() failed: %d", result);
    RecvDone(false, 0, result);  // the connection is lost
}

bool TransChannelPrivate::ReceivesAsOwner() {
    MutexLock lock(m_queueLock);
    return m_bOwnerRecv;
}

void TransChannelPrivate::WaitForSendRoom() {
    if (m_receiverThread.load() == std::this_thread::get_id()) {
        return;
    }
    MutexLock lock(m_sendLock);
    if (m_nSendBytes < m_nSendMaxBytes) {
        return;
    }
    if (!m_bSendStallLogged) {
        m_bSendStallLogged = true;
        const size_t queued = m_nSendBytes;
        lock.Unlock();
        LOG_WARN("Send queue of channel %s(%d) is full: %u bytes queued; waiting for the peer to read.",
                 Names().c_str(), m_nId, static_cast<unsigned>(queued));
        lock.Lock();
    }
    ++m_nSendWaiters;
    // The stop flag is read without a lock and wakes nobody: the wait looks at it every 100 ms.
    while (m_nSendBytes >= m_nSendMaxBytes && !Stopping() && !m_bClosed.load()) {
        m_sendRoom.WaitFor(m_sendLock, SEND_WAIT_SLICE_MS);
    }
    --m_nSendWaiters;
}

// For a holding thread, true means gathered and not yet started. Frames carry their own length, so
// several can be joined into one send and the peer still tells them apart.
bool TransChannelPrivate::DoSend(const char* data, size_t length) {
    if (m_holdThread.load() == std::this_thread::get_id() && data != nullptr) {
        m_strHeld.append(data, length);
        if (m_strHeld.size() >= HELD_SEND_FLUSH_BYTES) {
            FlushHeldSends();
        }
        return true;
    }
    return SendFrames(data, length);
}

bool TransChannelPrivate::DoSendNow(const char* data, size_t length) {
    // With responses A and B held and request C sent now, the peer receives A, B, C.
    if (m_holdThread.load() == std::this_thread::get_id()) {
        FlushHeldSends();  // what the thread sent before goes first
    }
    return SendFrames(data, length);
}

void TransChannelPrivate::HoldSends(bool bHold) {
    if (bHold) {
        m_holdThread = std::this_thread::get_id();
        return;
    }
    // A release by a thread that is not the recorded holder does nothing.
    if (m_holdThread.load() == std::this_thread::get_id()) {
        m_holdThread = std::thread::id();
        FlushHeldSends();
    }
}

void TransChannelPrivate::FlushHeldSends() {
    if (m_strHeld.empty()) {
        return;
    }
    std::string held;
    // Emptied before sending, so the buffer does not keep frames that have already been passed on.
    held.swap(m_strHeld);
    SendFrames(held.data(), held.size());
}

bool TransChannelPrivate::SendFrames(const char* data, size_t length) {
    if (length > UINT32_MAX || (data == nullptr && length != 0)) {
        LOG_ERROR("WSASend() failed: %d", Platform::ERR_WSA_EINVAL);
        return false;
    }
    WaitForSendRoom();
    auto record = std::make_unique<SendRecord>();
    record->context.Clear();
    record->data.assign(data != nullptr ? data : "", length);
    record->context.type = OT_SEND;
    record->context.wsaBuf.len = static_cast<uint32_t>(length);
    record->context.wsaBuf.buf = record->data.data();
    record->context.channel = this;
    IoContext* context = &record->context;
    {
        MutexLock lock(m_sendLock);
        m_nSendBytes += length;
        m_sendRecords.emplace(context, std::move(record));
    }
    // From here the record belongs to the pending send: its completion may release it at any time.
    int result = Platform::SendSocket(m_socket.load(), context->wsaBuf, &context->overlapped);
    if (result == Platform::DONE_WITHOUT_COMPLETION) {
        ReleaseSendContext(context);  // on its way, and no completion comes to release it
        return true;
    }
    if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
        return true;
    }
    LOG_ERROR("WSASend() failed: %d", result);
    ReleaseSendContext(context);
    return false;
}

void TransChannelPrivate::ReleaseSendContext(IoContext* context) {
    std::unique_ptr<SendRecord> record;  // freed after the lock is released
    bool bWake = false;
    {
        MutexLock lock(m_sendLock);
        auto it = m_sendRecords.find(context);
        if (it == m_sendRecords.end()) {
            return;
        }
        record = std::move(it->second);
        m_sendRecords.erase(it);
        m_nSendBytes -= record->data.size();
        if (m_nSendBytes == 0) {
            m_bSendStallLogged = false;  // everything went out: a later stall is a new episode
        }
        bWake = m_nSendWaiters > 0 && m_nSendBytes < m_nSendMaxBytes;
    }
    if (bWake) {
        m_sendRoom.NotifyAll();
    }
}

size_t TransChannelPrivate::PendingSends() {
    MutexLock lock(m_sendLock);
    return m_sendRecords.size();
}

size_t TransChannelPrivate::PendingSendBytes() {
    MutexLock lock(m_sendLock);
    return m_nSendBytes;
}

size_t TransChannelPrivate::HeldRecvItems() {
    MutexLock lock(m_queueLock);
    return m_recvQueue.HeldItems();
}

bool TransChannelPrivate::RecvParked() {
    MutexLock lock(m_queueLock);
    return m_bRecvParked;
}

bool TransChannelPrivate::WatchingClose() {
    MutexLock lock(m_queueLock);
    return m_bWatching;
}

void TransChannelPrivate::SetBounds(size_t recvItems, size_t recvBytes, size_t sendBytes) {
    {
        MutexLock lock(m_queueLock);
        m_recvQueue.SetBounds(recvItems, recvBytes);
    }
    MutexLock lock(m_sendLock);
    m_nSendMaxBytes = sendBytes;
}

// Offers this channel's socket to the context's listening socket. The first call makes an
// undecided channel a server, and ChangeStatus later relies on that to accept again after a loss.
bool TransChannelPrivate::PreAccept() {
    if (m_nType == CT_NONE) {
        m_nType = CT_SERVER;
    }
    LOG_INFO("Socket=%d", m_socket.load());
    PrepareOwnContext(OT_ACCEPT);
    Platform::AcceptExFunc acceptEx = m_pContext != nullptr ? m_pContext->AcceptEx() : nullptr;
    Platform::SocketHandle listen = m_pContext != nullptr ? m_pContext->ListenSocket() : Platform::NO_SOCKET;
    // Stays in place when there is no context or no accept function, so that case is reported like
    // a failed call.
    int result = Platform::ERR_INVALID_HANDLE;
    if (acceptEx != nullptr) {
        // The block is divided into data, local address and remote address: the last 2 * 32 = 64
        // bytes are kept for the addresses, and the rest can take data that arrives with the
        // connection.
        result =
            acceptEx(listen, m_socket.load(), m_pRecvBuf.get(), RECV_BUF_SIZE - 2 * ACCEPT_ADDRESS_LENGTH,
                     ACCEPT_ADDRESS_LENGTH, ACCEPT_ADDRESS_LENGTH, &m_ioContext.overlapped);
    }
    if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
        ++m_nOwnInFlight;
        return true;
    }
    LOG_ERROR("AcceptEx() failed: %d", result);
    return false;
}

bool TransChannelPrivate::Close() {
    LOG_INFO("Socket=%d", m_socket.load());
    {
        // Flagged before the socket goes: an owner whose wait the close ends must not take it for a
        // lost connection. And an owner handling one already is done with it first.
        MutexLock lock(m_ownerLock);
        m_bClosed = true;
        Platform::SocketHandle socket = m_socket.exchange(Platform::NO_SOCKET);
        if (socket != Platform::NO_SOCKET) {
            Platform::CloseSocket(socket);
        }
    }
    // The event and the receive block stay until destruction: a receiver may still be waiting on
    // the one, and nothing may write into the other while the channel lives.
    m_hRecvEvent->Set();
    {
        MutexLock lock(m_sendLock);  // a waiting sender sees the flag
    }
    m_sendRoom.NotifyAll();
    return true;
}

// ---- Connection and reconnection ----

bool TransChannelPrivate::Connect(const char* address) {
    LOG_TRACE_SCOPE();
    if (address != nullptr) {
        MutexLock lock(m_textLock);
        m_strAddress = address;
    }
    if (m_nType == CT_NONE) {
        m_nType = CT_CLIENT;
    }
    int port = AssignPort();
    LOG_INFO("Socket=%d|AssignPort=%d", m_socket.load(), port);
    BindLocalPort(m_socket.load(), port);
    bool bOk = DoConnect(Address());
    LOG_TRACE_END(bOk ? "Return: True" : "Return: False");
    return bOk;
}

// ConnectEx requires a socket that is already bound. A port in use is replaced by the next one
// from AssignPort until one is free or the channel stops, and any other error ends the search. The
// port last tried is left in the argument.
void TransChannelPrivate::BindLocalPort(Platform::SocketHandle socket, int& port) {
    for (;;) {
        Platform::SocketAddressV4 address{};
        Platform::MakeSocketAddress(LOCAL_HOST, static_cast<uint16_t>(port), address);
        int result = Platform::BindSocket(socket, address);
        if (result == Platform::ERR_SUCCESS) {
            return;
        }
        if (result != Platform::ERR_WSA_EADDRINUSE || Stopping()) {
            LOG_ERROR("bind() failed: %d", result);
            return;
        }
        port = AssignPort();
    }
}

AddressInfo TransChannelPrivate::ParseAddress(const std::string& text) {
    return ParseChannelAddress(text);
}

// Reads up to the first white space, so a line break behind the address does not spoil the match.
// A missing, unreadable or blank file gives an empty text, on which WaitAddressFromFile simply
// polls again.
std::string TransChannelPrivate::ReadAddressFile(const std::string& path) {
    if (path.empty() || !Platform::FileExists(path)) {
        return "";
    }
    std::ifstream file(path);
    std::string word;
    if (!file || !(file >> word)) {
        return "";
    }
    return word;
}

// Looks at the file every 500 ms and returns without a tcp address only when the channel is
// stopping. A sock address found in the file is not followed.
AddressInfo TransChannelPrivate::WaitAddressFromFile(const std::string& path) {
    std::string rejected;  // said once for each text that names no tcp address
    while (!Stopping()) {
        std::string text = ReadAddressFile(path);
        if (!text.empty()) {
            AddressInfo info = ParseAddress(text);
            if (info.type == AT_TCP) {
                return info;
            }
            // Only the last rejected text is remembered: A, A, B, A gives three warnings.
            if (text != rejected) {
                LOG_WARN("Address file %s names no tcp address: %s", path.c_str(), text.c_str());
                rejected = text;
            }
        }
        SleepUnlessStopping(ADDRESS_FILE_POLL_MS);
    }
    return AddressInfo();
}

bool TransChannelPrivate::DoConnect(const std::string& address) {
    LOG_INFO("socket=%d|addr=%s", m_socket.load(), address.c_str());
    AddressInfo info = ParseAddress(address);
    if (info.type == AT_NONE) {
        LOG_ERROR("Connect() address format error.");
        return false;
    }
    StartConnectLoop(std::move(info));
    return true;
}

void TransChannelPrivate::StartConnectLoop(AddressInfo info) {
    JoinConnectLoops(true);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::promise<unsigned long> started;
    std::future<unsigned long> threadId = started.get_future();
    try {
        std::thread thread([this, info, done, promise = std::move(started)]() mutable {
            promise.set_value(Platform::CurrentThreadId());
            if (info.type == AT_TCP) {
                TcpConnectLoop(info);
            } else {
                SockConnectLoop(info);
            }
            done->store(true);
        });
        LOG_INFO("Create Thread: id=%d", static_cast<int>(threadId.get()));
        // Kept joinable rather than detached: destruction waits for it (the loop uses the channel).
        MutexLock lock(m_loopLock);
        m_connectLoops.push_back(ConnectLoop{std::move(thread), done});
    } catch (const std::system_error& e) {
        LOG_ERROR("Create Thread failed: %s", e.what());
    }
}

void TransChannelPrivate::JoinConnectLoops(bool bOnlyFinished) {
    MutexLock lock(m_loopLock);
    for (auto it = m_connectLoops.begin(); it != m_connectLoops.end();) {
        if (bOnlyFinished && !it->done->load()) {
            ++it;
            continue;
        }
        if (it->thread.joinable()) {
            it->thread.join();
        }
        it = m_connectLoops.erase(it);
    }
}

void TransChannelPrivate::TcpConnectLoop(AddressInfo info) {
    LOG_INFO("Thread: id=%d", static_cast<int>(Platform::CurrentThreadId()));
    MutexLock lock(m_connectLock);
    const uint16_t port = static_cast<uint16_t>(std::stoi(info.value2));
    int nRetry = 0;
    while (!Stopping()) {
        SleepUnlessStopping(CONNECT_PACE_MS);
        if (Stopping()) {
            break;
        }
        RenewMissingSocket();
        if (DoConnect(info.value1, port)) {
            break;
        }
        LOG_INFO("Retry DoConnect() %d times", ++nRetry);
    }
}

void TransChannelPrivate::SockConnectLoop(AddressInfo info) {
    LOG_INFO("Thread: id=%d", static_cast<int>(Platform::CurrentThreadId()));
    MutexLock lock(m_connectLock);
    int nRetry = 0;
    while (!Stopping()) {
        AddressInfo target = WaitAddressFromFile(info.value1);
        if (target.type == AT_TCP) {
            SleepUnlessStopping(CONNECT_PACE_MS);
            if (Stopping()) {
                break;
            }
            RenewMissingSocket();
            if (DoConnect(target.value1, static_cast<uint16_t>(std::stoi(target.value2)))) {
                break;
            }
        }
        LOG_INFO("Retry DoConnect() %d times|T=%d;V1=%s;V2=%s", ++nRetry, target.type, target.value1.c_str(),
                 target.value2.c_str());
    }
}

// Steps in when an earlier Socket call failed. A new socket is unbound, so it gets its local port
// here before the next connect.
void TransChannelPrivate::RenewMissingSocket() {
    if (m_socket.load() != Platform::NO_SOCKET || !Socket()) {
        return;
    }
    int port = AssignPort();
    LOG_INFO("Socket=%d|AssignPort=%d", m_socket.load(), port);
    BindLocalPort(m_socket.load(), port);
}

bool TransChannelPrivate::DoConnect(std::string host, uint16_t port) {
    LOG_INFO("Socket=%d", m_socket.load());
    if (host == ANY_HOST) {
        host = LOCAL_HOST;
    }
    Platform::SocketAddressV4 address{};
    if (!Platform::MakeSocketAddress(host, port, address)) {
        LOG_ERROR("ConnectEx() failed: %d", Platform::ERR_WSA_EINVAL);
        return false;
    }
    if (m_ioContext.type == OT_NONE) {
        // A fresh connection: its first bytes are fresh connect data. A retry sends the same again.
        m_ioContext.Clear();
        m_ioContext.type = OT_CONNECT;
        m_strConnectData = m_pContext != nullptr ? m_pContext->GetConnectData() : std::string();
        m_ioContext.wsaBuf.len = static_cast<uint32_t>(m_strConnectData.size());
        // Points into a member string, which must stay unchanged while the connect is pending.
        m_ioContext.wsaBuf.buf = m_strConnectData.data();
        m_ioContext.channel = this;
    }
    Platform::ConnectExFunc connectEx = m_pContext != nullptr ? m_pContext->ConnectEx() : nullptr;
    int result = Platform::ERR_INVALID_HANDLE;
    if (connectEx != nullptr) {
        result = connectEx(m_socket.load(), address, m_ioContext.wsaBuf.buf, m_ioContext.wsaBuf.len,
                           &m_ioContext.overlapped);
    }
    if (result == Platform::ERR_SUCCESS || result == Platform::ERR_IO_PENDING) {
        ++m_nOwnInFlight;
        return true;
    }
    LOG_ERROR("ConnectEx() failed: %d", result);
    return false;
}

// With a replacement, the new socket is created and bound before the connect starts; otherwise the
// present socket is used again as it is.
bool TransChannelPrivate::ReConnect(bool bReplaceSocket) {
    LOG_INFO("Socket=%d|close_socket=%d", m_socket.load(), bReplaceSocket ? 1 : 0);
    if (bReplaceSocket) {
        Platform::SocketHandle old = m_socket.exchange(Platform::NO_SOCKET);
        if (old != Platform::NO_SOCKET) {
            Platform::CloseSocket(old);
        }
        Socket();
        int port = AssignPort();
        LOG_INFO("Socket=%d|AssignPort=%d", m_socket.load(), port);
        BindLocalPort(m_socket.load(), port);
    }
    DoConnect(Address());
    return true;
}

bool TransChannelPrivate::ChangeStatus(bool bConnected) {
    LOG_TRACE_SCOPE();
    m_discards.Flush(true);
    LOG_INFO("Socket=%d|status=%s", m_socket.load(), bConnected ? "True" : "False");
    if (bConnected) {
        // A frame cut off by the previous connection can never be completed by this one.
        std::string rest = m_recvStream.DiscardUnread();
        if (!rest.empty()) {
            m_discards.StrayData(rest);
        }
        // Receives and sends that finish at once are handled where they are started, without a
        // round through the port and a worker (on systems where that cannot be done safely, every
        // operation goes on completing through the port).
        Platform::SkipCompletionOnSuccess(m_socket.load());
        if (m_nType == CT_SERVER) {
            LOG_INFO("Channel %s(%d)(%s) accepted.", Names().c_str(), m_nId, Address().c_str());
        } else {
            // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
            LOG_INFO("Channel %s(%d)(%s) connected.", Names().c_str(), m_nId, Address().c_str());
        }
    } else {
        {
            MutexLock lock(m_queueLock);
            m_bPeerClosed = false;  // the next connection is held to the bounds again
        }
        m_ioContext.Clear();
        const Platform::SocketHandle before = m_socket.load();
        for (int attempt = 0; attempt < SOCKET_REPLACE_ATTEMPTS; ++attempt) {
            if (attempt > 0) {
                LOG_WARN("Retry %d times create socket.", attempt);
            }
            Platform::SocketHandle current = m_socket.load();
            Platform::ShutdownSocket(current);
            if (attempt > 0) {
                Platform::Sleep(SOCKET_REPLACE_PAUSE_MS);
            }
            Platform::CloseSocket(current);
            if (attempt > 0) {
                Platform::Sleep(SOCKET_REPLACE_PAUSE_MS);
            }
            m_socket = Platform::NO_SOCKET;
            Socket();
            if (m_socket.load() != before) {
                break;
            }
        }
        if (m_nType == CT_SERVER) {
            LOG_INFO("Server Channel %s(%d)(%s) disconnected: %d", Names().c_str(), m_nId, Address().c_str(),
                     m_socket.load());
            {
                MutexLock lock(m_textLock);
                m_strNames.clear();
            }
            PreAccept();
        } else if (m_nType == CT_CLIENT) {
            // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
            LOG_INFO("Client Channel %s(%d)(%s) disconnected.", Names().c_str(), m_nId, Address().c_str());
            Connect(nullptr);
        } else {
            LOG_ERROR("Channel type error.");
        }
    }
    LOG_TRACE_END("True");
    return true;
}

}  // namespace BrisvelBoard
