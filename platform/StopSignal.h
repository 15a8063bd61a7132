#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// The request to stop a console program: SIGINT or SIGTERM on POSIX; Ctrl+C, Ctrl+Break or the console
// closing on Windows (SetConsoleCtrlHandler), or there the stop event a parent sets through
// ChildProcess::Signal(SIGINT) (a child without a console to share). Prepare runs on the main thread before
// any other thread starts, so that none of them takes the signal; it also keeps a peer that goes away from
// killing the process (SIGPIPE ignored). Wait blocks until the request comes and answers its number (the
// signal, or the control event).
void PrepareStopSignal();
int WaitStopSignal();

// The stop requests a program that ends its run by itself notes, by their POSIX numbers on both
// systems: Windows tells Ctrl+C as the interruption, Ctrl+Break as the termination and the console
// closing (or the user logging off, the system shutting down) as the hang-up.
constexpr int STOP_HANGUP = 1;
constexpr int STOP_INTERRUPT = 2;
constexpr int STOP_TERMINATE = 15;

// The other form, for a program whose run polls for the request: from here on SIGINT, SIGTERM and
// SIGHUP (Windows: the console's control events) are only noted, the first one for NotedStopSignal to
// tell; POSIX system calls they cut short are resumed. Not for a program that uses PrepareStopSignal.
void NoteStopSignals();
// The first request noted since NoteStopSignals (STOP_*); 0 while none came.
int NotedStopSignal();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string StopSignalName(int signal);

// From here on a write to a peer that has gone away fails with an error instead of ending the process
// (SIGPIPE ignored on POSIX; Windows has no such signal, nothing to do there).
void IgnoreBrokenPipe();

}  // namespace Platform
}  // namespace BrisvelBoard
