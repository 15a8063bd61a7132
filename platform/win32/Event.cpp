#include "platform/Event.h"

#include <atomic>

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {
// Stands in for the handle value in log lines when the kernel refused an event.
std::atomic<uint32_t> g_nextFallbackHandle{0x100};
}  // namespace

// An auto-reset kernel event. Without one (CreateEventW failed, out of kernel resources) every wait
// answers Failed, as WaitForSingleObject does on a bad handle.
struct Event::State {
    Win32::KernelHandle event;
};

Event::Event() : m_state(std::make_unique<State>()), m_nHandle(0) {
    m_state->event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_nHandle = m_state->event.IsValid()
                    ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_state->event.Get()))
                    : g_nextFallbackHandle.fetch_add(4);
}

Event::~Event() = default;

void Event::Set() {
    if (m_state->event.IsValid()) {
        SetEvent(m_state->event.Get());
    }
}

WaitResult Event::Wait(uint32_t milliseconds) {
    if (!m_state->event.IsValid()) {
        return WaitResult::Failed;
    }
    DWORD timeout = milliseconds == WAIT_INFINITE ? INFINITE : static_cast<DWORD>(milliseconds);
    switch (WaitForSingleObject(m_state->event.Get(), timeout)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signalled;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
