// The corpus replay: every input of every target's corpus (corpus/<target>/, the seeds and each
// finding once it was mended) run through the target once, in the test suite, so that a finding stays
// fixed. A broken rule aborts the program, which fails the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "logging/Log4.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

struct Corpus {
    const char* name;  // of the test
    const char* dir;   // corpus/<dir>
    Target target;
};

const Corpus CORPORA[] = {
    {"framing", "framing", BrisvelFuzz::FuzzFraming},
    {"package", "package", BrisvelFuzz::FuzzPackage},
    {"dispatch", "dispatch", BrisvelFuzz::FuzzDispatch},
    {"json_to_lua", "json_to_lua", BrisvelFuzz::FuzzJsonToLua},
    {"route_scan", "route_scan", BrisvelFuzz::FuzzRouteScan},
    {"log_record", "log_record", BrisvelFuzz::FuzzLogRecords},
    // The router's scanner also reads every package and dispatch input as the parse does.
    {"route_scan_of_package", "package", BrisvelFuzz::FuzzRouteScan},
    {"route_scan_of_dispatch", "dispatch", BrisvelFuzz::FuzzRouteScan},
};

class CorpusReplay : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplay, EveryInputKeepsEveryRule) {
    std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / GetParam().dir;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no inputs in " << dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0, GetParam().target(bytes.data(), bytes.size()));
    }
    std::printf("%zu inputs of %s replayed\n", files.size(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(CORPORA),
                         [](const ::testing::TestParamInfo<Corpus>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
