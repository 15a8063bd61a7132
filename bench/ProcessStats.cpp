/*
 * Takes one-shot readings of a process from Linux's /proc, keeping no state between calls. CPU
 * time is summed over the thread directories under task, memory comes from one line of the status
 * file, and threads and descriptors are counted as directory entries. A process that is gone or
 * unreadable gives 0, so a caller cannot tell that from a true zero.
 */
#include "bench/ProcessStats.h"

#include <dirent.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace BrisvelBench {

namespace {

// A file that cannot be opened gives an empty string, which the callers' number parsing then
// treats as no value.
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
        // Leaves out "." and "..", which readdir also returns.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

}  // namespace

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
        // The first number in schedstat is the run time in nanoseconds. A thread that ended since
        // readdir listed it yields no number and adds nothing.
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
    // With 100 ticks a second, one tick is 10,000,000 ns.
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
        for (int i = 0; i < 11 && in >> field; ++i) {
        }
        uint64_t utime = 0;
        uint64_t stime = 0;
        if (in >> utime >> stime) {
            ticks += utime + stime;
        }
    }
    ::closedir(dir);
    return ticks * nsPerTick;
}

namespace {
uint64_t StatusKb(pid_t pid, const char* key) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line)) {
        // The key carries its colon, so strtoull starts right after it, skips the blanks and stops
        // at the unit: "VmRSS:   5120 kB" gives 5120.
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

size_t DescriptorCount(pid_t pid) {
    // For the calling process itself, the count includes the descriptor opendir holds during the
    // scan.
    return CountEntries("/proc/" + std::to_string(pid) + "/fd");
}

pid_t FindProcessByExecutable(const std::string& path) {
    char wanted[PATH_MAX];
    // The exe links hold resolved paths, so the wanted path must be resolved too before the text
    // comparison.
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
        // Process directories have wholly numeric names; "self" or "meminfo" is skipped here.
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        char exe[PATH_MAX];
        std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // readlink adds no terminating zero, hence the byte held back for it.
        ssize_t n = ::readlink(link.c_str(), exe, sizeof(exe) - 1);
        if (n <= 0) {
            continue;
        }
        exe[n] = '\0';
        // The first match in directory order wins when several processes run the same executable.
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
