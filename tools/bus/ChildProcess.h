#pragma once

#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace BrisvelBoard {
namespace Tools {

// A program the tools start as a child process (platform/ChildProcess.h): its standard input is the
// null device, its output and errors go where the caller says. Stopped (SIGTERM, SIGKILL after a
// while) and reaped when the object goes.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;  // args[0] the program's path
        // Variables set for the child ("NAME=value") over this process's environment: one named here
        // replaces the inherited one.
        std::vector<std::string> env;
        // Standard output: read back with ReadLine when piped, else this file ("" for the null device).
        bool bPipeOutput = false;
        std::string strOutputFile;
        // Standard error: where standard output goes, else this file ("" for the null device).
        bool bErrorToOutput = false;
        std::string strErrorFile;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const Options& options, std::string& error);
    // Starts `args` with its standard output read back through ReadLine and its errors dropped.
    bool StartReading(const std::vector<std::string>& args, std::string& error);

    // The next line of the child's piped standard output, waiting at most `timeoutMs`.
    bool ReadLine(std::string& line, int timeoutMs);

    // Whether it still runs; once it ended, `status` says how ("exit code 2", "signal 11 (...)").
    bool IsRunning(std::string* status = nullptr);
    // Waits up to `timeoutMs` for the child to end by itself; true when it has, `status` says how.
    bool Wait(unsigned timeoutMs, std::string* status = nullptr);
    // How it ended as a number: its exit code, or 128 + the signal that ended it (as a shell tells it);
    // -1 while it runs, when it was not started, or when its end was lost.
    int ExitCode() const { return m_process.ExitCode(); }
    // Sends `signal` (Platform::ChildProcess::Signal), then waits up to `timeoutMs` for the end; killed
    // after that. True when it ended by itself within the wait; `status` says how it ended.
    bool Stop(int signal, unsigned timeoutMs, std::string& status);
    // SIGTERM, SIGKILL after five seconds.
    void Stop();
    // Killed at once, as a crash ends it, and reaped.
    void Kill(std::string* status = nullptr);

    int Pid() const { return m_process.Id(); }

    // From here on SIGINT, SIGTERM and SIGHUP to this process first send SIGTERM to every child it
    // started that has not been reaped, then end it as the signal would: a tool stopped by a script (or
    // by a signal to it alone) leaves none of its routers, hosts and peers behind.
    static void EndChildrenWithThisProcess();
    // For a tool that ends its run by itself when it is stopped: from here on SIGINT, SIGTERM and SIGHUP
    // are only noted, the first one for StopSignal() to tell (system calls they cut short are resumed).
    // The tool then stops its children as it would at the end of a run, cleans up, reports and exits
    // with 128 + the signal.
    static void NoteStopSignals();
    // The first signal noted since NoteStopSignals; 0 while none came.
    static int StopSignal();
    // "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
    static std::string SignalName(int signal);

private:
    // Whether the child has ended (waiting for it when `bWait`), `status` saying how.
    bool Reap(bool bWait, std::string* status);

    Platform::ChildProcess m_process;
    std::string m_strStatus;
    std::string m_strPending;
};

}  // namespace Tools
}  // namespace BrisvelBoard
