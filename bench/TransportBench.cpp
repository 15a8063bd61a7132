// Frame extraction speed: a stream of small frames, and one frame of the largest size arriving in
// receives of the channel's block size.

#include <benchmark/benchmark.h>

#include <ostream>
#include <string>

#include "transport/StringBuf.h"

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

}  // namespace

BENCHMARK_MAIN();
