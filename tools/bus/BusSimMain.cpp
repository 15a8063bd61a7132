// bus-sim: plays a scenario against the real plug-in on a real bus.
//
//   bus-sim [--json] [--diagram FILE.svg] [--verbose] [--keep] [--color | --no-color]
//           [--host PATH] [--plugin PATH] [--conf DIR] [--host-log FILE]
//           [--host-emulator CMD] [--host-local-data DIR] [--window-helper EXE] SCENARIO.json
//   bus-sim --help | --version
//
// Exit codes: 0 every expectation held, 1 some did not (they are listed), 2 bad command line or scenario,
// 128 + the signal when SIGINT, SIGTERM or SIGHUP interrupted the run (its host stopped, its installation
// removed, what it had checked so far reported).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/Log4.h"
#include "platform/KnownFolders.h"
#include "platform/SharedLibrary.h"
#include "platform/StopSignal.h"
#include "platform/SystemInfo.h"
#include "platform/Window.h"
#include "tools/bus/BusSimulator.h"
#include "tools/bus/ChildProcess.h"
#include "tools/bus/CommandLine.h"
#include "tools/bus/Scenario.h"
#include "tools/bus/Timeline.h"
#include "tools/bus/WindowHelperProcess.h"

namespace {

constexpr int EXIT_UNMET = 1;
// Also covers a missing host or plug-in file and a window helper that does not start: each failure
// met before the simulator runs ends with this code, so EXIT_UNMET means that Run was reached.
constexpr int EXIT_USAGE = 2;
constexpr unsigned SIM_WINDOWS = 8;         // real windows held for a scenario's made-up handles
constexpr unsigned SIM_WINDOWS_MS = 20000;  // time for the window helper to report them

// The options besides --help and --version; a value follows those marked true.
const std::vector<BrisvelBoard::Tools::CommandOption> SIM_OPTIONS = {
    {"--json"},
    {"--verbose"},
    {"--keep"},
    {"--color"},
    {"--colour"},
    {"--no-color"},
    {"--no-colour"},
    {"--diagram", true},
    {"--host", true},
    {"--plugin", true},
    {"--conf", true},
    {"--host-log", true},
    {"--host-emulator", true},
    {"--host-local-data", true},
    {"--window-helper", true},
};

// A printf format: the plug-in's default file name fills its one %s.
const char* const SIM_HELP =
    "usage: bus-sim [--json] [--diagram FILE.svg] [--verbose] [--keep] [--color | --no-color]\n"
    "               [--host PATH] [--plugin PATH] [--conf DIR] [--host-log FILE]\n"
    "               [--host-emulator CMD] [--host-local-data DIR] [--window-helper EXE]\n"
    "               SCENARIO.json\n"
    "       bus-sim --help | --version\n"
    "Plays a scenario against the real plug-in on a real bus.\n"
    "Options (a value follows as the next word or after '=': --conf=DIR):\n"
    "  --json              the timeline as JSON lines, and a JSON summary last\n"
    "  --diagram FILE.svg  also draw the exchange as an SVG sequence diagram\n"
    "  --verbose           also show the simulated applications' own connections\n"
    "  --keep              keep the temporary installation (it is always kept after a failure)\n"
    "  --color             colour the timeline (default: on a terminal, unless NO_COLOR or TERM=dumb)\n"
    "  --no-color          never colour it\n"
    "  --host PATH         projector-host to run (default: beside bus-sim)\n"
    "  --plugin PATH       plug-in library (default: %s beside the host)\n"
    "  --conf DIR          sample configuration copied into the installation (default: conf/ beside\n"
    "                      the host)\n"
    "  --host-log FILE     the host's log file (default: host.log in the installation)\n"
    "  --host-emulator CMD      program that runs the host (a Windows host: cmake/win32-wine.sh); the\n"
    "                           plug-in defaults to ProjectorBusiness.dll, the host stops on SIGINT\n"
    "  --host-local-data DIR    the host's real local application-data folder, where the scenario's\n"
    "                           data files go (default: a folder of the installation)\n"
    "  --window-helper EXE      Windows program run through the emulator that holds hidden windows:\n"
    "                           the scenario's made-up window handles become real ones\n"
    "  --help              print this help and end\n"
    "  --version           print the version and end\n"
    "Exit codes:\n"
    "  0  every expectation held\n"
    "  1  some did not (they are listed)\n"
    "  2  bad use: a bad command line or scenario, a host or plug-in that is not there\n"
    "  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP): the host stopped, the installation removed,\n"
    "         what was checked so far reported\n"
    "Environment:\n"
    "  LOG4_LEVEL  trace, debug, info, warn, error or off: the level of the log lines of bus-sim's own\n"
    "              router (default error) and of the host (default info)\n"
    "  LOG4_FILE   a file for bus-sim's own log lines (default: standard error); the host logs into\n"
    "              the installation\n"
    "  NO_COLOR    set: no colour without --color\n"
    "  TERM        dumb: no colour without --color\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace BrisvelBoard;
    Tools::BusSimulator::Options options;
    std::string scenarioPath;
    std::string windowHelper;
    int colour = -1;
    Tools::CommandLine words("bus-sim", argc, argv, SIM_OPTIONS);
    std::string arg;
    while (words.Next(arg)) {
        if (words.IsOperand()) {
            if (!scenarioPath.empty()) {
                return words.BadUse("one scenario at a time (" + Tools::QuotedWord(arg) + ")");
            }
            scenarioPath = arg;
        } else if (arg == "--help") {
            // The plug-in's file name on this system: libProjectorBusiness.so, ProjectorBusiness.dll.
            std::printf(SIM_HELP, Platform::SharedLibrary::FileName("ProjectorBusiness").c_str());
            return 0;
        } else if (arg == "--version") {
            std::printf("bus-sim %s\n", BRISVEL_VERSION);
            return 0;
        } else if (arg == "--json") {
            options.bJson = true;
        } else if (arg == "--verbose") {
            options.bVerbose = true;
        } else if (arg == "--keep") {
            options.bKeep = true;
        } else if (arg == "--color" || arg == "--colour") {
            colour = 1;
        } else if (arg == "--no-color" || arg == "--no-colour") {
            colour = 0;
        } else if (arg == "--diagram") {
            options.strDiagram = words.Value();
        } else if (arg == "--host") {
            options.strHost = words.Value();
        } else if (arg == "--plugin") {
            options.strPlugin = words.Value();
        } else if (arg == "--conf") {
            options.strConfDir = words.Value();
        } else if (arg == "--host-log") {
            options.strHostLog = words.Value();
        } else if (arg == "--host-emulator") {
            options.strHostEmulator = words.Value();
        } else if (arg == "--host-local-data") {
            options.strHostLocalData = words.Value();
        } else if (arg == "--window-helper") {
            windowHelper = words.Value();
        }
    }
    if (words.Failed()) {
        return words.BadUse();
    }
    if (scenarioPath.empty()) {
        return words.BadUse("no scenario to play (bus-sim [OPTION]... SCENARIO.json)");
    }
    std::string self = Platform::GetExecutablePath();
    if (options.strHost.empty()) {
        options.strHost =
            Platform::JoinPath(Platform::DirectoryOf(self), Platform::ExecutableFileName("projector-host"));
    }
    std::string hostDir = Platform::DirectoryOf(options.strHost);
    if (options.strPlugin.empty()) {
        options.strPlugin = Platform::JoinPath(
            hostDir, options.strHostEmulator.empty() ? Platform::SharedLibrary::FileName("ProjectorBusiness")
                                                     : std::string("ProjectorBusiness.dll"));
    }
    if (options.strConfDir.empty()) {
        options.strConfDir = Platform::JoinPath(hostDir, "conf");
    }
    for (const std::string* path : {&options.strHost, &options.strPlugin}) {
        if (!Platform::IsRegularFile(*path)) {
            std::fprintf(stderr, "bus-sim: %s does not exist (build it first)\n", path->c_str());
            return EXIT_USAGE;
        }
    }
    // A host of this system that no variable can give a folder of its own (a Windows host on Windows)
    // reads the user's local application-data folder: the scenario's data files go there, and what
    // they replace is put back afterwards.
    if (options.strHostLocalData.empty() && options.strHostEmulator.empty() &&
        Platform::LocalAppDataVariable().empty()) {
        options.strHostLocalData = Platform::GetLocalAppDataFolder();
    }
    options.bColour = Tools::WantColour(colour, options.bJson, stdout);

    Tools::Scenario scenario;
    std::string error;
    Tools::WindowHelperProcess windows;
    if (!windowHelper.empty()) {
        // Only a Windows host needs real windows: under an emulator, or on Windows itself.
        if (options.strHostEmulator.empty() && !Platform::HasWindowSystem()) {
            return words.BadUse("--window-helper needs --host-emulator");
        }
        if (!windows.Start(options.strHostEmulator, windowHelper, SIM_WINDOWS, SIM_WINDOWS_MS, error)) {
            std::fprintf(stderr, "bus-sim: %s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    if (!Tools::LoadScenario(scenarioPath, scenario, error,
                             windowHelper.empty() ? nullptr : &windows.Windows())) {
        std::fprintf(stderr, "bus-sim: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    // The router's own log lines would interleave with the timeline, which shows the same things.
    if (std::getenv("LOG4_LEVEL") == nullptr && Log4::Instance() != nullptr) {
        Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
    }
    Platform::IgnoreBrokenPipe();
    // Stopped by a signal (a script's timeout, kill, Ctrl+C), the run still stops its host, removes the
    // installation and prints what it had seen.
    Tools::ChildProcess::NoteStopSignals();

    Tools::BusSimulator simulator(scenario, options);
    bool bPass = simulator.Run();
    if (simulator.StopSignal() != 0) {
        return 128 + simulator.StopSignal();
    }
    return bPass ? 0 : EXIT_UNMET;
}
