// Frame extraction speed: a stream of small frames, and one frame of the largest size arriving in
// receives of the channel's block size. The channel's queue of received payloads: batches queued and
// taken by the owner.

#include <benchmark/benchmark.h>

#include <atomic>
#include <ostream>
#include <string>

#include "transport/StringBuf.h"
#include "transport/TransChannelPrivate.h"
#include "transport/TransContextPrivate.h"

using BrisvelBoard::StringBuf;

namespace {

constexpr size_t RECV_SIZE = 8192;

std::string Frame(const std::string& payload) {
    return "\n" + std::to_string(payload.size()) + "\n" + payload;
}

// A receive stream of small frames (about 120-byte payloads), cut into 8192-byte receives.
void BM_ExtractSmallFrames(benchmark::State& state) {
    std::string stream;
    int frames = 0;
    while (stream.size() < (1u << 20)) {
        stream += Frame("{\"Sender\":\"Platform\",\"Receiver\":\"Business_ProjectorApp\",\"Sequence\":\"" +
                        std::to_string(frames) + "\",\"MsgType\":\"Request\",\"ReqType\":\"Event\"}");
        ++frames;
    }
    for (auto _ : state) {
        StringBuf buf;
        std::ostream out(&buf);
        int extracted = 0;
        std::string discard;
        for (size_t at = 0; at < stream.size(); at += RECV_SIZE) {
            out.write(stream.data() + at,
                      static_cast<std::streamsize>(std::min(RECV_SIZE, stream.size() - at)));
            std::string payload;
            while (buf.ExtractFrame(payload, &discard)) {
                ++extracted;
            }
        }
        if (extracted != frames) {
            state.SkipWithError("frames lost");
        }
        benchmark::DoNotOptimize(extracted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExtractSmallFrames);

// One 9,999,999-byte payload arriving in 8192-byte receives, with an extraction attempt after each.
void BM_ExtractLargestFrame(benchmark::State& state) {
    const std::string stream = Frame(std::string(9999999, 'x'));
    for (auto _ : state) {
        StringBuf buf;
        std::ostream out(&buf);
        std::string payload;
        bool complete = false;
        for (size_t at = 0; at < stream.size(); at += RECV_SIZE) {
            out.write(stream.data() + at,
                      static_cast<std::streamsize>(std::min(RECV_SIZE, stream.size() - at)));
            complete = buf.ExtractFrame(payload, nullptr);
        }
        if (!complete || payload.size() != 9999999) {
            state.SkipWithError("frame not assembled");
        }
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ExtractLargestFrame)->Unit(benchmark::kMillisecond);

// Batches of `range(0)` payloads of about 120 bytes queued on a channel (as a receive completes them)
// and taken one by one by its owner, on one thread: the cost of the queue and its bounds per payload.
void BM_ChannelRecvQueue(benchmark::State& state) {
    const size_t batch = static_cast<size_t>(state.range(0));
    std::atomic<bool> stop{false};
    BrisvelBoard::TransContextPrivate context(&stop);  // no port: the channel never connects
    BrisvelBoard::TransChannelPrivate channel(&context, &stop);
    const std::string payload(120, 'x');
    std::string taken;
    size_t lost = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < batch; ++i) {
            channel.PushRecvData(payload);
        }
        for (size_t i = 0; i < batch; ++i) {
            lost += channel.PopRecvData(taken) ? 0 : 1;
        }
        benchmark::DoNotOptimize(taken.data());
    }
    if (lost != 0) {
        state.SkipWithError("payloads lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batch));
}
BENCHMARK(BM_ChannelRecvQueue)->Arg(1)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
