/*
 * Makes paths absolute and normal by text alone: the file need not exist, and symbolic links are
 * not resolved. "/a/./b//../c" becomes "/a/c", and an empty path gives the current directory.
 */
#include "platform/PathName.h"

#include <unistd.h>
#include <climits>
#include <vector>

namespace BrisvelBoard {
namespace Platform {

std::string GetFullPathName(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof(buffer)) == nullptr) {
            return std::string();
        }
        full = std::string(buffer) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= full.size()) {
        size_t end = full.find('/', begin);
        if (end == std::string::npos) {
            end = full.size();
        }
        std::string part = full.substr(begin, end - begin);
        if (part == "..") {
            // ".." at the root stays at the root.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) {
        normal += "/" + part;
    }
    return normal.empty() ? "/" : normal;
}

std::string FileNameOf(const std::string& path) {
    size_t pos = path.find_last_of('/');
    // A path that ends in a slash gives an empty name.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace Platform
}  // namespace BrisvelBoard
