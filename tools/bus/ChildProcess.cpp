#include "tools/bus/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Clock.h"

extern char** environ;

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr unsigned STOP_WAIT_MS = 5000;

// The children started and not reaped yet, for the signal handler (lock-free: a handler may take no
// lock). A child beyond the table's size is still started, only not ended with this process.
constexpr size_t LIVE_CHILDREN = 256;
std::atomic<pid_t> g_liveChildren[LIVE_CHILDREN];

void RememberChild(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_liveChildren) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) {
            return;
        }
    }
}

void ForgetChild(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_liveChildren) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

extern "C" void EndChildrenAndThisProcess(int signal) {
    for (std::atomic<pid_t>& slot : g_liveChildren) {
        pid_t pid = slot.load();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::atomic<int> g_nStopSignal{0};

extern "C" void NoteStopSignal(int signal) {
    int none = 0;
    g_nStopSignal.compare_exchange_strong(none, signal);
}

// This process's environment with `overrides` ("NAME=value") put over it.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        size_t length = equals != nullptr ? static_cast<size_t>(equals - *e) + 1 : std::strlen(*e);
        bool bReplaced = false;
        for (const std::string& entry : overrides) {
            bReplaced = bReplaced || entry.compare(0, length, *e, length) == 0;
        }
        if (!bReplaced) {
            env.push_back(*e);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The argv or envp of `strings`, pointing into them.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(&s[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// How a child ended, from its wait status.
std::string Describe(int wstatus) {
    if (WIFEXITED(wstatus)) {
        return "exit code " + std::to_string(WEXITSTATUS(wstatus));
    }
    if (WIFSIGNALED(wstatus)) {
        return "signal " + std::to_string(WTERMSIG(wstatus)) + " (" + strsignal(WTERMSIG(wstatus)) + ")";
    }
    return "status " + std::to_string(wstatus);
}

int ExitCodeOf(int wstatus) {
    if (WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const Options& options, std::string& error) {
    Stop();
    m_nPid = -1;
    m_bEnded = false;
    m_strStatus.clear();
    m_nExitCode = -1;
    m_strPending.clear();
    if (options.args.empty()) {
        error = "no program to start";
        return false;
    }
    int pipeFds[2] = {-1, -1};
    if (options.bPipeOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.bPipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        const char* output = options.strOutputFile.empty() ? "/dev/null" : options.strOutputFile.c_str();
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (options.bErrorToOutput) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        const char* errors = options.strErrorFile.empty() ? "/dev/null" : options.strErrorFile.c_str();
        posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // A parent that blocks or ignores signals (the tools ignore SIGPIPE) must not pass that on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = options.args;
    std::vector<std::string> env = Environment(options.env);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    int rc = ::posix_spawn(&m_nPid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.bPipeOutput) {
        ::close(pipeFds[1]);
        m_nOutput = pipeFds[0];
    }
    if (rc != 0) {
        m_nPid = -1;
        CloseOutput();
        error = "cannot start " + options.args[0] + ": " + std::strerror(rc);
        return false;
    }
    RememberChild(m_nPid);
    return true;
}

void ChildProcess::EndChildrenWithThisProcess() {
    struct sigaction action {};
    action.sa_handler = EndChildrenAndThisProcess;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

void ChildProcess::NoteStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

int ChildProcess::StopSignal() {
    return g_nStopSignal.load();
}

std::string ChildProcess::SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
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
        if (now >= deadline || m_nOutput < 0) {
            return false;
        }
        pollfd fd{m_nOutput, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(deadline - now)) <= 0) {
            continue;
        }
        char buffer[512];
        ssize_t n = ::read(m_nOutput, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        m_strPending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::Reap(int options, std::string* status) {
    if (m_nPid <= 0) {
        if (status != nullptr) {
            *status = "not started";
        }
        return true;
    }
    if (!m_bEnded) {
        int wstatus = 0;
        pid_t rc = ::waitpid(m_nPid, &wstatus, options);
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            return false;
        }
        m_bEnded = true;
        ForgetChild(m_nPid);
        m_strStatus = rc < 0 ? std::string("lost: ") + std::strerror(errno) : Describe(wstatus);
        m_nExitCode = rc < 0 ? -1 : ExitCodeOf(wstatus);
    }
    if (status != nullptr) {
        *status = m_strStatus;
    }
    return true;
}

bool ChildProcess::IsRunning(std::string* status) {
    return !Reap(WNOHANG, status);
}

bool ChildProcess::Stop(int signal, unsigned timeoutMs, std::string& status) {
    if (m_nPid <= 0) {
        status = "not started";
        return false;
    }
    if (!Reap(WNOHANG, &status)) {
        ::kill(m_nPid, signal);
        if (!Wait(timeoutMs, &status)) {
            ::kill(m_nPid, SIGKILL);
            Reap(0, &status);
            m_strStatus = "did not stop within " + std::to_string(timeoutMs) + " ms (killed)";
            status = m_strStatus;
            CloseOutput();
            return false;
        }
    }
    CloseOutput();
    return true;
}

bool ChildProcess::Wait(unsigned timeoutMs, std::string* status) {
    const uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
    while (!Reap(WNOHANG, status)) {
        if (Platform::GetTickCount64() >= deadline) {
            return false;
        }
        Platform::Sleep(5);
    }
    return true;
}

void ChildProcess::Stop() {
    std::string status;
    if (m_nPid > 0) {
        Stop(SIGTERM, STOP_WAIT_MS, status);
    }
    CloseOutput();
}

void ChildProcess::Kill(std::string* status) {
    if (m_nPid > 0 && !Reap(WNOHANG, status)) {
        ::kill(m_nPid, SIGKILL);
        Reap(0, status);
    } else if (m_nPid <= 0 && status != nullptr) {
        *status = "not started";
    }
    CloseOutput();
}

void ChildProcess::CloseOutput() {
    if (m_nOutput >= 0) {
        ::close(m_nOutput);
        m_nOutput = -1;
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
