/*
 * Creates a new, uniquely named folder under TMPDIR, or under /tmp when that is unset or empty.
 */
#include "platform/TemporaryFolder.h"

#include <stdlib.h>
#include <cerrno>
#include <cstring>

namespace BrisvelBoard {
namespace Platform {

bool MakeTemporaryFolder(const std::string& prefix, std::string& path, std::string& error) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string pattern = base + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer. `path` is set only on
    // success.
    const char* made = ::mkdtemp(&pattern[0]);
    if (made == nullptr) {
        error = "cannot make a temporary folder in " + base + ": " + std::strerror(errno);
        return false;
    }
    path = made;
    return true;
}

}  // namespace Platform
}  // namespace BrisvelBoard
