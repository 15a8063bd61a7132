/*
 * An auto-reset event built from a flag, a mutex and a condition variable: Set raises the flag and
 * wakes one waiter, and the Wait that sees it lowers it again. Sets do not add up, so two before a
 * Wait release only one.
 */
#include "platform/Event.h"

#include <atomic>
#include <chrono>

#include "platform/Mutex.h"

namespace BrisvelBoard {
namespace Platform {

namespace {
std::atomic<uint32_t> g_nextHandle{0x100};
}

struct Event::State {
    Mutex mutex;
    CondVar cond;
    bool signalled GUARDED_BY(mutex) = false;
};

Event::Event() : m_state(std::make_unique<State>()), m_nHandle(g_nextHandle.fetch_add(4)) {}

Event::~Event() = default;

void Event::Set() {
    {
        MutexLock lock(m_state->mutex);
        m_state->signalled = true;
    }
    m_state->cond.NotifyOne();
}

WaitResult Event::Wait(uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MutexLock lock(m_state->mutex);
    if (milliseconds == WAIT_INFINITE) {
        while (!m_state->signalled) {
            m_state->cond.Wait(m_state->mutex);
        }
    } else {
        while (!m_state->signalled && m_state->cond.WaitUntil(m_state->mutex, deadline)) {
        }
        // The flag decides, not the reason the loop ended, so a Set arriving right at the deadline
        // still counts.
        if (!m_state->signalled) {
            return WaitResult::TimedOut;
        }
    }
    m_state->signalled = false;  // auto-reset
    return WaitResult::Signalled;
}

}  // namespace Platform
}  // namespace BrisvelBoard
