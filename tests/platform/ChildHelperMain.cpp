// The child program of the child-process contract tests: one small behaviour per first argument.
//   print TEXT CODE   TEXT on standard output, "error TEXT" on standard error, exit code CODE
//   args A B ...      each argument on a line of its own, in brackets
//   env NAME          NAME's value, "(unset)" when it has none
//   drain             reads standard input to its end, then prints "end of input"
//   wait              prints "ready" (on standard output and error) and runs until it is stopped
//   stop-request      prints "ready", waits for its stop request (WaitStopSignal) and prints
//                     "stopped", exit code 0
//   parent HELPER     starts `HELPER wait` with this program's standard error, prints the child's id,
//                     then runs until it is stopped (its child ends with it)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/StopSignal.h"

namespace {

[[noreturn]] void RunUntilStopped() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "print" && argc == 4) {
        std::printf("%s\n", argv[2]);
        std::fflush(stdout);
        std::fprintf(stderr, "error %s\n", argv[2]);
        return std::atoi(argv[3]);
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) {
            std::printf("[%s]\n", argv[i]);
        }
        return 0;
    }
    if (mode == "env" && argc == 3) {
        const char* value = std::getenv(argv[2]);
        std::printf("%s\n", value != nullptr ? value : "(unset)");
        return 0;
    }
    if (mode == "drain") {
        std::string all;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            all.append(buffer, n);
        }
        std::printf("end of input\n");
        return 0;
    }
    if (mode == "wait") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::fprintf(stderr, "ready\n");
        RunUntilStopped();
    }
    if (mode == "stop-request") {
        BrisvelBoard::Platform::PrepareStopSignal();
        std::printf("ready\n");
        std::fflush(stdout);
        BrisvelBoard::Platform::WaitStopSignal();
        std::printf("stopped\n");
        return 0;
    }
    if (mode == "parent" && argc == 3) {
        BrisvelBoard::Platform::ChildProcess::EndChildrenWithThisProcess();
        BrisvelBoard::Platform::ChildProcess child;
        BrisvelBoard::Platform::ChildProcess::Options options;
        options.args = {argv[2], "wait"};
        options.bInheritError = true;
        std::string error;
        if (!child.Start(options, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        std::printf("%d\n", child.Id());
        std::fflush(stdout);
        RunUntilStopped();
    }
    std::fprintf(
        stderr,
        "usage: %s print TEXT CODE | args ... | env NAME | drain | wait | stop-request | parent HELPER\n",
        argv[0]);
    return 64;
}
