// bus_bench: one request going round the bus, measured end to end on loopback through four setups,
// in one run, with the same benchmark client and the same JSON work on every answering side:
//
//   1. the physical limit: the client against a framed echo server (one blocking thread, no router);
//   2. the plug-in: bus-router + projector-host carrying the real projector plug-in;
//   3. the cheapest possible peer: the same bus-router, and in place of the plug-in one blocking
//      thread that parses each request and writes its response with the same Package code;
//   4. ZeroMQ: a ROUTER/DEALER proxy in place of the router, a REP worker doing the same JSON work,
//      a REQ client (a DEALER client for many requests in flight).
//
// Every setup stays up for the whole run and the rounds (--rounds N) go through all of them in turn,
// so that a change in the machine's load falls on every setup alike; the tables and ratios are the
// medians of the rounds. Each round prints p50 / p99 round-trip time and requests per second for one
// request at a time and for 64 in flight, the host's CPU per request at 64 in flight, and the router's
// forwarding rate with many peers against the ZeroMQ proxy's. Once: the plug-in's idle CPU, its
// resident memory after the first thousand requests and after the soak, the floods through a peer
// standing in for the router (peak resident memory, every response in order), and the time from a
// router restart to the plug-in's registration on the new router.
//
//   bus_bench [--quick] [--rounds N] [--soak N] [--flood N] [--no-zmq]
//   bus_bench --mode floor --router ADDRESS --name NAME...      (the cheapest peer; one thread per name)
//   bus_bench --mode echo                                        (the framed echo server)
//   bus_bench --mode zmq-proxy | --mode zmq-worker --back ADDRESS --workers N

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zmq.h>

#include "bench/BusClient.h"
#include "bench/HostFlood.h"
#include "bench/ProcessStats.h"
#include "logging/Log4.h"
#include "runtime/Package.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/ChildProcess.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/Progress.h"
#include "tools/bus/TcpSocket.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;
namespace Tools = BrisvelBoard::Tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* BENCH_PLUGIN = "Business_ProjectorApp";
constexpr const char* BENCH_CLIENT = "Business_BenchApp";
constexpr const char* BENCH_FLOOR = "Business_BenchFloor";  // the cheapest peer, beside the plug-in
constexpr const char* BENCH_IGNORED_ACTION = "BenchUnknownAction";
constexpr int BENCH_RECV_TIMEOUT_MS = 15000;
constexpr size_t BENCH_FANOUT_PEERS = 8;
constexpr size_t BENCH_FANOUT_IN_FLIGHT = 16;
constexpr uint64_t BENCH_FLOOD_LIMIT_KB = 1024 * 1024;  // a flood row stops a host past 1 GB

// ---------------------------------------------------------------- the JSON work of every answering side

// The answer of a responder: the request cloned into a success response, as the processor builds it,
// with the plug-in's result for the status query and none for an ignored event.
Package Answer(const Package& request) {
    Parameter result;
    if (request.GetReqType() == "Query" && request.GetParameter().Value().isMember("ProjectorHwnd")) {
        result.Set("ProjectorHwnd", 0);
    }
    return Tools::BusPeer::MakeResponse(request, result);
}

// ---------------------------------------------------------------- client transports

// One connection of the benchmark client: send a request's JSON text, receive a response's.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    virtual bool Send(const std::string& json) = 0;
    virtual bool Receive(std::string& json) = 0;
};

// A bus connection: blocking socket, the bus framing, registered under its own name.
class BusLink : public ClientLink, public BrisvelBench::BusClient {
public:
    bool Send(const std::string& json) override { return BusClient::Send(json); }
    bool Receive(std::string& json) override { return BusClient::Receive(json); }
};

std::string ZmqEndpoint(void* socket) {
    char endpoint[256];
    size_t size = sizeof(endpoint);
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
    return endpoint;
}

bool ZmqReceive(void* socket, std::string& text) {
    zmq_msg_t message;
    zmq_msg_init(&message);
    int n = zmq_msg_recv(&message, socket, 0);
    if (n < 0) {
        zmq_msg_close(&message);
        return false;
    }
    text.assign(static_cast<const char*>(zmq_msg_data(&message)), zmq_msg_size(&message));
    zmq_msg_close(&message);
    return true;
}

// A REQ client (strict send/receive alternation) or a DEALER client (any number in flight; it writes
// and reads the empty delimiter frame that REQ handles by itself).
class ZmqLink : public ClientLink {
public:
    ZmqLink(void* context, const std::string& address, bool bDealer) : m_bDealer(bDealer) {
        m_socket = zmq_socket(context, bDealer ? ZMQ_DEALER : ZMQ_REQ);
        int timeout = BENCH_RECV_TIMEOUT_MS;
        zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(m_socket, address.c_str());
    }
    ~ZmqLink() override { zmq_close(m_socket); }
    bool Send(const std::string& json) override {
        if (m_bDealer && zmq_send(m_socket, "", 0, ZMQ_SNDMORE) < 0) {
            return false;
        }
        return zmq_send(m_socket, json.data(), json.size(), 0) >= 0;
    }
    bool Receive(std::string& json) override {
        if (m_bDealer) {
            std::string delimiter;
            if (!ZmqReceive(m_socket, delimiter)) {
                return false;
            }
        }
        return ZmqReceive(m_socket, json);
    }

private:
    void* m_socket;
    bool m_bDealer;
};

// ---------------------------------------------------------------- one measured row

struct RowResult {
    bool bOk = false;
    double dP50Us = 0;
    double dP99Us = 0;
    double dRps = 0;
    size_t nRequests = 0;  // measured, warm-up included
};

// A request template of the client; each request gets its own "Sequence" ("SEQ" + its number).
Package MakeTemplate(const std::string& receiver, bool bQuery, const std::string& sender = BENCH_CLIENT) {
    Parameter body;
    if (bQuery) {
        body.Set("ProjectorHwnd", "");
        return Tools::BusPeer::MakeRequest(sender, receiver, "Query", body, true);
    }
    body.Set("Action", BENCH_IGNORED_ACTION);
    Parameter fields;
    fields.Set("Bench", 1);
    body.Set("Parameter", fields);
    return Tools::BusPeer::MakeRequest(sender, receiver, "Event", body, true);
}

// Sends `count` requests with at most `inFlight` outstanding; every answer is parsed and matched by
// its sequence: a success response, or with `bEcho` the request itself coming back. Latencies in
// microseconds go to `latencies` (when given).
bool Drive(ClientLink& link, Package request, size_t inFlight, size_t count, std::vector<double>* latencies,
           std::string& error, bool bEcho = false) {
    std::vector<Clock::time_point> sentAt(count);
    size_t sent = 0;
    size_t received = 0;
    auto sendOne = [&]() {
        request.Set("Sequence", "SEQ" + std::to_string(sent));
        sentAt[sent] = Clock::now();
        ++sent;
        return link.Send(request.ToString());
    };
    while (sent < count && sent < inFlight) {
        if (!sendOne()) {
            error = "send failed";
            return false;
        }
    }
    std::string json;
    while (received < count) {
        if (!link.Receive(json)) {
            error = "no response after " + std::to_string(received) + " of " + std::to_string(count);
            return false;
        }
        Clock::time_point now = Clock::now();
        Package response;
        response.Parse(json);
        std::string sequence = response.GetSequence();
        bool bAnswer = bEcho ? response.GetMsgType() == "Request"
                             : response.GetMsgType() == "Response" && response.GetResult() == "Success";
        if (!bAnswer || sequence.compare(0, 3, "SEQ") != 0) {
            error = "unexpected answer: " + json.substr(0, 200);
            return false;
        }
        size_t index = std::strtoul(sequence.c_str() + 3, nullptr, 10);
        if (index >= sent) {
            error = "answer to a request never sent: " + sequence;
            return false;
        }
        if (latencies != nullptr) {
            latencies->push_back(std::chrono::duration<double, std::micro>(now - sentAt[index]).count());
        }
        ++received;
        if (sent < count && !sendOne()) {
            error = "send failed";
            return false;
        }
    }
    return true;
}

RowResult Measure(ClientLink& link, const Package& request, size_t inFlight, size_t count, std::string& error,
                  bool bEcho = false) {
    RowResult row;
    std::vector<double> latencies;
    latencies.reserve(count);
    const size_t warmup = std::min<size_t>(count / 10 + 1, 2000);
    Drive(link, request, inFlight, warmup, nullptr, error, bEcho);
    Clock::time_point start = Clock::now();
    if (!Drive(link, request, inFlight, count, &latencies, error, bEcho)) {
        return row;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    row.bOk = true;
    row.nRequests = count + warmup;
    row.dP50Us = latencies[latencies.size() / 2];
    row.dP99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    row.dRps = static_cast<double>(count) / seconds;
    return row;
}

// Many clients at once, each with its own responder: forwarded messages per second (requests and
// responses) through the router in the middle.
template <typename Link>
double Fanout(const std::vector<std::unique_ptr<Link>>& links, const std::vector<Package>& requests,
              size_t count, std::string& error) {
    std::atomic<bool> bFailed{false};
    std::mutex errorMutex;
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < links.size(); ++i) {
        threads.emplace_back([&, i]() {
            std::string why;
            if (!Drive(*links[i], requests[i], BENCH_FANOUT_IN_FLIGHT, count, nullptr, why)) {
                bFailed = true;
                std::lock_guard<std::mutex> lock(errorMutex);
                error = why;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return bFailed ? 0.0 : 2.0 * static_cast<double>(count * links.size()) / seconds;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The median of each figure over the rounds; failed when any round failed.
RowResult MedianRow(const std::vector<RowResult>& rounds) {
    RowResult row;
    row.bOk = !rounds.empty();
    std::vector<double> p50;
    std::vector<double> p99;
    std::vector<double> rps;
    for (const RowResult& r : rounds) {
        row.bOk = row.bOk && r.bOk;
        p50.push_back(r.dP50Us);
        p99.push_back(r.dP99Us);
        rps.push_back(r.dRps);
    }
    row.dP50Us = Median(p50);
    row.dP99Us = Median(p99);
    row.dRps = Median(rps);
    return row;
}

// ---------------------------------------------------------------- the answering processes

// The cheapest peer: one blocking thread per name, parse and answer, nothing else.
void FloorPeerLoop(const std::string& address, const std::string& name) {
    BusLink link;
    std::string error;
    if (!link.Connect(address, name, error)) {
        std::fprintf(stderr, "floor peer %s: %s\n", name.c_str(), error.c_str());
        return;
    }
    std::string payload;
    for (;;) {
        if (!link.Receive(payload)) {
            // SO_RCVTIMEO: an idle peer waits on; a closed connection ends it.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return;
        }
        Package request;
        request.Parse(payload);
        if (!request.IsObject() || request.GetMsgType() != "Request" || !request.GetNeedResponse()) {
            continue;
        }
        if (!link.Send(Answer(request).ToString())) {
            return;
        }
    }
}

int RunFloorPeers(const std::string& address, const std::vector<std::string>& names) {
    std::vector<std::thread> threads;
    for (const std::string& name : names) {
        threads.emplace_back(FloorPeerLoop, address, name);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

// The physical limit: one blocking thread that sends every complete frame straight back, the frames of
// one receive in one send, one connection at a time. No JSON work and no router: what the loopback
// and the client's own work cost.
int RunEchoServer() {
    Tools::TcpAddress address{"127.0.0.1", 0};
    std::string error;
    Tools::FileDescriptor listener = Tools::ListenTcp(address, error);
    if (!listener.IsValid()) {
        std::fprintf(stderr, "echo server: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", address.ToString().c_str());
    std::fflush(stdout);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        Tools::FileDescriptor conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.IsValid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return 1;
        }
        int on = 1;
        setsockopt(conn.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Tools::FrameReader reader;
        std::string payload;
        std::string out;
        for (;;) {
            ssize_t n = ::recv(conn.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            reader.Append(buffer.data(), static_cast<size_t>(n));
            out.clear();
            while (reader.Next(payload)) {
                out += Package::Frame(payload);
            }
            if (!out.empty() && !Tools::SendAll(conn.Get(), out.data(), out.size())) {
                break;
            }
        }
    }
}

int RunZmqProxy() {
    void* context = zmq_ctx_new();
    void* front = zmq_socket(context, ZMQ_ROUTER);
    void* back = zmq_socket(context, ZMQ_DEALER);
    if (zmq_bind(front, "tcp://127.0.0.1:*") != 0 || zmq_bind(back, "tcp://127.0.0.1:*") != 0) {
        std::fprintf(stderr, "zmq proxy: bind failed: %s\n", zmq_strerror(zmq_errno()));
        return 1;
    }
    std::printf("%s %s\n", ZmqEndpoint(front).c_str(), ZmqEndpoint(back).c_str());
    std::fflush(stdout);
    zmq_proxy(front, back, nullptr);
    return 0;
}

int RunZmqWorkers(const std::string& address, size_t count) {
    void* context = zmq_ctx_new();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([context, address]() {
            void* socket = zmq_socket(context, ZMQ_REP);
            zmq_connect(socket, address.c_str());
            std::string json;
            while (ZmqReceive(socket, json)) {
                Package request;
                request.Parse(json);
                std::string answer = Answer(request).ToString();
                if (zmq_send(socket, answer.data(), answer.size(), 0) < 0) {
                    break;
                }
            }
            zmq_close(socket);
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

// ---------------------------------------------------------------- orchestration

// Whole lines of the tables (stdout) and of the errors (stderr), with the progress line out of their way.
void Out(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Out(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Tools::Progress::SuspendShown([&] {
        std::fputs(text, stream);
        std::fflush(stream);
    });
}

struct Options {
    bool bQuick = false;
    bool bZmq = true;
    size_t nRounds = 3;
    size_t nSoak = 1000000;
    size_t nFlood = 2000000;
};

std::string BinDir() {
    std::string self = BrisvelBench::SelfPath();
    return self.substr(0, self.rfind('/'));
}

bool StartRouter(Tools::ChildProcess& router, std::string& address, std::string& error) {
    if (!router.StartReading({BinDir() + "/bus-router", "--listen", "tcp://127.0.0.1:0"}, error)) {
        return false;
    }
    if (!router.ReadLine(address, 5000)) {
        error = "bus-router printed no address";
        return false;
    }
    return true;
}

bool StartHost(Tools::HostProcess& host, const std::string& address, pid_t& pid, std::string& error) {
    Tools::HostProcess::Options options;
    options.strHost = BinDir() + "/projector-host";
    options.strPlugin = BinDir() + "/libProjectorBusiness.so";
    options.strConfDir = BinDir() + "/conf";
    options.strName = BENCH_PLUGIN;
    options.strRouter = address;
    if (!host.Start(options, error)) {
        return false;
    }
    for (int i = 0;
         i < 500 && (pid = BrisvelBench::FindProcessByExecutable(host.Directory() + "/projector-host")) < 0;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid < 0) {
        error = "the host process is not found";
        return false;
    }
    return true;
}

// Waits until `receiver` answers through the router (it has registered): the router drops a package
// for a name it does not know yet, so probes go out with a short wait until one is answered. A probe
// answered late comes before the answer to a later one and is skipped.
bool WaitAnswering(BusLink& link, const std::string& receiver, std::string& error,
                   const std::string& sender = BENCH_CLIENT) {
    Package probe = MakeTemplate(receiver, true, sender);
    link.SetReceiveTimeout(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string sequence = "SEQP" + std::to_string(attempt);
        probe.Set("Sequence", sequence);
        link.Send(probe.ToString());
        std::string json;
        while (link.Receive(json)) {
            Package answer;
            answer.Parse(json);
            if (answer.GetSequence() == sequence) {
                link.SetReceiveTimeout(BENCH_RECV_TIMEOUT_MS);
                return true;
            }
        }
    }
    link.SetReceiveTimeout(BENCH_RECV_TIMEOUT_MS);
    error = receiver + " does not answer";
    return false;
}

void PrintHeader() {
    Out(stdout, "%-38s %-16s %9s %10s %10s %12s\n", "setup", "request", "in flight", "p50 us", "p99 us",
        "req/s");
}

void PrintRow(const char* setup, const char* request, size_t inFlight, const RowResult& row) {
    if (!row.bOk) {
        Out(stdout, "%-38s %-16s %9zu %10s %10s %12s\n", setup, request, inFlight, "-", "-", "failed");
        return;
    }
    Out(stdout, "%-38s %-16s %9zu %10.1f %10.1f %12.0f\n", setup, request, inFlight, row.dP50Us, row.dP99Us,
        row.dRps);
}

void PrintRatio(const char* what, double value, const char* target, bool bMet) {
    Out(stdout, "  %-72s %6.2f   (target %s: %s)\n", what, value, target, bMet ? "met" : "NOT met");
}

void PrintPlainRatio(const char* what, double value) {
    Out(stdout, "  %-72s %6.2f\n", what, value);
}

// The setups of the rows, in the order of a round.
enum Setup { SETUP_ECHO, SETUP_PLUGIN, SETUP_FLOOR, SETUP_ZMQ, SETUP_COUNT };
const char* const SETUP_NAME[SETUP_COUNT][2] = {
    {"echo (no router, 1 thread)", "echo (no router, 1 thread)"},
    {"plug-in (bus-router + host)", "plug-in (bus-router + host)"},
    {"cheapest peer (bus-router + 1 thread)", "cheapest peer (bus-router + 1 thread)"},
    {"zeromq (proxy + REP, REQ client)", "zeromq (proxy + REP, DEALER client)"},
};
const char* const REQUEST_NAME[2] = {"event (ignored)", "query Hwnd"};
const size_t IN_FLIGHT[2] = {1, 64};

// Everything measured over the rounds: [setup][event, query][1, 64 in flight][round].
struct Results {
    std::vector<RowResult> rows[SETUP_COUNT][2][2];
    std::vector<double> hostCpuUsPerRequest[2];  // [event, query], 64 in flight
    std::vector<double> routerFanout;
    std::vector<double> zmqFanout;
};

// A peer that sends random bytes to the router as fast as it takes them, until Stop: the pair's round
// trips beside it show what share of the router it gets.
class GarbageSender {
public:
    bool Start(const std::string& address, std::string& error) {
        Tools::TcpAddress target;
        if (!Tools::ParseTcpAddress(address, target, error)) {
            return false;
        }
        m_socket = Tools::ConnectTcp(target, error);
        if (!m_socket.IsValid()) {
            return false;
        }
        m_thread = std::thread([this] {
            std::string bytes(64 * 1024, '\0');
            uint32_t state = 2463534242u;  // xorshift: bytes no frame header survives long in
            for (char& c : bytes) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                c = static_cast<char>(state);
            }
            while (!m_bStop.load() && Tools::SendAll(m_socket.Get(), bytes.data(), bytes.size())) {
                m_nSent += bytes.size();
            }
        });
        return true;
    }
    void Stop() {
        m_bStop.store(true);
        m_socket.Shutdown();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_socket.Close();
    }
    ~GarbageSender() { Stop(); }
    uint64_t Sent() const { return m_nSent.load(); }

private:
    Tools::FileDescriptor m_socket;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_nSent{0};
};

// What every round talks to: started once, up for the whole run.
struct Bench {
    Tools::ChildProcess router;
    std::string address;
    Tools::HostProcess host;
    pid_t hostPid = -1;
    BusLink client;
    Tools::ChildProcess floor;
    Tools::ChildProcess echo;
    BusLink echoLink;
    Tools::ChildProcess fanoutPeers;
    std::vector<std::unique_ptr<BusLink>> fanoutLinks;
    std::vector<Package> fanoutRequests;
    Tools::ChildProcess zmqProxy;
    Tools::ChildProcess zmqWorker;
    Tools::ChildProcess zmqFanoutProxy;
    Tools::ChildProcess zmqFanoutWorkers;
    void* zmqContext = nullptr;
    std::unique_ptr<ZmqLink> zmqLinks[2];  // REQ, DEALER
    std::vector<std::unique_ptr<ZmqLink>> zmqFanoutLinks;
    std::vector<Package> zmqFanoutRequests;

    ~Bench() {
        for (auto& link : zmqLinks) {
            link.reset();
        }
        zmqFanoutLinks.clear();
        if (zmqContext != nullptr) {
            zmq_ctx_term(zmqContext);
        }
    }
};

// A proxy and its workers; the proxy's front address goes to `front`.
bool StartZmq(Tools::ChildProcess& proxy, Tools::ChildProcess& workers, size_t count, std::string& front,
              std::string& error) {
    std::string endpoints;
    std::string ready;
    if (!proxy.StartReading({BrisvelBench::SelfPath(), "--mode", "zmq-proxy"}, error) ||
        !proxy.ReadLine(endpoints, 5000)) {
        error = "zmq proxy: " + error;
        return false;
    }
    front = endpoints.substr(0, endpoints.find(' '));
    std::string back = endpoints.substr(endpoints.find(' ') + 1);
    if (!workers.StartReading({BrisvelBench::SelfPath(), "--mode", "zmq-worker", "--back", back, "--workers",
                               std::to_string(count)},
                              error) ||
        !workers.ReadLine(ready, 5000)) {
        error = "zmq workers: " + error;
        return false;
    }
    return true;
}

bool StartSetups(Bench& b, const Options& options, std::string& error) {
    if (!StartRouter(b.router, b.address, error) || !StartHost(b.host, b.address, b.hostPid, error) ||
        !b.client.Connect(b.address, BENCH_CLIENT, error) || !WaitAnswering(b.client, BENCH_PLUGIN, error)) {
        return false;
    }
    std::string ready;
    if (!b.floor.StartReading(
            {BrisvelBench::SelfPath(), "--mode", "floor", "--router", b.address, "--name", BENCH_FLOOR},
            error) ||
        !b.floor.ReadLine(ready, 5000) || !WaitAnswering(b.client, BENCH_FLOOR, error)) {
        error = "cheapest peer: " + error;
        return false;
    }
    std::string echoAddress;
    if (!b.echo.StartReading({BrisvelBench::SelfPath(), "--mode", "echo"}, error) ||
        !b.echo.ReadLine(echoAddress, 5000) || !b.echoLink.Connect(echoAddress, "", error)) {
        error = "echo server: " + error;
        return false;
    }
    std::vector<std::string> args = {
        BrisvelBench::SelfPath(), "--mode", "floor", "--router", b.address, "--name"};
    for (size_t i = 0; i < BENCH_FANOUT_PEERS; ++i) {
        args.push_back("Bench_Echo_" + std::to_string(i));
    }
    if (!b.fanoutPeers.StartReading(args, error) || !b.fanoutPeers.ReadLine(ready, 5000)) {
        error = "fan-out peers: " + error;
        return false;
    }
    for (size_t i = 0; i < BENCH_FANOUT_PEERS; ++i) {
        b.fanoutLinks.push_back(std::make_unique<BusLink>());
        std::string name = "Bench_Client_" + std::to_string(i);
        std::string peer = "Bench_Echo_" + std::to_string(i);
        if (!b.fanoutLinks.back()->Connect(b.address, name, error) ||
            !WaitAnswering(*b.fanoutLinks.back(), peer, error, name)) {
            error = "fan-out: " + error;
            return false;
        }
        b.fanoutRequests.push_back(MakeTemplate(peer, false, name));
    }
    if (!options.bZmq) {
        return true;
    }
    std::string front;
    std::string fanoutFront;
    if (!StartZmq(b.zmqProxy, b.zmqWorker, 1, front, error) ||
        !StartZmq(b.zmqFanoutProxy, b.zmqFanoutWorkers, BENCH_FANOUT_PEERS, fanoutFront, error)) {
        return false;
    }
    b.zmqContext = zmq_ctx_new();
    b.zmqLinks[0] = std::make_unique<ZmqLink>(b.zmqContext, front, false);
    b.zmqLinks[1] = std::make_unique<ZmqLink>(b.zmqContext, front, true);
    for (size_t i = 0; i < BENCH_FANOUT_PEERS; ++i) {
        b.zmqFanoutLinks.push_back(std::make_unique<ZmqLink>(b.zmqContext, fanoutFront, true));
        b.zmqFanoutRequests.push_back(MakeTemplate(BENCH_PLUGIN, false));
    }
    // Every worker connected before the first round: a proxy deals requests only to the workers it has.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Fanout(b.zmqFanoutLinks, b.zmqFanoutRequests, 100, error) > 0;
}

// Every row of a round in its order, the ZeroMQ rows when they run: visit(setup, kind, f) until it
// returns false (then false).
template <typename Visit>
bool ForEachRow(const Options& options, Visit visit) {
    for (int setup = 0; setup < SETUP_COUNT; ++setup) {
        if (setup == SETUP_ZMQ && !options.bZmq) {
            continue;
        }
        for (int kind = 0; kind < 2; ++kind) {
            for (int f = 0; f < 2; ++f) {
                if (!visit(setup, kind, f)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The steps of a round: every row, then the fan-outs.
size_t RoundSteps(const Options& options) {
    size_t rows = 0;
    ForEachRow(options, [&](int, int, int) {
        ++rows;
        return true;
    });
    return rows + (options.bZmq ? 2 : 1);
}

// One round: every row of every setup, then both fan-outs; a step of `progress` each.
bool RunRound(Bench& b, const Options& options, size_t round, Results& results, Tools::Progress& progress,
              std::string& error) {
    const size_t nSingle = options.bQuick ? 3000 : 20000;
    const size_t nMany = options.bQuick ? 20000 : 200000;
    const size_t nFanout = options.bQuick ? 5000 : 50000;
    const std::string prefix =
        "round " + std::to_string(round + 1) + " of " + std::to_string(options.nRounds) + ": ";
    Out(stdout, "\nRound %zu of %zu\n", round + 1, options.nRounds);
    PrintHeader();
    const bool bRows = ForEachRow(options, [&](int setup, int kind, int f) {
        size_t count = f == 0 ? nSingle : nMany;
        progress.SetStep(prefix + SETUP_NAME[setup][f] + ", " + REQUEST_NAME[kind] + ", " +
                         std::to_string(IN_FLIGHT[f]) + " in flight");
        RowResult row;
        switch (setup) {
            case SETUP_ECHO:
                row = Measure(b.echoLink, MakeTemplate(BENCH_PLUGIN, kind == 1), IN_FLIGHT[f], count, error,
                              true);
                break;
            case SETUP_PLUGIN: {
                uint64_t cpuBefore = BrisvelBench::ProcessStatCpuNs(b.hostPid);
                row = Measure(b.client, MakeTemplate(BENCH_PLUGIN, kind == 1), IN_FLIGHT[f], count, error);
                uint64_t cpuAfter = BrisvelBench::ProcessStatCpuNs(b.hostPid);
                if (f == 1 && row.bOk) {
                    results.hostCpuUsPerRequest[kind].push_back(static_cast<double>(cpuAfter - cpuBefore) /
                                                                1000.0 / static_cast<double>(row.nRequests));
                }
                break;
            }
            case SETUP_FLOOR:
                row = Measure(b.client, MakeTemplate(BENCH_FLOOR, kind == 1), IN_FLIGHT[f], count, error);
                break;
            case SETUP_ZMQ:
                row = Measure(*b.zmqLinks[f], MakeTemplate(BENCH_PLUGIN, kind == 1), IN_FLIGHT[f], count,
                              error);
                break;
        }
        results.rows[setup][kind][f].push_back(row);
        progress.Add();
        PrintRow(SETUP_NAME[setup][f], REQUEST_NAME[kind], IN_FLIGHT[f], row);
        if (!row.bOk) {
            Out(stderr, "bus_bench: %s: %s\n", SETUP_NAME[setup][f], error.c_str());
            return false;
        }
        return true;
    });
    if (!bRows) {
        return false;
    }
    for (size_t k = 0; k < 2; ++k) {
        Out(stdout, "host CPU per request, %s, 64 in flight: %.1f us\n", REQUEST_NAME[k],
            results.hostCpuUsPerRequest[k].back());
    }
    // Both fan-outs, on one line.
    std::string line = "forwarding, messages/s:";
    const char* separator = " ";
    auto forward = [&](const char* name, const auto& links, const std::vector<Package>& requests,
                       std::vector<double>& rates) {
        progress.SetStep(prefix + "forwarding through the " + name);
        double rate = Fanout(links, requests, nFanout, error);
        if (rate == 0.0) {
            Out(stderr, "bus_bench: %s fan-out: %s\n", name, error.c_str());
            return false;
        }
        rates.push_back(rate);
        progress.Add();
        line += separator + std::string(name) + " " + std::to_string(static_cast<long long>(rate + 0.5));
        separator = ", ";
        return true;
    };
    if (!forward("bus-router", b.fanoutLinks, b.fanoutRequests, results.routerFanout) ||
        (options.bZmq &&
         !forward("zeromq proxy", b.zmqFanoutLinks, b.zmqFanoutRequests, results.zmqFanout))) {
        return false;
    }
    Out(stdout, "%s\n", line.c_str());
    return true;
}

void PrintMedians(const Options& options, const Results& results) {
    RowResult m[SETUP_COUNT][2][2];
    Out(stdout, "\nMedians of %zu rounds\n", options.nRounds);
    PrintHeader();
    ForEachRow(options, [&](int setup, int kind, int f) {
        m[setup][kind][f] = MedianRow(results.rows[setup][kind][f]);
        PrintRow(SETUP_NAME[setup][f], REQUEST_NAME[kind], IN_FLIGHT[f], m[setup][kind][f]);
        return true;
    });
    const double routerFanout = Median(results.routerFanout);
    const double zmqFanout = Median(results.zmqFanout);
    Out(stdout,
        "\nRouter forwarding, %zu clients each with %zu in flight to its own responder (messages/s, requests "
        "+ "
        "responses):\n",
        BENCH_FANOUT_PEERS, BENCH_FANOUT_IN_FLIGHT);
    Out(stdout, "  bus-router        %12.0f\n", routerFanout);
    if (options.bZmq) {
        Out(stdout, "  zeromq proxy      %12.0f\n", zmqFanout);
    }

    Out(stdout, "\nRatios (medians):\n");
    for (int kind = 0; kind < 2; ++kind) {
        const RowResult& p = m[SETUP_PLUGIN][kind][0];
        const RowResult& c = m[SETUP_FLOOR][kind][0];
        std::string what = std::string("plug-in p50 / cheapest peer p50 (") +
                           (kind == 0 ? "event" : "query") + ", 1 in flight)";
        PrintRatio(what.c_str(), p.dP50Us / c.dP50Us, "<= 1.2", p.dP50Us <= 1.2 * c.dP50Us);
        what = std::string("plug-in p99 / cheapest peer p99 (") + (kind == 0 ? "event" : "query") +
               ", 1 in flight)";
        PrintRatio(what.c_str(), p.dP99Us / c.dP99Us, "<= 1.5", p.dP99Us <= 1.5 * c.dP99Us);
    }
    if (options.bZmq) {
        for (int kind = 0; kind < 2; ++kind) {
            const RowResult& p = m[SETUP_PLUGIN][kind][0];
            const RowResult& z = m[SETUP_ZMQ][kind][0];
            std::string what = std::string("bus (router + plug-in) p50 / zeromq p50 (") +
                               (kind == 0 ? "event" : "query") + ", 1 in flight)";
            PrintRatio(what.c_str(), p.dP50Us / z.dP50Us, "< 1", p.dP50Us < z.dP50Us);
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        const RowResult& p = m[SETUP_PLUGIN][kind][1];
        const RowResult& c = m[SETUP_FLOOR][kind][1];
        std::string what = std::string("plug-in req/s / cheapest peer req/s (") +
                           (kind == 0 ? "event" : "query") + ", 64 in flight)";
        PrintRatio(what.c_str(), p.dRps / c.dRps, ">= 1", p.dRps >= c.dRps);
    }
    if (options.bZmq && zmqFanout > 0) {
        PrintRatio("bus-router forwarding / zeromq proxy forwarding", routerFanout / zmqFanout, ">= 1",
                   routerFanout >= zmqFanout);
    }
    for (int kind = 0; kind < 2; ++kind) {
        double cpu = Median(results.hostCpuUsPerRequest[kind]);
        std::string what =
            std::string("host CPU per request, us (") + (kind == 0 ? "event" : "query") + ", 64 in flight)";
        PrintRatio(what.c_str(), cpu, "<= 30", cpu <= 30.0);
    }

    Out(stdout, "\nAgainst the physical limit (the echo server: no router, no JSON work on the far side):\n");
    for (int kind = 0; kind < 2; ++kind) {
        const char* k = kind == 0 ? "event" : "query";
        const RowResult& e1 = m[SETUP_ECHO][kind][0];
        const RowResult& e64 = m[SETUP_ECHO][kind][1];
        PrintPlainRatio((std::string("plug-in p50 / echo p50 (") + k + ", 1 in flight)").c_str(),
                        m[SETUP_PLUGIN][kind][0].dP50Us / e1.dP50Us);
        PrintPlainRatio((std::string("plug-in req/s / echo req/s (") + k + ", 64 in flight)").c_str(),
                        m[SETUP_PLUGIN][kind][1].dRps / e64.dRps);
        PrintPlainRatio(
            (std::string("through bus-router (cheapest peer) p50 / echo p50 (") + k + ", 1 in flight)")
                .c_str(),
            m[SETUP_FLOOR][kind][0].dP50Us / e1.dP50Us);
        PrintPlainRatio(
            (std::string("through bus-router (cheapest peer) req/s / echo req/s (") + k + ", 64)").c_str(),
            m[SETUP_FLOOR][kind][1].dRps / e64.dRps);
    }
    const RowResult& e64 = m[SETUP_ECHO][0][1];
    PrintPlainRatio("bus-router forwarding / echo messages (2 x req/s, event, 64 in flight)",
                    routerFanout / (2.0 * e64.dRps));
}

void PrintFlood(const char* what, bool bWantResponse, const BrisvelBench::FloodResult& flood) {
    char outcome[512];
    if (flood.bOk && bWantResponse) {
        std::snprintf(outcome, sizeof outcome, "every event answered, %zu responses in order, %.1f s",
                      flood.nAnswered, flood.dSeconds);
    } else if (flood.bOk) {
        std::snprintf(outcome, sizeof outcome,
                      "every event handled (the request after them answered), %.1f s", flood.dSeconds);
    } else {
        std::snprintf(outcome, sizeof outcome, "%s (%zu responses in order, %.1f s)", flood.strError.c_str(),
                      flood.nAnswered, flood.dSeconds);
    }
    Out(stdout, "  %-20s host resident memory %.1f MB registered, peak %.1f MB (target < 64 MB: %s); %s\n",
        what, static_cast<double>(flood.nStartKb) / 1024.0, static_cast<double>(flood.nPeakKb) / 1024.0,
        flood.bOk && flood.nPeakKb < 64 * 1024 ? "met" : "NOT met", outcome);
}

// The router's down times of the restart step.
const int RESTART_DOWN_MS[] = {0, 300, 700, 950, 1500};
constexpr size_t RESTART_COUNT = sizeof RESTART_DOWN_MS / sizeof RESTART_DOWN_MS[0];

// The figures of the setups beyond their rows: memory, the soak, the idle plug-in.
struct SetupFigures {
    uint64_t rssFirst = 0;
    uint64_t rssSoak = 0;
    size_t soakRequests = 0;  // the soak's own requests, and the host's CPU time over them
    uint64_t soakCpuNs = 0;
    size_t nPluginRequests = 0;
    double idlePercent = 0;
    double idleSeconds = 0;
    uint64_t idleCpuNs = 0;
    size_t hostThreads = 0;
    RowResult garbageAlone;  // the pair alone, then beside a peer sending random bytes
    RowResult garbageBeside;
    uint64_t garbageBytes = 0;
};

// The setups: their rounds, then the soak and the idle plug-in on the same host. False (said) when a
// setup cannot start or a round fails.
bool RunSetups(const Options& options, Tools::Progress& progress, Results& results, SetupFigures& f) {
    std::string error;
    Bench b;
    if (!StartSetups(b, options, error)) {
        Out(stderr, "bus_bench: %s\n", error.c_str());
        return false;
    }
    if (!Drive(b.client, MakeTemplate(BENCH_PLUGIN, false), 64, 1000, nullptr, error)) {
        Out(stderr, "bus_bench: %s\n", error.c_str());
        return false;
    }
    f.nPluginRequests += 1000;
    f.rssFirst = BrisvelBench::ResidentKb(b.hostPid);
    progress.Add();
    for (size_t round = 0; round < options.nRounds; ++round) {
        if (!RunRound(b, options, round, results, progress, error)) {
            return false;
        }
        for (int kind = 0; kind < 2; ++kind) {
            for (int flight = 0; flight < 2; ++flight) {
                f.nPluginRequests += results.rows[SETUP_PLUGIN][kind][flight].back().nRequests;
            }
        }
    }

    // Soak for the memory figure, then the idle plug-in.
    progress.SetStep("the soak, " + std::to_string(options.nSoak) + " requests into the plug-in in all");
    if (options.nSoak > f.nPluginRequests) {
        const uint64_t cpuStart = BrisvelBench::ProcessCpuNs(b.hostPid);
        f.soakRequests = options.nSoak - f.nPluginRequests;
        if (!Drive(b.client, MakeTemplate(BENCH_PLUGIN, false), 64, f.soakRequests, nullptr, error)) {
            Out(stderr, "bus_bench: soak: %s\n", error.c_str());
            f.soakRequests = 0;
        }
        f.soakCpuNs = BrisvelBench::ProcessCpuNs(b.hostPid) - cpuStart;
        f.nPluginRequests = options.nSoak;
    }
    f.rssSoak = BrisvelBench::ResidentKb(b.hostPid);
    progress.Add();
    progress.SetStep("the idle plug-in, 10 s");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    uint64_t cpuBefore = BrisvelBench::ProcessCpuNs(b.hostPid);
    Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    f.idleCpuNs = BrisvelBench::ProcessCpuNs(b.hostPid) - cpuBefore;
    f.idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    f.idlePercent = 100.0 * static_cast<double>(f.idleCpuNs) / 1e9 / f.idleSeconds;
    f.hostThreads = BrisvelBench::ThreadCount(b.hostPid);
    progress.Add();

    // The pair (the client and the cheapest peer) alone, then beside a peer sending random bytes.
    progress.SetStep("the pair beside a peer sending random bytes");
    const size_t nGarbageRows = options.bQuick ? 2000 : 10000;
    f.garbageAlone = Measure(b.client, MakeTemplate(BENCH_FLOOR, false), 1, nGarbageRows, error);
    {
        GarbageSender garbage;
        if (garbage.Start(b.address, error)) {
            f.garbageBeside = Measure(b.client, MakeTemplate(BENCH_FLOOR, false), 1, nGarbageRows, error);
            f.garbageBytes = garbage.Sent();
            garbage.Stop();
        } else {
            Out(stderr, "bus_bench: the garbage sender: %s\n", error.c_str());
        }
    }
    progress.Add();
    std::string status;
    b.host.Stop(10000, status);
    b.host.Remove();
    return true;
}

void PrintSetupFigures(const Options& options, const Results& results, const SetupFigures& f) {
    PrintMedians(options, results);
    Out(stdout,
        "\nIdle plug-in: %.4f %% of one core over %.1f s (%" PRIu64
        " us of CPU, %zu threads; target < 0.1 %%: %s)\n",
        f.idlePercent, f.idleSeconds, f.idleCpuNs / 1000, f.hostThreads,
        f.idlePercent < 0.1 ? "met" : "NOT met");
    Out(stdout,
        "Host resident memory: %" PRIu64 " kB after the first 1000 requests, %" PRIu64
        " kB after %zu requests (%+.1f %%)\n",
        f.rssFirst, f.rssSoak, f.nPluginRequests,
        100.0 * (static_cast<double>(f.rssSoak) - static_cast<double>(f.rssFirst)) /
            static_cast<double>(f.rssFirst));
    if (f.garbageAlone.bOk && f.garbageBeside.bOk) {
        const double share = f.garbageBeside.dRps / f.garbageAlone.dRps;
        Out(stdout,
            "A peer sending random bytes beside the pair (client and cheapest peer, event, 1 in flight): "
            "%.0f req/s alone, %.0f beside it (%.1f MB of garbage): %.2f of the rate (target >= 0.5: %s)\n",
            f.garbageAlone.dRps, f.garbageBeside.dRps, static_cast<double>(f.garbageBytes) / 1e6, share,
            share >= 0.5 ? "met" : "NOT met");
    } else {
        Out(stdout, "A peer sending random bytes beside the pair: the row failed\n");
    }
    if (f.soakRequests > 0) {
        // Over many more requests than a row, so steadier than the rows' figures.
        Out(stdout,
            "Host CPU per request over the soak (event (ignored), 64 in flight, %zu requests): %.1f us\n",
            f.soakRequests, static_cast<double>(f.soakCpuNs) / 1000.0 / static_cast<double>(f.soakRequests));
    }
}

void RunFloods(const Options& options, Tools::Progress& progress) {
    // The floods, each through a peer standing in for the router, into a host of its own.
    const int silentMs = options.bQuick ? 2000 : 10000;
    Out(stdout,
        "\nFloods of %zu events through a peer standing in for the router, which reads nothing for %d s "
        "and then everything:\n",
        options.nFlood, silentMs / 1000);
    for (bool bWantResponse : {true, false}) {
        progress.SetStep(std::string("a flood of ") + std::to_string(options.nFlood) + " events " +
                         (bWantResponse ? "wanting a response" : "ignored"));
        BrisvelBench::FloodOptions flood;
        flood.strSender = BENCH_CLIENT;
        flood.strReceiver = BENCH_PLUGIN;
        flood.strAction = BENCH_IGNORED_ACTION;
        flood.nEvents = options.nFlood;
        flood.bWantResponse = bWantResponse;
        flood.nSilentMs = silentMs;
        flood.nRssLimitKb = BENCH_FLOOD_LIMIT_KB;
        BrisvelBench::FloodResult result = BrisvelBench::FloodHost(
            flood, [](const std::string& address, Tools::HostProcess& host, pid_t& pid, std::string& why) {
                return StartHost(host, address, pid, why);
            });
        progress.Add();
        PrintFlood(bWantResponse ? "wanting a response:" : "ignored:", bWantResponse, result);
    }
}

// The host on a router that is stopped and started again after each down time: the time from the
// restart to the plug-in's registration. False (said) when the router or the host cannot start.
bool RunRestarts(Tools::Progress& progress) {
    std::string error;
    // Router restart to registration: an in-process router, restarted after several down times. Its
    // warnings (the plug-in's registration has no "Platform" peer to go to) are not the benchmark's.
    Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
    Tools::BusRouter restartable;
    std::mutex mutex;
    std::condition_variable cond;
    bool bRegistered = false;
    Clock::time_point registeredAt;
    restartable.SetObserver([&](const Tools::BusRecord& record) {
        if (record.kind == Tools::BusRecord::Kind::Registered && record.strFrom == BENCH_PLUGIN) {
            std::lock_guard<std::mutex> lock(mutex);
            bRegistered = true;
            registeredAt = Clock::now();
            cond.notify_all();
        }
    });
    auto waitRegistered = [&](int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bRegistered; });
    };
    if (!restartable.Start("tcp://127.0.0.1:0", error)) {
        Out(stderr, "bus_bench: router: %s\n", error.c_str());
        return false;
    }
    progress.SetStep("a host on a restartable router");
    std::string restartAddress = restartable.Address();
    Tools::HostProcess second;
    pid_t secondPid = -1;
    if (!StartHost(second, restartAddress, secondPid, error) || !waitRegistered(5000)) {
        Out(stderr, "bus_bench: reconnect host: %s\n", error.c_str());
        return false;
    }
    progress.Add();
    Out(stdout, "\nRouter restart to the plug-in's registration on the new router (target <= 1100 ms):\n");
    double worst = 0;
    for (int downMs : RESTART_DOWN_MS) {
        progress.SetStep("the router restarted after " + std::to_string(downMs) + " ms down");
        restartable.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
        {
            std::lock_guard<std::mutex> lock(mutex);
            bRegistered = false;
        }
        if (!restartable.Start(restartAddress, error)) {
            Out(stderr, "bus_bench: router restart: %s\n", error.c_str());
            break;
        }
        Clock::time_point restarted = Clock::now();
        const bool bBack = waitRegistered(5000);
        progress.Add();
        if (!bBack) {
            Out(stdout, "  down %4d ms: no registration within 5 s\n", downMs);
            worst = 1e9;
            continue;
        }
        double ms = std::chrono::duration<double, std::milli>(registeredAt - restarted).count();
        worst = std::max(worst, ms);
        Out(stdout, "  router down %4d ms: registered %6.1f ms after the restart\n", downMs, ms);
    }
    progress.Finish();
    Out(stdout, "  worst %.1f ms: %s\n", worst, worst <= 1100 ? "met" : "NOT met");
    std::string status;
    second.Stop(10000, status);
    second.Remove();
    restartable.Stop();
    return true;
}

int RunBenchmark(const Options& options) {
    setenv("LOG4_LEVEL", "warn", 1);
    std::signal(SIGPIPE, SIG_IGN);
    Tools::ChildProcess::EndChildrenWithThisProcess();  // a stopped bench leaves no router or host behind
    Out(stdout,
        "End-to-end round trips on 127.0.0.1, %u cores, LOG4_LEVEL=warn; %zu requests per row with 1 in "
        "flight, %zu with 64; %zu rounds\n",
        std::thread::hardware_concurrency(), options.bQuick ? size_t(3000) : size_t(20000),
        options.bQuick ? size_t(20000) : size_t(200000), options.nRounds);

    // The steps: the setups, the rounds, the soak, the idle plug-in, two floods, the host on the
    // restartable router and its five restarts.
    Tools::Progress progress("bus_bench", 1 + options.nRounds * RoundSteps(options) + 5 + 1 + RESTART_COUNT,
                             "steps", false);
    progress.SetStep("starting the setups");
    Results results;
    SetupFigures figures;
    if (!RunSetups(options, progress, results, figures)) {
        return 1;
    }
    PrintSetupFigures(options, results, figures);
    RunFloods(options, progress);
    return RunRestarts(progress) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string mode;
    std::string router;
    std::string back;
    size_t workers = 1;
    std::vector<std::string> names;
    bool bSoakGiven = false;
    bool bFloodGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--quick") {
            options.bQuick = true;
        } else if (arg == "--soak") {
            options.nSoak = std::strtoull(value().c_str(), nullptr, 10);
            bSoakGiven = true;
        } else if (arg == "--flood") {
            options.nFlood = std::strtoull(value().c_str(), nullptr, 10);
            bFloodGiven = true;
        } else if (arg == "--rounds") {
            options.nRounds = std::max<size_t>(1, std::strtoull(value().c_str(), nullptr, 10));
        } else if (arg == "--no-zmq") {
            options.bZmq = false;
        } else if (arg == "--mode") {
            mode = value();
        } else if (arg == "--router") {
            router = value();
        } else if (arg == "--back") {
            back = value();
        } else if (arg == "--workers") {
            workers = std::strtoull(value().c_str(), nullptr, 10);
        } else if (arg == "--name") {
            while (i + 1 < argc && argv[i + 1][0] != '-') {
                names.push_back(argv[++i]);
            }
        } else {
            std::fprintf(stderr,
                         "usage: bus_bench [--quick] [--rounds N] [--soak N] [--flood N] [--no-zmq]\n");
            return 2;
        }
    }
    if (options.bQuick) {
        options.nSoak = bSoakGiven ? options.nSoak : 100000;
        options.nFlood = bFloodGiven ? options.nFlood : 100000;
    }
    if (mode == "floor") {
        std::signal(SIGPIPE, SIG_IGN);
        return RunFloorPeers(router, names);
    }
    if (mode == "echo") {
        std::signal(SIGPIPE, SIG_IGN);
        return RunEchoServer();
    }
    if (mode == "zmq-proxy") {
        return RunZmqProxy();
    }
    if (mode == "zmq-worker") {
        return RunZmqWorkers(back, workers);
    }
    if (!mode.empty()) {
        std::fprintf(stderr, "bus_bench: unknown mode %s\n", mode.c_str());
        return 2;
    }
    return RunBenchmark(options);
}
