#include "transport/DiscardReport.h"

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "runtime/LogText.h"

// The tests (tests/transport/) pin many of the log texts here word for word, and bus-log reads those marked
// so: a changed text is a changed interface.

namespace BrisvelBoard {

void DiscardReport::StrayData(const std::string& bytes) {
    MutexLock lock(m_mutex);
    if (Admit(m_stray, true, bytes.size(), Platform::CurrentClock().Now())) {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Discarded packet data: %s", EscapeLogText(bytes, LOGTEXT_MAX_DISCARD_BYTES).c_str());
    }
}

void DiscardReport::EmptyFrame() {
    MutexLock lock(m_mutex);
    if (Admit(m_empty, false, 0, Platform::CurrentClock().Now())) {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Discarded empty packet.");
    }
}

void DiscardReport::Flush(bool bNow) {
    if (!m_bHeld.load(std::memory_order_acquire)) {
        return;
    }
    MutexLock lock(m_mutex);
    const uint64_t now = Platform::CurrentClock().Now();
    for (Repeats* repeats : {&m_stray, &m_empty}) {
        if (repeats->nHeld > 0 && (bNow || now - repeats->nLastMs >= DISCARD_REPORT_INTERVAL_MS)) {
            WriteHeld(*repeats, repeats == &m_stray, now);
        }
    }
    m_bHeld.store(m_stray.nHeld > 0 || m_empty.nHeld > 0, std::memory_order_release);
}

bool DiscardReport::Admit(Repeats& repeats, bool bStray, uint64_t bytes, uint64_t now) {
    if (repeats.bWritten && now - repeats.nLastMs < DISCARD_REPORT_INTERVAL_MS) {
        ++repeats.nHeld;
        repeats.nHeldBytes += bytes;
        m_bHeld.store(true, std::memory_order_release);
        return false;
    }
    if (repeats.nHeld > 0) {
        WriteHeld(repeats, bStray, now);
        m_bHeld.store(m_stray.nHeld > 0 || m_empty.nHeld > 0, std::memory_order_release);
    }
    repeats.bWritten = true;
    repeats.nLastMs = now;
    return true;
}

void DiscardReport::WriteHeld(Repeats& repeats, bool bStray, uint64_t now) {
    if (bStray) {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Discarded packet data repeated %llu times (%llu bytes) since the last report",
                 static_cast<unsigned long long>(repeats.nHeld),
                 static_cast<unsigned long long>(repeats.nHeldBytes));
    } else {
        // bus-log reads this text (tools/bus/LogExchange.cpp): keep it as it is.
        LOG_WARN("Discarded empty packet repeated %llu times since the last report",
                 static_cast<unsigned long long>(repeats.nHeld));
    }
    repeats.nHeld = 0;
    repeats.nHeldBytes = 0;
    repeats.nLastMs = now;
}

}  // namespace BrisvelBoard
