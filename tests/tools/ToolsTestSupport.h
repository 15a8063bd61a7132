#pragma once

// Helpers of the tools' tests: programs run with their output in a file, files (tests/TempDir.h),
// bounded waits on a condition, and the JSON lines of a tool's output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/Package.h"
#include "tests/TempDir.h"
#include "tests/WaitUntil.h"
#include "tools/bus/ChildProcess.h"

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

// Starts a program with its standard output and errors in the file `output` and the variables `env`
// ("NAME=value") set over the inherited environment: a name given here replaces the inherited one.
inline bool StartProgram(BrisvelBoard::Tools::ChildProcess& child, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& output, std::string& error) {
    BrisvelBoard::Tools::ChildProcess::Options options;
    options.args = args;
    options.env = env;
    options.strOutputFile = output;
    options.bErrorToOutput = true;
    return child.Start(options, error);
}

// Sends `signal` and waits up to `timeoutMs` for the end: the exit code (128 + the signal that ended
// it), -1 when it did not end and was killed.
inline int StopProgram(BrisvelBoard::Tools::ChildProcess& child, int signal, unsigned timeoutMs) {
    std::string status;
    return child.Stop(signal, timeoutMs, status) ? child.ExitCode() : -1;
}

// Runs a program to its end (at most `timeoutMs`); its exit code (-1 when it did not end in time, -2
// when it did not start) and output.
inline int RunProgram(const std::vector<std::string>& args, std::string& output, unsigned timeoutMs = 60000,
                      const std::vector<std::string>& env = {}) {
    TempDir dir;
    std::string file = dir.File("output");
    BrisvelBoard::Tools::ChildProcess child;
    std::string error;
    if (!StartProgram(child, args, env, file, error)) {
        output = error;
        return -2;
    }
    int code = child.Wait(timeoutMs) ? child.ExitCode() : -1;
    child.Kill();
    output = ReadText(file);
    return code;
}

// Whether a process that is not ours has ended: gone, or a zombie nobody reaped yet.
inline bool ProcessEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace ToolsTest
