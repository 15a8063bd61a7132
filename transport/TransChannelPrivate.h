#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "runtime/BoundedQueue.h"
#include "transport/ChannelAddress.h"
#include "transport/DiscardReport.h"
#include "transport/StringBuf.h"
#include "transport/TransChannel.h"

namespace BrisvelBoard {

class TransContextPrivate;
class TransChannelPrivate;

// Operation kinds of an IoContext.
constexpr int32_t OT_NONE = 0;
constexpr int32_t OT_ACCEPT = 1;
constexpr int32_t OT_CONNECT = 2;
constexpr int32_t OT_RECV = 3;
constexpr int32_t OT_SEND = 4;
constexpr int32_t OT_WATCH = 5;  // a watch for the connection's end while receives are held back

// Channel kinds.
constexpr int32_t CT_NONE = 0;
constexpr int32_t CT_SERVER = 1;
constexpr int32_t CT_CLIENT = 2;

constexpr uint32_t RECV_BUF_SIZE = 8192;

// Bounds of what a channel holds for a slow side. A bound never refuses a frame: one frame of the
// largest size (9,999,999 bytes) always gets in, and what one receive completes is queued whole.
// Received payloads waiting for the owner (the queue and the batch the owner is working through):
// beyond either bound the channel posts no receive, so the peer's sends are held back by TCP.
constexpr size_t RECV_QUEUE_MAX_ITEMS = 1024;
constexpr size_t RECV_QUEUE_MAX_BYTES = 4 * 1024 * 1024;
// Bytes handed to sends that have not completed: beyond it a sender waits for room.
constexpr size_t SEND_QUEUE_MAX_BYTES = 4 * 1024 * 1024;
// Frames a thread holds (HoldSends) go out together once they reach this size.
constexpr size_t HELD_SEND_FLUSH_BYTES = 64 * 1024;

// The record of one outstanding socket operation. The port hands back the address of `overlapped`;
// FromOverlapped finds the record again. Plain data, so that clearing it is zeroing it.
struct IoContext {
    int32_t type;
    Platform::Overlapped overlapped;
    Platform::SocketBuffer wsaBuf;
    TransChannelPrivate* channel;

    void Clear();
    static IoContext* FromOverlapped(Platform::Overlapped* overlapped);
};

// One TCP channel to the bus router: its socket, its own operation (connect, accept or receive), the
// receive stream with frame extraction, and the queue of received payloads. It connects in the
// background and reconnects by itself until the stop flag is set.
//
// Threads: the connect loops run on their own threads, one at a time (m_connectLock); completions are
// handled by the context's workers, at most one at a time for the channel's own operation; DoSend and
// PopRecvData may be called from any thread. Destruction waits for every connect loop the channel
// started, so nothing a loop touches is released under it.
//
// What it holds for a slow side is bounded (the bounds above): received payloads beyond theirs hold
// the next receive back until the owner has taken them (the owner's PopRecvData then posts it), and a
// sender beyond the send bound waits in DoSend, outside every lock, for room, a failure or the stop;
// the thread that receives from the channel never waits there.
class TransChannelPrivate : public TransChannelImpl {
public:
    TransChannelPrivate(TransContextPrivate* context, std::atomic<bool>* stopFlag);
    ~TransChannelPrivate() override;
    TransChannelPrivate(const TransChannelPrivate&) = delete;
    TransChannelPrivate& operator=(const TransChannelPrivate&) = delete;

    // TransChannelImpl
    bool DoSend(const char* data, size_t length) override;
    bool DoSendNow(const char* data, size_t length) override;
    void HoldSends(bool bHold) override;
    void ReceiveOnOwnerThread(std::function<void()> onReadable) override;
    void OwnerAway() override;
    bool PopRecvData(std::string& payload) override;
    int32_t GetId() const override { return m_nId; }

    bool Socket();
    void AddChannelName(const char* label);
    // Posts the next receive. One that finishes at once without a completion (a socket that skips
    // the port) is handled here, and the next is posted, until one is pending or held back. When the
    // owner receives (ReceiveOnOwnerThread), the socket's next receive is handed to the owner instead.
    bool DoRecv();
    // The end of a receive, from its completion or from DoRecv: queues its frames, or treats the
    // connection as lost. True when the next receive may be posted now.
    bool RecvDone(bool bOk, uint32_t bytes, int lastError);
    // The receive pass; true when the next receive may be posted now. False when the received
    // payloads fill the bounds: the channel is parked, and the owner's PopRecvData posts the next
    // receive once it has made room.
    bool SaveRecvData(uint32_t bytes);
    // The end of the watch that stands for the held-back receive: the peer's orderly close (what it
    // sent before is received, beyond the bounds, up to its close), a reset (the connection is lost),
    // or the cancel of the owner's resume (the receive is posted).
    void WatchDone(bool bOk, int lastError);
    void PushRecvData(std::string payload);
    bool PreAccept();
    bool Close();

    bool Connect(const char* address);
    bool DoConnect(const std::string& address);
    bool DoConnect(std::string host, uint16_t port);
    bool ReConnect(bool bReplaceSocket);
    bool ChangeStatus(bool bConnected);
    void BindLocalPort(Platform::SocketHandle socket, int& port);

    static AddressInfo ParseAddress(const std::string& text);
    static std::string ReadAddressFile(const std::string& path);
    AddressInfo WaitAddressFromFile(const std::string& path);

    // Called by the context's completion handling when a send completed: releases its record.
    void ReleaseSendContext(IoContext* context);
    // Ends the channel for good before its context goes: stops and joins the connect loops, closes
    // the socket. Afterwards sends fail and receives return nothing at once.
    void Detach();

    Platform::SocketHandle SocketHandle() const { return m_socket.load(); }
    std::string Names() const;
    std::string Address() const;
    int32_t Type() const { return m_nType; }
    IoContext& OwnContext() { return m_ioContext; }
    size_t PendingSends();
    // Called by the context's completion handling when it is done with a completion of the
    // channel's own record (accept, connect or receive): that operation is no longer in flight.
    void OwnOperationDone() { --m_nOwnInFlight; }
    size_t PendingSendBytes();
    // The bounds above, smaller for tests.
    void SetBounds(size_t recvItems, size_t recvBytes, size_t sendBytes);
    // Received payloads held (queued and in the owner's batch), and whether the next receive is held
    // back for room (and the connection watched meanwhile).
    size_t HeldRecvItems();
    bool RecvParked();
    bool WatchingClose();
    // Whether the owner receives from the socket now (ReceiveOnOwnerThread, and the connection's
    // receives were handed to it).
    bool ReceivesAsOwner();

private:
    struct SendRecord {
        IoContext context;
        std::string data;
    };
    struct ConnectLoop {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool Stopping() const;
    // The own record set up for a receive or an accept into the cleared receive block.
    void PrepareOwnContext(int32_t type);
    // Starts one send of the bytes (a frame, or held frames together).
    bool SendFrames(const char* data, size_t length);
    // Sends what the holding thread gathered; only the holding thread calls it.
    void FlushHeldSends();
    // Sleeps up to `milliseconds`, ending early once the channel must stop.
    void SleepUnlessStopping(uint32_t milliseconds) const;
    // Before a loop's request: a socket that could not be made when the previous one was replaced
    // is made now and bound to a fresh local port, so that a passing failure does not end the
    // channel's connections for good.
    void RenewMissingSocket();
    void StartConnectLoop(AddressInfo info);
    void TcpConnectLoop(AddressInfo info);
    void SockConnectLoop(AddressInfo info);
    void JoinConnectLoops(bool bOnlyFinished);
    void FreeSendRecords();
    // Appends payloads to the receive queue under one lock; true when the queue still has room.
    bool QueueRecvData(std::deque<std::string>& payloads);
    // A receive held back for room leaves no operation on the socket: a watch stands in for it, so
    // that the peer's close or a reset is still seen at once.
    void WatchWhileParked();
    // The owner's resume of a held-back receive: posts it, or cancels the watch, whose end posts it.
    void ResumeParkedRecv() REQUIRES(m_ownerLock);
    // The owner's side: takes everything queued (waiting up to 500 ms for something); frees the room
    // of the batch taken before and posts the receive that a full queue held back.
    bool TakeRecvBatch();
    // The owner's receive: waits up to `milliseconds` on the socket and queues what came. The
    // socket's receives stay the owner's, unless the connection was lost, the bounds are full or the
    // receive went through the port.
    void ReceiveAsOwner(uint32_t milliseconds);
    // A sender that finds the send queue over its bound waits here, with no lock held, until there is
    // room, the socket fails or the channel stops. The owner's receiving thread never waits: it must
    // go on receiving and sweeping time-outs.
    void WaitForSendRoom();

    std::atomic<bool>* m_pStopFlag;
    TransContextPrivate* m_pContext;
    std::atomic<Platform::SocketHandle> m_socket{Platform::NO_SOCKET};
    int32_t m_nId;
    IoContext m_ioContext;
    std::unique_ptr<char[]> m_pRecvBuf;
    StringBuf m_recvStream;
    std::ostream m_recvOut;
    DiscardReport m_discards;  // the stray data and empty frames thrown away, reported at most once a second
    // The channel's locks. Lock order: m_ownerLock, m_watchLock, m_queueLock; m_ownerLock also
    // before m_textLock and m_loopLock; m_connectLock and m_sendLock are held alone.
    //
    // Held by the owner while it receives on its own thread (its resume of a held-back receive, or
    // the handling of what its wait on the socket brought; a lost connection renews the socket
    // there), and by Close: the two never overlap, and nothing is renewed after the close.
    Mutex m_ownerLock;
    // Held while the watch is started and while the owner's resume cancels it, so that a cancel never
    // comes before the start it cancels.
    Mutex m_watchLock ACQUIRED_AFTER(m_ownerLock);
    Mutex m_queueLock ACQUIRED_AFTER(m_watchLock);
    mutable Mutex m_textLock ACQUIRED_AFTER(m_ownerLock);  // names and address (read by log lines anywhere)
    Mutex m_loopLock ACQUIRED_AFTER(m_ownerLock);
    Mutex m_connectLock;  // held by the connect loop that runs: one at a time
    Mutex m_sendLock;

    std::string m_strNames GUARDED_BY(m_textLock);
    std::string m_strAddress GUARDED_BY(m_textLock);
    int32_t m_nType = CT_NONE;
    // Received payloads waiting for the owner (counted by their sizes) and the batch it took last,
    // against the receive bounds; whether the owner waits on m_hRecvEvent.
    BoundedQueue<std::string> m_recvQueue GUARDED_BY(m_queueLock){RECV_QUEUE_MAX_ITEMS, RECV_QUEUE_MAX_BYTES};
    // Beside the queue: a receive held back by full bounds.
    bool m_bRecvParked GUARDED_BY(m_queueLock) = false;
    // The watch is outstanding (or being started); the owner's resume is the watch's to post (it was
    // cancelled for it); the peer closed in order and what it sent before is being received, beyond
    // the bounds and on the workers; the owner is away (OwnerAway) until its next PopRecvData.
    bool m_bWatching GUARDED_BY(m_queueLock) = false;
    bool m_bWatchResumes GUARDED_BY(m_queueLock) = false;
    bool m_bPeerClosed GUARDED_BY(m_queueLock) = false;
    bool m_bOwnerAway GUARDED_BY(m_queueLock) = false;
    // The socket is connected and its next receive is the owner's to do (the owner receives).
    bool m_bOwnerRecv GUARDED_BY(m_queueLock) = false;
    // The owner's only: the payloads taken from the queue, handed out one per PopRecvData.
    std::deque<std::string> m_recvBatch;
    std::atomic<std::thread::id> m_receiverThread{};
    std::atomic<bool> m_bOwnerReceives{false};  // ReceiveOnOwnerThread was called
    std::function<void()> m_onReadable;         // the owner's only, set before m_bOwnerReceives
    std::unique_ptr<Platform::Event> m_hRecvEvent;

    // Beyond the channel's own record: what makes destruction and sends safe.
    std::string m_strConnectData;  // first data of the pending connect (kept until it completes)
    std::unordered_map<IoContext*, std::unique_ptr<SendRecord>> m_sendRecords GUARDED_BY(m_sendLock);
    size_t m_nSendBytes GUARDED_BY(m_sendLock) = 0;  // bytes of m_sendRecords
    size_t m_nSendMaxBytes GUARDED_BY(m_sendLock) = SEND_QUEUE_MAX_BYTES;
    size_t m_nSendWaiters GUARDED_BY(m_sendLock) = 0;
    bool m_bSendStallLogged GUARDED_BY(m_sendLock) = false;  // this episode of a full send queue was logged
    CondVar m_sendRoom;
    // The thread that holds its sends (HoldSends), and the frames it gathered: touched by that thread
    // only, so without a lock.
    std::atomic<std::thread::id> m_holdThread{};
    std::string m_strHeld;
    std::vector<ConnectLoop> m_connectLoops GUARDED_BY(m_loopLock);
    std::atomic<bool> m_bClosing{false};  // Detach or destruction: connect loops end
    std::atomic<bool> m_bClosed{false};   // Close: receives return at once
    // The owner's rule, made visible: the channel may only be destroyed once no completion worker
    // can deliver its completions any more. Operations of the own record issued and not yet
    // handled to the end, and the context's count of running workers.
    std::atomic<int> m_nOwnInFlight{0};
    std::shared_ptr<const std::atomic<int>> m_pWorkersRunning;
};

}  // namespace BrisvelBoard
