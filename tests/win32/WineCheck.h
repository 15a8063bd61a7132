#pragma once

// Whether a Windows test program runs under Wine, which differs from Windows in a few services; the
// tests that depend on them skip there and say why. Always false on POSIX.

#include <string>

#include "platform/SharedLibrary.h"

inline bool RunningUnderWine() {
#if defined(_WIN32)
    static const bool s_bWine = [] {
        BrisvelBoard::Platform::SharedLibrary ntdll;
        std::string error;
        return ntdll.Load("ntdll.dll", error) && ntdll.Resolve("wine_get_version") != nullptr;
    }();
    return s_bWine;
#else
    return false;
#endif
}
