#include "tools/bus/ChildProcess.h"

#include <csignal>

#include "platform/Clock.h"
#include "platform/StopSignal.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr unsigned STOP_WAIT_MS = 5000;

}  // namespace

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const Options& options, std::string& error) {
    Stop();
    m_strStatus.clear();
    m_strPending.clear();
    Platform::ChildProcess::Options start;
    start.args = options.args;
    start.env = options.env;
    start.bPipeOutput = options.bPipeOutput;
    start.strOutputFile = options.strOutputFile;
    start.bErrorToOutput = options.bErrorToOutput;
    start.strErrorFile = options.strErrorFile;
    return m_process.Start(start, error);
}

void ChildProcess::EndChildrenWithThisProcess() {
    Platform::ChildProcess::EndChildrenWithThisProcess();
}

void ChildProcess::NoteStopSignals() {
    Platform::NoteStopSignals();
}

int ChildProcess::StopSignal() {
    return Platform::NotedStopSignal();
}

std::string ChildProcess::SignalName(int signal) {
    return Platform::StopSignalName(signal);
}

bool ChildProcess::StartReading(const std::vector<std::string>& args, std::string& error) {
    Options options;
    options.args = args;
    options.bPipeOutput = true;
    return Start(options, error);
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    const uint64_t deadline =
        Platform::GetTickCount64() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        size_t eol = m_strPending.find('\n');
        if (eol != std::string::npos) {
            line = m_strPending.substr(0, eol);
            m_strPending.erase(0, eol + 1);
            return true;
        }
        uint64_t now = Platform::GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        char buffer[512];
        int n = m_process.Read(buffer, sizeof(buffer), static_cast<unsigned>(deadline - now));
        if (n < 0) {
            return false;
        }
        m_strPending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::Reap(bool bWait, std::string* status) {
    if (!m_process.IsStarted()) {
        if (status != nullptr) {
            *status = "not started";
        }
        return true;
    }
    if (m_strStatus.empty()) {
        if (bWait) {
            while (!m_process.Wait(STOP_WAIT_MS)) {
            }
        } else if (!m_process.Poll()) {
            return false;
        }
        m_strStatus = m_process.Status();
    }
    if (status != nullptr) {
        *status = m_strStatus;
    }
    return true;
}

bool ChildProcess::IsRunning(std::string* status) {
    return !Reap(false, status);
}

bool ChildProcess::Stop(int signal, unsigned timeoutMs, std::string& status) {
    if (!m_process.IsStarted()) {
        status = "not started";
        return false;
    }
    if (!Reap(false, &status)) {
        m_process.Signal(signal);
        if (!Wait(timeoutMs, &status)) {
            m_process.Kill();
            Reap(true, &status);
            m_strStatus = "did not stop within " + std::to_string(timeoutMs) + " ms (killed)";
            status = m_strStatus;
            m_process.CloseOutput();
            return false;
        }
    }
    m_process.CloseOutput();
    return true;
}

bool ChildProcess::Wait(unsigned timeoutMs, std::string* status) {
    m_process.Wait(timeoutMs);
    return Reap(false, status);
}

void ChildProcess::Stop() {
    std::string status;
    if (m_process.IsStarted()) {
        Stop(SIGTERM, STOP_WAIT_MS, status);
    }
    m_process.CloseOutput();
}

void ChildProcess::Kill(std::string* status) {
    if (m_process.IsStarted() && !Reap(false, status)) {
        m_process.Kill();
        Reap(true, status);
    } else if (!m_process.IsStarted() && status != nullptr) {
        *status = "not started";
    }
    m_process.CloseOutput();
}

}  // namespace Tools
}  // namespace BrisvelBoard
