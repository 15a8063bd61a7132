#pragma once

// The processes and measurements of the end-to-end benchmark: child processes with their first output
// line, and what /proc tells of a process (CPU time of all its threads, resident memory).

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace BrisvelBench {

// A child process; SIGTERM (then SIGKILL) and reaped when it goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `args` (args[0] the program path); its standard output stays readable through ReadLine,
    // its standard error goes to `errorFile` ("" for /dev/null).
    bool Start(const std::vector<std::string>& args, const std::string& errorFile, std::string& error);
    // The next line of the child's standard output, waiting at most `timeoutMs`.
    bool ReadLine(std::string& line, int timeoutMs);
    void Stop();
    void Kill();  // SIGKILL at once, reaped
    pid_t Pid() const { return m_nPid; }

private:
    pid_t m_nPid = -1;
    int m_nOut = -1;
    std::string m_strPending;
};

// Nanoseconds that every thread of `pid` has run on a CPU (from /proc/PID/task/*/schedstat).
uint64_t ProcessCpuNs(pid_t pid);
// The same from the user and system times of /proc/PID/task/*/stat (clock-tick resolution).
uint64_t ProcessStatCpuNs(pid_t pid);
// Resident memory of `pid` in kilobytes (VmRSS); 0 when unknown.
uint64_t ResidentKb(pid_t pid);
// The most resident memory `pid` has had, in kilobytes (VmHWM); 0 when unknown.
uint64_t PeakResidentKb(pid_t pid);
// Threads and open descriptors of `pid`.
size_t ThreadCount(pid_t pid);
size_t DescriptorCount(pid_t pid);
// The process whose executable is `path` (its real path), or -1.
pid_t FindProcessByExecutable(const std::string& path);
// The real path of the running program.
std::string SelfPath();

}  // namespace BrisvelBench
