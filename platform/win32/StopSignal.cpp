#include "platform/StopSignal.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {
HANDLE g_hStop = nullptr;  // lives as long as the process
// The console's control event, or -1 while none came (CTRL_C_EVENT is 0).
volatile LONG g_nControl = -1;

BOOL WINAPI OnControl(DWORD control) {
    InterlockedCompareExchange(&g_nControl, static_cast<LONG>(control), -1);
    SetEvent(g_hStop);
    return TRUE;
}
}  // namespace

void PrepareStopSignal() {
    if (g_hStop == nullptr) {
        // Named, so that a parent's ChildProcess::Signal reaches it without a console.
        g_hStop = CreateEventW(nullptr, TRUE, FALSE, Win32::StopEventName(GetCurrentProcessId()).c_str());
        SetConsoleCtrlHandler(OnControl, TRUE);
    }
}

int WaitStopSignal() {
    WaitForSingleObject(g_hStop, INFINITE);
    LONG control = InterlockedCompareExchange(&g_nControl, 0, 0);
    // Set by the parent's request, which stands for the console's Ctrl+Break.
    return control < 0 ? static_cast<int>(CTRL_BREAK_EVENT) : static_cast<int>(control);
}

namespace {
volatile LONG g_nNoted = 0;

BOOL WINAPI NoteControl(DWORD control) {
    LONG signal = control == CTRL_C_EVENT       ? STOP_INTERRUPT
                  : control == CTRL_BREAK_EVENT ? STOP_TERMINATE
                                                : STOP_HANGUP;
    InterlockedCompareExchange(&g_nNoted, signal, 0);
    return TRUE;
}
}  // namespace

void NoteStopSignals() {
    SetConsoleCtrlHandler(NoteControl, TRUE);
}

int NotedStopSignal() {
    return static_cast<int>(InterlockedCompareExchange(&g_nNoted, 0, 0));
}

void IgnoreBrokenPipe() {
    // A write to a closed socket or pipe fails with an error code here: no signal ends the process.
}

}  // namespace Platform
}  // namespace BrisvelBoard
