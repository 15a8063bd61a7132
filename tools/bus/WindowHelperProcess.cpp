/*
 * Runs a helper program under an emulator over two pipes: one brings back the window handles it
 * prints, the other keeps it alive until its write end is closed. Start() spawns the child, reads
 * one decimal handle a line until it has `count` of them, and calls Stop() itself if the running
 * child falls short. The destructor calls Stop() as well, so the process id and the input
 * descriptor go back to -1 once released and a repeated call does nothing.
 */
#include "tools/bus/WindowHelperProcess.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Clock.h"

extern char** environ;

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr unsigned HELPER_STOP_MS = 5000;

}  // namespace

WindowHelperProcess::~WindowHelperProcess() {
    Stop();
}

bool WindowHelperProcess::Start(const std::string& emulator, const std::string& helper, unsigned count,
                                unsigned timeoutMs, std::string& error) {
    int input[2];
    int output[2];
    if (::pipe(input) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe(output) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The child must drop its copy of input[1]: while it held a write end of its own input,
    // closing the parent's end would never bring it end of file.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> args = {emulator, helper, std::to_string(count)};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&m_nPid, emulator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_nInput = input[1];
    int nOutput = output[0];
    if (rc != 0) {
        // The id is unspecified after a failed spawn, and Stop() must not wait for it.
        m_nPid = -1;
        ::close(nOutput);
        error = "cannot start " + emulator + ": " + std::strerror(rc);
        return false;
    }
    std::string text;
    uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
    while (m_windows.size() < count) {
        uint64_t now = Platform::GetTickCount64();
        if (now >= deadline) {
            error = helper + " reported " + std::to_string(m_windows.size()) + " of " +
                    std::to_string(count) + " windows within " + std::to_string(timeoutMs) + " ms";
            break;
        }
        // The deadline is still ahead here, so the timeout is above zero; a timeout or an
        // interrupted poll goes back to the check above.
        pollfd p = {nOutput, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline - now)) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = ::read(nOutput, buffer, sizeof buffer);
        if (n <= 0) {
            error = helper + " ended after " + std::to_string(m_windows.size()) + " of " +
                    std::to_string(count) + " windows";
            break;
        }
        // A read can end inside a line, so the tail waits in `text`: "655" and then "86\n" give
        // the single handle 65586.
        text.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = text.find('\n')) != std::string::npos) {
            std::string line = text.substr(0, end);
            text.erase(0, end + 1);
            char* stop = nullptr;
            long long value = std::strtoll(line.c_str(), &stop, 10);
            if (value <= 0 || stop == line.c_str()) {
                error = helper + " reported a bad handle: " + line;
                break;
            }
            m_windows.push_back(value);
        }
        // The break above leaves only the line loop; the error text carries the failure out, so
        // `error` must be empty on entry.
        if (!error.empty()) {
            break;
        }
    }
    ::close(nOutput);
    if (m_windows.size() < count) {
        Stop();
        return false;
    }
    return true;
}

void WindowHelperProcess::Stop() {
    if (m_nInput >= 0) {
        ::close(m_nInput);
        m_nInput = -1;
    }
    if (m_nPid <= 0) {
        return;
    }
    uint64_t deadline = Platform::GetTickCount64() + HELPER_STOP_MS;
    int status = 0;
    // WNOHANG yields 0 while the helper still runs. Past the deadline it is killed, and the
    // blocking wait then reaps it so that no zombie remains.
    while (::waitpid(m_nPid, &status, WNOHANG) == 0) {
        if (Platform::GetTickCount64() >= deadline) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, &status, 0);
            break;
        }
        Platform::Sleep(20);
    }
    m_nPid = -1;
}

}  // namespace Tools
}  // namespace BrisvelBoard
