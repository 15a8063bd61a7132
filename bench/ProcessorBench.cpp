// The plug-in's own work per request, without sockets: requests delivered through an in-memory
// channel to a processor's receiving and processing threads (the parse, the routing, the hand-off,
// the handler, the response built and written), every response collected. Reports the process's CPU
// time per request (all threads) beside the rate, for an event that wants a response and for a query.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/Log4.h"
#include "runtime/Processor.h"
#include "transport/MemoryChannel.h"

using namespace BrisvelBoard;

namespace {

constexpr const char* kName = "Business_ProjectorApp";
constexpr int kBurst = 2000;  // requests delivered at once, then all their responses awaited

class BenchProcessor : public Processor {
public:
    BenchProcessor() { m_strName = kName; }
    ~BenchProcessor() override { StopProcessor(); }
    void OnEvent(const Package&, const Parameter&, Parameter*) override {}
    void OnQuery(const Package&, const Parameter&, Parameter* result) override {
        if (result != nullptr) {
            result->Set("ProjectorHwnd", "0");
        }
    }
};

std::string Request(bool bQuery, int n) {
    std::string parameter =
        bQuery ? "{\"ProjectorHwnd\":\"\"}" : "{\"Action\":\"BenchIgnored\",\"Parameter\":{\"Bench\":1}}";
    return "{\"MsgType\":\"Request\",\"NeedResponse\":true,\"Parameter\":" + parameter + ",\"Receiver\":\"" +
           kName + "\",\"ReqType\":\"" + (bQuery ? "Query" : "Event") +
           "\",\"Sender\":\"Business_BenchClient\",\"Sequence\":\"SEQ" + std::to_string(n) +
           "\",\"SessionId\":\"Business_BenchClient100001\",\"Timeout\":5}";
}

void BM_RequestsThroughProcessor(benchmark::State& state) {
    const bool bQuery = state.range(0) == 1;
    Log4::Instance()->SetLevel(Log4::LEVEL_WARN);
    std::vector<std::string> requests;
    for (int i = 0; i < kBurst; ++i) {
        requests.push_back(Request(bQuery, 100000 + i));
    }
    auto peer = std::make_shared<MemoryPeer>();
    std::mutex mutex;
    std::condition_variable answered;
    int nResponses = 0;
    peer->SetSendObserver([&](const std::string& payload) {
        if (payload.find("\"Response\"") == std::string::npos) {
            return;  // the connect data
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (++nResponses == kBurst) {
            answered.notify_all();
        }
    });
    auto channel = std::make_shared<TransChannel>(std::make_unique<MemoryChannel>(peer));
    auto processor = std::make_unique<BenchProcessor>();
    processor->StartProcessor(channel);

    std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            nResponses = 0;
        }
        for (const std::string& request : requests) {
            peer->Deliver(request);
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!answered.wait_for(lock, std::chrono::seconds(30), [&] { return nResponses == kBurst; })) {
            state.SkipWithError("responses missing");
            break;
        }
    }
    const double cpuUs = 1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double total = static_cast<double>(state.iterations()) * kBurst;
    state.counters["cpu_us_per_request"] = total > 0 ? cpuUs / total : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(total));

    peer->Close();
    processor.reset();
}
BENCHMARK(BM_RequestsThroughProcessor)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("query")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
