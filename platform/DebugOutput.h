#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// Text for an attached debugger (OutputDebugStringW). On POSIX the text goes nowhere unless the
// environment variable BRISVEL_DEBUG_OUTPUT names a file or is "stderr", so normal stderr stays clean.
void OutputDebugString(const std::wstring& text);

}  // namespace Platform
}  // namespace BrisvelBoard
