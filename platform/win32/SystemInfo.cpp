#include "platform/SystemInfo.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

#include <shlwapi.h>
#include <tlhelp32.h>

namespace BrisvelBoard {
namespace Platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Fills data only when it returns true, so callers must test the result before reading the
// attributes.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return !path.empty() && GetFileAttributesExW(AnsiToWide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

int GetProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

std::string GetExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::string();
        }
        // A cut-off path returns the full buffer size, so only a smaller n proves the path is
        // whole. Sizes double from 260 up to 33280, where the loop gives up with an empty string.
        if (n < buffer.size()) {
            return WideToAnsi(std::wstring(buffer.data(), n));
        }
        if (buffer.size() >= 32768) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);  // cut to the buffer: try a longer one
    }
}

char PathSeparator() {
    return '\\';
}

std::string ExecutableFileName(const std::string& base) {
    return base + ".exe";
}

// Only the relative part has its slashes turned: "C:/a" and "b/c" give "C:/a\b\c".
std::string JoinPath(const std::string& directory, const std::string& relative) {
    std::string part = relative;
    for (char& c : part) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (directory.empty()) {
        return part;
    }
    if (IsSeparator(directory.back())) {
        return directory + part;
    }
    return directory + "\\" + part;
}

std::string DirectoryOf(const std::string& path) {
    // "C:\dir\a.txt" splits at 6 and gives "C:\dir"; "C:\a.txt" splits at 2 and keeps the
    // separator.
    size_t pos = path.find_last_of("\\/");
    if (pos == std::string::npos) {
        return std::string();
    }
    // The root keeps its separator: "C:\" and "\".
    if (pos == 0 || (pos == 2 && path[1] == ':')) {
        return path.substr(0, pos + 1);
    }
    return path.substr(0, pos);
}

// True for directories as well as files.
bool FileExists(const std::string& path) {
    return !path.empty() && PathFileExistsW(AnsiToWide(path).c_str()) != FALSE;
}

bool DirectoryExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, data) &&
           (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

unsigned long CurrentThreadId() {
    return static_cast<unsigned long>(GetCurrentThreadId());
}

int CountProcessThreads() {
    Win32::KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.IsValid()) {
        return 0;
    }
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        count += entry.th32OwnerProcessID == self ? 1 : 0;
    }
    return count;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(GetCurrentProcessId());
}

}  // namespace Platform
}  // namespace BrisvelBoard
