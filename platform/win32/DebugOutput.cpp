/*
 * Hands wide text to the debugger; an embedded null ends it early.
 */
#include "platform/DebugOutput.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

void OutputDebugString(const std::wstring& text) {
    ::OutputDebugStringW(text.c_str());
}

}  // namespace Platform
}  // namespace BrisvelBoard
