/*
 * Answers questions about the machine, the running process and the file system through POSIX calls
 * and Linux's /proc, and builds paths with '/'. The functions keep no state, and failures show as
 * an empty string, false or a fallback number.
 */
#include "platform/SystemInfo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <climits>
#include <memory>
#include <thread>

namespace BrisvelBoard {
namespace Platform {

int GetProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure and hardware_concurrency may give 0, so the last step guarantees
    // callers at least 1.
    if (n < 1) {
        n = static_cast<long>(std::thread::hardware_concurrency());
    }
    return n < 1 ? 1 : static_cast<int>(n);
}

std::string GetExecutablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator; the byte held back leaves room for it.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return std::string();
    }
    buffer[n] = '\0';
    return std::string(buffer, static_cast<size_t>(n));
}

char PathSeparator() {
    return '/';
}

std::string ExecutableFileName(const std::string& base) {
    return base;
}

std::string JoinPath(const std::string& directory, const std::string& relative) {
    // Only `relative` has its backslashes turned: "/srv" and "data\maps" give "/srv/data/maps".
    // `directory` is used as it stands.
    std::string part = relative;
    for (char& c : part) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (directory.empty()) {
        return part;
    }
    if (directory.back() == '/') {
        return directory + part;
    }
    return directory + "/" + part;
}

std::string DirectoryOf(const std::string& path) {
    size_t pos = path.find_last_of('/');
    if (pos == std::string::npos) {
        return std::string();
    }
    // The root keeps its slash: "/file" gives "/", while "/usr/bin" gives "/usr" and "file" gives
    // an empty string.
    if (pos == 0) {
        return "/";
    }
    return path.substr(0, pos);
}

bool FileExists(const std::string& path) {
    struct stat st;
    // Anything stat can reach counts, directories included; symbolic links are followed.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

unsigned long CurrentThreadId() {
    // The kernel's thread id, the same number that names the thread's entry in /proc/self/task,
    // not the pthread_t.
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

int CountProcessThreads() {
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    if (!tasks) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks.get())) {
        // Each thread has one entry named by its id; the test skips "." and "..". A result of 0
        // means the folder could not be opened.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    return count;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

}  // namespace Platform
}  // namespace BrisvelBoard
