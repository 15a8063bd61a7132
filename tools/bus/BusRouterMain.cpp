// bus-router: the suite's message bus for tests and demonstrations.
//
//   bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH] [--strict-sender] [--allow-remote]
//   bus-router --version
//
// Port 0 picks a free port. --address-file writes the router's tcp address into PATH (what a plug-in
// given sock://PATH reads); the file is removed again when the router stops. The bus has no
// authentication, so the router listens on a loopback address only, unless --allow-remote is given.
// --strict-sender drops packages whose "Sender" is another connection's name instead of forwarding them
// with a warning. Runs until SIGINT/SIGTERM (Ctrl+C, Ctrl+Break or the console closing on Windows).

#include <cstdio>
#include <fstream>
#include <string>

#include "logging/Log4Macros.h"
#include "platform/ReadySocket.h"
#include "platform/StopSignal.h"
#include "platform/SystemInfo.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/TcpSocket.h"

namespace {

constexpr int EXIT_USAGE = 2;

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH] [--strict-sender] "
                 "[--allow-remote] | --version\n");
}

// Written beside the target and renamed over it, so a reader never sees half an address. One "\n" ends
// the line on every system (binary mode: no carriage return on Windows).
bool WriteAddressFile(const std::string& path, const std::string& address) {
    std::string temporary = path + ".tmp" + std::to_string(BrisvelBoard::Platform::CurrentProcessId());
    {
        std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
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

// Whether the address is one of this host's loopback addresses; an address that does not parse is left
// to the router, which says what is wrong with it.
bool IsLoopback(const std::string& address) {
    BrisvelBoard::Tools::TcpAddress parsed;
    std::string error;
    BrisvelBoard::Platform::SocketAddressV4 socketAddress{};
    if (!BrisvelBoard::Tools::ParseTcpAddress(address, parsed, error) ||
        !BrisvelBoard::Platform::MakeSocketAddress(parsed.strHost, parsed.nPort, socketAddress)) {
        return true;
    }
    return BrisvelBoard::Platform::IsLoopbackAddress(socketAddress);
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen;
    std::string addressFile;
    bool bStrictSender = false;
    bool bAllowRemote = false;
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
        if (arg == "--strict-sender" || arg == "--allow-remote") {
            (arg == "--strict-sender" ? bStrictSender : bAllowRemote) = true;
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
    if (!bAllowRemote && !IsLoopback(listen)) {
        std::fprintf(stderr,
                     "bus-router: %s is not a loopback address and the bus has no authentication; give "
                     "--allow-remote to listen there anyway\n",
                     listen.c_str());
        return EXIT_USAGE;
    }

    BrisvelBoard::Platform::PrepareStopSignal();

    BrisvelBoard::Tools::BusRouter router;
    router.SetStrictSender(bStrictSender);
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
    if (!IsLoopback(address)) {
        std::fprintf(stderr,
                     "bus-router: warning: listening on %s, beyond this host: anyone who reaches it "
                     "may send and receive on the bus\n",
                     address.c_str());
    }
    std::printf("%s\n", address.c_str());
    std::fflush(stdout);

    int nSignal = BrisvelBoard::Platform::WaitStopSignal();
    LOG_INFO("bus-router: signal %d, stopping", nSignal);
    router.Stop();
    if (!addressFile.empty()) {
        std::remove(addressFile.c_str());
    }
    return 0;
}
