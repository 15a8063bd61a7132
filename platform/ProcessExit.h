#pragma once

namespace BrisvelBoard {
namespace Platform {

// Work a library does when the process ends normally (exit(), a return from main), run among the
// process's exit handlers, while every thread of the process still runs: the place to end the
// library's own threads. The destructors of a library's statics come too late for that on Windows:
// they run in its DLL_PROCESS_DETACH, after ExitProcess has ended every other thread wherever it
// was, and under the loader lock, where a thread cannot be joined.
//
// Windows: the handler joins the exit handlers of the C runtime the library uses (msvcrt), which the
// process's exit runs before ExitProcess; the library that holds `handler` is pinned, so it stays
// loaded (and the handler's code with it) until the process ends. POSIX: the C library's exit
// handlers; they run at the exit, or when the library is unloaded before it.
//
// Handlers run once, the one registered last first (among those of every module). False when the
// handler cannot be registered (the process then ends without running it): on Windows when the
// process has no msvcrt, or a module has registered 16 already.
bool AtProcessExit(void (*handler)());

}  // namespace Platform
}  // namespace BrisvelBoard
