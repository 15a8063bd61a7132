#include "platform/KnownFolders.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>

namespace BrisvelBoard {
namespace Platform {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: every missing component is created with mode 0700, as the data folder is the user's own.
bool MakeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Starts at 1 so that the root of an absolute path is not a component: "/a/b" makes "/a", then
    // "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST also comes when a plain file has the name, so the end result is checked.
    return IsDirectory(path);
}

std::string WithoutTrailingSlash(std::string path) {
    // Stops at one character, which keeps "/" itself.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::string LocalAppDataVariable() {
    return "XDG_DATA_HOME";
}

std::string GetLocalAppDataFolder() {
    std::string folder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            return std::string();
        }
        folder = std::string(home) + "/.local/share";
    }
    folder = WithoutTrailingSlash(folder);
    if (!IsDirectory(folder) && !MakeDirectories(folder)) {
        return std::string();
    }
    return folder;
}

}  // namespace Platform
}  // namespace BrisvelBoard
