// A stand-in plug-in for the host's and the simulator's tests: it registers on the bus like the
// projector plug-in and answers every request that asks for a response with {"Echo": its parameter,
// "Conf": the text of conf/echo.txt beside the host}. ECHO_PLUGIN_LOG names a file that gets a line for
// every call of the two exports.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/SystemInfo.h"
#include "tools/bus/BusPeer.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;
using BrisvelBoard::Tools::BusPeer;

namespace {

std::unique_ptr<BusPeer> g_peer;
std::thread g_connector;
std::atomic<bool> g_bStop{false};

void Record(const std::string& line) {
    const char* path = std::getenv("ECHO_PLUGIN_LOG");
    if (path != nullptr) {
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

std::string ConfText() {
    namespace P = BrisvelBoard::Platform;
    std::ifstream in(P::JoinPath(P::DirectoryOf(P::GetExecutablePath()), "conf/echo.txt"));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void OnPackage(BusPeer& self, const Package& package) {
    if (package.GetMsgType() != "Request" || !package.GetNeedResponse()) {
        return;
    }
    Parameter result;
    result.Set("Echo", package.GetParameter());
    result.Set("Conf", ConfText());
    self.Send(BusPeer::MakeResponse(package, result));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int StartPlugin(const char* name, const char* address) {
    Record(std::string("start ") + name + " " + address);
    g_bStop.store(false);
    g_peer = std::make_unique<BusPeer>(name, OnPackage);
    std::string target = address;
    g_connector = std::thread([target] {
        std::string error;
        while (!g_bStop.load() && !g_peer->Connect(target, error)) {
            BrisvelBoard::Platform::Sleep(100);
        }
    });
    return 0;
}

extern "C" __attribute__((visibility("default"))) int StopPlugin() {
    g_bStop.store(true);
    if (g_connector.joinable()) {
        g_connector.join();
    }
    if (g_peer) {
        g_peer->Close();
        g_peer.reset();
    }
    Record("stop");
    return 0;
}
