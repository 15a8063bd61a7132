// projector-host: the process that carries the projector business plug-in. It loads the plug-in
// library, starts it with its bus name and the router's address, and stops it on SIGINT or SIGTERM
// (Ctrl+C, Ctrl+Break or the console closing on Windows).
//
//   projector-host --router ADDRESS [--name NAME] [--plugin PATH]
//   projector-host --version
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

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: projector-host --router ADDRESS [--name NAME] [--plugin PATH] | --version\n"
                 "  ADDRESS  tcp://127.0.0.1:PORT, or sock://FILE naming a file that holds one\n"
                 "  NAME     the plug-in's bus name (default %s)\n"
                 "  PATH     the plug-in library (default %s beside this program)\n",
                 HOST_DEFAULT_NAME,
                 BrisvelBoard::Platform::SharedLibrary::FileName(HOST_PLUGIN_BASE).c_str());
}

constexpr int PARSED_HELP = -1;
constexpr int PARSED_VERSION = -2;

// Returns 0 when the options are complete, PARSED_HELP or PARSED_VERSION for --help and --version,
// EXIT_USAGE otherwise (after a message).
int ParseOptions(int argc, char** argv, HostOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return PARSED_HELP;
        }
        if (arg == "--version") {
            return PARSED_VERSION;
        }
        std::string* target = nullptr;
        if (arg == "--router") {
            target = &options.strRouter;
        } else if (arg == "--name") {
            target = &options.strName;
        } else if (arg == "--plugin") {
            target = &options.strPlugin;
        } else {
            std::fprintf(stderr, "projector-host: unknown argument '%s'\n", arg.c_str());
            return EXIT_USAGE;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            std::fprintf(stderr, "projector-host: %s needs a value\n", arg.c_str());
            return EXIT_USAGE;
        }
        *target = argv[++i];
    }
    if (options.strRouter.empty()) {
        std::fprintf(stderr, "projector-host: --router ADDRESS is required\n");
        return EXIT_USAGE;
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
        PrintUsage(stdout);
        return 0;
    }
    if (parsed == PARSED_VERSION) {
        std::printf("projector-host %s\n", BRISVEL_VERSION);
        return 0;
    }
    if (parsed != 0) {
        PrintUsage(stderr);
        return parsed;
    }
    // The plug-in would only log that it cannot use the address and stay unconnected for good. What a
    // sock:// file holds is read by the plug-in on every attempt (it may be written later).
    if (BrisvelBoard::ParseChannelAddress(options.strRouter).type == BrisvelBoard::AT_NONE) {
        std::fprintf(stderr,
                     "projector-host: --router '%s' is not an address the plug-in accepts: "
                     "tcp://IPV4:PORT (port 1-65535) or sock://FILE\n",
                     options.strRouter.c_str());
        return EXIT_USAGE;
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
