#pragma once

#include <cstdio>

namespace BrisvelBoard {
namespace Platform {

// The console a standard stream writes to (GetConsoleMode, GetConsoleScreenBufferInfo; a terminal on
// POSIX).

// Whether `stream` writes to a console rather than to a file or a pipe.
bool IsConsole(FILE* stream);
// The width of that console in columns; 0 when `stream` writes to none or its width is not known.
int ConsoleColumns(FILE* stream);

}  // namespace Platform
}  // namespace BrisvelBoard
