#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/bus/ChildProcess.h"

namespace BrisvelBoard {
namespace Tools {

// A projector-host process in a temporary installation of its own: a folder holding a copy of the host
// binary (a copy, not a link: the plug-in looks for conf/ beside the host's real path), the plug-in and
// the libraries beside the host, and a conf/ folder made of the sample configuration with the
// scenario's files written over it, and a local-data/ folder that the host sees as its local
// application-data folder (XDG_DATA_HOME), so that nothing of the user's own is read or created (a
// Windows host asks the shell for the user's own folder: Options::strLocalData names it). The host's
// output and log go to files in that folder.
class HostProcess {
public:
    struct Options {
        std::string strHost;                      // the projector-host binary to copy
        std::string strPlugin;                    // the plug-in library to copy
        std::string strConfDir;                   // the sample conf/ folder copied first ("" for none)
        std::map<std::string, std::string> conf;  // then these files, by name
        std::map<std::string, std::string> data;  // files of the host's local application-data folder
        std::string strName;                      // the plug-in's bus name
        std::string strRouter;                    // the router's address
        std::string strLogFile;  // LOG4_FILE for the host ("" for host.log in the installation)
        // A program that runs the host (a Windows host under Wine: cmake/win32-wine.sh). With one, the
        // host gets Windows paths (Wine's drive Z:), the DLLs beside it are copied too (as they are for
        // the host of a Windows build), and it is stopped with SIGINT, which the emulator turns into
        // the console's Ctrl+C.
        std::string strEmulator;
        // Where the data files go instead of the installation's local-data/ ("" for there): the
        // folder the host really reads (under Wine, the prefix's local application-data folder).
        // The files written there are removed again (what they replaced is put back) when the
        // installation goes, or with this object after a failure.
        std::string strLocalData;
    };

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Makes the installation and starts the host in it.
    bool Start(const Options& options, std::string& error);
    // Whether the host still runs; when it ended, `status` describes how ("exit code 2", "signal 11").
    bool IsRunning(std::string* status = nullptr);
    // StopSignal(), then waits up to `timeoutMs`; SIGKILL after that. True when it exited with code 0.
    bool Stop(unsigned timeoutMs, std::string& status);
    // What Stop asks the host with: SIGINT for a Windows host (under an emulator, the console's Ctrl+C;
    // on Windows, its Ctrl+Break), SIGTERM for a POSIX one.
    int StopSignal() const;

    // SIGKILL, as a crash ends it, and waits for it to be gone; `status` says how it ended.
    void Kill(std::string& status);

    // Writes a file of the installation's conf/ (the plug-in sees it change on disk).
    bool WriteConf(const std::string& file, const std::string& text, std::string& error);

    const std::string& Directory() const { return m_strDir; }
    std::string OutputPath() const { return m_strDir + "/host.out"; }
    std::string LogPath() const { return m_strLogFile; }
    // The last lines of the host's own output (its one-line errors) and of its log.
    std::string Tail(const std::string& path, size_t lines) const;

    // Removes the installation (the host must have ended).
    void Remove();

private:
    void RemovePlacedData();

    std::string m_strDir;
    std::string m_strLogFile;
    ChildProcess m_child;
    bool m_bEmulated = false;
    std::vector<std::string> m_placedData;  // data files written outside the installation
    std::vector<std::string> m_placedDirs;  // the folders made for them, outermost first
};

}  // namespace Tools
}  // namespace BrisvelBoard
