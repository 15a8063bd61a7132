#pragma once

// Internal to the Win32 backend: the records behind socket handles and completion ports.
//
// A SocketHandle maps to a SocketState holding the Winsock SOCKET (created for overlapped I/O) and its
// port association. Every started operation gets an Operation record whose OVERLAPPED goes to the
// system; the record is owned by its port's table until the port hands its completion out (or drops
// it), so the system never writes into freed memory. Records name their socket by handle only: a
// socket closed meanwhile is found missing, and its operations complete with ERR_OPERATION_ABORTED.
// Lock order: a socket's lock, then (inside) its port's table lock; never the other way round.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace Win32 {

enum class OperationKind { Connect, Recv, Send, Accept, Post, Watch };

// Room AcceptEx needs for each address: the address and 16 bytes.
constexpr DWORD ACCEPT_ADDRESS_ROOM = sizeof(sockaddr_in) + 16;

struct Operation {
    OVERLAPPED overlapped{};
    OperationKind kind = OperationKind::Post;
    Overlapped* pUser = nullptr;
    SocketHandle socket = NO_SOCKET;  // the socket the operation was started on
    uintptr_t nKey = 0;               // the association key (or the posted key)
    SocketHandle acceptTarget = NO_SOCKET;
    SOCKET listenSocket = INVALID_SOCKET;
    std::vector<char> addresses;  // AcceptEx: the local and remote address
    int nFailure = 0;             // a send that never reached the system: completes with this error
    // A send of several queued buffers in one WSASend: the caller's block and length of each after the
    // first (pUser is the first); each completes on its own when the operation does.
    std::vector<std::pair<Overlapped*, uint32_t>> moreSends;
    uint32_t nFirstLength = 0;
    std::vector<char> pollInfo;  // a watch: the system's poll block, written when it completes
};

// A send waiting for the one before it on the same socket.
struct QueuedSend {
    Overlapped* pUser;
    WSABUF buffer;
};

}  // namespace Win32

// The port behind CompletionPort: the I/O completion port and the operations in flight on it.
struct CompletionPort::State {
    Win32::KernelHandle port;
    std::mutex mutex;
    bool bClosed = false;
    std::unordered_map<OVERLAPPED*, std::unique_ptr<Win32::Operation>> operations;
    std::atomic<int> nWaiting{0};  // threads inside GetQueuedCompletionStatus
    // Completions of the later buffers of a several-buffer send, handed out before the system's.
    std::deque<Completion> extra;

    ~State();
    // Keeps the record until its completion comes; returns its OVERLAPPED for the system call.
    OVERLAPPED* Register(std::unique_ptr<Win32::Operation> operation);
    // Takes the record back: its completion came, or the call that should have started it failed.
    std::unique_ptr<Win32::Operation> Take(OVERLAPPED* overlapped);
    bool IsClosed();
    // Hands out completions that the system will not queue (sends that finished at once on a socket
    // that skips the port, later buffers of a several-buffer send) and wakes a waiter for them.
    void PushExtra(const std::vector<Completion>& completions);
};

namespace Win32 {

struct SocketState {
    SocketHandle handle = NO_SOCKET;
    SOCKET socket = INVALID_SOCKET;
    std::mutex mutex;
    std::shared_ptr<CompletionPort::State> port;
    uintptr_t nKey = 0;
    bool bClosed = false;
    bool bOwnPending = false;      // a connect, receive, accept or watch is outstanding
    OVERLAPPED* pWatch = nullptr;  // the outstanding watch (its cancel names it)
    bool bConnected = false;       // a connect or an accept made it a connection
    bool bConnectFailed = false;   // the last connect failed: the next one needs a fresh SOCKET
    // FILE_SKIP_COMPLETION_PORT_ON_SUCCESS is set: what finishes at once queues no completion.
    bool bSkipOnSuccess = false;
    std::vector<char> addresses;  // an accepted socket: the addresses AcceptEx delivered
    // One WSASend at a time, the others wait here in order (and go out together, several buffers in
    // the next WSASend): the bytes of two sends can never mix, and a send that fails fails those
    // behind it.
    bool bSending = false;
    std::deque<QueuedSend> sends;
};

std::shared_ptr<SocketState> FindSocket(SocketHandle handle);

// Completes the record of an operation the port handed out: updates the socket for what happened
// (connect and accept contexts, the outstanding operation) and gives the caller's view. A send of
// several buffers gives one completion per buffer: the first is returned, the others go to `more`.
Completion FinishOperation(const Operation& operation, bool ok, uint32_t bytes, DWORD error,
                           std::vector<Completion>& more);

}  // namespace Win32
}  // namespace Platform
}  // namespace BrisvelBoard
