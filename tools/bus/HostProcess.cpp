#include "tools/bus/HostProcess.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/ChildProcess.h"
#include "platform/StopSignal.h"
#include "platform/TemporaryFolder.h"

namespace BrisvelBoard {
namespace Tools {

namespace fs = std::filesystem;

namespace {

// Suffix added to the name of a file that a placed data file displaces; Start() and
// RemovePlacedData() must use the same one.
const char* const SIM_ASIDE = ".bus-sim-aside";

}  // namespace

// The host is stopped before its data files are taken away from under it.
HostProcess::~HostProcess() {
    if (m_child.IsRunning()) {
        std::string status;
        Stop(2000, status);
    }
    RemovePlacedData();
}

bool HostProcess::Start(const Options& options, std::string& error) {
    // Under the folder for temporary files the user names (TMPDIR), /tmp when none is named.
    if (!Platform::MakeTemporaryFolder("bus-sim-", m_strDir, error)) {
        return false;
    }
    std::error_code ec;
    fs::path dir(m_strDir);
    fs::path hostSource(options.strHost);
    fs::path host = dir / hostSource.filename();
    fs::path plugin = dir / fs::path(options.strPlugin).filename();
    if (!fs::copy_file(hostSource, host, fs::copy_options::overwrite_existing, ec)) {
        error = "cannot copy " + options.strHost + ": " + ec.message();
        return false;
    }
    if (!fs::copy_file(options.strPlugin, plugin, fs::copy_options::overwrite_existing, ec)) {
        error = "cannot copy " + options.strPlugin + ": " + ec.message();
        return false;
    }
    // The libraries the host and the plug-in find beside themselves (the logging library; every DLL for
    // a Windows host, under an emulator or on Windows itself).
    const bool bWindowsHost = !options.strEmulator.empty() || hostSource.extension() == ".exe";
    for (const fs::path& source : {hostSource.parent_path(), fs::path(options.strPlugin).parent_path()}) {
        for (const auto& entry : fs::directory_iterator(source.empty() ? fs::path(".") : source, ec)) {
            std::string name = entry.path().filename().string();
            bool bLibrary =
                name.rfind("libLogLibrary", 0) == 0 || (bWindowsHost && entry.path().extension() == ".dll");
            if (entry.is_regular_file() && bLibrary && !fs::exists(dir / name)) {
                fs::copy_file(entry.path(), dir / name, ec);
            }
        }
    }
    fs::create_directories(dir / "conf", ec);
    if (!options.strConfDir.empty() && fs::is_directory(options.strConfDir)) {
        fs::copy(options.strConfDir, dir / "conf",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot copy " + options.strConfDir + ": " + ec.message();
            return false;
        }
    }
    for (const auto& file : options.conf) {
        if (!WriteConf(file.first, file.second, error)) {
            return false;
        }
    }
    fs::path localData = dir / "local-data";
    fs::create_directories(localData, ec);
    bool bOutside = !options.strLocalData.empty();
    for (const auto& file : options.data) {
        fs::path path = (bOutside ? fs::path(options.strLocalData) : localData) / file.first;
        if (bOutside) {
            // What was there is set aside and put back when the installation goes.
            m_placedData.push_back(path.string());
            if (fs::exists(path, ec)) {
                fs::rename(path, path.string() + SIM_ASIDE, ec);
                if (ec) {
                    error = "cannot set aside " + path.string() + ": " + ec.message();
                    return false;
                }
            }
            for (fs::path up = path.parent_path();
                 up != fs::path(options.strLocalData) && !fs::exists(up, ec); up = up.parent_path()) {
                m_placedDirs.insert(m_placedDirs.begin(), up.string());
            }
        }
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file.second;
        out.close();
        if (!out) {
            error = "cannot write " + path.string();
            return false;
        }
    }
    m_strLogFile = options.strLogFile.empty() ? m_strDir + "/host.log" : options.strLogFile;

    std::string hostPath = host.string();
    std::string pluginPath = plugin.string();
    m_bEmulated = !options.strEmulator.empty();
    if (m_bEmulated) {
        // Wine's drive Z: is the Linux root.
        pluginPath = "Z:" + pluginPath;
        std::replace(pluginPath.begin(), pluginPath.end(), '/', '\\');
    }
    std::vector<std::string> args = {hostPath,        "--router", options.strRouter, "--name",
                                     options.strName, "--plugin", pluginPath};
    if (m_bEmulated) {
        args.insert(args.begin(), options.strEmulator);
    }
    ChildProcess::Options child;
    child.args = args;
    child.env = {"LOG4_FILE=" + m_strLogFile, "XDG_DATA_HOME=" + localData.string()};
    if (std::getenv("LOG4_LEVEL") == nullptr) {
        child.env.push_back("LOG4_LEVEL=info");
    }
    child.strOutputFile = OutputPath();
    child.bErrorToOutput = true;
    return m_child.Start(child, error);
}

bool HostProcess::IsRunning(std::string* status) {
    return m_child.IsRunning(status);
}

void HostProcess::Kill(std::string& status) {
    m_child.Kill(&status);
}

bool HostProcess::Stop(unsigned timeoutMs, std::string& status) {
    return m_child.Stop(StopSignal(), timeoutMs, status) && status == "exit code 0";
}

int HostProcess::StopSignal() const {
    return m_bEmulated ? Platform::STOP_INTERRUPT : Platform::ChildProcess::StopRequestSignal();
}

// Relies on Start() having made the conf folder; it creates no folders itself, so a name with a
// subfolder needs that one to exist.
bool HostProcess::WriteConf(const std::string& file, const std::string& text, std::string& error) {
    std::string path = m_strDir + "/conf/" + file;
    // Written in place, as an editor saving the file would, so that a watcher sees it modified.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Reads the whole file but holds at most `lines` lines at the end of each round. A file that
// cannot be opened gives an empty string.
std::string HostProcess::Tail(const std::string& path, size_t lines) const {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        if (last.size() > lines) {
            last.pop_front();
        }
    }
    std::string text;
    for (const std::string& l : last) {
        text += l + "\n";
    }
    return text;
}

// Clears both lists when done, so a second call, as from the destructor after Remove(), does
// nothing.
void HostProcess::RemovePlacedData() {
    std::error_code ec;
    for (const std::string& path : m_placedData) {
        fs::remove(path, ec);
        // The placed file has been removed by now, so the one set aside can take back its name.
        if (fs::exists(path + SIM_ASIDE, ec)) {
            fs::rename(path + SIM_ASIDE, path, ec);
        }
    }
    m_placedData.clear();
    // The folders made for the files, deepest first, when they are empty again.
    for (auto dir = m_placedDirs.rbegin(); dir != m_placedDirs.rend(); ++dir) {
        // fs::remove deletes a folder only when it is empty; one holding other files stays, and
        // the error is ignored.
        fs::remove(*dir, ec);
    }
    m_placedDirs.clear();
}

// The outside data is restored first, then the installation goes; the emptied path makes a
// repeated call harmless.
void HostProcess::Remove() {
    RemovePlacedData();
    std::error_code ec;
    if (!m_strDir.empty()) {
        fs::remove_all(m_strDir, ec);
        m_strDir.clear();
    }
}

}  // namespace Tools
}  // namespace BrisvelBoard
