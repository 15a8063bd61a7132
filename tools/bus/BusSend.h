#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Package.h"
#include "tools/bus/BusPeer.h"

namespace BrisvelBoard {
namespace Tools {

// What bus-send is asked to do, read from its command line.
struct SendOptions {
    enum class Request { None, Event, Query, Ability, Package };

    std::string strRouter;               // --router: tcp://IPV4:PORT or sock://FILE
    std::string strName = "BusSend";     // --as: the bus name it registers under
    std::string strTo;                   // --to: the receiver of a request built from options
    Request request = Request::None;     // which one is built, or read whole from a file
    std::string strAction;               // --event ACTION
    std::vector<std::string> queryKeys;  // --query KEY[,KEY...]
    std::string strParam;                // --param JSON
    std::string strParamFile;            // --param-file FILE ("-": standard input)
    std::string strPackageFile;          // --package FILE ("-": standard input)
    bool bNoResponse = false;            // --no-response
    uint32_t nTimeoutSeconds = 5;        // --timeout S
    bool bJson = false;                  // --json
    bool bListen = false;                // --listen
};

// How a command line was read.
enum class SendCommand { Run, Help, Version, BadUse };

// Reads bus-send's command line in the convention of getopt_long: "--opt value" or "--opt=value", flags
// without a value. On BadUse `error` holds the one line to print (without the program's name).
SendCommand ParseSendCommandLine(int argc, char** argv, SendOptions& options, std::string& error);

// bus-send's --help text.
std::string SendHelpText();

// The request the options describe: an event, a query or an ability call from `options.strName` to
// `options.strTo`, or the package of the file (members it lacks filled in: "MsgType", "Sender",
// "Sequence", "SessionId"). `readFile` reads a file's whole text ("-": standard input), false with
// the reason in `error`. False with the one line to print when the options cannot make a request.
bool BuildSendPackage(
    const SendOptions& options,
    const std::function<bool(const std::string& path, std::string& text, std::string& error)>& readFile,
    Package& package, std::string& error);

// Whether `response` answers `request`: a "Response" with the request's "SessionId" and "Sequence".
bool IsResponseTo(const Package& response, const Package& request);

// A package as bus-send prints it: its JSON text in ASCII, indented (or on one line with `bJson`), with
// every control character escaped (so that a peer's text cannot drive the terminal), and a line end.
std::string FormatSendOutput(const Package& package, bool bJson);

// The tcp address `router` leads to: itself for tcp:// (0.0.0.0 meaning 127.0.0.1), the first word of
// the file for sock://FILE (read now, as the plug-in reads it at each attempt). False with the reason.
bool ResolveRouterAddress(const std::string& router, std::string& address, std::string& error);

// bus-send's connection to the router: a named peer whose received packages wait in order until they
// are taken.
class SendConnection {
public:
    explicit SendConnection(const std::string& name);
    ~SendConnection();
    SendConnection(const SendConnection&) = delete;
    SendConnection& operator=(const SendConnection&) = delete;

    // Connects to a tcp address and registers.
    bool Connect(const std::string& address, std::string& error);
    bool Send(const Package& package);
    // The next package received, waiting up to `timeoutMs` (negative: no limit). False when none came in
    // time or the connection ended (`bClosed` then true).
    bool Next(Package& package, int64_t timeoutMs, bool& bClosed);

private:
    void OnPackage(const Package& package);

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Package> m_queue;
    BusPeer m_peer;
};

}  // namespace Tools
}  // namespace BrisvelBoard
