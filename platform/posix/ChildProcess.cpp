/*
 * Starts a program with posix_spawn, its standard streams tied to pipes, files or /dev/null, then
 * follows it until its end has been collected. The state object holds the pid, the parent's pipe
 * ends and the result; Poll, Wait, Signal and Kill all go through Reap, which records that result
 * once. A global table of live pids runs alongside: Start adds a child, Reap removes it, and the
 * handler installed by EndChildrenWithThisProcess reads it to pass a fatal signal on as SIGTERM.
 */
#include "platform/ChildProcess.h"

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
namespace Platform {

namespace {

// The children started and not reaped yet, for the signal handler (lock-free: a handler may take no
// lock). A child beyond the table's size is still started, only not ended with this process.
constexpr size_t LIVE_CHILDREN = 256;
std::atomic<pid_t> g_liveChildren[LIVE_CHILDREN];

// Claims the first slot holding 0, which marks a free one. The compare-and-exchange keeps two
// threads that start children at once from taking the same slot; with no slot free the pid is
// simply not recorded.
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

// Restoring the default action before raising the signal again makes this process end by that
// signal, so its own parent sees the true cause. Only async-signal-safe calls and atomic loads may
// be used here.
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

// This process's environment with `overrides` ("NAME=value") put over it.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        // The length takes in the '=', so only whole names match: for "PATH=/bin" it is 5, and an
        // override "PATH=/opt" replaces it while "PATHS=x" does not.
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
    // The pointers stay good only while the vector and its strings are neither changed nor
    // destroyed, so the caller keeps both until the spawn is done. The closing null ends the list,
    // as argv and envp require.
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
    // Follows the shell's convention for a death by signal: SIGTERM, 15 on Linux, gives 143.
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

void CloseFd(int& fd) {
    // Setting the descriptor to -1 makes a second call harmless and keeps a number the system has
    // since reused from being closed.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

struct ChildProcess::State {
    pid_t nPid = -1;
    bool bEnded = false;
    std::string strStatus;
    int nExitCode = -1;
    int nInput = -1;
    int nOutput = -1;

    // Collects the child's end (waiting for it unless `options` holds WNOHANG); false while it runs.
    bool Reap(int options) {
        // Also true for a child that was never started, so Poll and Wait return at once then.
        // After the end is collected, waitpid must not run again, because the pid may belong to
        // another process.
        if (nPid <= 0 || bEnded) {
            return true;
        }
        int wstatus = 0;
        pid_t rc = ::waitpid(nPid, &wstatus, options);
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            return false;
        }
        bEnded = true;
        ForgetChild(nPid);
        strStatus = rc < 0 ? std::string("lost: ") + std::strerror(errno) : Describe(wstatus);
        nExitCode = rc < 0 ? -1 : ExitCodeOf(wstatus);
        return true;
    }
};

ChildProcess::ChildProcess() : m_pState(new State) {}

ChildProcess::~ChildProcess() {
    Kill();
    CloseFd(m_pState->nInput);
    CloseFd(m_pState->nOutput);
}

bool ChildProcess::Start(const Options& options, std::string& error) {
    State& s = *m_pState;
    CloseFd(s.nInput);
    CloseFd(s.nOutput);
    s = State();
    if (options.args.empty()) {
        error = "no program to start";
        return false;
    }
    int inputFds[2] = {-1, -1};
    int outputFds[2] = {-1, -1};
    if ((options.bPipeInput && ::pipe2(inputFds, O_CLOEXEC) != 0) ||
        (options.bPipeOutput && ::pipe2(outputFds, O_CLOEXEC) != 0)) {
        error = std::string("pipe: ") + std::strerror(errno);
        // The second pipe can fail after the first was made; ends never opened are still -1 and
        // are skipped.
        for (int fd : {inputFds[0], inputFds[1], outputFds[0], outputFds[1]}) {
            CloseFd(fd);
        }
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.bPipeInput) {
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // File actions run in the order they are added. Descriptor 1 must be set up before descriptor
    // 2 is copied from it, or errors would go to the parent's output instead of the child's.
    if (options.bPipeOutput) {
        posix_spawn_file_actions_adddup2(&actions, outputFds[1], 1);
    } else {
        const char* output = options.strOutputFile.empty() ? "/dev/null" : options.strOutputFile.c_str();
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (options.bInheritError) {
    } else if (options.bErrorToOutput) {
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
    // The first argument is used as a path as it stands, with no search through PATH. The call
    // returns its error code, so the message below is built from rc, not errno.
    int rc = ::posix_spawn(&s.nPid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies by now. If the parent kept the write end of the output pipe,
    // Read would never see the end of the output.
    CloseFd(inputFds[0]);
    CloseFd(outputFds[1]);
    s.nInput = inputFds[1];
    s.nOutput = outputFds[0];
    if (rc != 0) {
        s.nPid = -1;
        CloseFd(s.nInput);
        CloseFd(s.nOutput);
        error = "cannot start " + options.args[0] + ": " + std::strerror(rc);
        return false;
    }
    RememberChild(s.nPid);
    return true;
}

bool ChildProcess::IsStarted() const {
    return m_pState->nPid > 0;
}

int ChildProcess::Id() const {
    return m_pState->nPid > 0 ? static_cast<int>(m_pState->nPid) : -1;
}

// Gives the number of bytes read, 0 when the time ran out with nothing to read, and -1 once the
// output has ended, failed or was not piped. The deadline is fixed once, so interrupted calls do
// not stretch the wait.
int ChildProcess::Read(char* buffer, size_t size, unsigned timeoutMs) {
    State& s = *m_pState;
    if (s.nOutput < 0) {
        return -1;
    }
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        uint64_t now = GetTickCount64();
        pollfd fd{s.nOutput, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(deadline > now ? deadline - now : 0));
        if (ready < 0 && errno == EINTR && now < deadline) {
            continue;
        }
        if (ready <= 0) {
            return 0;
        }
        ssize_t n = ::read(s.nOutput, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            CloseFd(s.nOutput);
            return -1;
        }
        return static_cast<int>(n);
    }
}

void ChildProcess::CloseInput() {
    CloseFd(m_pState->nInput);
}

void ChildProcess::CloseOutput() {
    CloseFd(m_pState->nOutput);
}

bool ChildProcess::Poll() {
    return m_pState->Reap(WNOHANG);
}

// Polls before looking at the clock, so a timeout of 0 still notices a child that has ended. It
// does not read the output: a child blocked on a full pipe will not end until someone reads it.
bool ChildProcess::Wait(unsigned timeoutMs) {
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    while (!Poll()) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

bool ChildProcess::Signal(int signal) {
    State& s = *m_pState;
    // Until it is reaped, an ended child keeps its pid, so checking here first means the signal
    // cannot reach an unrelated process that was given the same number.
    if (s.nPid <= 0 || s.Reap(WNOHANG)) {
        return false;
    }
    return ::kill(s.nPid, signal) == 0;
}

int ChildProcess::StopRequestSignal() {
    return SIGTERM;
}

void ChildProcess::Kill() {
    State& s = *m_pState;
    if (s.nPid > 0 && !s.Reap(WNOHANG)) {
        ::kill(s.nPid, SIGKILL);
        // Waits without WNOHANG, since SIGKILL cannot be caught or ignored; this collects the
        // child so that no zombie is left.
        s.Reap(0);
    }
}

const std::string& ChildProcess::Status() const {
    return m_pState->strStatus;
}

int ChildProcess::ExitCode() const {
    return m_pState->nExitCode;
}

void ChildProcess::EndChildrenWithThisProcess() {
    struct sigaction action {};
    action.sa_handler = EndChildrenAndThisProcess;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
