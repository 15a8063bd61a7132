#include "platform/KnownFolders.h"

#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

#include <shlobj.h>

namespace BrisvelBoard {
namespace Platform {

std::string LocalAppDataVariable() {
    return std::string();
}

std::string GetLocalAppDataFolder() {
    wchar_t buffer[MAX_PATH + 1] = {0};
    // TRUE: the shell creates the folder when it does not exist yet.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, TRUE)) {
        return std::string();
    }
    std::string folder = WideToAnsi(buffer);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder;
}

}  // namespace Platform
}  // namespace BrisvelBoard
