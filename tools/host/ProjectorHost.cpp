// projector-host: the process that carries the projector business plug-in. It loads the plug-in
// library, starts it with its bus name and the router's address, and stops it on SIGINT or SIGTERM
// (Ctrl+C, Ctrl+Break or the console closing on Windows).
//
//   projector-host --router ADDRESS [--name NAME] [--plugin PATH]
//   projector-host --help | --version
//
// Exit codes: 0 after a clean stop, 2 for a bad command line (an ADDRESS the plug-in cannot connect to
// among them) or a library that cannot be used.

#include <cstdio>
#include <cstring>
#include <string>

#include "logging/Log4Macros.h"
#include "platform/SharedLibrary.h"
#include "platform/StopSignal.h"
#include "platform/SystemInfo.h"
#include "tools/bus/CommandLine.h"
#include "transport/ChannelAddress.h"

namespace {

using StartPluginFn = int (*)(const char*, const char*);
using StopPluginFn = int (*)();

constexpr int EXIT_USAGE = 2;
constexpr const char* HOST_DEFAULT_NAME = "Business_ProjectorApp";
constexpr const char* HOST_PLUGIN_BASE = "ProjectorBusiness";

struct HostOptions {
    std::string strRouter;
    std::string strName = HOST_DEFAULT_NAME;
    std::string strPlugin;
};

void PrintHelp() {
    std::printf(
        "usage: projector-host --router ADDRESS [--name NAME] [--plugin PATH]\n"
        "       projector-host --help | --version\n"
        "Carries the projector business plug-in: loads its library, starts it with its bus name and the\n"
        "router's address, and stops it on SIGINT or SIGTERM (Ctrl+C, Ctrl+Break or the console closing\n"
        "on Windows).\n"
        "Options (a value follows as the next word or after '=': --name=NAME):\n"
        "  --router ADDRESS  tcp://127.0.0.1:PORT, or sock://FILE naming a file that holds one\n"
        "  --name NAME       the plug-in's bus name (default %s)\n"
        "  --plugin PATH     the plug-in library (default %s beside this program)\n"
        "  --help            print this help and end\n"
        "  --version         print the version and end\n"
        "Exit codes:\n"
        "  0  the plug-in was stopped cleanly\n"
        "  2  bad use: a bad command line (an ADDRESS the plug-in cannot connect to among them), or a\n"
        "     library that cannot be used\n"
        "Environment:\n"
        "  LOG4_LEVEL            trace, debug, info, warn, error or off: the level of the log lines (info)\n"
        "  LOG4_FILE             a file for the log lines, rotated by size (default: standard error)\n"
        "  XDG_DATA_HOME, HOME   the plug-in's local application-data folder: XDG_DATA_HOME, else\n"
        "                        HOME/.local/share (on Windows the user's local application data)\n"
        "  BRISVEL_DEBUG_OUTPUT  stderr or a file: where the plug-in's debug strings go (default: nowhere;\n"
        "                        on Windows the debugger)\n",
        HOST_DEFAULT_NAME, BrisvelBoard::Platform::SharedLibrary::FileName(HOST_PLUGIN_BASE).c_str());
}

constexpr int PARSED_HELP = -1;
constexpr int PARSED_VERSION = -2;

// Returns 0 when the options are complete, PARSED_HELP or PARSED_VERSION for --help and --version,
// EXIT_USAGE otherwise (after the message).
int ParseOptions(int argc, char** argv, HostOptions& options) {
    BrisvelBoard::Tools::CommandLine words("projector-host", argc, argv,
                                           {{"--router", true}, {"--name", true}, {"--plugin", true}});
    std::string arg;
    while (words.Next(arg)) {
        if (words.IsOperand()) {
            return words.BadUse("unexpected argument " + BrisvelBoard::Tools::QuotedWord(arg));
        } else if (arg == "--help") {
            return PARSED_HELP;
        } else if (arg == "--version") {
            return PARSED_VERSION;
        } else if (arg == "--router") {
            options.strRouter = words.Value();
        } else if (arg == "--name") {
            options.strName = words.Value();
        } else if (arg == "--plugin") {
            options.strPlugin = words.Value();
        }
    }
    if (words.Failed()) {
        return words.BadUse();
    }
    if (options.strRouter.empty()) {
        return words.BadUse("--router ADDRESS is required");
    }
    // The plug-in would only log that it cannot use the address and stay unconnected for good. What a
    // sock:// file holds is read by the plug-in on every attempt (it may be written later).
    if (BrisvelBoard::ParseChannelAddress(options.strRouter).type == BrisvelBoard::AT_NONE) {
        return words.BadUse("--router '" + options.strRouter +
                            "' is not an address the plug-in accepts: tcp://IPV4:PORT (port 1-65535) or "
                            "sock://FILE");
    }
    if (options.strPlugin.empty()) {
        // Beside the host's own real path, so that a copied installation finds its own library.
        std::string self = BrisvelBoard::Platform::GetExecutablePath();
        options.strPlugin = BrisvelBoard::Platform::JoinPath(
            BrisvelBoard::Platform::DirectoryOf(self),
            BrisvelBoard::Platform::SharedLibrary::FileName(HOST_PLUGIN_BASE));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed == PARSED_HELP) {
        PrintHelp();
        return 0;
    }
    if (parsed == PARSED_VERSION) {
        std::printf("projector-host %s\n", BRISVEL_VERSION);
        return 0;
    }
    if (parsed != 0) {
        return parsed;
    }

    // Before the plug-in starts, so that none of its threads takes the signals.
    BrisvelBoard::Platform::PrepareStopSignal();

    BrisvelBoard::Platform::SharedLibrary library;
    std::string error;
    if (!library.Load(options.strPlugin, error)) {
        std::fprintf(stderr, "projector-host: cannot load plug-in library %s: %s\n",
                     options.strPlugin.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    auto startPlugin = library.ResolveFunction<StartPluginFn>("StartPlugin");
    auto stopPlugin = library.ResolveFunction<StopPluginFn>("StopPlugin");
    const char* missing =
        startPlugin == nullptr ? "StartPlugin" : (stopPlugin == nullptr ? "StopPlugin" : nullptr);
    if (missing != nullptr) {
        std::fprintf(stderr, "projector-host: plug-in library %s does not export %s\n",
                     options.strPlugin.c_str(), missing);
        return EXIT_USAGE;
    }

    LOG_INFO("projector-host %s %lu: starting plug-in %s (%s) on %s", BRISVEL_VERSION,
             BrisvelBoard::Platform::CurrentProcessId(), options.strName.c_str(), options.strPlugin.c_str(),
             options.strRouter.c_str());
    startPlugin(options.strName.c_str(), options.strRouter.c_str());

    int nSignal = BrisvelBoard::Platform::WaitStopSignal();
    LOG_INFO("projector-host: signal %d, stopping plug-in %s", nSignal, options.strName.c_str());
    stopPlugin();
    LOG_INFO("projector-host: plug-in %s stopped", options.strName.c_str());

    // The plug-in's completion workers and connect threads end by themselves after StopPlugin; the
    // library stays mapped until the process is gone so that none of them runs on unmapped code.
    library.Detach();
    return 0;
}
