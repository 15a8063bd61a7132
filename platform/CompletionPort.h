#pragma once

#include <cstdint>
#include <memory>

#include "platform/Socket.h"

namespace BrisvelBoard {
namespace Platform {

// One completed operation, as GetQueuedCompletionStatus reports it.
struct Completion {
    bool bOk;                 // the operation succeeded
    uint32_t nBytes;          // bytes transferred
    uintptr_t nKey;           // the key of the socket's association, or the posted key
    Overlapped* pOverlapped;  // the block the operation was started with; null for a bare post
    int nError;               // ERR_SUCCESS, or the code the operation failed with
};

// An I/O completion port: sockets are associated with it under a key, and every operation started on
// them ends as one Completion that one of the threads in Wait() takes. Posted completions go the same
// way. Completions of one socket's own operations (connect, receive, accept) are handed out one at a
// time in the order they happened; send completions may be taken by several threads at once.
//
// Closing the port wakes every waiting thread (Wait answers false) and drops every completion that is
// not taken yet or that comes later; the sockets associated with it stay open until they are closed.
// After Close the owner of an Overlapped block may release it. Safe from any thread.
class CompletionPort {
public:
    // A new port; null with `error` set on failure.
    static std::unique_ptr<CompletionPort> Create(int& error);
    ~CompletionPort();  // closes the port
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    // Associates a socket with the port; its completions carry `key`. A socket is associated once.
    // False with `error` set for an unknown socket, a socket associated already or a closed port.
    bool Associate(SocketHandle socket, uintptr_t key, int& error);
    // Queues a completion that succeeded with the given values (PostQueuedCompletionStatus).
    bool Post(uint32_t bytes, uintptr_t key, Overlapped* overlapped);
    // Takes the next completion, waiting at most `milliseconds` (WAIT_INFINITE of platform/Event.h: no
    // limit). True with `completion` filled; false when nothing came in time (nError ERR_TIMEOUT) or
    // the port is closed (nError ERR_INVALID_HANDLE).
    bool Wait(Completion& completion, uint32_t milliseconds);
    // Closes the port (see above). Idempotent.
    void Close();
    // How many threads are inside Wait with nothing to take, waiting for a completion (or the close).
    int Waiters() const;

    struct State;

private:
    explicit CompletionPort(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace Platform
}  // namespace BrisvelBoard
