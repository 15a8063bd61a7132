#pragma once

#include <cstddef>
#include <string>

namespace BrisvelBoard {
namespace Platform {

// Reads one value of an INI ("profile") file, as GetPrivateProfileStringW does:
// - lines "[section]" open a section, lines "key=value" belong to the section above them, lines that
//   begin with ';' are comments, other lines are ignored;
// - section and key names are matched without regard to letter case; blanks around names and values are
//   trimmed, and one pair of matching quotes (' or ") around a value is removed;
// - the first matching section and, inside it, the first matching key are taken;
// - a key present with nothing after "=" gives the empty text;
// - `defaultValue` is given when the file, the section or the key is missing;
// - the result is cut to `bufferSize` - 1 characters (the room of a buffer that keeps a terminating
//   zero); a buffer size of 0 gives the empty text.
// The file is read as text in the narrow code page (UTF-8 on POSIX, a leading byte-order mark skipped).
std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, size_t bufferSize,
                                     const std::wstring& path);

}  // namespace Platform
}  // namespace BrisvelBoard
