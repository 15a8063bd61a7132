/*
 * Runs child processes with their standard output on a pipe, and samples CPU time, memory, threads
 * and descriptors of a process by parsing /proc text. A ChildProcess holds two resources, the pid
 * and the read end of the pipe, with -1 meaning "none" for both. Start fills them, ReadLine
 * consumes the pipe through a buffer kept between calls, and Stop or Kill reaps the child and puts
 * both back to -1. The sampling functions keep no state, and nearly all of them report a process
 * that has gone as 0.
 */
#include "bench/BenchProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace BrisvelBench {

namespace {

// Reads to the end of the stream because /proc files report a size of 0. A file that cannot be
// opened gives an empty string, which the parsers below treat as no data.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t CountEntries(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    size_t count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

// Polls because waitpid has no timeout of its own. An error such as ECHILD also counts as gone,
// since there is nothing left to wait for; false means the child still runs at the deadline.
bool Reap(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid || rc < 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& errorFile,
                         std::string& error) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the new program; the dup2 onto descriptor 1 clears the
    // flag on that copy alone. The parent closes its write end after the spawn, otherwise ReadLine
    // would never see end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The benchmark blocks SIGINT/SIGTERM nowhere, but a parent that does must not pass it on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // argv points into these copies, so `store` must stay unchanged until posix_spawn returns.
    // `args` must hold at least the program path, which is not searched for in PATH.
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (std::string& arg : store) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&m_nPid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        m_nPid = -1;
        error = "cannot start " + args[0] + ": " + std::strerror(rc);
        return false;
    }
    m_nOut = pipeFds[0];
    return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered lines come first, even with a timeout of 0. If one read brings "one\ntwo\nth",
        // this call returns "one", the next returns "two" without reading, and "th" waits for its
        // newline.
        size_t eol = m_strPending.find('\n');
        if (eol != std::string::npos) {
            line = m_strPending.substr(0, eol);
            m_strPending.erase(0, eol + 1);
            return true;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || m_nOut < 0) {
            return false;
        }
        pollfd fd{m_nOut, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above ends the
        // loop.
        if (::poll(&fd, 1, left) <= 0) {
            continue;
        }
        char buffer[512];
        ssize_t n = ::read(m_nOut, buffer, sizeof(buffer));
        // End of file or a read error; an unterminated last line stays in the buffer and is not
        // returned.
        if (n <= 0) {
            return false;
        }
        m_strPending.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::Stop() {
    // The guard matters: kill with pid -1 would signal every process the caller may signal. It
    // also makes a second Stop, or the destructor after Kill, do nothing.
    if (m_nPid > 0) {
        ::kill(m_nPid, SIGTERM);
        if (!Reap(m_nPid, 5000)) {
            ::kill(m_nPid, SIGKILL);
            Reap(m_nPid, 5000);
        }
        m_nPid = -1;
    }
    if (m_nOut >= 0) {
        ::close(m_nOut);
        m_nOut = -1;
    }
}

void ChildProcess::Kill() {
    if (m_nPid > 0) {
        ::kill(m_nPid, SIGKILL);
        Reap(m_nPid, 5000);
        m_nPid = -1;
    }
    if (m_nOut >= 0) {
        ::close(m_nOut);
        m_nOut = -1;
    }
}

uint64_t ProcessCpuNs(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        return 0;
    }
    uint64_t total = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::istringstream in(ReadFile(base + "/" + entry->d_name + "/schedstat"));
        uint64_t ns = 0;
        // The first number of schedstat is the run time in nanoseconds. A thread that ended after
        // the listing gives empty text and is skipped. Ended threads leave the sum, so it can fall
        // between two samples.
        if (in >> ns) {
            total += ns;
        }
    }
    ::closedir(dir);
    return total;
}

uint64_t ProcessStatCpuNs(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const uint64_t nsPerTick = 1000000000ull / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    uint64_t ticks = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // "pid (comm) state ..." where comm may hold spaces and parentheses: the fields are counted
        // from the last ")". utime and stime are fields 14 and 15, the 12th and 13th after it.
        std::string stat = ReadFile(base + "/" + entry->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream in(stat.substr(close + 1));
        std::string field;
        // Skips fields 3 (state) to 13, leaving the stream at utime.
        for (int i = 0; i < 11 && in >> field; ++i) {
        }
        uint64_t utime = 0;
        uint64_t stime = 0;
        if (in >> utime >> stime) {
            ticks += utime + stime;
        }
    }
    ::closedir(dir);
    // Ticks are summed before scaling: at 100 ticks per second, 250 ticks become 2,500,000,000 ns.
    return ticks * nsPerTick;
}

namespace {
uint64_t StatusKb(pid_t pid, const char* key) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line)) {
        // The key carries its colon and must start the line. strtoull skips the blanks and stops
        // at the unit, so "VmRSS:   5120 kB" gives 5120.
        if (line.compare(0, length, key) == 0) {
            return std::strtoull(line.c_str() + length, nullptr, 10);
        }
    }
    return 0;
}
}  // namespace

uint64_t ResidentKb(pid_t pid) {
    return StatusKb(pid, "VmRSS:");
}

uint64_t PeakResidentKb(pid_t pid) {
    return StatusKb(pid, "VmHWM:");
}

size_t ThreadCount(pid_t pid) {
    return CountEntries("/proc/" + std::to_string(pid) + "/task");
}

// Also 0 when the caller may not list the descriptors of `pid`. For the calling process, the count
// includes the one opened for the listing.
size_t DescriptorCount(pid_t pid) {
    return CountEntries("/proc/" + std::to_string(pid) + "/fd");
}

pid_t FindProcessByExecutable(const std::string& path) {
    char wanted[PATH_MAX];
    // The exe links hold resolved paths, so `path` is resolved too before comparing; it must
    // exist.
    if (::realpath(path.c_str(), wanted) == nullptr) {
        return -1;
    }
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return -1;
    }
    pid_t found = -1;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Passes over names that are not wholly a number, such as "self" or "meminfo".
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        char exe[PATH_MAX];
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // readlink adds no terminator, so one byte is kept for it. Kernel threads and processes
        // whose link may not be read fail here and are skipped.
        ssize_t n = ::readlink(link.c_str(), exe, sizeof(exe) - 1);
        if (n <= 0) {
            continue;
        }
        exe[n] = '\0';
        if (std::strcmp(exe, wanted) == 0) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string SelfPath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return "";
    }
    path[n] = '\0';
    return path;
}

}  // namespace BrisvelBench
