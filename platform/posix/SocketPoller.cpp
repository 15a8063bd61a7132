/*
 * Watches a set of sockets with epoll and reports which are ready, each under the key its caller
 * gave. Create builds the epoll set and puts an eventfd in it under a reserved key; Add, Modify
 * and Remove change the set, and Wait turns epoll's records into PollEvents. Wake writes to the
 * eventfd, which ends a Wait running on another thread.
 */
#include "platform/SocketPoller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "platform/Event.h"

namespace BrisvelBoard {
namespace Platform {

namespace {
// The eventfd's key in the epoll set: the one key a caller may not use (Add and Modify refuse it).
constexpr uint64_t WAKE_KEY = UINT64_MAX;
constexpr int WAKE_EVENTS_MAX = 1024;

// With neither flag set the result is 0, yet epoll still reports EPOLLHUP and EPOLLERR, so such a
// socket can still come back as POLL_HANGUP.
uint32_t ToEpoll(uint32_t events) {
    return ((events & POLL_READABLE) ? EPOLLIN : 0u) | ((events & POLL_WRITABLE) ? EPOLLOUT : 0u);
}
}  // namespace

struct SocketPoller::State {
    int nEpoll = -1;
    int nWake = -1;
    std::vector<epoll_event> events;
    ~State() {
        if (nWake >= 0) {
            ::close(nWake);
        }
        if (nEpoll >= 0) {
            ::close(nEpoll);
        }
    }
    bool Control(int op, NativeSocket socket, uint64_t key, uint32_t events) {
        epoll_event event{};
        event.events = ToEpoll(events);
        event.data.u64 = key;
        return ::epoll_ctl(nEpoll, op, static_cast<int>(socket), &event) == 0;
    }
};

SocketPoller::SocketPoller(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SocketPoller::~SocketPoller() = default;

std::unique_ptr<SocketPoller> SocketPoller::Create(int& error) {
    auto state = std::make_unique<State>();
    state->nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    state->nWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->nEpoll < 0 || state->nWake < 0 ||
        !state->Control(EPOLL_CTL_ADD, state->nWake, WAKE_KEY, POLL_READABLE)) {
        // Read before the return, since destroying `state` closes descriptors and may change
        // errno.
        error = LastReadySocketError();
        return nullptr;
    }
    return std::unique_ptr<SocketPoller>(new SocketPoller(std::move(state)));
}

bool SocketPoller::Add(NativeSocket socket, uint64_t key, uint32_t events) {
    return key != WAKE_KEY && m_state->Control(EPOLL_CTL_ADD, socket, key, events);
}

bool SocketPoller::Modify(NativeSocket socket, uint64_t key, uint32_t events) {
    return key != WAKE_KEY && m_state->Control(EPOLL_CTL_MOD, socket, key, events);
}

bool SocketPoller::Remove(NativeSocket socket) {
    // Linux before 2.6.9 demanded a non-null event even for EPOLL_CTL_DEL; its content is ignored.
    epoll_event event{};
    return ::epoll_ctl(m_state->nEpoll, EPOLL_CTL_DEL, static_cast<int>(socket), &event) == 0;
}

int SocketPoller::Wait(PollEvent* events, int capacity, uint32_t milliseconds) {
    State& s = *m_state;
    // A capacity of 5000 gives a room of 1024. Nothing is lost by that: registration is
    // level-triggered, so sockets left out are reported by a later Wait.
    const int room = capacity < 1 ? 1 : (capacity > WAKE_EVENTS_MAX ? WAKE_EVENTS_MAX : capacity);
    // The buffer belongs to the poller and only grows, so only one thread at a time may be in
    // Wait.
    if (s.events.size() < static_cast<size_t>(room)) {
        s.events.resize(static_cast<size_t>(room));
    }
    const int timeout = milliseconds == WAIT_INFINITE ? -1 : static_cast<int>(milliseconds);
    int count = ::epoll_wait(s.nEpoll, s.events.data(), room, timeout);
    if (count < 0) {
        // A signal handler that interrupts the wait looks like a timeout: 0 events, not a failure.
        return errno == EINTR ? 0 : -1;
    }
    int out = 0;
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = s.events[static_cast<size_t>(i)];
        if (event.data.u64 == WAKE_KEY) {
            // Reading sets the eventfd's counter back to 0; otherwise each later Wait would return
            // at once. Several Wakes before this read end as one, and a Wait that saw nothing else
            // returns 0.
            uint64_t value = 0;
            ssize_t n = ::read(s.nWake, &value, sizeof(value));
            (void)n;
            continue;
        }
        uint32_t ready = 0;
        if (event.events & EPOLLIN) {
            ready |= POLL_READABLE;
        }
        if (event.events & EPOLLOUT) {
            ready |= POLL_WRITABLE;
        }
        if (event.events & (EPOLLHUP | EPOLLERR)) {
            ready |= POLL_HANGUP;
        }
        events[out++] = PollEvent{event.data.u64, ready};
    }
    return out;
}

void SocketPoller::Wake() {
    uint64_t one = 1;
    ssize_t n = ::write(m_state->nWake, &one, sizeof(one));
    (void)n;
}

}  // namespace Platform
}  // namespace BrisvelBoard
