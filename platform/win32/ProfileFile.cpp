#include "platform/ProfileFile.h"

#include <vector>

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// GetPrivateProfileStringW looks for a file named without a full path in the Windows folder; the
// callers mean the file as named from the current folder.
std::wstring FullPath(const std::wstring& path) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::vector<wchar_t> buffer(needed + 1);
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    return n == 0 || n >= buffer.size() ? path : std::wstring(buffer.data(), n);
}

}  // namespace

std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, size_t bufferSize,
                                     const std::wstring& path) {
    if (bufferSize == 0) {
        return std::wstring();
    }
    // The call's size is a DWORD; nobody keeps a profile value of 64 K characters.
    DWORD size = bufferSize > 65536 ? 65536 : static_cast<DWORD>(bufferSize);
    std::vector<wchar_t> buffer(size, L'\0');
    DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                         size, FullPath(path).c_str());
    return std::wstring(buffer.data(), n < size ? n : size - 1);
}

}  // namespace Platform
}  // namespace BrisvelBoard
