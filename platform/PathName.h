#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// The absolute, normalised form of `path` (GetFullPathNameA): a relative path is resolved against the
// current working directory, "." parts and doubled separators are dropped and ".." removes the part
// before it (never above the root). Nothing has to exist. Empty when the working directory is unknown.
std::string GetFullPathName(const std::string& path);
// The last part of a path (after its last separator); the whole text when it has no separator.
std::string FileNameOf(const std::string& path);

}  // namespace Platform
}  // namespace BrisvelBoard
