#include "tools/bus/HostProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/Clock.h"

extern char** environ;

namespace BrisvelBoard {
namespace Tools {

namespace fs = std::filesystem;

namespace {

const char* const SIM_ASIDE = ".bus-sim-aside";

}  // namespace

HostProcess::~HostProcess() {
    if (m_nPid > 0 && !m_bEnded) {
        std::string status;
        Stop(2000, status);
    }
    RemovePlacedData();
}

bool HostProcess::Start(const Options& options, std::string& error) {
    char pattern[] = "/tmp/bus-sim-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    m_strDir = made;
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
    // The libraries the host and the plug-in find beside themselves (the logging library).
    for (const fs::path& source : {hostSource.parent_path(), fs::path(options.strPlugin).parent_path()}) {
        for (const auto& entry : fs::directory_iterator(source.empty() ? fs::path(".") : source, ec)) {
            std::string name = entry.path().filename().string();
            bool bLibrary = name.rfind("libLogLibrary", 0) == 0 ||
                            (!options.strEmulator.empty() && entry.path().extension() == ".dll");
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
    std::string program = args.front();
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LOG4_FILE=", 10) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back("LOG4_FILE=" + m_strLogFile);
    env.push_back("XDG_DATA_HOME=" + localData.string());
    if (std::getenv("LOG4_LEVEL") == nullptr) {
        env.push_back("LOG4_LEVEL=info");
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string output = OutputPath();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The simulator blocks nothing, but make sure the host starts with default signal handling.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = ::posix_spawn(&m_nPid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_nPid = -1;
        error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    m_bEnded = false;
    return true;
}

bool HostProcess::Reap(int options, std::string* status) {
    if (m_nPid <= 0) {
        if (status != nullptr) {
            *status = "not started";
        }
        return true;
    }
    if (!m_bEnded) {
        int wstatus = 0;
        pid_t rc = ::waitpid(m_nPid, &wstatus, options);
        if (rc == 0) {
            return false;
        }
        if (rc < 0 && errno == EINTR) {
            return false;
        }
        m_bEnded = true;
        if (rc < 0) {
            m_strStatus = std::string("lost: ") + std::strerror(errno);
        } else if (WIFEXITED(wstatus)) {
            m_strStatus = "exit code " + std::to_string(WEXITSTATUS(wstatus));
        } else if (WIFSIGNALED(wstatus)) {
            m_strStatus =
                "signal " + std::to_string(WTERMSIG(wstatus)) + " (" + strsignal(WTERMSIG(wstatus)) + ")";
        } else {
            m_strStatus = "status " + std::to_string(wstatus);
        }
    }
    if (status != nullptr) {
        *status = m_strStatus;
    }
    return true;
}

bool HostProcess::IsRunning(std::string* status) {
    return !Reap(WNOHANG, status);
}

void HostProcess::Kill(std::string& status) {
    if (m_nPid <= 0) {
        status = "not started";
        return;
    }
    if (!Reap(WNOHANG, &status)) {
        ::kill(m_nPid, SIGKILL);
        Reap(0, &status);
    }
}

bool HostProcess::Stop(unsigned timeoutMs, std::string& status) {
    if (m_nPid <= 0) {
        status = "not started";
        return false;
    }
    if (!Reap(WNOHANG, &status)) {
        ::kill(m_nPid, m_bEmulated ? SIGINT : SIGTERM);
        uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
        while (!Reap(WNOHANG, &status)) {
            if (Platform::GetTickCount64() >= deadline) {
                ::kill(m_nPid, SIGKILL);
                Reap(0, &status);
                status = "did not stop within " + std::to_string(timeoutMs) + " ms (killed)";
                m_strStatus = status;
                return false;
            }
            Platform::Sleep(20);
        }
    }
    return status == "exit code 0";
}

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

void HostProcess::RemovePlacedData() {
    std::error_code ec;
    for (const std::string& path : m_placedData) {
        fs::remove(path, ec);
        if (fs::exists(path + SIM_ASIDE, ec)) {
            fs::rename(path + SIM_ASIDE, path, ec);
        }
    }
    m_placedData.clear();
    // The folders made for the files, deepest first, when they are empty again.
    for (auto dir = m_placedDirs.rbegin(); dir != m_placedDirs.rend(); ++dir) {
        fs::remove(*dir, ec);
    }
    m_placedDirs.clear();
}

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
