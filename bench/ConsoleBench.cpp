// console_bench: the router's forwarding with the console's live stream watched, side by side with
// the same router without it, in one run (./run bench runs it after bus_bench).
//
//   console_bench [--rounds N] [--seconds S]
//
// Every round measures three routers in the same process, one after the other, with the same load:
// BENCH_PAIRS senders, each with BENCH_IN_FLIGHT requests in flight to a responder of its own that
// answers every one (messages/s: requests + responses):
//   1. bus-router's router alone;
//   2. the same with its console and one viewer that reads the live stream as fast as it comes;
//   3. the same with its console and one viewer that stopped reading (its queue overflows: it is told
//      what it missed).
// The medians of the rounds and the ratios to the router alone are printed; each ratio should be at
// least 0.9.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusClient.h"
#include "logging/Log4.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/TcpSocket.h"
#include "tools/bus/console/BusConsole.h"

namespace {

namespace Tools = BrisvelBoard::Tools;

constexpr size_t BENCH_PAIRS = 4;
constexpr size_t BENCH_IN_FLIGHT = 16;
const char* const BENCH_TOKEN = "0123456789abcdef0123456789abcdef";

enum class Viewer { None, Reading, Stalled };

std::string Request(size_t i, size_t n) {
    return "{\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"Sender\":\"Send" + std::to_string(i) +
           "\",\"Receiver\":\"Resp" + std::to_string(i) + "\",\"SessionId\":\"bench\",\"Sequence\":\"SEQ" +
           std::to_string(n) +
           "\",\"NeedResponse\":true,\"Timeout\":5,\"Parameter\":{\"Action\":\"BenchNoop\",\"Parameter\":{}}"
           "}";
}

std::string Response(size_t i) {
    return "{\"MsgType\":\"Response\",\"ReqType\":\"Event\",\"Sender\":\"Resp" + std::to_string(i) +
           "\",\"Receiver\":\"Send" + std::to_string(i) +
           "\",\"SessionId\":\"bench\",\"Sequence\":\"SEQ\",\"Result\":\"Success\",\"Parameter\":{}}";
}

// A viewer of the live stream: a plain connection that asks for it, then reads it (or not).
class StreamViewer {
public:
    bool Open(uint16_t port, bool bRead, std::string& error) {
        Tools::TcpAddress address{"127.0.0.1", port};
        m_socket = Tools::ConnectTcp(address, error);
        if (!m_socket.IsValid()) {
            return false;
        }
        const std::string request = std::string("GET /events?token=") + BENCH_TOKEN +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        if (!Tools::SendAll(m_socket.Get(), request.data(), request.size())) {
            error = "the console took no request";
            return false;
        }
        if (bRead) {
            m_reader = std::thread([this] {
                char buffer[65536];
                size_t received = 0;
                while (Tools::ReceiveSome(m_socket.Get(), buffer, sizeof(buffer), received) && received > 0) {
                    m_nBytes += received;
                }
            });
        }
        return true;
    }
    void Close() {
        m_socket.Close();
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }
    uint64_t Bytes() const { return m_nBytes.load(); }

private:
    Tools::FileDescriptor m_socket;
    std::thread m_reader;
    std::atomic<uint64_t> m_nBytes{0};
};

// Messages per second through `address` over `seconds`.
double Forward(const std::string& address, double seconds, Tools::BusRouter& router, std::string& error) {
    std::vector<BrisvelBench::BusClient> responders(BENCH_PAIRS);
    std::vector<BrisvelBench::BusClient> senders(BENCH_PAIRS);
    // Where the clients' registrations go (a router drops and logs a package for a name nobody holds).
    BrisvelBench::BusClient platform;
    if (!platform.Connect(address, "Platform", error)) {
        return 0.0;
    }
    while (router.Peers().size() < 1) {
        std::this_thread::yield();
    }
    for (size_t i = 0; i < BENCH_PAIRS; ++i) {
        if (!responders[i].Connect(address, "Resp" + std::to_string(i), error) ||
            !senders[i].Connect(address, "Send" + std::to_string(i), error)) {
            return 0.0;
        }
    }
    while (router.Peers().size() < 2 * BENCH_PAIRS + 1) {
        std::this_thread::yield();
    }
    std::atomic<bool> bStop{false};
    std::atomic<uint64_t> nAnswers{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < BENCH_PAIRS; ++i) {
        threads.emplace_back([&, i] {
            const std::string response = Response(i);
            std::string json;
            while (responders[i].Receive(json)) {
                if (json.find("\"Request\"") != std::string::npos && !responders[i].Send(response)) {
                    break;
                }
            }
        });
        threads.emplace_back([&, i] {
            size_t n = 0;
            for (size_t k = 0; k < BENCH_IN_FLIGHT; ++k) {
                senders[i].Send(Request(i, ++n));
            }
            std::string json;
            while (!bStop.load() && senders[i].Receive(json)) {
                ++nAnswers;
                senders[i].Send(Request(i, ++n));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm-up
    const uint64_t before = nAnswers.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t answers = nAnswers.load() - before;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bStop.store(true);
    for (size_t i = 0; i < BENCH_PAIRS; ++i) {
        senders[i].Shutdown();
        responders[i].Shutdown();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 2.0 * static_cast<double>(answers) / elapsed;
}

double Measure(Viewer viewer, double seconds, uint64_t& viewerBytes, std::string& error) {
    Tools::BusRouter router;
    std::unique_ptr<Tools::BusConsole> console;
    if (viewer != Viewer::None) {
        console = std::make_unique<Tools::BusConsole>(router);
    }
    if (!router.Start("tcp://127.0.0.1:0", error)) {
        return 0.0;
    }
    StreamViewer stream;
    if (console) {
        if (!console->Start("127.0.0.1:0", BENCH_TOKEN, error)) {
            return 0.0;
        }
        const std::string url = console->Url();
        const uint16_t port = static_cast<uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1));
        if (!stream.Open(port, viewer == Viewer::Reading, error)) {
            return 0.0;
        }
    }
    const double rate = Forward(router.Address(), seconds, router, error);
    viewerBytes = stream.Bytes();
    stream.Close();
    if (console) {
        console->Stop();
    }
    router.Stop();
    return rate;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t rounds = 5;
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--rounds") {
            rounds = static_cast<size_t>(std::atoi(argv[i + 1]));
        } else if (arg == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        }
    }
    // The ends of each run drop the answers in flight to senders that left: nothing to log.
    Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
    const char* names[] = {"router alone", "with a reading viewer", "with a stalled viewer"};
    std::vector<double> rates[3];
    for (size_t round = 0; round < rounds; ++round) {
        std::printf("round %zu:", round + 1);
        for (int v = 0; v < 3; ++v) {
            std::string error;
            uint64_t viewerBytes = 0;
            const double rate = Measure(static_cast<Viewer>(v), seconds, viewerBytes, error);
            if (rate == 0.0) {
                std::fprintf(stderr, "console_bench: %s: %s\n", names[v], error.c_str());
                return 1;
            }
            rates[v].push_back(rate);
            std::printf(
                " %s %.0f%s", names[v], rate,
                v == 1 ? (" (the viewer read " + std::to_string(viewerBytes) + " bytes)").c_str() : "");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    const double alone = Median(rates[0]);
    std::printf(
        "\nRouter forwarding, %zu senders with %zu in flight each to a responder of its own (messages/s, "
        "medians of %zu rounds):\n",
        BENCH_PAIRS, BENCH_IN_FLIGHT, rounds);
    bool bOk = true;
    for (int v = 0; v < 3; ++v) {
        const double rate = Median(rates[v]);
        std::printf("  %-24s %10.0f", names[v], rate);
        if (v > 0) {
            const double ratio = rate / alone;
            bOk = bOk && ratio >= 0.9;
            std::printf("   ratio to the router alone %.2f (target >= 0.9)%s", ratio,
                        ratio >= 0.9 ? "" : "  MISSED");
        }
        std::printf("\n");
    }
    return bOk ? 0 : 1;
}
