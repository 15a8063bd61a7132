// bus_bench: one request going round the bus, measured end to end on loopback through three setups,
// in one run, with the same benchmark client and the same JSON work on every side:
//
//   1. the plug-in: bus-router + projector-host carrying the real projector plug-in;
//   2. the cheapest possible peer: the same bus-router, and in place of the plug-in one blocking
//      thread that parses each request and writes its response with the same Package code;
//   3. ZeroMQ: a ROUTER/DEALER proxy in place of the router, a REP worker doing the same JSON work,
//      a REQ client (a DEALER client for many requests in flight).
//
// It prints p50 / p99 round-trip time and requests per second for one request at a time and for 64 in
// flight, the router's forwarding rate with many peers against the ZeroMQ proxy's, the ratios, the
// plug-in's idle CPU, its resident memory after the first thousand requests and after the soak, and the
// time from a router restart to the plug-in's registration on the new router.
//
//   bus_bench [--quick] [--soak N] [--no-zmq]
//   bus_bench --mode floor --router ADDRESS --name NAME...      (the cheapest peer; one thread per name)
//   bus_bench --mode zmq-proxy | --mode zmq-worker --back ADDRESS --workers N

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zmq.h>

#include "bench/BenchProcess.h"
#include "bench/BusClient.h"
#include "logging/Log4.h"
#include "runtime/Package.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/TcpSocket.h"

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;
namespace Tools = BrisvelBoard::Tools;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* BENCH_PLUGIN = "Business_ProjectorApp";
constexpr const char* BENCH_CLIENT = "Business_BenchApp";
constexpr const char* BENCH_IGNORED_ACTION = "BenchUnknownAction";
constexpr int BENCH_RECV_TIMEOUT_MS = 15000;
constexpr size_t BENCH_FANOUT_PEERS = 8;
constexpr size_t BENCH_FANOUT_IN_FLIGHT = 16;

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
    size_t nRequests = 0;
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

// Sends `count` requests with at most `inFlight` outstanding; every response is parsed and matched by
// its sequence. Latencies in microseconds go to `latencies` (when given).
bool Drive(ClientLink& link, Package request, size_t inFlight, size_t count, std::vector<double>* latencies,
           std::string& error) {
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
        if (response.GetMsgType() != "Response" || response.GetResult() != "Success" ||
            sequence.compare(0, 3, "SEQ") != 0) {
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

RowResult Measure(ClientLink& link, const Package& request, size_t inFlight, size_t count,
                  std::string& error) {
    RowResult row;
    std::vector<double> latencies;
    latencies.reserve(count);
    Drive(link, request, inFlight, std::min<size_t>(count / 10 + 1, 2000), nullptr, error);  // warm-up
    Clock::time_point start = Clock::now();
    if (!Drive(link, request, inFlight, count, &latencies, error)) {
        return row;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    row.bOk = true;
    row.nRequests = count;
    row.dP50Us = latencies[latencies.size() / 2];
    row.dP99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    row.dRps = static_cast<double>(count) / seconds;
    return row;
}

// Many clients at once, each with its own responder: forwarded messages per second (requests and
// responses) through the router in the middle.
double Fanout(const std::vector<ClientLink*>& links, const std::vector<Package>& requests, size_t count,
              std::string& error) {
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

struct Options {
    bool bQuick = false;
    bool bZmq = true;
    size_t nSoak = 1000000;
};

std::string BinDir() {
    std::string self = BrisvelBench::SelfPath();
    return self.substr(0, self.rfind('/'));
}

bool StartRouter(BrisvelBench::ChildProcess& router, std::string& address, std::string& error) {
    if (!router.Start({BinDir() + "/bus-router", "--listen", "tcp://127.0.0.1:0"}, "", error)) {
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

void PrintRow(const char* setup, const char* request, size_t inFlight, const RowResult& row) {
    if (!row.bOk) {
        std::printf("%-34s %-16s %9zu %10s %10s %12s\n", setup, request, inFlight, "-", "-", "failed");
        return;
    }
    std::printf("%-34s %-16s %9zu %10.1f %10.1f %12.0f\n", setup, request, inFlight, row.dP50Us, row.dP99Us,
                row.dRps);
    std::fflush(stdout);
}

struct Results {
    RowResult plugin[2][2];  // [event, query][1, 64 in flight]
    RowResult floor[2][2];
    RowResult zmq[2][2];
    double dRouterFanout = 0;
    double dZmqFanout = 0;
};

void PrintRatio(const char* what, double value, const char* target, bool bMet) {
    std::printf("  %-62s %6.2f   (target %s: %s)\n", what, value, target, bMet ? "met" : "NOT met");
}

int RunBenchmark(const Options& options) {
    setenv("LOG4_LEVEL", "warn", 1);
    std::signal(SIGPIPE, SIG_IGN);
    const size_t nSingle = options.bQuick ? 3000 : 20000;
    const size_t nMany = options.bQuick ? 20000 : 200000;
    const size_t nFanout = options.bQuick ? 5000 : 50000;
    const size_t nInFlight[2] = {1, 64};
    const char* requestName[2] = {"event (ignored)", "query Hwnd"};
    Results results;
    std::string error;

    std::printf(
        "End-to-end round trips on 127.0.0.1, %u cores, LOG4_LEVEL=warn; %zu requests per row with 1 in "
        "flight, %zu with 64\n\n",
        std::thread::hardware_concurrency(), nSingle, nMany);
    std::printf("%-34s %-16s %9s %10s %10s %12s\n", "setup", "request", "in flight", "p50 us", "p99 us",
                "req/s");

    // 1. The plug-in.
    BrisvelBench::ChildProcess router;
    std::string address;
    if (!StartRouter(router, address, error)) {
        std::fprintf(stderr, "bus_bench: %s\n", error.c_str());
        return 1;
    }
    Tools::HostProcess host;
    pid_t hostPid = -1;
    if (!StartHost(host, address, hostPid, error)) {
        std::fprintf(stderr, "bus_bench: %s\n", error.c_str());
        return 1;
    }
    BusLink client;
    if (!client.Connect(address, BENCH_CLIENT, error) || !WaitAnswering(client, BENCH_PLUGIN, error)) {
        std::fprintf(stderr, "bus_bench: %s\n", error.c_str());
        return 1;
    }
    size_t nPluginRequests = 0;
    if (!Drive(client, MakeTemplate(BENCH_PLUGIN, false), 64, 1000, nullptr, error)) {
        std::fprintf(stderr, "bus_bench: %s\n", error.c_str());
        return 1;
    }
    nPluginRequests += 1000;
    uint64_t rssFirst = BrisvelBench::ResidentKb(hostPid);
    for (int kind = 0; kind < 2; ++kind) {
        for (int f = 0; f < 2; ++f) {
            size_t count = f == 0 ? nSingle : nMany;
            results.plugin[kind][f] =
                Measure(client, MakeTemplate(BENCH_PLUGIN, kind == 1), nInFlight[f], count, error);
            nPluginRequests += count + count / 10 + 1;
            PrintRow("plug-in (bus-router + host)", requestName[kind], nInFlight[f], results.plugin[kind][f]);
        }
    }

    // Soak for the memory figure, then the idle plug-in.
    if (options.nSoak > nPluginRequests) {
        if (!Drive(client, MakeTemplate(BENCH_PLUGIN, false), 64, options.nSoak - nPluginRequests, nullptr,
                   error)) {
            std::fprintf(stderr, "bus_bench: soak: %s\n", error.c_str());
        }
        nPluginRequests = options.nSoak;
    }
    uint64_t rssSoak = BrisvelBench::ResidentKb(hostPid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    uint64_t cpuBefore = BrisvelBench::ProcessCpuNs(hostPid);
    Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    uint64_t cpuAfter = BrisvelBench::ProcessCpuNs(hostPid);
    double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    size_t hostThreads = BrisvelBench::ThreadCount(hostPid);
    std::string status;
    host.Stop(10000, status);
    host.Remove();

    // 2. The cheapest peer behind the same router.
    {
        BrisvelBench::ChildProcess floor;
        std::string ready;
        if (!floor.Start(
                {BrisvelBench::SelfPath(), "--mode", "floor", "--router", address, "--name", BENCH_PLUGIN},
                "", error) ||
            !floor.ReadLine(ready, 5000) || !WaitAnswering(client, BENCH_PLUGIN, error)) {
            std::fprintf(stderr, "bus_bench: cheapest peer: %s\n", error.c_str());
            return 1;
        }
        for (int kind = 0; kind < 2; ++kind) {
            for (int f = 0; f < 2; ++f) {
                results.floor[kind][f] = Measure(client, MakeTemplate(BENCH_PLUGIN, kind == 1), nInFlight[f],
                                                 f == 0 ? nSingle : nMany, error);
                PrintRow("cheapest peer (bus-router + 1 thread)", requestName[kind], nInFlight[f],
                         results.floor[kind][f]);
            }
        }
    }

    // Router forwarding with many peers.
    {
        BrisvelBench::ChildProcess echoes;
        std::vector<std::string> args = {
            BrisvelBench::SelfPath(), "--mode", "floor", "--router", address, "--name"};
        for (size_t i = 0; i < BENCH_FANOUT_PEERS; ++i) {
            args.push_back("Bench_Echo_" + std::to_string(i));
        }
        std::string ready;
        std::vector<std::unique_ptr<BusLink>> links;
        std::vector<ClientLink*> raw;
        std::vector<Package> requests;
        bool bOk = echoes.Start(args, "", error) && echoes.ReadLine(ready, 5000);
        for (size_t i = 0; bOk && i < BENCH_FANOUT_PEERS; ++i) {
            links.push_back(std::make_unique<BusLink>());
            std::string name = "Bench_Client_" + std::to_string(i);
            std::string echo = "Bench_Echo_" + std::to_string(i);
            bOk = links.back()->Connect(address, name, error) &&
                  WaitAnswering(*links.back(), echo, error, name);
            raw.push_back(links.back().get());
            requests.push_back(MakeTemplate(echo, false, name));
        }
        results.dRouterFanout = bOk ? Fanout(raw, requests, nFanout, error) : 0.0;
        if (results.dRouterFanout == 0.0) {
            std::fprintf(stderr, "bus_bench: router fan-out: %s\n", error.c_str());
        }
    }
    router.Stop();

    // 3. ZeroMQ.
    if (options.bZmq) {
        BrisvelBench::ChildProcess proxy;
        BrisvelBench::ChildProcess workers;
        std::string endpoints;
        std::string ready;
        if (!proxy.Start({BrisvelBench::SelfPath(), "--mode", "zmq-proxy"}, "", error) ||
            !proxy.ReadLine(endpoints, 5000)) {
            std::fprintf(stderr, "bus_bench: zmq proxy: %s\n", error.c_str());
            return 1;
        }
        std::string front = endpoints.substr(0, endpoints.find(' '));
        std::string back = endpoints.substr(endpoints.find(' ') + 1);
        if (!workers.Start(
                {BrisvelBench::SelfPath(), "--mode", "zmq-worker", "--back", back, "--workers", "1"}, "",
                error) ||
            !workers.ReadLine(ready, 5000)) {
            std::fprintf(stderr, "bus_bench: zmq worker: %s\n", error.c_str());
            return 1;
        }
        void* context = zmq_ctx_new();
        for (int kind = 0; kind < 2; ++kind) {
            for (int f = 0; f < 2; ++f) {
                ZmqLink link(context, front, f == 1);
                results.zmq[kind][f] = Measure(link, MakeTemplate(BENCH_PLUGIN, kind == 1), nInFlight[f],
                                               f == 0 ? nSingle : nMany, error);
                PrintRow(f == 0 ? "zeromq (proxy + REP, REQ client)" : "zeromq (proxy + REP, DEALER client)",
                         requestName[kind], nInFlight[f], results.zmq[kind][f]);
            }
        }
        workers.Stop();
        BrisvelBench::ChildProcess fanWorkers;
        if (fanWorkers.Start({BrisvelBench::SelfPath(), "--mode", "zmq-worker", "--back", back, "--workers",
                              std::to_string(BENCH_FANOUT_PEERS)},
                             "", error) &&
            fanWorkers.ReadLine(ready, 5000)) {
            std::vector<std::unique_ptr<ZmqLink>> links;
            std::vector<ClientLink*> raw;
            std::vector<Package> requests;
            for (size_t i = 0; i < BENCH_FANOUT_PEERS; ++i) {
                links.push_back(std::make_unique<ZmqLink>(context, front, true));
                raw.push_back(links.back().get());
                requests.push_back(MakeTemplate(BENCH_PLUGIN, false));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every worker connected
            results.dZmqFanout = Fanout(raw, requests, nFanout, error);
        }
        fanWorkers.Stop();
        proxy.Stop();
        zmq_ctx_term(context);
    }

    std::printf(
        "\nRouter forwarding, %zu clients each with %zu in flight to its own responder (messages/s, "
        "requests + responses):\n",
        BENCH_FANOUT_PEERS, BENCH_FANOUT_IN_FLIGHT);
    std::printf("  bus-router        %12.0f\n", results.dRouterFanout);
    if (options.bZmq) {
        std::printf("  zeromq proxy      %12.0f\n", results.dZmqFanout);
    }

    std::printf("\nRatios (same run):\n");
    const RowResult& p = results.plugin[0][0];
    const RowResult& c = results.floor[0][0];
    PrintRatio("plug-in p50 / cheapest peer p50 (event, 1 in flight)", p.dP50Us / c.dP50Us, "<= 1.5",
               p.dP50Us <= 1.5 * c.dP50Us);
    PrintRatio("plug-in p50 / cheapest peer p50 (query, 1 in flight)",
               results.plugin[1][0].dP50Us / results.floor[1][0].dP50Us, "<= 1.5",
               results.plugin[1][0].dP50Us <= 1.5 * results.floor[1][0].dP50Us);
    if (options.bZmq) {
        const RowResult& z = results.zmq[0][0];
        PrintRatio("bus (router + plug-in) p50 / zeromq p50 (event, 1 in flight)", p.dP50Us / z.dP50Us, "< 1",
                   p.dP50Us < z.dP50Us);
        PrintRatio("bus (router + plug-in) p50 / zeromq p50 (query, 1 in flight)",
                   results.plugin[1][0].dP50Us / results.zmq[1][0].dP50Us, "< 1",
                   results.plugin[1][0].dP50Us < results.zmq[1][0].dP50Us);
    }
    PrintRatio("plug-in req/s / cheapest peer req/s (event, 64 in flight)",
               results.plugin[0][1].dRps / results.floor[0][1].dRps, ">= 1",
               results.plugin[0][1].dRps >= results.floor[0][1].dRps);
    PrintRatio("plug-in req/s / cheapest peer req/s (query, 64 in flight)",
               results.plugin[1][1].dRps / results.floor[1][1].dRps, ">= 1",
               results.plugin[1][1].dRps >= results.floor[1][1].dRps);
    if (options.bZmq && results.dZmqFanout > 0) {
        PrintRatio("bus-router forwarding / zeromq proxy forwarding",
                   results.dRouterFanout / results.dZmqFanout, ">= 1",
                   results.dRouterFanout >= results.dZmqFanout);
    }

    double idlePercent = 100.0 * static_cast<double>(cpuAfter - cpuBefore) / 1e9 / idleSeconds;
    std::printf("\nIdle plug-in: %.4f %% of one core over %.1f s (%" PRIu64
                " us of CPU, %zu threads; target < 0.1 %%: %s)\n",
                idlePercent, idleSeconds, (cpuAfter - cpuBefore) / 1000, hostThreads,
                idlePercent < 0.1 ? "met" : "NOT met");
    std::printf("Host resident memory: %" PRIu64 " kB after the first 1000 requests, %" PRIu64
                " kB after %zu "
                "requests (%+.1f %%)\n",
                rssFirst, rssSoak, nPluginRequests,
                100.0 * (static_cast<double>(rssSoak) - static_cast<double>(rssFirst)) /
                    static_cast<double>(rssFirst));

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
        std::fprintf(stderr, "bus_bench: router: %s\n", error.c_str());
        return 1;
    }
    std::string restartAddress = restartable.Address();
    Tools::HostProcess second;
    pid_t secondPid = -1;
    if (!StartHost(second, restartAddress, secondPid, error) || !waitRegistered(5000)) {
        std::fprintf(stderr, "bus_bench: reconnect host: %s\n", error.c_str());
        return 1;
    }
    std::printf("Router restart to the plug-in's registration on the new router (target <= 1100 ms):\n");
    double worst = 0;
    for (int downMs : {0, 300, 700, 950, 1500}) {
        restartable.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
        {
            std::lock_guard<std::mutex> lock(mutex);
            bRegistered = false;
        }
        if (!restartable.Start(restartAddress, error)) {
            std::fprintf(stderr, "bus_bench: router restart: %s\n", error.c_str());
            break;
        }
        Clock::time_point restarted = Clock::now();
        if (!waitRegistered(5000)) {
            std::printf("  down %4d ms: no registration within 5 s\n", downMs);
            worst = 1e9;
            continue;
        }
        double ms = std::chrono::duration<double, std::milli>(registeredAt - restarted).count();
        worst = std::max(worst, ms);
        std::printf("  router down %4d ms: registered %6.1f ms after the restart\n", downMs, ms);
    }
    std::printf("  worst %.1f ms: %s\n", worst, worst <= 1100 ? "met" : "NOT met");
    second.Stop(10000, status);
    second.Remove();
    restartable.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string mode;
    std::string router;
    std::string back;
    size_t workers = 1;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--quick") {
            options.bQuick = true;
            options.nSoak = 100000;
        } else if (arg == "--soak") {
            options.nSoak = std::strtoull(value().c_str(), nullptr, 10);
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
            std::fprintf(stderr, "usage: bus_bench [--quick] [--soak N] [--no-zmq]\n");
            return 2;
        }
    }
    if (mode == "floor") {
        std::signal(SIGPIPE, SIG_IGN);
        return RunFloorPeers(router, names);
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
