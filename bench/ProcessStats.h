#pragma once

// What /proc tells of a process, for the benchmarks and the fault runs: the CPU time of all its threads,
// its resident memory, its threads and descriptors.

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace BrisvelBench {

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
