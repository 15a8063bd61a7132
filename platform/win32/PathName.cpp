/*
 * Makes a path absolute against the current folder and cuts out its last component; text goes in
 * and out in the ANSI code page.
 */
#include "platform/PathName.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

std::string GetFullPathName(const std::string& path) {
    std::wstring wide = AnsiToWide(path.empty() ? std::string(".") : path);
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::string();
    }
    std::vector<wchar_t> buffer(needed + 1);
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // On success n excludes the terminator; a value this large means the result outgrew the buffer
    // since the first call.
    if (n == 0 || n >= buffer.size()) {
        return std::string();
    }
    return WideToAnsi(std::wstring(buffer.data(), n));
}

std::string FileNameOf(const std::string& path) {
    size_t pos = path.find_last_of("\\/");
    // "a\b.txt" gives "b.txt"; "a\" gives an empty string.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace Platform
}  // namespace BrisvelBoard
