// bus-router: the suite's message bus for tests and demonstrations.
//
//   bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH] [--strict-sender] [--allow-remote]
//              [--console 127.0.0.1:PORT]
//   bus-router --help | --version
//
// Port 0 picks a free port. --address-file writes the router's tcp address into PATH (what a plug-in
// given sock://PATH reads); the file is removed again when the router stops. The bus has no
// authentication, so the router listens on a loopback address only, unless --allow-remote is given.
// --strict-sender drops packages whose "Sender" is another connection's name instead of forwarding them
// with a warning. --console serves the live console (tools/bus/console/BusConsole.h) on a loopback
// address and prints its page's address with the token every request needs; the address file gets it as
// a second line ("console URL"). Runs until SIGINT/SIGTERM (Ctrl+C, Ctrl+Break or the console closing on
// Windows).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "logging/Log4Macros.h"
#include "platform/ReadySocket.h"
#include "platform/StopSignal.h"
#include "platform/SystemInfo.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/CommandLine.h"
#include "tools/bus/TcpSocket.h"
#ifdef BRISVEL_BUS_CONSOLE
#include "tools/bus/console/BusConsole.h"
#include "tools/bus/console/ConsoleAccess.h"
#endif

namespace {

// The options besides --help and --version; a value follows those marked true.
const std::vector<BrisvelBoard::Tools::CommandOption> ROUTER_OPTIONS = {{"--listen", true},
                                                                        {"--address-file", true},
                                                                        {"--strict-sender"},
                                                                        {"--allow-remote"},
                                                                        {"--console", true}};

const char* const ROUTER_HELP =
    "usage: bus-router --listen tcp://127.0.0.1:PORT [--address-file PATH] [--strict-sender]\n"
    "                  [--allow-remote] [--console 127.0.0.1:PORT]\n"
    "       bus-router --help | --version\n"
    "The suite's message bus for tests and demonstrations: it routes every package to the connection\n"
    "registered under its \"Receiver\" (\"All\": every plug-in) and prints the address it listens on.\n"
    "Options (a value follows as the next word or after '=': --listen=tcp://127.0.0.1:0):\n"
    "  --listen ADDRESS     the tcp://IPV4:PORT to listen on (port 0: a free one, printed)\n"
    "  --address-file PATH  write the router's address into PATH (what a plug-in given sock://PATH\n"
    "                       reads); removed again when the router stops\n"
    "  --strict-sender      drop a package whose \"Sender\" is another connection's name (default:\n"
    "                       forward it with a warning)\n"
    "  --allow-remote       listen on an address beyond this host (the bus has no authentication)\n"
    "  --console ADDRESS    serve the live console on 127.0.0.1:PORT (loopback only; port 0: a free\n"
    "                       one); its address and the token every request needs are printed\n"
    "  --help               print this help and end\n"
    "  --version            print the version and end\n"
    "Exit codes:\n"
    "  0  stopped by SIGINT or SIGTERM (Ctrl+C, Ctrl+Break or the console closing on Windows)\n"
    "  1  cannot listen, or cannot write the address file\n"
    "  2  bad use: a bad command line, or a non-loopback address without --allow-remote\n"
    "Environment:\n"
    "  LOG4_LEVEL  trace, debug, info, warn, error or off: the level of the router's log lines (info)\n"
    "  LOG4_FILE   a file for the router's log lines (default: standard error)\n";

// Written beside the target and renamed over it, so a reader never sees half an address. One "\n" ends
// the line on every system (binary mode: no carriage return on Windows).
// False with the C library's reason.
bool WriteAddressFile(const std::string& path, const std::string& address, const std::string& console,
                      std::string& reason) {
    std::string temporary = path + ".tmp" + std::to_string(BrisvelBoard::Platform::CurrentProcessId());
    errno = 0;
    {
        std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
        if (out) {
            out << address << "\n";
            if (!console.empty()) {
                out << "console " << console << "\n";
            }
        }
        if (!out) {
            reason = errno != 0 ? std::strerror(errno) : "cannot be written";
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = errno != 0 ? std::strerror(errno) : "cannot be renamed";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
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
    std::string consoleAddress;
    BrisvelBoard::Tools::CommandLine words("bus-router", argc, argv, ROUTER_OPTIONS);
    std::string arg;
    while (words.Next(arg)) {
        if (words.IsOperand()) {
            return words.BadUse("unexpected argument " + BrisvelBoard::Tools::QuotedWord(arg));
        } else if (arg == "--help") {
            std::fputs(ROUTER_HELP, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("bus-router %s\n", BRISVEL_VERSION);
            return 0;
        } else if (arg == "--listen") {
            listen = words.Value();
        } else if (arg == "--address-file") {
            addressFile = words.Value();
        } else if (arg == "--strict-sender") {
            bStrictSender = true;
        } else if (arg == "--allow-remote") {
            bAllowRemote = true;
        } else if (arg == "--console") {
            consoleAddress = words.Value();
        }
    }
    if (words.Failed()) {
        return words.BadUse();
    }
    if (listen.empty()) {
        return words.BadUse("--listen tcp://HOST:PORT is required");
    }
    if (!bAllowRemote && !IsLoopback(listen)) {
        std::fprintf(stderr,
                     "bus-router: %s is not a loopback address and the bus has no authentication; give "
                     "--allow-remote to listen there anyway\n",
                     listen.c_str());
        return 2;
    }

    if (!consoleAddress.empty() && !IsLoopback("tcp://" + consoleAddress)) {
        std::fprintf(stderr, "bus-router: the console listens on a loopback address only, not on %s\n",
                     consoleAddress.c_str());
        return 2;
    }
#ifndef BRISVEL_BUS_CONSOLE
    if (!consoleAddress.empty()) {
        std::fprintf(stderr, "bus-router: this build has no console\n");
        return 2;
    }
#endif

    BrisvelBoard::Platform::PrepareStopSignal();

    BrisvelBoard::Tools::BusRouter router;
    router.SetStrictSender(bStrictSender);
#ifdef BRISVEL_BUS_CONSOLE
    std::unique_ptr<BrisvelBoard::Tools::BusConsole> console;
    if (!consoleAddress.empty()) {
        console = std::make_unique<BrisvelBoard::Tools::BusConsole>(router);
    }
#endif
    std::string error;
    if (!router.Start(listen, error)) {
        std::fprintf(stderr, "bus-router: %s\n", error.c_str());
        return 1;
    }
    std::string consoleUrl;
#ifdef BRISVEL_BUS_CONSOLE
    if (console) {
        std::string token;
        if (!BrisvelBoard::Tools::MakeConsoleToken(token) || !console->Start(consoleAddress, token, error)) {
            std::fprintf(stderr, "bus-router: %s\n",
                         token.empty() ? "no random token for the console" : error.c_str());
            router.Stop();
            return 1;
        }
        consoleUrl = console->Url();
    }
#endif
    std::string address = router.Address();
    std::string reason;
    if (!addressFile.empty() && !WriteAddressFile(addressFile, address, consoleUrl, reason)) {
        std::fprintf(stderr, "bus-router: cannot write the address file %s: %s\n", addressFile.c_str(),
                     reason.c_str());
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
    if (!consoleUrl.empty()) {
        std::printf("console %s\n", consoleUrl.c_str());
    }
    std::fflush(stdout);

    int nSignal = BrisvelBoard::Platform::WaitStopSignal();
    LOG_INFO("bus-router: signal %d, stopping", nSignal);
#ifdef BRISVEL_BUS_CONSOLE
    if (console) {
        console->Stop();
    }
#endif
    router.Stop();
    if (!addressFile.empty()) {
        std::remove(addressFile.c_str());
    }
    return 0;
}
