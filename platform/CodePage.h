#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// Conversions between the system's narrow ("ANSI") code page and wide characters
// (MultiByteToWideChar / WideCharToMultiByte with CP_ACP). On POSIX the narrow code page is UTF-8, so
// narrow text passes through unchanged in meaning: a valid UTF-8 text converts to wide characters and
// back to the same bytes. Malformed input bytes become U+FFFD; wide values that are no Unicode scalar
// value (surrogates, above U+10FFFF) are written as U+FFFD. On Windows the narrow code page is the
// system's ANSI code page (1252 under Wine's C and en_US locales): a character it lacks becomes its
// default character '?'.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
// Wide characters to UTF-8, the encoding of every JSON text on the bus, whatever the ANSI code page
// (WideCharToMultiByte with CP_UTF8). Values that are no Unicode scalar value become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

}  // namespace Platform
}  // namespace BrisvelBoard
