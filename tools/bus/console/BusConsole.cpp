/*
 * Serves a small web page over HTTP that shows a router's traffic live and can draw, save and send
 * messages. Run is a single-threaded loop: it handles socket events, takes the router's tapped
 * records into the history and the connections table, queues them for the open event streams, then
 * flushes and sweeps the clients. Requests go from Read through Handle, which leaves its answer in
 * the client's output buffer for Flush. The history, tables and clients belong to that thread, so
 * they need no lock. Start must come before Url means anything, and Stop joins the thread before
 * the poller goes.
 */
#include "tools/bus/console/BusConsole.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <json/json.h>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "logging/Log4Macros.h"
#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/ReadySocket.h"
#include "platform/SocketPoller.h"
#include "runtime/LogText.h"
#include "runtime/Package.h"
#include "tools/bus/BusSend.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"
#include "tools/bus/LogScenario.h"
#include "tools/bus/SequenceDiagram.h"
#include "tools/bus/TcpSocket.h"
#include "tools/bus/console/ConsoleAccess.h"
#include "tools/bus/console/ViewerQueue.h"

namespace BrisvelBoard {
namespace Tools {

namespace http = boost::beast::http;

namespace {

// Client keys count up from 1, so a key this close to the top of the range does not meet one of
// them.
constexpr uint64_t CONSOLE_KEY_LISTENER = UINT64_MAX - 1;
constexpr uint32_t CONSOLE_PASS_MS = 20;           // how often the console's thread takes the records
constexpr uint64_t CONSOLE_TABLE_MS = 500;         // how often the connections table is sent
constexpr size_t CONSOLE_REQUEST_BYTES = 1 << 20;  // the largest request body (the shown rows' ids)
constexpr size_t CONSOLE_READ_CHUNK = 16 * 1024;
constexpr int CONSOLE_EVENTS_PER_WAIT = 64;
constexpr size_t CONSOLE_MAX_CLIENTS = 64;
const char* const CONSOLE_LOG_THREAD = "7";  // the thread the saved log's handling lines are on

using Request = http::request<http::string_body>;

// One browser connection: received bytes wait in strIn, go through the parser, and the answer
// leaves through strOut. A connection that asked for the live stream takes its further output from
// the event queue.
struct Client {
    Platform::ReadySocket socket;
    std::string strIn;
    // Optional so that it can be built anew in place, because a parser handles one message and is
    // then used up.
    std::optional<http::request_parser<http::string_body>> parser;
    std::string strOut;  // a response being written
    // Bytes of strOut before this position are sent. When it reaches the end, the answer is
    // complete and the buffer is emptied.
    size_t nOutPos = 0;
    bool bEvents = false;  // the live stream: what it is sent waits in `events`
    ViewerQueue events{BusConsole::CONSOLE_VIEWER_BYTES};
    bool bClose = false;  // ends once its response is written
    // What the poller was last told about writability, so that Watch calls it only on a change.
    bool bWatchOut = false;
    // Marks the client for the sweep at the end of a pass. Nothing erases it sooner, so references
    // held by Read, Handle and Flush stay valid.
    bool bDead = false;
};

// One connection of the router as the connections table shows it.
struct Peer {
    int32_t nId = 0;
    std::string strName;
    uint64_t nSinceMs = 0;
    uint64_t nPackagesIn = 0;  // sent by it to the router
    uint64_t nBytesIn = 0;
    uint64_t nPackagesOut = 0;  // delivered to it
    uint64_t nBytesOut = 0;
    std::vector<std::string> warnings;
    // Foreign sender names already warned about, so that a connection repeating one adds a single
    // warning and not one per package.
    std::set<std::string> forged;
};

// A record as the console keeps it. The id is what the page sends back to name a row, and the wall
// time is kept because the record's own tick only serves for differences.
struct Entry {
    uint64_t nId = 0;
    uint64_t nWallMs = 0;
    BusRecord record;
};

uint64_t WallMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string JsonText(const Json::Value& value) {
    return Package::WriteJson(value);
}

// False for a text that is not JSON. The parser's messages are dropped; callers report their own.
bool ParseBody(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

const char* StatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The headers every answer carries: nothing is cached, nothing is read as another type, and the page may
// load nothing from elsewhere.
std::string Head(int status, const std::string& type, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\nContent-Type: " + type +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer"
           "\r\nContent-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
           "'unsafe-inline'; img-src data:; connect-src 'self'; frame-ancestors 'none'\r\n" +
           extra;
}

std::string Answer(int status, const std::string& type, const std::string& body, bool bKeepAlive,
                   const std::string& extra = std::string()) {
    // The extra headers must each end with a line break, because Content-Length follows them
    // directly. The length counts bytes, not characters.
    return Head(status, type, extra) + "Content-Length: " + std::to_string(body.size()) +
           (bKeepAlive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + body;
}

// The kind of the saved log's line for a package the plug-in took or sent, as the plug-in writes it.
std::string LogLineText(const Package& package, bool bFromPlugin) {
    const std::string kind = package.GetMsgType();
    const std::string text = package.ToString();
    if (bFromPlugin) {
        if (kind == "Response") {
            return "Response: " + text;
        }
        const std::string req = package.GetReqType();
        if (req == "Event") {
            return "Trigger Event: " + text;
        }
        if (req == "Query") {
            return "Request query status: " + text;
        }
        // A sent package that is no response, event or query is logged as a capability call.
        return "Capability Call: " + text;
    }
    if (kind == "Response") {
        const std::string req = package.GetReqType();
        if (req == "Query") {
            return "Query request response: " + text;
        }
        if (req == "Event") {
            return "Trigger Event response: " + text;
        }
        return "Process Response: " + text;
    }
    return "Request: " + text;
}

}  // namespace

// The state behind the console. Start fills in the address, token, listener and poller before the
// thread exists; afterwards other threads touch only the atomics, apart from Stop, which joins
// first.
struct BusConsole::Impl {
    BusRouter& router;
    std::string strToken;
    std::string strHost;
    uint16_t nPort = 0;
    Platform::ReadySocket listener;
    std::unique_ptr<Platform::SocketPoller> poller;
    std::thread thread;
    std::atomic<bool> bStop{false};
    bool bRunning = false;

    // The console's thread alone:
    std::map<uint64_t, std::unique_ptr<Client>> clients;
    uint64_t nNextClient = 0;
    // At the descriptor limit the listener is left unwatched for a while (it would be ready again at
    // once, and the thread would spin on it); one line per episode.
    bool bAcceptPaused = false;
    bool bAcceptEpisode = false;
    uint64_t nAcceptResumeTick = 0;
    // Atomic because AcceptFailures reads it from the caller's thread while the console's thread
    // counts.
    std::atomic<uint64_t> nAcceptFailures{0};
    std::deque<Entry> history;
    uint64_t nNextId = 0;
    std::map<int32_t, Peer> peers;
    std::map<std::string, int32_t> names;  // bus name -> the connection that holds it
    std::string strPlugin;                 // the first "Business_" name seen
    uint64_t nTableTick = 0;
    std::string strLastTable;

    explicit Impl(BusRouter& r) : router(r) {}

    void Run();
    void Accept();
    void PauseAccepting();
    void Read(Client& client);
    void Handle(Client& client, const Request& request);
    void Flush(Client& client);
    void Watch(Client& client, uint64_t key);
    void TakeInbox();
    void Note(Entry& entry);
    void Broadcast(const std::string& event);
    std::string RowEvent(const Entry& entry) const;
    Json::Value Row(const Entry& entry) const;
    std::string Table();
    std::vector<const Entry*> Chosen(const std::string& body, std::string& error) const;
    std::string Diagram(const std::vector<const Entry*>& entries, const std::set<uint64_t>& timedOut) const;
    std::string LogText(const std::vector<const Entry*>& entries) const;
    bool Send(const std::string& body, Json::Value& answer) const;
};

// Each pass handles the ready sockets, takes new records, refreshes the table if it is due, and
// then writes to the clients. Records come before the writes, so a row leaves in the same pass
// that took it.
void BusConsole::Impl::Run() {
    Platform::PollEvent events[CONSOLE_EVENTS_PER_WAIT];
    while (!bStop.load()) {
        // The wait ends after 20 ms even with no socket ready, which is what bounds how long a
        // tapped record stays unnoticed.
        const int count = poller->Wait(events, CONSOLE_EVENTS_PER_WAIT, CONSOLE_PASS_MS);
        if (count < 0) {
            LOG_ERROR("bus-router: console: poll failed: %s", Platform::LastReadySocketErrorText().c_str());
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].nKey == CONSOLE_KEY_LISTENER) {
                Accept();
                continue;
            }
            auto it = clients.find(events[i].nKey);
            if (it == clients.end()) {
                continue;
            }
            Client& client = *it->second;
            // A hangup is also handled by reading: Receive then reports the end and Read marks the
            // client dead. The second test below needs its own look at bDead, since Read may just
            // have set it.
            if (!client.bDead && (events[i].nEvents & (Platform::POLL_READABLE | Platform::POLL_HANGUP))) {
                Read(client);
            }
            if (!client.bDead && (events[i].nEvents & Platform::POLL_WRITABLE)) {
                Flush(client);
            }
        }
        TakeInbox();
        const uint64_t now = Platform::GetTickCount64();
        // The pause ends only if the poller took the listener back; otherwise this is tried again
        // on the next pass.
        if (bAcceptPaused && now >= nAcceptResumeTick &&
            poller->Add(listener.Get(), CONSOLE_KEY_LISTENER, Platform::POLL_READABLE)) {
            bAcceptPaused = false;
        }
        if (now - nTableTick >= CONSOLE_TABLE_MS) {
            nTableTick = now;
            router.RefreshBacklogs();
            std::string table = Table();
            // An unchanged table is not sent again. A stream opened in between misses nothing,
            // because Handle gives it the current table at its start.
            if (table != strLastTable) {
                strLastTable = table;
                Broadcast("event: connections\ndata: " + table + "\n\n");
            }
        }
        for (auto it = clients.begin(); it != clients.end();) {
            Client& client = *it->second;
            if (!client.bDead) {
                // Broadcast only queues, so each live client is flushed here whether or not its
                // socket had an event. Watch comes after, when it is known what could not be
                // written.
                Flush(client);
                if (!client.bDead) {
                    Watch(client, it->first);
                }
            }
            if (client.bDead) {
                // The socket leaves the poller before erase destroys the client and with it the
                // descriptor.
                poller->Remove(client.socket.Get());
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : clients) {
        poller->Remove(entry.second->socket.Get());
    }
    clients.clear();
    // While accepting is paused the listener is already out of the poller.
    if (!bAcceptPaused) {
        poller->Remove(listener.Get());
    }
    listener.Close();
}

// Takes waiting connections until the listener has no more. Only running out of descriptors or
// buffers starts a pause; another failure just ends this round.
void BusConsole::Impl::Accept() {
    for (;;) {
        int error = Platform::ERR_SUCCESS;
        Platform::ReadySocket socket = listener.Accept(error);
        if (!socket.IsValid()) {
            if (error == Platform::ERR_WSA_EMFILE || error == Platform::ERR_WSA_ENOBUFS) {
                PauseAccepting();
            }
            return;
        }
        // A pause that ran out does not end the episode, only a connection that was accepted does.
        // A long shortage therefore gives one warning and one message at its end, not a pair per
        // pause.
        if (bAcceptEpisode) {
            bAcceptEpisode = false;
            LOG_INFO("bus-router: console: accepting again");
        }
        if (clients.size() >= CONSOLE_MAX_CLIENTS) {
            continue;  // closed at once: the console serves a few browsers, not a crowd
        }
        auto client = std::make_unique<Client>();
        client->socket = std::move(socket);
        client->parser.emplace();
        client->parser->body_limit(CONSOLE_REQUEST_BYTES);
        // Without the eager option the parser stops after the header, and one put would not go on
        // to a body that is already in the buffer.
        client->parser->eager(true);
        const uint64_t key = ++nNextClient;
        // If the poller refuses the socket, the client goes out of scope here and its connection
        // with it.
        if (!poller->Add(client->socket.Get(), key, Platform::POLL_READABLE)) {
            continue;
        }
        clients[key] = std::move(client);
    }
}

// Takes the listener out of the poller until the resume tick, when Run adds it again. The counter
// goes up with each pause, the warning is written for the first one of an episode.
void BusConsole::Impl::PauseAccepting() {
    nAcceptFailures.fetch_add(1);
    poller->Remove(listener.Get());
    bAcceptPaused = true;
    nAcceptResumeTick = Platform::GetTickCount64() + BusRouter::ROUTER_ACCEPT_PAUSE_MS;
    if (!bAcceptEpisode) {
        bAcceptEpisode = true;
        LOG_WARN(
            "bus-router: console: accept failed: %s; not accepting for %u ms at a time until descriptors "
            "free up",
            Platform::LastReadySocketErrorText().c_str(), BusRouter::ROUTER_ACCEPT_PAUSE_MS);
    }
}

// First empties the socket into strIn, then parses as many requests as may be answered now. Flush
// calls it again after an answer is written, so that requests already received are not left
// waiting for new bytes.
void BusConsole::Impl::Read(Client& client) {
    char buffer[CONSOLE_READ_CHUNK];
    for (;;) {
        size_t n = 0;
        const int rc = client.socket.Receive(buffer, sizeof(buffer), n);
        if (rc == Platform::ERR_SUCCESS && n > 0) {
            // An event stream has no further requests; what such a client still sends is read and
            // dropped, so that its closing is noticed.
            if (!client.bEvents) {
                client.strIn.append(buffer, n);
            }
            // Bounds what a client can pile up while an answer is pending, at 2 MiB: room for a
            // body at the 1 MiB limit with its headers and more behind it.
            if (client.strIn.size() > 2 * CONSOLE_REQUEST_BYTES) {
                client.bDead = true;
                return;
            }
            continue;
        }
        // Success with zero bytes is the orderly close and ends up here as well. Would-block is
        // the one result that leaves the connection alive.
        if (rc != Platform::ERR_WSA_EWOULDBLOCK) {
            client.bDead = true;  // closed by the browser, or failed
            return;
        }
        break;
    }
    // One request at a time: the next is read once its answer is written.
    while (!client.bEvents && !client.bClose && !client.strIn.empty() && client.strOut.empty()) {
        boost::beast::error_code ec;
        const size_t used =
            client.parser->put(boost::asio::buffer(client.strIn.data(), client.strIn.size()), ec);
        client.strIn.erase(0, used);
        // The bytes the parser took are gone from strIn; those it left, such as half a header,
        // stay for the next read to complete.
        if (ec == http::error::need_more) {
            break;
        }
        // After a parse error it is unknown where the next request would start, so the connection
        // ends once this answer is written.
        if (ec) {
            const int status = ec == http::error::body_limit ? 413 : 400;
            client.strOut = Answer(status, "text/plain", std::string(StatusText(status)) + "\n", false);
            client.bClose = true;
            break;
        }
        if (client.parser->is_done()) {
            // Release leaves the parser spent, so a new one is put in place with the same limit
            // and eagerness as in Accept. Without them the second request on a connection would be
            // treated differently from the first.
            Request request = client.parser->release();
            client.parser.emplace();
            client.parser->body_limit(CONSOLE_REQUEST_BYTES);
            client.parser->eager(true);
            Handle(client, request);
        } else if (used == 0) {
            // The parser neither finished nor took anything, so another turn with the same bytes
            // would loop forever.
            break;
        }
    }
}

// Checks the Host header, then the token, then the path and method, and leaves the answer in
// strOut. Nothing is written to the socket here; Flush does that later in the pass.
void BusConsole::Impl::Handle(Client& client, const Request& request) {
    const bool bKeepAlive = request.keep_alive();
    if (!bKeepAlive) {
        client.bClose = true;
    }
    auto answer = [&](int status, const std::string& type, const std::string& body,
                      const std::string& extra = std::string()) {
        client.strOut = Answer(status, type, body, bKeepAlive, extra);
    };
    const std::string host(request[http::field::host]);
    // This comes before the token, so a request made under another host name is refused even if
    // its token is right.
    if (!IsLoopbackHost(host)) {
        answer(403, "text/plain", "refused: the Host header names no loopback host\n");
        return;
    }
    const std::string target(request.target());
    // The token in the address is looked at first, the header only when the address has none. A
    // wrong token in the address is thus not made good by a right one in the header.
    std::string given = QueryValue(target, "token");
    if (given.empty()) {
        given = std::string(request["X-Console-Token"]);
    }
    if (!TokenMatches(given, strToken)) {
        answer(403, "text/plain", "refused: no console token, or another one\n");
        return;
    }
    const std::string path = TargetPath(target);
    const bool bGet = request.method() == http::verb::get;
    const bool bPost = request.method() == http::verb::post;
    if (path == "/" && bGet) {
        answer(200, "text/html; charset=utf-8", ConsolePage());
    } else if (path == "/events" && bGet) {
        client.bEvents = true;
        // A request without keep-alive had set this, and Flush would then end the stream the first
        // time its queue ran empty.
        client.bClose = false;
        // The head has no Content-Length, because the stream has no end known beforehand.
        client.strOut = Head(200, "text/event-stream", "Connection: keep-alive\r\n") + "\r\n";
        client.events.Push("event: hello\ndata: {\"console\":\"" + std::string(CONSOLE_NAME) +
                           "\",\"router\":\"" + router.Address() + "\"}\n\n");
        // The history is queued here on the same thread that broadcasts new rows, so a row reaches
        // the stream either from the history or live, and not twice.
        for (const Entry& entry : history) {
            client.events.Push(RowEvent(entry));
        }
        client.events.Push("event: connections\ndata: " + Table() + "\n\n");
    } else if (path == "/diagram" && bPost) {
        std::string error;
        const std::vector<const Entry*> chosen = Chosen(request.body(), error);
        std::set<uint64_t> timedOut;
        Json::Value body;
        // The list of timed-out ids is optional: without it the diagram is drawn with no marks.
        // Entries that are not unsigned integers are passed over.
        if (ParseBody(request.body(), body) && body.isObject() && body["timedOut"].isArray()) {
            for (const Json::Value& id : body["timedOut"]) {
                if (id.isUInt64()) {
                    timedOut.insert(id.asUInt64());
                }
            }
        }
        if (!error.empty()) {
            answer(400, "text/plain", error + "\n");
        } else {
            answer(200, "image/svg+xml", Diagram(chosen, timedOut));
        }
    } else if (path == "/save" && bPost) {
        std::string error;
        const std::vector<const Entry*> chosen = Chosen(request.body(), error);
        const std::string format = QueryValue(target, "format");
        if (!error.empty()) {
            answer(400, "text/plain", error + "\n");
            return;
        }
        // Both formats start from this log text. A scenario is made by parsing it again as if it
        // had come from a file, so it can hold only what the log lines say.
        const std::string log = LogText(chosen);
        if (format == "log") {
            answer(200, "text/plain; charset=utf-8", log,
                   "Content-Disposition: attachment; filename=\"bus-console.log\"\r\n");
            return;
        }
        if (format != "scenario") {
            answer(400, "text/plain", "format is log or scenario\n");
            return;
        }
        std::vector<LogRecord> records;
        std::vector<std::string> problems;
        ParseLogText(log, "bus-console.log", records, problems);
        LogExchange exchange;
        BuildExchange(records, strPlugin, exchange);
        LogScenarioOptions options;
        options.strName = "from-console";
        options.strDescription = "captured by the bus console of " + router.Address();
        Json::Value scenario;
        std::vector<std::string> notes;
        if (!MakeLogScenario(exchange, options, scenario, notes, error)) {
            answer(400, "text/plain", error + "\n");
            return;
        }
        answer(200, "application/json", ScenarioText(scenario),
               "Content-Disposition: attachment; filename=\"bus-console.json\"\r\n");
    } else if (path == "/send" && bPost) {
        Json::Value result;
        const bool bSent = Send(request.body(), result);
        answer(bSent ? 200 : 400, "application/json", JsonText(result));
    } else if (path == "/" || path == "/events" || path == "/diagram" || path == "/save" || path == "/send") {
        answer(405, "text/plain", "method not allowed\n");
    } else {
        answer(404, "text/plain", "not found\n");
    }
}

// Writes until the socket takes no more or nothing is left. An event stream refills strOut from
// its queue whenever the last batch is through; another client is finished at that point and is
// closed or goes on to its next request.
void BusConsole::Impl::Flush(Client& client) {
    for (;;) {
        if (client.nOutPos == client.strOut.size()) {
            client.strOut.clear();
            client.nOutPos = 0;
            if (!client.bEvents) {
                break;
            }
            if (client.events.Empty()) {
                break;
            }
            // Whole events, several to a send.
            while (!client.events.Empty() && client.strOut.size() < CONSOLE_READ_CHUNK * 4) {
                const std::string& next = client.events.Front();
                // The text is copied before Consume, since next may refer to the queue's own front
                // element.
                client.strOut += next;
                client.events.Consume(next.size());
            }
        }
        size_t n = 0;
        const int rc = client.socket.Send(client.strOut.data() + client.nOutPos,
                                          client.strOut.size() - client.nOutPos, n);
        if (rc == Platform::ERR_SUCCESS && n > 0) {
            client.nOutPos += n;
            continue;
        }
        // Would-block is no failure: the unsent rest stays at nOutPos and Watch asks the poller
        // for writability.
        if (rc != Platform::ERR_WSA_EWOULDBLOCK) {
            client.bDead = true;
        }
        return;
    }
    // Reached only with the answer fully written, so closing here cuts nothing off.
    if (client.bClose) {
        client.socket.Shutdown();
        client.bDead = true;
        return;
    }
    if (!client.bEvents && !client.strIn.empty()) {
        Read(client);  // the next request was read already
    }
}

// Asks for writability only while output is left. An idle socket is nearly always writable, and
// watching for it would end each wait at once.
void BusConsole::Impl::Watch(Client& client, uint64_t key) {
    const bool bLeft = client.nOutPos < client.strOut.size() || (client.bEvents && !client.events.Empty());
    if (bLeft != client.bWatchOut) {
        client.bWatchOut = bLeft;
        poller->Modify(client.socket.Get(), key,
                       Platform::POLL_READABLE | (bLeft ? Platform::POLL_WRITABLE : 0u));
    }
}

// Takes the records the router has tapped since the last pass and gives each an id, a place in the
// table, a row for the streams and a place in the history.
void BusConsole::Impl::TakeInbox() {
    std::vector<BusRecord> taken;
    uint64_t missed = 0;
    router.TakeTapped(taken, missed);
    // Records that did not make it through the tap are counted in the viewers' queues, so the gap
    // can be told to them.
    if (missed > 0) {
        for (auto& entry : clients) {
            entry.second->events.AddMissed(missed);
        }
    }
    // Records taken together share one wall time, so their order comes from the ids and not from
    // this value.
    const uint64_t wall = WallMs();
    for (BusRecord& record : taken) {
        if (bStop.load()) {
            return;
        }
        Entry entry;
        entry.nId = ++nNextId;
        entry.nWallMs = wall;
        entry.record = std::move(record);
        // The payload is parsed on this thread. Swapping with an empty string gives the text's
        // memory back, which clear need not do, and matters because the history keeps the entry.
        if (!entry.record.strPayload.empty()) {
            entry.record.package.Parse(entry.record.strPayload);
            std::string().swap(entry.record.strPayload);
        }
        // The table and the streams use the entry before it is moved into the history; after the
        // move its record would be empty.
        Note(entry);
        Broadcast(RowEvent(entry));
        history.push_back(std::move(entry));
        if (history.size() > CONSOLE_HISTORY_RECORDS) {
            history.pop_front();
        }
    }
}

// The connections table's side of a record.
void BusConsole::Impl::Note(Entry& entry) {
    const BusRecord& r = entry.record;
    switch (r.kind) {
        case BusRecord::Kind::Connected: {
            // Indexing creates the row if there is none; the Registered case relies on this too,
            // should it meet a connection it has not seen.
            Peer& peer = peers[r.nConnection];
            peer.nId = r.nConnection;
            peer.nSinceMs = entry.nWallMs;
            break;
        }
        case BusRecord::Kind::Registered: {
            Peer& peer = peers[r.nConnection];
            peer.nId = r.nConnection;
            peer.strName = r.strFrom;
            if (!r.strNote.empty()) {
                peer.warnings.push_back("took the name " + r.strFrom + " over: " + r.strNote);
            }
            // The latest registration holds the name. The earlier connection keeps its strName,
            // which is how the name finds its way back on a disconnect.
            names[r.strFrom] = r.nConnection;
            if (strPlugin.empty() && r.strFrom.compare(0, 9, "Business_") == 0) {
                strPlugin = r.strFrom;
            }
            break;
        }
        case BusRecord::Kind::Routed:
        case BusRecord::Kind::Unrouted:
        case BusRecord::Kind::Malformed: {
            // Packages count for the connection they came in on, whatever sender they give. A
            // connection without a row is not counted.
            auto from = peers.find(r.nConnection);
            if (from != peers.end()) {
                ++from->second.nPackagesIn;
                from->second.nBytesIn += r.nBytes;
                const std::string sender = r.package.GetSender();
                auto holder = names.find(sender);
                // Warns when connection 4 gives a sender name that connection 7 holds. The
                // connection's own name, "All", the package's receiver and names nobody holds are
                // let through. The insert stands last, so a name is remembered only once the other
                // tests have passed.
                if (!sender.empty() && sender != r.strFrom && sender != "All" && sender != r.strReceiver &&
                    holder != names.end() && holder->second != r.nConnection &&
                    from->second.forged.insert(sender).second) {
                    from->second.warnings.push_back("gives \"Sender\" " + sender +
                                                    ", the name of connection " +
                                                    std::to_string(holder->second));
                }
            }
            // Deliveries are booked by name on the connection that holds it now. A package of 200
            // bytes delivered to three applications adds 200 to the sender's input and 200 to the
            // output of each of the three.
            for (const std::string& name : r.delivered) {
                auto holder = names.find(name);
                if (holder != names.end()) {
                    Peer& peer = peers[holder->second];
                    ++peer.nPackagesOut;
                    peer.nBytesOut += r.nBytes;
                }
            }
            break;
        }
        case BusRecord::Kind::Disconnected: {
            auto it = peers.find(r.nConnection);
            if (it != peers.end()) {
                auto holder = names.find(it->second.strName);
                // An older connection whose name was taken over may leave without disturbing the
                // present holder.
                if (holder != names.end() && holder->second == r.nConnection) {
                    names.erase(holder);
                    // The name goes back to an older connection that still holds it.
                    for (const auto& other : peers) {
                        // Peers are walked by rising connection number and each match overwrites
                        // the last, so the newest remaining one wins: if 3, 5 and 9 share a name
                        // and 9 leaves, it goes to 5.
                        if (other.first != r.nConnection && other.second.strName == it->second.strName) {
                            names[other.second.strName] = other.first;
                        }
                    }
                }
                peers.erase(it);
            }
            break;
        }
        default:
            break;
    }
}

void BusConsole::Impl::Broadcast(const std::string& event) {
    // The event is only queued here, for live streams. The socket writes follow at the end of the
    // pass.
    for (auto& entry : clients) {
        if (entry.second->bEvents && !entry.second->bDead) {
            entry.second->events.Push(event);
        }
    }
}

// Builds the JSON of one row. The first fields exist for each kind of record; those read from the
// package are added only where there is a package that parsed.
Json::Value BusConsole::Impl::Row(const Entry& entry) const {
    const BusRecord& r = entry.record;
    Json::Value row(Json::objectValue);
    row["id"] = Json::UInt64(entry.nId);
    row["t"] = Json::UInt64(entry.nWallMs);
    row["kind"] = KindName(r.kind);
    row["conn"] = r.nConnection;
    row["from"] = r.strFrom;
    row["to"] = r.strReceiver;
    row["size"] = Json::UInt64(r.nBytes);
    if (!r.strNote.empty()) {
        row["note"] = r.strNote;
    }
    Json::Value delivered(Json::arrayValue);
    for (const std::string& name : r.delivered) {
        delivered.append(name);
    }
    row["delivered"] = delivered;
    const bool bPackage = r.kind == BusRecord::Kind::Routed || r.kind == BusRecord::Kind::Unrouted ||
                          r.kind == BusRecord::Kind::Malformed;
    // A malformed frame may have no JSON object inside, and then its row has the size and note but
    // none of the fields below.
    if (bPackage && r.package.IsObject()) {
        const Package& p = r.package;
        row["msg"] = MessageKind(p);
        row["action"] = MessageAction(p);
        row["session"] = p.GetSessionId();
        row["seq"] = p.GetSequence();
        row["sender"] = p.GetSender();
        row["response"] = p.GetMsgType() == "Response";
        row["wants"] = p.GetNeedResponse();
        row["timeout"] = p.GetTimeout();
        // A response counts as an error with any result other than "Success"; a request is not
        // marked.
        row["error"] = p.GetMsgType() == "Response" && p.GetResult() != "Success";
        row["pkg"] = p.Document();
    }
    return row;
}

std::string BusConsole::Impl::RowEvent(const Entry& entry) const {
    // The blank line ends the event. The JSON has to stay on one line, because a line break would
    // end the data field early.
    return "event: row\ndata: " + JsonText(Row(entry)) + "\n\n";
}

// Joins the counters kept by Note with the router's backlogs. The peers come in the order of their
// connection numbers, so an unchanged state gives the same text, which Run's comparison depends
// on.
std::string BusConsole::Impl::Table() {
    std::map<int32_t, size_t> backlog;
    for (const auto& pair : router.Backlogs()) {
        backlog[pair.first] = pair.second;
    }
    Json::Value table(Json::arrayValue);
    for (const auto& entry : peers) {
        const Peer& peer = entry.second;
        Json::Value row(Json::objectValue);
        row["conn"] = peer.nId;
        row["name"] = peer.strName;
        row["since"] = Json::UInt64(peer.nSinceMs);
        row["packagesIn"] = Json::UInt64(peer.nPackagesIn);
        row["bytesIn"] = Json::UInt64(peer.nBytesIn);
        row["packagesOut"] = Json::UInt64(peer.nPackagesOut);
        row["bytesOut"] = Json::UInt64(peer.nBytesOut);
        auto b = backlog.find(peer.nId);
        // A connection the router lists no backlog for is shown with 0.
        row["backlog"] = Json::UInt64(b == backlog.end() ? 0 : b->second);
        Json::Value warnings(Json::arrayValue);
        for (const std::string& warning : peer.warnings) {
            warnings.append(warning);
        }
        row["warnings"] = warnings;
        table.append(row);
    }
    return JsonText(table);
}

// The entries a body {"ids": [...]} names, in the order they happened; ids the console no longer keeps
// are left out.
std::vector<const Entry*> BusConsole::Impl::Chosen(const std::string& body, std::string& error) const {
    // The pointers lead into the history and hold until TakeInbox next changes it. Handle uses
    // them up within one request on the same thread, so they must not be stored.
    std::vector<const Entry*> chosen;
    Json::Value value;
    // The members are looked up only after the value is known to be an object, since JsonCpp does
    // not allow that lookup on other types.
    if (!ParseBody(body, value) || !value.isObject() || !value["ids"].isArray()) {
        error = "the body is no {\"ids\": [...]}";
        return chosen;
    }
    // A set, so an id given twice selects its row once, and the order of the request does not
    // matter.
    std::set<uint64_t> ids;
    for (const Json::Value& id : value["ids"]) {
        if (id.isUInt64()) {
            ids.insert(id.asUInt64());
        }
    }
    for (const Entry& entry : history) {
        if (ids.count(entry.nId) != 0) {
            chosen.push_back(&entry);
        }
    }
    return chosen;
}

// The rows as bus-sim's timeline shows them (connections without their accepts and registrations), with
// a mark after each request the page saw time out.
std::string BusConsole::Impl::Diagram(const std::vector<const Entry*>& entries,
                                      const std::set<uint64_t>& timedOut) const {
    // Times count from the first chosen row, even if that row is a connection that is then left
    // out of the drawing.
    const uint64_t start = entries.empty() ? 0 : entries.front()->record.nTick;
    SequenceDiagram diagram("bus " + router.Address(), strPlugin, start);
    for (const Entry* entry : entries) {
        const BusRecord& r = entry->record;
        if (r.kind == BusRecord::Kind::Connected || r.kind == BusRecord::Kind::Registered) {
            continue;
        }
        diagram.Add(r);
        if (timedOut.count(entry->nId) != 0) {
            BusRecord mark;
            mark.kind = BusRecord::Kind::TimedOut;
            // The mark lies at the moment the request ran out: sent at tick 5000 with a timeout of
            // 3 seconds it is 8000. The ull factor makes the product 64 bits wide.
            mark.nTick = r.nTick + 1000ull * r.package.GetTimeout();
            mark.strFrom = r.strFrom;
            mark.strReceiver = r.strReceiver;
            mark.package = r.package;
            mark.strNote = r.strReceiver + " did not answer within the request's \"Timeout\"";
            diagram.Add(mark);
        }
    }
    return diagram.ToSvg();
}

// What the plug-in's own log would say of the packages it took and sent, in the lines bus-log reads.
std::string BusConsole::Impl::LogText(const std::vector<const Entry*>& entries) const {
    // The log is written from the plug-in's point of view, so without a known plug-in name there
    // is nothing to write.
    if (strPlugin.empty()) {
        return std::string();
    }
    auto line = [](uint64_t ms, const char* thread, const char* where, const std::string& text) {
        return FormatLogTime(ms) + " [I] [" + thread + "] [" + where + "] " + text + "\n";
    };
    const uint64_t first = entries.empty() ? WallMs() : entries.front()->nWallMs;
    // The opening line gives the plug-in's name and the router's address, and takes the time of
    // the first chosen row.
    std::string log = line(first, "1", "ProjectorBusiness.cpp:StartPlugin:12",
                           "StartPlugin():name=" + strPlugin + "|addr=" + router.Address());
    for (const Entry* entry : entries) {
        const BusRecord& r = entry->record;
        // What the plug-in sent is in its log whether or not the router found its receiver.
        const bool bFromPlugin = r.strFrom == strPlugin;
        // A package to the plug-in counts only if it was routed, because an undelivered one never
        // reached its log.
        const bool bSent =
            r.kind == BusRecord::Kind::Routed || (bFromPlugin && r.kind == BusRecord::Kind::Unrouted);
        if (!bSent || !r.package.IsObject() || r.bRegistration) {
            continue;
        }
        bool bToPlugin = false;
        for (const std::string& name : r.delivered) {
            // Looks at who received the package and not at its receiver field, so a broadcast that
            // reached the plug-in is included.
            bToPlugin = bToPlugin || name == strPlugin;
        }
        if (!bFromPlugin && !bToPlugin) {
            continue;
        }
        // A package the plug-in sent to itself gives one line, worded as sent.
        log += line(entry->nWallMs, CONSOLE_LOG_THREAD,
                    "Processor.cpp:BrisvelBoard::Processor::ProcessingThread:1",
                    LogLineText(r.package, bFromPlugin));
    }
    return log;
}

// Sends what the form asks for: {"receiver", "kind" (Event, Query, Ability), "action" (an event's or an
// ability's action, a query's keys joined with ","), "parameter" (JSON text), "wants", "timeout"}.
bool BusConsole::Impl::Send(const std::string& body, Json::Value& answer) const {
    // Turns the form into the options of a send, builds the package and hands it to the router. On
    // failure the answer holds just an error text, and nothing has been sent.
    Json::Value form;
    answer = Json::Value(Json::objectValue);
    if (!ParseBody(body, form) || !form.isObject()) {
        answer["error"] = "the form is not a JSON object";
        return false;
    }
    SendOptions options;
    options.strName = CONSOLE_NAME;
    options.strTo = form["receiver"].asString();
    const std::string kind = form["kind"].asString();
    const std::string action = form["action"].asString();
    if (kind == "Event") {
        options.request = SendOptions::Request::Event;
        options.strAction = action;
    } else if (kind == "Query") {
        options.request = SendOptions::Request::Query;
        // Splits at commas and leaves empty pieces out: "a,,b," gives the keys "a" and "b". The
        // loop runs while at equals the size too, which lets a trailing comma end it cleanly.
        size_t at = 0;
        while (at <= action.size()) {
            size_t comma = action.find(',', at);
            if (comma == std::string::npos) {
                comma = action.size();
            }
            if (comma > at) {
                options.queryKeys.push_back(action.substr(at, comma - at));
            }
            at = comma + 1;
        }
    } else if (kind == "Ability") {
        options.request = SendOptions::Request::Ability;
        options.strAction = action;
    } else {
        answer["error"] = "the kind is Event, Query or Ability";
        return false;
    }
    if (options.strTo.empty()) {
        answer["error"] = "the receiver is missing";
        return false;
    }
    options.strParam = form["parameter"].asString();
    options.bNoResponse = !form["wants"].asBool();
    // A timeout that is missing, zero or no unsigned integer leaves the default of SendOptions in
    // place.
    if (form["timeout"].isUInt() && form["timeout"].asUInt() > 0) {
        options.nTimeoutSeconds = form["timeout"].asUInt();
    }
    Package package;
    std::string error;
    // BuildSendPackage wants a way to read files; this one refuses, so a form cannot pull a file
    // of this machine into a package.
    auto noFiles = [](const std::string&, std::string&, std::string& reason) {
        reason = "the console reads no files";
        return false;
    };
    if (!BuildSendPackage(options, noFiles, package, error)) {
        answer["error"] = error;
        return false;
    }
    if (!router.SendAs(package.ToString())) {
        answer["error"] = "the router is not running";
        return false;
    }
    // These match the "seq" and "session" that the package's row carries once it comes back
    // through the tap.
    answer["sequence"] = package.GetSequence();
    answer["session"] = package.GetSessionId();
    answer["package"] = package.Document();
    return true;
}

BusConsole::BusConsole(BusRouter& router) : m_pImpl(std::make_unique<Impl>(router)) {
    // The name is reserved and the tap set up at construction, so both are in place before Start
    // opens the page.
    router.ReserveName(CONSOLE_NAME);
    router.SetTap(CONSOLE_TAP_BYTES);
}

BusConsole::~BusConsole() {
    // The thread works on the Impl object by reference, so it has to be joined before m_pImpl is
    // destroyed.
    Stop();
}

bool BusConsole::Start(const std::string& address, const std::string& token, std::string& error) {
    Impl& s = *m_pImpl;
    TcpAddress parsed;
    if (!ParseTcpAddress(address.find("://") == std::string::npos ? "tcp://" + address : address, parsed,
                         error)) {
        return false;
    }
    Platform::SocketAddressV4 local{};
    if (!Platform::MakeSocketAddress(parsed.strHost, parsed.nPort, local)) {
        error = "the console's address '" + address + "' has no IPv4 host";
        return false;
    }
    // Tested before the socket is opened, so a refused address is not listened on even briefly.
    if (!Platform::IsLoopbackAddress(local)) {
        error = "the console listens on a loopback address only, not on " + address;
        return false;
    }
    int code = Platform::ERR_SUCCESS;
    s.listener = Platform::ReadySocket::Listen(local, 16, code);
    if (!s.listener.IsValid()) {
        error = "console: listen " + address + ": " + Platform::LastReadySocketErrorText();
        return false;
    }
    // The bound address is read back, so that with port 0 the log line and Url show the port the
    // system chose.
    if (s.listener.LocalAddress(local)) {
        s.strHost = Platform::AddressText(local);
        s.nPort = Platform::PortOf(local);
    }
    s.poller = Platform::SocketPoller::Create(code);
    if (!s.poller || !s.poller->Add(s.listener.Get(), CONSOLE_KEY_LISTENER, Platform::POLL_READABLE)) {
        error = "console: poll: " + Platform::LastReadySocketErrorText();
        // Undoes the half-finished start. bRunning is still false, so a later Stop returns without
        // touching the missing poller.
        s.poller.reset();
        s.listener.Close();
        return false;
    }
    // The token and flags are set before the thread is created, which makes them visible to it
    // without a lock.
    s.strToken = token;
    s.bStop.store(false);
    s.bRunning = true;
    s.thread = std::thread([&s] { s.Run(); });
    LOG_INFO("bus-router: console on http://%s:%u/", s.strHost.c_str(), static_cast<unsigned>(s.nPort));
    return true;
}

uint64_t BusConsole::AcceptFailures() const {
    return m_pImpl->nAcceptFailures.load();
}

void BusConsole::Stop() {
    Impl& s = *m_pImpl;
    // Covers a Stop without a Start and a second Stop, such as the destructor's after an explicit
    // call.
    if (!s.bRunning) {
        return;
    }
    s.bStop.store(true);
    // Wakes the poller so that Run sees the flag without waiting out its 20 ms. If Run had already
    // ended after a failed poll, the join simply returns.
    s.poller->Wake();
    if (s.thread.joinable()) {
        s.thread.join();
    }
    // Only after the join, since Run uses the poller until its last step, when it takes out the
    // clients and the listener.
    s.poller.reset();
    s.bRunning = false;
}

std::string BusConsole::Url() const {
    // Meaningful after a successful Start, which fills in the three parts. The result contains the
    // token, so whoever holds the address can use the console.
    return "http://" + m_pImpl->strHost + ":" + std::to_string(m_pImpl->nPort) +
           "/?token=" + m_pImpl->strToken;
}

}  // namespace Tools
}  // namespace BrisvelBoard
