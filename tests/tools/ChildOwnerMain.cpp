// A tool in miniature for the child-process tests: it ends its children with itself, starts one
// long-running child, prints the child's process id and waits to be stopped.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/bus/ChildProcess.h"

int main() {
    using BrisvelBoard::Tools::ChildProcess;
    ChildProcess::EndChildrenWithThisProcess();
    ChildProcess child;
    ChildProcess::Options options;
    options.args = {"/bin/sleep", "120"};
    std::string error;
    if (!child.Start(options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::printf("%d\n", static_cast<int>(child.Pid()));
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
