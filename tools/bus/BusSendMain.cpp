// bus-send: one request sent by hand over a running bus router, and its response printed; or every
// package addressed to a name, printed as it comes (--listen). bus-send --help tells the options.
//
// Exit codes: 0 the response said Success (or none was to wait for), 1 it said something else, none came
// in time, or the router could not be reached or went away, 2 bad use.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "runtime/LogText.h"
#include "tools/bus/BusSend.h"
#include "tools/bus/CommandLine.h"
#include "transport/ChannelAddress.h"

namespace {

// Also returned when a response came but its result was not Success, so a script sees a single
// code for everything that goes wrong after the command line was accepted.
constexpr int EXIT_UNANSWERED = 1;

// Handed to BuildSendPackage as its reader, so the request can come from a file or, for "-", from
// standard input. Failure is told through error and false; Print and Fail are left to main.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            error = "standard input cannot be read";
            return false;
        }
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream out;
    // Inserting the buffer of an empty file sets the fail bit on out, not on in, so an empty file
    // gives an empty text and true.
    out << in.rdbuf();
    if (in.bad()) {
        error = std::strerror(errno);
        return false;
    }
    text = out.str();
    return true;
}

void Print(const BrisvelBoard::Package& package, bool bJson) {
    std::fputs(BrisvelBoard::Tools::FormatSendOutput(package, bJson).c_str(), stdout);
    // Into a pipe or file stdout is block-buffered: without the flush, packages printed by
    // --listen would sit unseen until the buffer filled.
    std::fflush(stdout);
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "bus-send: %s\n", message.c_str());
    return code;
}

// Bad use: the reason, and where the right use is told.
int BadUse(const std::string& message) {
    std::fputs(BrisvelBoard::Tools::BadUseText("bus-send", message).c_str(), stderr);
    return BrisvelBoard::Tools::EXIT_BAD_USE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace BrisvelBoard;
    Tools::SendOptions options;
    std::string error;
    switch (Tools::ParseSendCommandLine(argc, argv, options, error)) {
        case Tools::SendCommand::Help:
            std::fputs(Tools::SendHelpText().c_str(), stdout);
            return 0;
        case Tools::SendCommand::Version:
            std::printf("bus-send %s\n", BRISVEL_VERSION);
            return 0;
        case Tools::SendCommand::BadUse:
            return BadUse(error);
        case Tools::SendCommand::Run:
            break;
    }
    std::string address;
    // An address that does not parse is bad use. ResolveRouterAddress is called here for its error
    // text and its result is ignored; an address that parses but fails to resolve further down
    // ends with EXIT_UNANSWERED instead.
    if (ParseChannelAddress(options.strRouter).type == AT_NONE) {
        Tools::ResolveRouterAddress(options.strRouter, address, error);
        return BadUse(error);
    }
    // Built before any connection is made, so a wrong request is reported without touching the
    // router. It stays empty with --listen, which returns before using it.
    Package request;
    if (!options.bListen && !Tools::BuildSendPackage(options, ReadWholeFile, request, error)) {
        return BadUse(error);
    }
    if (!Tools::ResolveRouterAddress(options.strRouter, address, error)) {
        return Fail(EXIT_UNANSWERED, error);
    }
    Tools::SendConnection connection(options.strName);
    if (!connection.Connect(address, error)) {
        return Fail(EXIT_UNANSWERED, "cannot reach the router at " + address + ": " + error);
    }

    Package package;
    bool bClosed = false;
    if (options.bListen) {
        // Next returning false is the only way out of this loop, so listening never ends with 0.
        while (connection.Next(package, -1, bClosed)) {
            Print(package, options.bJson);
        }
        return Fail(EXIT_UNANSWERED, "the router closed the connection");
    }

    if (!connection.Send(request)) {
        return Fail(EXIT_UNANSWERED, "the router closed the connection before the request was sent");
    }
    // All three must hold to wait; otherwise a successful Send alone gives 0.
    bool bWait = request.GetMsgType() == "Request" && request.GetNeedResponse() && !options.bNoResponse;
    if (!bWait) {
        return 0;
    }
    // One deadline covers the whole wait, so unrelated packages do not extend it: with a timeout
    // of 10 s and another package arriving after 4 s, the next call gets about 6000 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.nTimeoutSeconds);
    for (;;) {
        int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (!connection.Next(package, left, bClosed)) {
            if (bClosed) {
                return Fail(EXIT_UNANSWERED, "the router closed the connection before the response came");
            }
            return Fail(EXIT_UNANSWERED, "no response from " + EscapeLogText(request.GetReceiver(), 200) +
                                             " within " + std::to_string(options.nTimeoutSeconds) + " s");
        }
        // Packages that do not answer this request are dropped unprinted; the first one that does
        // decides the exit code.
        if (Tools::IsResponseTo(package, request)) {
            Print(package, options.bJson);
            return package.GetResult() == "Success" ? 0 : EXIT_UNANSWERED;
        }
    }
}
