#include "platform/StopSignal.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {
HANDLE g_hStop = nullptr;  // lives as long as the process
volatile LONG g_nControl = 0;

BOOL WINAPI OnControl(DWORD control) {
    InterlockedExchange(&g_nControl, static_cast<LONG>(control));
    SetEvent(g_hStop);
    return TRUE;
}
}  // namespace

void PrepareStopSignal() {
    if (g_hStop == nullptr) {
        g_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnControl, TRUE);
    }
}

int WaitStopSignal() {
    WaitForSingleObject(g_hStop, INFINITE);
    return static_cast<int>(g_nControl);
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
