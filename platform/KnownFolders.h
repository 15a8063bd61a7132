#pragma once

#include <string>

namespace BrisvelBoard {
namespace Platform {

// The current user's folder for local application data (the shell's CSIDL_LOCAL_APPDATA), created if
// it does not exist. POSIX: $XDG_DATA_HOME when set and not empty, else $HOME/.local/share. Empty when
// the folder cannot be determined or created. No trailing separator.
std::string GetLocalAppDataFolder();
// The variable of the environment that moves that folder for a child process ("XDG_DATA_HOME" on
// POSIX); "" on Windows, where the shell answers the user's own folder whatever the environment says.
std::string LocalAppDataVariable();

}  // namespace Platform
}  // namespace BrisvelBoard
