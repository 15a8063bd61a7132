// What it costs to keep the log on disk: info lines written to a rotating file by the logger as the
// logging library sets it up, with the flush policy (every second, at every warn line) and without it,
// side by side; and through the library itself at info.
//
// The plug-in writes about two info lines per request it handles ("Request: {...}", then "Response:
// {...}" or the handler's line), some 300 bytes each; bus_bench's plug-in rows run 6000 to 13500
// requests a second, so up to some 27000 lines a second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "logging/Log4.h"
#include "logging/Log4Flush.h"

namespace {

const std::string kRequestText =
    "Request: {\"MsgType\":\"Request\",\"NeedResponse\":true,\"Parameter\":{\"ProjectorHwnd\":\"\"},"
    "\"Receiver\":\"Business_ProjectorApp\",\"ReqType\":\"Query\",\"Sender\":\"MeetingApp\","
    "\"Sequence\":\"SEQ728339\",\"SessionId\":\"MeetingApp508483\",\"Timeout\":5}";

std::string BenchDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/log-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

std::shared_ptr<spdlog::logger> MakeLogger(const std::string& name) {
    std::string path = BenchDir() + "/" + name + ".log";
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 10 * 1024 * 1024, 5);
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%L] [%t] %v");
    logger->set_level(spdlog::level::trace);
    return logger;
}

// One info line per iteration; with range(1) > 0, one warn line in every range(1) lines.
void BM_LoggerLines(benchmark::State& state) {
    bool bPolicy = state.range(0) != 0;
    int64_t warnEvery = state.range(1);
    auto logger = MakeLogger(std::string(bPolicy ? "policy" : "bare") + std::to_string(warnEvery));
    std::unique_ptr<Log4Detail::FlushPolicy> policy;
    if (bPolicy) {
        policy = std::make_unique<Log4Detail::FlushPolicy>(logger);
    }
    int64_t n = 0;
    for (auto _ : state) {
        bool bWarn = warnEvery > 0 && ++n % warnEvery == 0;
        logger->log(bWarn ? spdlog::level::warn : spdlog::level::info, "[{}:{}:{}] {}", "Processor.cpp",
                    "BrisvelBoard::Processor::ProcessingThread", 239, kRequestText);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(bPolicy ? "flush policy" : "no flush policy");
}
BENCHMARK(BM_LoggerLines)->ArgsProduct({{0, 1}, {0, 100}})->ArgNames({"policy", "warnEvery"});

// The library itself, as the plug-in calls it, at info to a file (LOG4_FILE set in main).
void BM_Log4InfoLines(benchmark::State& state) {
    Log4* log = Log4::Instance();
    if (log == nullptr) {
        state.SkipWithError("no logger");
        return;
    }
    for (auto _ : state) {
        if (log->IsInfoEnabled()) {
            log->WriteInfoLog("Processor.cpp", "void BrisvelBoard::Processor::ProcessingThread()", 239, "%s",
                              kRequestText.c_str());
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log4InfoLines);

}  // namespace

int main(int argc, char** argv) {
    std::string file = BenchDir() + "/log4.log";
    ::setenv("LOG4_FILE", file.c_str(), 1);
    ::setenv("LOG4_LEVEL", "info", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(), ec);
    return 0;
}
