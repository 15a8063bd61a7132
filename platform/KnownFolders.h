#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// The current user's folder for local application data (the shell's CSIDL_LOCAL_APPDATA), created if
// it does not exist. POSIX: $XDG_DATA_HOME when set and not empty, else $HOME/.local/share. Empty when
// the folder cannot be determined or created. No trailing separator.
std::string GetLocalAppDataFolder();

}  // namespace Platform
}  // namespace BrisvelBoard
