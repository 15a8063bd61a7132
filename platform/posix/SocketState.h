#pragma once

// Internal to the POSIX backend: the records behind socket handles and completion ports.
//
// Each socket handle maps to a SocketState: the descriptor, the one pending "own" operation (connect,
// receive or accept) and a FIFO of pending sends with the count written so far. The descriptor is
// registered with the port's epoll set under EPOLLONESHOT and re-armed with the interests still
// pending; a worker that gets a readiness event performs the system calls under the socket's lock and
// turns the results into completions. Lock order: a socket's lock, then (inside) its port's queue
// lock; the handle table's lock is never held with either.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/Mutex.h"

namespace BrisvelBoard {
namespace Platform {

// The port behind CompletionPort: the epoll set, an eventfd whose writes wake one waiter each (edge-
// triggered; level-triggered once closed), and the queue of completions ready to be taken.
//
// Waiters take completions from `ready` until it is empty and only then sleep in epoll_wait, so a
// thread that is awake sees what is queued without being woken. The eventfd is written only when a
// completion is queued while somebody sleeps and no wake is on its way yet (`bWakePending`, cleared by
// the waiter that reads the eventfd): a burst of completions costs one wake-up, not one each.
//
// While posted completions are queued, a waiter that takes a completion passes a wake on: posted
// completions are what tells a thread to leave (the transport's exit completions), and a thread that
// leaves (on them or on its stop flag) must not strand them behind it.
struct CompletionPort::State {
    struct Ready {
        Completion completion;
        bool bPosted;
    };
    int nEpoll = -1;
    int nWake = -1;
    Mutex mutex;
    std::deque<Ready> ready GUARDED_BY(mutex);
    bool bClosed GUARDED_BY(mutex) = false;
    int nSleeping GUARDED_BY(mutex) = 0;     // waiters inside epoll_wait
    int nPostedReady GUARDED_BY(mutex) = 0;  // posted completions in `ready`
    bool bWakePending GUARDED_BY(mutex) = false;

    ~State();
    // Queue completions (dropped when the port is closed), waking a sleeping waiter if needed.
    void Push(const Completion& completion, bool bPosted = false);
    void PushAll(const std::vector<Completion>& completions);
    // Whether a wake must be sent now (and marks it as on its way).
    bool WakeNeededLocked() REQUIRES(mutex);
};

namespace Posix {

enum class OwnOp { None, Connect, Recv, Accept, Watch };

struct PendingSend {
    Overlapped* pOverlapped;  // null for the first data of a connect
    const char* pData;
    uint32_t nLength;
    uint32_t nWritten;
};

struct SocketState {
    SocketHandle handle = NO_SOCKET;
    int fd = -1;
    std::mutex mutex;
    // Guards `fd` for whoever uses the descriptor without `mutex`: the liveness test, and a send on
    // the caller's thread, which writes outside `mutex` so that the workers' receives never wait for
    // its system call. Both hold it shared; whoever closes or replaces the descriptor holds it
    // exclusively (inside `mutex`), so a descriptor number is never closed, and reused, under a send.
    std::shared_mutex fdMutex;
    std::shared_ptr<CompletionPort::State> port;
    uintptr_t key = 0;
    bool bRegistered = false;  // the descriptor is in the port's epoll set
    bool bClosed = false;
    bool bConnected = false;
    // Operations that finish when they are started answer DONE_WITHOUT_COMPLETION and push nothing.
    bool bSkipOnSuccess = false;

    OwnOp own = OwnOp::None;
    Overlapped* pOwnOverlapped = nullptr;
    char* pRecvBuf = nullptr;  // receive and accept: room for the bytes
    uint32_t nRecvLen = 0;
    uint32_t nFirstDataLen = 0;  // connect: bytes to send once connected
    const char* pFirstData = nullptr;
    SocketHandle acceptTarget = NO_SOCKET;

    std::deque<PendingSend> sends;
    // A caller's send is being written outside `mutex`: sends started meanwhile queue behind it in
    // `sends`, nobody else writes, and the sender flushes them when it is back.
    bool bSending = false;
    // A worker is performing the pending receive outside `mutex` (so that a caller's send never
    // waits for that system call): nobody else receives, and the descriptor is not armed for input.
    bool bRecvBusy = false;
    // Callers inside WaitSocketReadable: a close shuts the descriptor's receiving side first, which ends
    // their poll at once (the descriptor cannot be closed under them while they hold `fdMutex`).
    int nRecvWaiters = 0;
};

std::shared_ptr<SocketState> FindSocket(SocketHandle handle);

// Handles one readiness event of a socket: performs what its pending operations can do now, re-arms
// it, and appends the completions that resulted.
void HandleSocketEvent(SocketHandle handle, uint32_t events, std::vector<Completion>& out);

}  // namespace Posix
}  // namespace Platform
}  // namespace BrisvelBoard
