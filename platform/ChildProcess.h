#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace BrisvelBoard {
namespace Platform {

// A program this process starts (CreateProcess on Windows, posix_spawn on POSIX). Its standard input is
// the null device unless piped; its output and errors go to a file, the null device or a pipe this
// object reads. On POSIX it starts with no signal blocked and SIGPIPE, SIGINT and SIGTERM at their
// default handling, whatever this process does with them. On Windows it starts in a process group of
// its own (so that a console event reaches it alone) and inside a job object that ends every process
// of it when the job's last handle closes: the child's own children end with it when it is killed.
// The object never stops the child by itself: a destroyed object kills a child still running and
// collects its end, so that no process outlives its owner unnoticed.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;  // args[0] the program's path
        // Variables set for the child ("NAME=value") over this process's environment: one named here
        // replaces the inherited one.
        std::vector<std::string> env;
        // Standard input: a pipe this object writes (closing it is the child's end of input) when set.
        bool bPipeInput = false;
        // Standard output: read back with Read when piped, else this file ("" for the null device).
        bool bPipeOutput = false;
        std::string strOutputFile;
        // Standard error: where standard output goes, else this file ("" for the null device).
        bool bErrorToOutput = false;
        std::string strErrorFile;
        // Standard error: this process's own, when set (over the two above).
        bool bInheritError = false;
    };

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; false with `error` ("cannot start PATH: why") when it could not be started.
    // A started object must end (Poll, Wait or Kill) before it starts again.
    bool Start(const Options& options, std::string& error);
    bool IsStarted() const;
    // The system's number for the child (its process id); -1 when none was started.
    int Id() const;

    // Up to `size` bytes of the piped standard output, waiting at most `timeoutMs` for some. The count
    // read; 0 when none came within the wait; -1 at the end of the output (the child and every process
    // that holds its output closed it) or when no output is piped.
    int Read(char* buffer, size_t size, unsigned timeoutMs);
    // Closes the piped standard input (the child reads its end); nothing when none is piped.
    void CloseInput();
    // Closes the piped standard output: Read tells its end from here on.
    void CloseOutput();

    // Whether the child has ended, collecting its end when it has (never waits).
    bool Poll();
    // Waits up to `timeoutMs` for the child to end; true when it has.
    bool Wait(unsigned timeoutMs);
    // Asks the child to stop. POSIX: sends `signal`. Windows: SIGINT sets the stop event of a child that
    // waits in WaitStopSignal (StopSignal.h), else it becomes the console's Ctrl+Break for the child's
    // process group (a console program sees the user's interruption); any other signal
    // ends the child and its job at once with exit code 128 + the signal, as no message can ask a
    // Windows program to stop. False when it has ended already or the request failed.
    bool Signal(int signal);
    // The signal for Signal that asks a console program of this platform to stop as its user would:
    // SIGTERM on POSIX; SIGINT on Windows (the console's Ctrl+Break).
    static int StopRequestSignal();
    // Ends the child at once (SIGKILL; TerminateJobObject, exit code 137) and collects its end.
    void Kill();

    // How it ended, once Poll or Wait said so: "exit code N", "signal N (name)" (POSIX), "lost: why"
    // when its end could not be collected; "" while it runs.
    const std::string& Status() const;
    // Its exit code, or 128 + the signal that ended it (as a shell tells it); -1 while it runs, when it
    // was not started, or when its end was lost.
    int ExitCode() const;

    // From here on SIGINT, SIGTERM and SIGHUP to this process first send SIGTERM to every child started
    // through this class that has not ended, then end this process as the signal would (POSIX). On
    // Windows every child is in a job object that dies with its last handle, which this process holds:
    // its children end when it ends, however it ends; this call changes nothing there.
    static void EndChildrenWithThisProcess();

    struct State;

private:
    std::unique_ptr<State> m_pState;
};

}  // namespace Platform
}  // namespace BrisvelBoard
