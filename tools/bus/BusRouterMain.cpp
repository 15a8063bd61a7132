// bus-router: the suite's message bus for tests and demonstrations.
//
//   bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH]
//   bus-router --version
//
// Port 0 picks a free port. --address-file writes the router's tcp address into PATH (what a plug-in
// given sock://PATH reads); the file is removed again when the router stops. Runs until SIGINT/SIGTERM.

#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "logging/Log4Macros.h"
#include "tools/bus/BusRouter.h"

namespace {

constexpr int EXIT_USAGE = 2;

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH] | --version\n");
}

// Written beside the target and renamed over it, so a reader never sees half an address.
bool WriteAddressFile(const std::string& path, const std::string& address) {
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) {
            return false;
        }
        out << address << "\n";
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen;
    std::string addressFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("bus-router %s\n", BRISVEL_VERSION);
            return 0;
        }
        if ((arg == "--listen" || arg == "--address-file") && i + 1 < argc) {
            (arg == "--listen" ? listen : addressFile) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "bus-router: unexpected argument '%s'\n", arg.c_str());
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    if (listen.empty()) {
        std::fprintf(stderr, "bus-router: --listen tcp://HOST:PORT is required\n");
        PrintUsage(stderr);
        return EXIT_USAGE;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    BrisvelBoard::Tools::BusRouter router;
    std::string error;
    if (!router.Start(listen, error)) {
        std::fprintf(stderr, "bus-router: %s\n", error.c_str());
        return 1;
    }
    std::string address = router.Address();
    if (!addressFile.empty() && !WriteAddressFile(addressFile, address)) {
        std::fprintf(stderr, "bus-router: cannot write the address file %s\n", addressFile.c_str());
        router.Stop();
        return 1;
    }
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);

    int nSignal = 0;
    while (sigwait(&stopSignals, &nSignal) != 0) {
    }
    LOG_INFO("bus-router: signal %d, stopping", nSignal);
    router.Stop();
    if (!addressFile.empty()) {
        std::remove(addressFile.c_str());
    }
    return 0;
}
