/*
 * An auto-reset event built from a flag, a mutex and a condition variable. The flag outlives the
 * notification, so a Set before the Wait is not lost, but two Sets before a Wait release only one
 * waiter.
 */
#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace BrisvelBoard {
namespace Platform {

namespace {
// Handle numbers go 0x100, 0x104 and so on; the atomic keeps concurrent constructors from sharing
// one.
std::atomic<uint32_t> g_nextHandle{0x100};
}

struct Event::State {
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;
};

Event::Event() : m_state(std::make_unique<State>()), m_nHandle(g_nextHandle.fetch_add(4)) {}

Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->signalled = true;
    }
    m_state->cond.notify_one();
}

WaitResult Event::Wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto ready = [this] { return m_state->signalled; };
    if (milliseconds == WAIT_INFINITE) {
        m_state->cond.wait(lock, ready);
    } else if (!m_state->cond.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WaitResult::TimedOut;
    }
    m_state->signalled = false;  // auto-reset
    return WaitResult::Signalled;
}

}  // namespace Platform
}  // namespace BrisvelBoard
