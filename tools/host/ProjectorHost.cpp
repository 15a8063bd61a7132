// projector-host: the process that carries the projector business plug-in. It loads the plug-in
// library, starts it with its bus name and the router's address, and stops it on SIGINT or SIGTERM.
//
//   projector-host --router ADDRESS [--name NAME] [--plugin PATH]
//
// Exit codes: 0 after a clean stop, 2 for a bad command line or a library that cannot be used.

#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "logging/Log4Macros.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemInfo.h"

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
                 "usage: projector-host --router ADDRESS [--name NAME] [--plugin PATH]\n"
                 "  ADDRESS  tcp://127.0.0.1:PORT, or sock://FILE naming a file that holds one\n"
                 "  NAME     the plug-in's bus name (default %s)\n"
                 "  PATH     the plug-in library (default %s beside this program)\n",
                 HOST_DEFAULT_NAME,
                 BrisvelBoard::Platform::SharedLibrary::FileName(HOST_PLUGIN_BASE).c_str());
}

// Returns 0 when the options are complete, -1 for --help, EXIT_USAGE otherwise (after a message).
int ParseOptions(int argc, char** argv, HostOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return -1;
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
    if (parsed == -1) {
        PrintUsage(stdout);
        return 0;
    }
    if (parsed != 0) {
        PrintUsage(stderr);
        return parsed;
    }

    // SIGINT and SIGTERM are taken by sigwait on this thread only: they are blocked before the plug-in
    // starts its threads, which inherit the mask. A peer that goes away must not kill the host.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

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

    LOG_INFO("projector-host %d: starting plug-in %s (%s) on %s", static_cast<int>(getpid()),
             options.strName.c_str(), options.strPlugin.c_str(), options.strRouter.c_str());
    startPlugin(options.strName.c_str(), options.strRouter.c_str());

    int nSignal = 0;
    while (sigwait(&stopSignals, &nSignal) != 0) {
    }
    LOG_INFO("projector-host: signal %d, stopping plug-in %s", nSignal, options.strName.c_str());
    stopPlugin();
    LOG_INFO("projector-host: plug-in %s stopped", options.strName.c_str());

    // The plug-in's completion workers and connect threads end by themselves after StopPlugin; the
    // library stays mapped until the process is gone so that none of them runs on unmapped code.
    library.Detach();
    return 0;
}
