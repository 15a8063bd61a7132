#include "platform/TemporaryFolder.h"

#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

bool MakeTemporaryFolder(const std::string& prefix, std::string& path, std::string& error) {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        error = "cannot make a temporary folder: no folder for temporary files (" +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    std::wstring folder(base, length);  // ends in a backslash
    static volatile LONG s_nCount = 0;
    DWORD code = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount() * 40503u ^
                        static_cast<unsigned>(InterlockedIncrement(&s_nCount)) * 97u;
        wchar_t name[16];
        static const wchar_t DIGITS[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 6; ++i) {
            name[i] = DIGITS[seed % 36];
            seed /= 36;
        }
        name[6] = L'\0';
        std::wstring candidate = folder + AnsiToWide(prefix) + name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = WideToAnsi(candidate);
            return true;
        }
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    error = "cannot make a temporary folder in " + WideToAnsi(folder) + ": error " + std::to_string(code);
    return false;
}

}  // namespace Platform
}  // namespace BrisvelBoard
