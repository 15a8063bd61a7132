#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// Number of processors the system reports (at least 1).
int GetProcessorCount();
// Full real path of the executable of the current process; empty on failure.
std::string GetExecutablePath();
// The platform's path separator ('/' on POSIX, '\\' on Windows).
char PathSeparator();
// The file name of the program `base` on this platform: "base.exe" on Windows, `base` on POSIX.
std::string ExecutableFileName(const std::string& base);
// Joins a directory and a relative part with the platform separator; separators of the other platform
// inside `relative` are turned into this platform's.
std::string JoinPath(const std::string& directory, const std::string& relative);
// The directory part of a path (everything before its last separator); "" when it has none.
std::string DirectoryOf(const std::string& path);
bool FileExists(const std::string& path);       // any kind of file system entry
bool DirectoryExists(const std::string& path);  // a directory
bool IsRegularFile(const std::string& path);
// Id of the calling thread, as a number for log lines.
unsigned long CurrentThreadId();
// How many threads the current process has now (a Toolhelp snapshot; /proc/self/task); 0 when the
// system does not say.
int CountProcessThreads();
// Id of the current process (a file name made unique per process, a log line).
unsigned long CurrentProcessId();

}  // namespace Platform
}  // namespace BrisvelBoard
