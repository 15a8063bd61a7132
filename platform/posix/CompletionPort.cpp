#include "platform/CompletionPort.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/posix/SocketState.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// The epoll tag of the wake-up eventfd; socket handles are never 0.
constexpr uint64_t WAKE_TAG = 0;
// Readiness events taken by one epoll_wait.
constexpr int MAX_EVENTS = 64;

// The eventfd is watched edge-triggered: every write wakes exactly one waiter, which takes one
// completion and passes the wake on when more are queued. (Level-triggered, every write woke every
// waiter in turn, each finding the eventfd still readable before the first had read it.) On close it
// turns level-triggered and is left readable, so that every waiter, now and later, wakes.
constexpr uint32_t WAKE_EVENTS_OPEN = EPOLLIN | EPOLLET;
constexpr uint32_t WAKE_EVENTS_CLOSED = EPOLLIN;

void Signal(int fd, uint64_t count) {
    while (write(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

}  // namespace

CompletionPort::State::~State() {
    if (nEpoll >= 0) {
        close(nEpoll);
    }
    if (nWake >= 0) {
        close(nWake);
    }
}

bool CompletionPort::State::WakeNeededLocked() {
    if (nSleeping > 0 && !bWakePending && !ready.empty()) {
        bWakePending = true;
        return true;
    }
    return false;
}

void CompletionPort::State::Push(const Completion& completion, bool bPosted) {
    bool bSignal = false;
    {
        MutexLock lock(mutex);
        if (bClosed) {
            return;
        }
        ready.push_back(Ready{completion, bPosted});
        nPostedReady += bPosted ? 1 : 0;
        bSignal = WakeNeededLocked();
    }
    if (bSignal) {
        Signal(nWake, 1);
    }
}

void CompletionPort::State::PushAll(const std::vector<Completion>& completions) {
    if (completions.empty()) {
        return;
    }
    bool bSignal = false;
    {
        MutexLock lock(mutex);
        if (bClosed) {
            return;
        }
        for (const Completion& completion : completions) {
            ready.push_back(Ready{completion, false});
        }
        bSignal = WakeNeededLocked();
    }
    if (bSignal) {
        Signal(nWake, 1);
    }
}

std::unique_ptr<CompletionPort> CompletionPort::Create(int& error) {
    auto state = std::make_shared<State>();
    state->nEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (state->nEpoll < 0) {
        error = MapNativeError(errno);
        return nullptr;
    }
    state->nWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->nWake < 0) {
        error = MapNativeError(errno);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = WAKE_EVENTS_OPEN;
    ev.data.u64 = WAKE_TAG;
    if (epoll_ctl(state->nEpoll, EPOLL_CTL_ADD, state->nWake, &ev) != 0) {
        error = MapNativeError(errno);
        return nullptr;
    }
    error = ERR_SUCCESS;
    return std::unique_ptr<CompletionPort>(new CompletionPort(std::move(state)));
}

CompletionPort::CompletionPort(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CompletionPort::~CompletionPort() {
    Close();
}

bool CompletionPort::Associate(SocketHandle socket, uintptr_t key, int& error) {
    std::shared_ptr<Posix::SocketState> s = Posix::FindSocket(socket);
    if (!s) {
        error = ERR_WSA_ENOTSOCK;
        return false;
    }
    {
        MutexLock lock(m_state->mutex);
        if (m_state->bClosed) {
            error = ERR_INVALID_HANDLE;
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->port) {
        error = ERR_WSA_EINVAL;
        return false;
    }
    s->port = m_state;
    s->key = key;
    error = ERR_SUCCESS;
    return true;
}

bool CompletionPort::Post(uint32_t bytes, uintptr_t key, Overlapped* overlapped) {
    {
        MutexLock lock(m_state->mutex);
        if (m_state->bClosed) {
            return false;
        }
    }
    m_state->Push(Completion{true, bytes, key, overlapped, ERR_SUCCESS}, true);
    return true;
}

int CompletionPort::Waiters() const {
    MutexLock lock(m_state->mutex);
    return m_state->nSleeping;
}

bool CompletionPort::Wait(Completion& completion, uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const bool bInfinite = milliseconds == WAIT_INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bInfinite ? 0 : milliseconds);
    std::vector<Completion> out;
    epoll_event events[MAX_EVENTS];
    for (;;) {
        {
            MutexLock lock(m_state->mutex);
            if (m_state->bClosed) {
                Signal(m_state->nWake, 1);  // a waiter that drained the eventfd passes the close on
                completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
                return false;
            }
            if (!m_state->ready.empty()) {
                State::Ready next = m_state->ready.front();
                m_state->ready.pop_front();
                completion = next.completion;
                m_state->nPostedReady -= next.bPosted ? 1 : 0;
                bool bPassOn = m_state->nPostedReady > 0 && m_state->WakeNeededLocked();
                lock.Unlock();
                if (bPassOn) {
                    Signal(m_state->nWake, 1);
                }
                return true;
            }
            ++m_state->nSleeping;
        }
        int timeout = -1;
        if (!bInfinite) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        int n = epoll_wait(m_state->nEpoll, events, MAX_EVENTS, timeout);
        const int nativeError = errno;
        bool bClosed;
        {
            MutexLock lock(m_state->mutex);
            --m_state->nSleeping;
            bClosed = m_state->bClosed;
        }
        if (n < 0) {
            if (nativeError == EINTR) {
                continue;
            }
            completion = Completion{false, 0, 0, nullptr, MapNativeError(nativeError)};
            return false;
        }
        if (n == 0) {
            if (!bInfinite && Clock::now() >= deadline) {
                completion = Completion{false, 0, 0, nullptr, ERR_TIMEOUT};
                return false;
            }
            continue;
        }
        // Every readiness event this call returned is turned into completions here; they join the
        // queue, from which this waiter (and any other that is awake) takes them one by one.
        out.clear();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == WAKE_TAG) {
                // Only a hint that the queue changed: the queue itself is looked at above. A closed
                // port's eventfd stays readable for the other waiters.
                if (!bClosed) {
                    uint64_t value = 0;
                    (void)!read(m_state->nWake, &value, sizeof(value));
                    MutexLock lock(m_state->mutex);
                    m_state->bWakePending = false;
                }
                continue;
            }
            Posix::HandleSocketEvent(static_cast<SocketHandle>(static_cast<uint32_t>(events[i].data.u64)),
                                     events[i].events, out);
        }
        if (!out.empty()) {
            MutexLock lock(m_state->mutex);
            if (!m_state->bClosed) {
                for (const Completion& c : out) {
                    m_state->ready.push_back(State::Ready{c, false});
                }
            }
        }
    }
}

void CompletionPort::Close() {
    {
        MutexLock lock(m_state->mutex);
        if (m_state->bClosed) {
            return;
        }
        m_state->bClosed = true;
        m_state->ready.clear();
        m_state->nPostedReady = 0;
    }
    epoll_event ev{};
    ev.events = WAKE_EVENTS_CLOSED;
    ev.data.u64 = WAKE_TAG;
    epoll_ctl(m_state->nEpoll, EPOLL_CTL_MOD, m_state->nWake, &ev);
    Signal(m_state->nWake, 1);
}

}  // namespace Platform
}  // namespace BrisvelBoard
