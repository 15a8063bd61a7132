/*
 * Tells whether a stream is a terminal and how many columns it has, with 0 for no terminal or a
 * failed query.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace BrisvelBoard {
namespace Platform {

bool IsConsole(FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int ConsoleColumns(FILE* stream) {
    winsize size{};
    if (!IsConsole(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

}  // namespace Platform
}  // namespace BrisvelBoard
