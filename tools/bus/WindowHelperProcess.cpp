/*
 * Runs a helper program as a child process and collects the window handles it prints, one decimal
 * number per line. Start launches it with its pipes, reads until the wanted count is reached or
 * the deadline passes, and calls Stop if handles are missing. The child's input pipe stays open
 * after a successful Start, because closing it is the signal to end. Stop gives that signal,
 * waits, and kills the child if it has not ended.
 */
#include "tools/bus/WindowHelperProcess.h"

#include <cstdlib>

#include "platform/Clock.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr unsigned HELPER_STOP_MS = 5000;

}  // namespace

WindowHelperProcess::~WindowHelperProcess() {
    Stop();
}

bool WindowHelperProcess::Start(const std::string& emulator, const std::string& helper, unsigned count,
                                unsigned timeoutMs, std::string& error) {
    Platform::ChildProcess::Options options;
    options.args = {helper, std::to_string(count)};
    // The emulator becomes the program to run and the helper its first argument; without one the
    // helper is run directly.
    if (!emulator.empty()) {
        options.args.insert(options.args.begin(), emulator);
    }
    options.bPipeInput = true;
    options.bPipeOutput = true;
    options.bInheritError = true;
    if (!m_process.Start(options, error)) {
        return false;
    }
    std::string text;
    // The deadline covers the whole exchange and not each read. It is tested before the remaining
    // time is computed, so that subtraction cannot wrap.
    uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
    while (m_windows.size() < count) {
        uint64_t now = Platform::GetTickCount64();
        if (now >= deadline) {
            error = helper + " reported " + std::to_string(m_windows.size()) + " of " +
                    std::to_string(count) + " windows within " + std::to_string(timeoutMs) + " ms";
            break;
        }
        char buffer[256];
        int n = m_process.Read(buffer, sizeof buffer, static_cast<unsigned>(deadline - now));
        if (n == 0) {
            continue;
        }
        if (n < 0) {
            error = helper + " ended after " + std::to_string(m_windows.size()) + " of " +
                    std::to_string(count) + " windows";
            break;
        }
        // A read may end in the middle of a line; the rest stays in text until its newline
        // arrives.
        text.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = text.find('\n')) != std::string::npos) {
            std::string line = text.substr(0, end);
            text.erase(0, end + 1);
            char* stop = nullptr;
            long long value = std::strtoll(line.c_str(), &stop, 10);
            if (value <= 0 || stop == line.c_str()) {
                error = helper + " reported a bad handle: " + line;
                break;
            }
            m_windows.push_back(value);
        }
        // The break above leaves only the inner loop, so the error text carries the failure out
        // here. It therefore has to be empty when Start is called.
        if (!error.empty()) {
            break;
        }
    }
    m_process.CloseOutput();
    if (m_windows.size() < count) {
        Stop();
        return false;
    }
    return true;
}

void WindowHelperProcess::Stop() {
    // The input is closed before the wait, since the helper would otherwise have no reason to end
    // and the wait would run its full time.
    m_process.CloseInput();
    if (m_process.IsStarted() && !m_process.Wait(HELPER_STOP_MS)) {
        m_process.Kill();
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
