#pragma once

namespace BrisvelBoard {
namespace Platform {

// The request to stop a console program: SIGINT or SIGTERM on POSIX; Ctrl+C, Ctrl+Break or the console
// closing on Windows (SetConsoleCtrlHandler). Prepare runs on the main thread before any other thread
// starts, so that none of them takes the signal; it also keeps a peer that goes away from killing the
// process (SIGPIPE ignored). Wait blocks until the request comes and answers its number (the signal,
// or the control event).
void PrepareStopSignal();
int WaitStopSignal();

}  // namespace Platform
}  // namespace BrisvelBoard
