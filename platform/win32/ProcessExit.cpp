#include "platform/ProcessExit.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/Mutex.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

using ExitHandler = void (*)();
using CrtExitFunction = int(__cdecl*)();
using CrtOnExit = CrtExitFunction(__cdecl*)(CrtExitFunction);

// Each handler is an entry of its own in the C runtime's table, so that the order holds among the
// handlers of every module of the process: a slot of this module calls the handler given for it. A
// slot runs under the runtime's exit lock, so it reads its handler without a lock of ours.
constexpr size_t kSlots = 16;
Mutex g_slotsMutex;
size_t g_nUsed GUARDED_BY(g_slotsMutex) = 0;
std::array<std::atomic<ExitHandler>, kSlots> g_handlers{};

template <size_t Slot>
int __cdecl RunSlot() {
    if (ExitHandler handler = g_handlers[Slot].load()) {
        handler();
    }
    return 0;
}

template <size_t... Slots>
constexpr std::array<CrtExitFunction, kSlots> MakeSlots(std::index_sequence<Slots...>) {
    return {&RunSlot<Slots>...};
}

constexpr std::array<CrtExitFunction, kSlots> kSlotFunctions = MakeSlots(std::make_index_sequence<kSlots>());

// msvcrt's own table, not the module's: mingw's DLL runtime runs a DLL's atexit list in its
// DLL_PROCESS_DETACH. Null when the process has no msvcrt.
CrtOnExit ProcessOnExit() {
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    FARPROC found = runtime != nullptr ? GetProcAddress(runtime, "_onexit") : nullptr;
    return reinterpret_cast<CrtOnExit>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

bool AtProcessExit(void (*handler)()) {
    if (handler == nullptr) {
        return false;
    }
    CrtOnExit onExit = ProcessOnExit();
    if (onExit == nullptr) {
        return false;
    }
    // msvcrt keeps the slot's address until the process ends: the module stays loaded as long.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&ProcessOnExit), &self)) {
        return false;
    }
    size_t slot = 0;
    {
        MutexLock lock(g_slotsMutex);
        if (g_nUsed == kSlots) {
            return false;
        }
        slot = g_nUsed++;
    }
    g_handlers[slot].store(handler);
    // Outside our lock: the runtime takes its exit lock here.
    if (onExit(kSlotFunctions[slot]) == nullptr) {
        g_handlers[slot].store(nullptr);
        return false;
    }
    return true;
}

}  // namespace Platform
}  // namespace BrisvelBoard
