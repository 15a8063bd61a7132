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

void CompletionPort::State::Push(const Completion& completion) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (bClosed) {
            return;
        }
        ready.push_back(completion);
    }
    Signal(nWake, 1);
}

void CompletionPort::State::PushAll(const std::vector<Completion>& completions) {
    for (const Completion& completion : completions) {
        Push(completion);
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
        std::lock_guard<std::mutex> lock(m_state->mutex);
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
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->bClosed) {
            return false;
        }
    }
    m_state->Push(Completion{true, bytes, key, overlapped, ERR_SUCCESS});
    return true;
}

bool CompletionPort::Wait(Completion& completion, uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const bool bInfinite = milliseconds == WAIT_INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bInfinite ? 0 : milliseconds);
    std::vector<Completion> out;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->bClosed) {
                Signal(m_state->nWake, 1);  // a waiter that drained the eventfd passes the close on
                completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
                return false;
            }
            if (!m_state->ready.empty()) {
                completion = m_state->ready.front();
                m_state->ready.pop_front();
                if (!m_state->ready.empty()) {
                    Signal(m_state->nWake, 1);  // the next one for another waiter
                }
                return true;
            }
        }
        int timeout = -1;
        if (!bInfinite) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        epoll_event ev{};
        int n = epoll_wait(m_state->nEpoll, &ev, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            completion = Completion{false, 0, 0, nullptr, MapNativeError(errno)};
            return false;
        }
        if (n == 0) {
            if (!bInfinite && Clock::now() >= deadline) {
                completion = Completion{false, 0, 0, nullptr, ERR_TIMEOUT};
                return false;
            }
            continue;
        }
        if (ev.data.u64 == WAKE_TAG) {
            // Only a hint that the queue changed: the queue itself is looked at above. A closed port's
            // eventfd stays readable for the other waiters.
            bool bClosed;
            {
                std::lock_guard<std::mutex> lock(m_state->mutex);
                bClosed = m_state->bClosed;
            }
            if (!bClosed) {
                uint64_t value = 0;
                (void)!read(m_state->nWake, &value, sizeof(value));
            }
            continue;
        }
        out.clear();
        Posix::HandleSocketEvent(static_cast<SocketHandle>(static_cast<uint32_t>(ev.data.u64)), ev.events,
                                 out);
        if (out.empty()) {
            continue;
        }
        // Hand the first one to this caller only if the port is still open; the rest join the queue.
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->bClosed) {
                completion = Completion{false, 0, 0, nullptr, ERR_INVALID_HANDLE};
                return false;
            }
        }
        completion = out.front();
        for (size_t i = 1; i < out.size(); ++i) {
            m_state->Push(out[i]);
        }
        return true;
    }
}

void CompletionPort::Close() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->bClosed) {
            return;
        }
        m_state->bClosed = true;
        m_state->ready.clear();
    }
    epoll_event ev{};
    ev.events = WAKE_EVENTS_CLOSED;
    ev.data.u64 = WAKE_TAG;
    epoll_ctl(m_state->nEpoll, EPOLL_CTL_MOD, m_state->nWake, &ev);
    Signal(m_state->nWake, 1);
}

}  // namespace Platform
}  // namespace BrisvelBoard
