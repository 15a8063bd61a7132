#pragma once

// Helpers of the tools' tests: child processes with their output in a file, files (tests/TempDir.h),
// bounded waits on a condition, and the JSON lines of a tool's output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Package.h"
#include "tests/TempDir.h"
#include "tests/WaitUntil.h"

extern char** environ;

namespace ToolsTest {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each line of a tool's --json output read as one document; a line that is not one fails the test.
inline std::vector<BrisvelBoard::Package> JsonLines(const std::string& output) {
    std::vector<BrisvelBoard::Package> documents;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        BrisvelBoard::Package p;
        if (!p.Parse(line).first) {
            ADD_FAILURE() << "not a JSON line: " << line;
        }
        documents.push_back(p);
    }
    return documents;
}

// A child process whose standard output and error go to one file.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
          const std::string& output) {
        std::vector<std::string> argStore = args;
        std::vector<char*> argv;
        for (std::string& arg : argStore) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) {
            envStore.push_back(*e);
        }
        envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& entry : envStore) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            m_nPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_nPid > 0 && !m_bDone) {
            ::kill(m_nPid, SIGKILL);
            Wait(5000);
        }
    }
    bool Started() const { return m_nPid > 0; }
    void Signal(int signal) { ::kill(m_nPid, signal); }
    // The exit code, 128 + signal when it was killed, -1 when it did not end within `timeoutMs`.
    int Wait(int timeoutMs) {
        if (m_bDone) {
            return m_nCode;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            pid_t rc = ::waitpid(m_nPid, &status, WNOHANG);
            if (rc == m_nPid) {
                m_bDone = true;
                m_nCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_nCode;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t m_nPid = -1;
    bool m_bDone = false;
    int m_nCode = -1;
};

// Runs a program to its end (at most `timeoutMs`); its exit code and output.
inline int RunProgram(const std::vector<std::string>& args, std::string& output, int timeoutMs = 60000,
                      const std::vector<std::string>& extraEnv = {}) {
    TempDir dir;
    std::string file = dir.File("output");
    Child child(args, extraEnv, file);
    int code = child.Started() ? child.Wait(timeoutMs) : -2;
    output = ReadText(file);
    return code;
}

}  // namespace ToolsTest
