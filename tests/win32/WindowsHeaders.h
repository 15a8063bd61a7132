#pragma once

// The Windows headers for the few tests that call Windows themselves (the system's side of a
// contract), with the settings they share. Windows names that are macros would rename functions of the
// platform layer (OutputDebugString, GetPrivateProfileString, GetFullPathName): they are undone here.

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef OutputDebugString
#undef GetPrivateProfileString
#undef GetFullPathName
#endif
