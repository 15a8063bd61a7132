// log_wipe: what one peer's stray bytes and largest requests do to the host's log. The real host and
// plug-in log into a rotated file set (5 rotated files of 10 MB); a peer makes real traffic, then the
// router writes MB of random bytes straight into the plug-in's connection (and a filler that ends any
// frame the random bytes opened), then real traffic again. Prints the bytes the log holds, the
// rotated files in use, the longest line, and whether bus-log's reader still finds the host's start
// and the traffic before and after.
//
//   log_wipe [--mb N] [--seconds S] [--big N]
//     N MB of random bytes (default 56), spread over S seconds (default: as fast as they go), then N
//     requests of 9,999,999 bytes

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessStats.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"

using namespace BrisvelBoard;
namespace fs = std::filesystem;

namespace {

const char* const WIPE_PLUGIN = "Business_ProjectorApp";
constexpr size_t WIPE_CHUNK = 64 * 1024;
constexpr size_t WIPE_LARGEST_PAYLOAD = 9999999;

std::string BinDir() {
    std::string self = BrisvelBench::SelfPath();
    return self.substr(0, self.rfind('/'));
}

bool Wait(const std::function<bool()>& condition, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Sends `count` queries from `peer` and waits for their responses; the number answered.
int Queries(Tools::BusPeer& peer, int count) {
    std::vector<std::string> sequences;
    Parameter query;
    query.Set("ProjectorHwnd", "");
    for (int i = 0; i < count; ++i) {
        Package request = Tools::BusPeer::MakeRequest("MeetingApp", WIPE_PLUGIN, "Query", query, true);
        sequences.push_back(request.GetSequence());
        peer.Send(request);
    }
    int answered = 0;
    Wait(
        [&] {
            answered = 0;
            for (const Package& p : peer.Received()) {
                if (p.GetMsgType() == "Response" &&
                    std::find(sequences.begin(), sequences.end(), p.GetSequence()) != sequences.end()) {
                    ++answered;
                }
            }
            return answered == count;
        },
        10000);
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = 56;
    int big = 0;
    double spread = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--mb" && i + 1 < argc) {
            megabytes = std::stoul(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            spread = std::stod(argv[++i]);
        } else if (arg == "--big" && i + 1 < argc) {
            big = std::stoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: log_wipe [--mb N] [--seconds S] [--big N]\n");
            return 2;
        }
    }
    std::string folder = fs::temp_directory_path() / ("log-wipe-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string logPath = folder + "/host.log";

    Tools::BusRouter router;
    std::string error;
    if (!router.Start("tcp://127.0.0.1:0", error)) {
        std::fprintf(stderr, "router: %s\n", error.c_str());
        return 1;
    }
    Tools::HostProcess host;
    Tools::HostProcess::Options options;
    options.strHost = BinDir() + "/projector-host";
    options.strPlugin = BinDir() + "/libProjectorBusiness.so";
    options.strConfDir = BinDir() + "/conf";
    options.strName = WIPE_PLUGIN;
    options.strRouter = router.Address();
    options.strLogFile = logPath;
    if (!host.Start(options, error)) {
        std::fprintf(stderr, "host: %s\n", error.c_str());
        return 1;
    }
    Wait(
        [&] {
            std::vector<std::string> peers = router.Peers();
            return std::find(peers.begin(), peers.end(), WIPE_PLUGIN) != peers.end();
        },
        10000);
    Tools::BusPeer meeting("MeetingApp", [](Tools::BusPeer&, const Package&) {});
    if (!meeting.Connect(router.Address(), error)) {
        std::fprintf(stderr, "peer: %s\n", error.c_str());
        return 1;
    }
    int before = Queries(meeting, 5);

    auto start = std::chrono::steady_clock::now();
    std::mt19937 random(12345);
    std::string chunk(WIPE_CHUNK, '\0');
    const size_t total = megabytes * 1024 * 1024;
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
        if (spread > 0) {
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(spread * sent / total)));
        }
        for (char& c : chunk) {
            c = static_cast<char>(random() & 0xff);
        }
        router.InjectRaw(WIPE_PLUGIN, chunk);
    }
    // A filler without line ends completes any frame the random bytes opened (at most 9,999,999 bytes).
    std::string filler(WIPE_CHUNK, 'x');
    for (size_t sent = 0; sent < WIPE_LARGEST_PAYLOAD + 1; sent += filler.size()) {
        router.InjectRaw(WIPE_PLUGIN, filler);
    }
    for (int i = 0; i < big; ++i) {
        Parameter event;
        event.Set("Action", "ChangeLanguage");
        Parameter language;
        language.Set("Language", "de_DE");
        event.Set("Parameter", language);
        Package request = Tools::BusPeer::MakeRequest("MeetingApp", WIPE_PLUGIN, "Event", event, true);
        std::string text = request.ToString();
        request.Document()["Pad"] = std::string(WIPE_LARGEST_PAYLOAD - text.size() - 9, 'p');
        meeting.Send(request);
    }
    int after = Queries(meeting, 5);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string status;
    host.Stop(20000, status);

    std::vector<std::string> files;
    uint64_t bytes = 0;
    size_t longest = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path().string());
            bytes += fs::file_size(entry.path());
            std::ifstream in(entry.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                longest = std::max(longest, line.size());
            }
        }
    }
    std::vector<Tools::LogRecord> records;
    std::vector<std::string> problems;
    Tools::ReadLogFiles(files, records, problems, error);
    Tools::LogExchange exchange;
    Tools::BuildExchange(records, "", exchange);
    size_t queries = 0;
    for (const Tools::LogHandling& h : exchange.handlings) {
        queries += h.request.GetReqType() == "Query" ? 1 : 0;
    }
    std::printf("random bytes: %zu MB (+ %zu bytes of filler), big requests: %d, %.1f s\n", megabytes,
                WIPE_LARGEST_PAYLOAD + 1, big, seconds);
    std::printf("log: %llu bytes in %zu files (rotation: 1 + 5 files of 10 MB), longest line %zu bytes\n",
                static_cast<unsigned long long>(bytes), files.size(), longest);
    std::printf("answered: %d of 5 before, %d of 5 after\n", before, after);
    std::printf("bus-log: %zu records, %zu start(s), %zu queries handled (10 sent), %zu problems\n",
                records.size(), exchange.starts.size(), queries, problems.size() + exchange.problems.size());
    host.Remove();
    router.Stop();
    fs::remove_all(folder);
    return 0;
}
