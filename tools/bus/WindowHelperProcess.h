#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace BrisvelBoard {
namespace Tools {

// The Windows window-helper (tools/win32) run through an emulator: it holds hidden top-level windows
// for as long as this object lives, so a Windows host under Wine sees real projection windows.
class WindowHelperProcess {
public:
    WindowHelperProcess() = default;
    ~WindowHelperProcess();
    WindowHelperProcess(const WindowHelperProcess&) = delete;
    WindowHelperProcess& operator=(const WindowHelperProcess&) = delete;

    // Starts `emulator helper count` (`helper count` with no emulator, on Windows) and reads the `count`
    // handles it reports (within `timeoutMs`).
    bool Start(const std::string& emulator, const std::string& helper, unsigned count, unsigned timeoutMs,
               std::string& error);
    const std::vector<int64_t>& Windows() const { return m_windows; }

private:
    void Stop();

    Platform::ChildProcess m_process;  // its standard input piped: closing it ends the helper
    std::vector<int64_t> m_windows;
};

}  // namespace Tools
}  // namespace BrisvelBoard
