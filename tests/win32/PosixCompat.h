#pragma once

// Force-included into every test source of the Windows build: the few C library calls of the test
// programs that the Windows C runtime spells differently (temporary folders, environment, mkdir).
// Paths such as "/tmp/x" name the same folder under Wine, whose current drive maps the Linux root.

#if defined(_WIN32)

#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
// mkdtemp: makes a new folder from a pattern ending in "XXXXXX"; the pattern is changed in place.
inline char* mkdtemp(char* pattern) {
    size_t length = strlen(pattern);
    if (length < 6) {
        return nullptr;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        unsigned seed = static_cast<unsigned>(_getpid()) * 7919u + attempt * 104729u + static_cast<unsigned>(rand());
        for (size_t i = length - 6; i < length; ++i) {
            pattern[i] = DIGITS[seed % 36];
            seed = seed / 36 + 31u * static_cast<unsigned>(i);
        }
        if (_mkdir(pattern) == 0) {
            return pattern;
        }
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) {
        return 0;
    }
    return _putenv_s(name, value);
}

// Removes the variable (an empty value removes it on Windows).
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// mkdir with a mode: Windows folders have no mode bits.
inline int mkdir(const char* path, unsigned /*mode*/) { return _mkdir(path); }
#endif

#endif
