#include "platform/ProcessExit.h"

#include <vector>

#include "platform/Mutex.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

using ExitHandler = void (*)();
using CrtExitFunction = int(__cdecl*)();
using CrtOnExit = CrtExitFunction(__cdecl*)(CrtExitFunction);

// The handlers of this module, run by one entry of the C runtime's table. A handler registered while
// they run waits for none: the process is ending.
Mutex g_handlersMutex;
std::vector<ExitHandler> g_handlers GUARDED_BY(g_handlersMutex);
bool g_bRegistered GUARDED_BY(g_handlersMutex) = false;

int __cdecl RunHandlers() {
    for (;;) {
        ExitHandler handler = nullptr;
        {
            MutexLock lock(g_handlersMutex);
            if (g_handlers.empty()) {
                return 0;
            }
            handler = g_handlers.back();
            g_handlers.pop_back();
        }
        handler();
    }
}

}  // namespace

bool AtProcessExit(void (*handler)()) {
    if (handler == nullptr) {
        return false;
    }
    MutexLock lock(g_handlersMutex);
    if (!g_bRegistered) {
        // The process table of msvcrt, not the module's own: mingw's DLL runtime runs a DLL's atexit
        // list in its DLL_PROCESS_DETACH. msvcrt keeps the address until the process ends, so the
        // module stays loaded as long.
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(&RunHandlers), &self)) {
            return false;
        }
        HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
        FARPROC found = runtime != nullptr ? GetProcAddress(runtime, "_onexit") : nullptr;
        CrtOnExit onExit = reinterpret_cast<CrtOnExit>(reinterpret_cast<void (*)()>(found));
        if (onExit == nullptr || onExit(&RunHandlers) == nullptr) {
            return false;
        }
        g_bRegistered = true;
    }
    g_handlers.push_back(handler);
    return true;
}

}  // namespace Platform
}  // namespace BrisvelBoard
