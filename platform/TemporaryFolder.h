#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// Makes a new, empty folder of a unique name beginning with `prefix` in the folder for temporary files:
// the one TMPDIR names (POSIX; /tmp when it names none), or GetTempPath's (Windows: TMP, TEMP, the
// user's folder). Only the caller can enter it on POSIX (mode 0700). True with its path in `path`;
// false with `error` ("cannot make a temporary folder in BASE: why").
bool MakeTemporaryFolder(const std::string& prefix, std::string& path, std::string& error);

}  // namespace Platform
}  // namespace BrisvelBoard
