#include "platform/Console.h"

#include <io.h>

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

HANDLE HandleOf(FILE* stream) {
    int descriptor = ::_fileno(stream);
    return descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

}  // namespace

bool IsConsole(FILE* stream) {
    DWORD mode = 0;
    HANDLE handle = HandleOf(stream);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int ConsoleColumns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE handle = HandleOf(stream);
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace Platform
}  // namespace BrisvelBoard
