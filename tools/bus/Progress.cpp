/*
 * Shows how far long work has come, as a line on standard error or through another Output the
 * caller supplies. The worker's calls only change an atomic count or the step text; Draw copies
 * the count into the state, has ProgressText word it and writes the result. A ticking thread calls
 * Poll, which draws once the interval has passed. Every draw, erase and suspended print happens
 * under one process-wide recursive lock, which also guards the pointer to the progress shown now.
 * Finish stops and joins the thread before it ends the display.
 */
#include "tools/bus/Progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Console.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// One terminal, one line: every progress draws under this lock, and the one shown now is here.
std::recursive_mutex s_drawing;
Progress* s_shown = nullptr;

const char* const ERASE_LINE = "\r\033[K";

std::string Printed(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Three figures or so of a value from 1 up.
std::string Figures(double value) {
    return Printed(value < 10 ? "%.2f" : value < 100 ? "%.1f" : "%.0f", value);
}

}  // namespace

// Fractions are cut off, and zero or less gives "0:00". 3723.9 becomes 3723 whole seconds: 1 hour,
// 123 / 60 = 2 minutes and 3 seconds, so "1:02:03".
std::string FormatDuration(double seconds) {
    long long total = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string FormatAmount(double value) {
    if (value < 10) {
        return Printed("%.1f", value);
    }
    if (value < 1000) {
        return Printed("%.0f", value);
    }
    if (value < 1e6) {
        return Figures(value / 1e3) + "k";
    }
    return Figures(value / 1e6) + "M";
}

std::string ProgressText(const ProgressState& s) {
    const std::string unit = s.strUnit.empty() ? "" : " " + s.strUnit;
    std::string text = s.strLabel + ": " + std::to_string(s.nDone);
    if (s.nTotal > 0) {
        // The division rounds down, so 999 of 1000 shows 99%, and 100% appears only when all is
        // done. The first test also caps a count that ran past the total.
        uint64_t percent = s.nDone >= s.nTotal ? 100 : s.nDone * 100 / s.nTotal;
        text += "/" + std::to_string(s.nTotal) + unit + " (" + std::to_string(percent) + "%)";
    } else {
        text += unit;
    }
    if (s.bRate && s.nDone > 0 && s.dElapsed >= 1.0) {
        text += ", " + FormatAmount(static_cast<double>(s.nDone) / s.dElapsed) + "/s";
    }
    text += ", " + FormatDuration(s.dElapsed) + " elapsed";
    if (!s.bEnded && s.nTotal > 0 && s.nDone > 0 && s.nDone < s.nTotal) {
        // At 312 of 1000 after 148 s, 148 * 688 / 312 is about 326 s, shown as "5:26".
        double left = s.dElapsed * static_cast<double>(s.nTotal - s.nDone) / static_cast<double>(s.nDone);
        text += ", " + FormatDuration(left) + " left";
    }
    if (!s.bEnded && !s.strStep.empty()) {
        text += "; " + s.strStep;
    }
    return text;
}

Progress::Output Progress::StandardError() {
    Output output;
    output.write = [](const std::string& text) {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    output.seconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const char* term = std::getenv("TERM");
    // An unset TERM does not rule a terminal out; the value "dumb" does, as it names one without
    // the escape sequence the redraw needs.
    output.bTerminal = Platform::IsConsole(stderr) && (term == nullptr || std::strcmp(term, "dumb") != 0);
    if (output.bTerminal) {
        int columns = Platform::ConsoleColumns(stderr);
        output.nColumns = columns > 0 ? static_cast<size_t>(columns) : 80;
    }
    return output;
}

Progress::Progress(const std::string& label, uint64_t total, const std::string& unit, bool bRate,
                   Output output)
    : m_output(std::move(output)) {
    m_state.strLabel = label;
    m_state.strUnit = unit;
    m_state.bRate = bRate;
    m_state.nTotal = total;
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    s_shown = this;
    m_dStart = m_output.seconds();
    Draw(m_dStart);
    if (m_output.bTicking) {
        // The thread cannot pass its first lock until the constructor lets go of `s_drawing`. It
        // holds that recursive lock just once while it waits, so the wait really releases it; Poll
        // then locks it a second time within.
        m_ticker = std::thread([this] {
            const double interval = m_output.bTerminal ? TERMINAL_INTERVAL_S : 1.0;
            std::unique_lock<std::recursive_mutex> wait(s_drawing);
            while (!m_bStopping) {
                m_wake.wait_for(wait, std::chrono::duration<double>(interval));
                if (!m_bStopping) {
                    Poll();
                }
            }
        });
    }
}

Progress::~Progress() {
    Finish();
}

void Progress::SetStep(const std::string& step) {
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    m_state.strStep = step;
}

void Progress::Poll() {
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    if (m_bFinished || m_bHidden) {
        return;
    }
    double now = m_output.seconds();
    if (now - m_dLastDraw >= (m_output.bTerminal ? TERMINAL_INTERVAL_S : LOG_INTERVAL_S)) {
        Draw(now);
    }
}

void Progress::Finish() {
    {
        std::lock_guard<std::recursive_mutex> lock(s_drawing);
        if (m_bFinished) {
            return;
        }
        // Set under the lock, so that the thread cannot miss it between its test and its wait.
        m_bStopping = true;
    }
    m_wake.notify_all();
    // Joined with the lock released, because the thread must take it again to leave its wait. With
    // a ticking thread, Finish must therefore not be called from a `print` given to Suspend, which
    // still holds the lock.
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    m_bFinished = true;
    m_state.bEnded = true;
    if (!m_bHidden) {
        if (m_output.bTerminal) {
            Erase();
        } else {
            Draw(m_output.seconds());
        }
    }
    if (s_shown == this) {
        s_shown = nullptr;
    }
}

void Progress::Suspend(const std::function<void()>& print) {
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    const bool bWasDrawn = m_bDrawn;
    Erase();
    print();
    // Only a terminal line is ever marked as drawn, so in a log nothing is written again here. The
    // flags are read after the print because it may itself have hidden the progress.
    if (bWasDrawn && !m_bFinished && !m_bHidden) {
        Draw(m_output.seconds());
    }
}

void Progress::SuspendShown(const std::function<void()>& print) {
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    if (s_shown != nullptr) {
        s_shown->Suspend(print);
    } else {
        print();
    }
}

void Progress::HideShown() {
    std::lock_guard<std::recursive_mutex> lock(s_drawing);
    if (s_shown != nullptr) {
        s_shown->Erase();
        // `s_shown` still points here, so a later SuspendShown finds no line to erase and just
        // prints.
        s_shown->m_bHidden = true;
    }
}

void Progress::Draw(double now) {
    m_state.nDone = m_nDone.load();
    m_state.dElapsed = now - m_dStart;
    std::string text = ProgressText(m_state);
    if (m_output.bTerminal) {
        if (m_output.nColumns > 1 && text.size() > m_output.nColumns - 1) {
            text.resize(m_output.nColumns - 1);  // a line that wraps cannot be redrawn in place
        }
        // The trailing erase clears what a longer line before it left behind.
        m_output.write("\r" + text + "\033[K");
        m_bDrawn = true;
    } else {
        m_output.write(text + "\n");
    }
    m_dLastDraw = now;
}

void Progress::Erase() {
    if (m_bDrawn) {
        m_output.write(ERASE_LINE);
        m_bDrawn = false;
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
