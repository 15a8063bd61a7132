#pragma once

#include <cstdint>
#include <memory>

#include "platform/ReadySocket.h"

namespace BrisvelBoard {
namespace Platform {

// What a socket is watched for, and what a wait reports (POLLRDNORM, POLLWRNORM, POLLHUP | POLLERR).
constexpr uint32_t POLL_READABLE = 1u;
constexpr uint32_t POLL_WRITABLE = 2u;
constexpr uint32_t POLL_HANGUP = 4u;  // reported only: the connection ended or failed (a receive tells how)

// One ready socket, by the key it was added with.
struct PollEvent {
    uint64_t nKey;
    uint32_t nEvents;
};

// The readiness of many non-blocking sockets for one waiting thread (epoll on POSIX, WSAPoll on
// Windows), level-triggered: a socket is reported for as long as it is ready for what it is watched
// for. Add, Modify, Remove and Wait belong to the thread that waits; Wake may come from any thread.
// A socket is removed before it is closed.
class SocketPoller {
public:
    // A new poller; null with `error` set on failure.
    static std::unique_ptr<SocketPoller> Create(int& error);
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // Watches `socket` for `events` (POLL_READABLE, POLL_WRITABLE or both), reported under `key`.
    bool Add(NativeSocket socket, uint64_t key, uint32_t events);
    bool Modify(NativeSocket socket, uint64_t key, uint32_t events);
    bool Remove(NativeSocket socket);

    // Waits up to `milliseconds` (WAIT_INFINITE of platform/Event.h: no limit) until a socket is ready
    // or Wake is called, and fills at most `capacity` events. The count (0 after a time-out or a wake),
    // or -1 with LastReadySocketError() on failure. A wake that comes while nobody waits ends the next
    // wait at once; several wakes before a wait end one wait.
    int Wait(PollEvent* events, int capacity, uint32_t milliseconds);
    // Ends the current or the next Wait. Safe from any thread, never blocks.
    void Wake();

    struct State;

private:
    explicit SocketPoller(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace Platform
}  // namespace BrisvelBoard
