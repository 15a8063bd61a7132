// The version resources of the binaries a Windows installation holds, read back as Windows reads them
// (GetFileVersionInfo, VerQueryValue): the fixed block and the strings carry the project's version.

#if defined(_WIN32)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Checks, once for each row of a table of binaries, that the version resource inside the file
// agrees with the version and file name the test expects. One helper loads the raw block into a
// byte vector, and the pointers that later queries hand out point into that vector, so it has to
// outlive them. The test first makes sure a block exists, then compares the fixed numeric part,
// then the strings, which a second helper finds through the block's language table.
struct VersionCase {
    const char* name;
    const char* path;
    const char* fileName;
    DWORD fileType;
};

const VersionCase VERSION_CASES[] = {
    {"ProjectorBusiness", VERSION_TEST_PLUGIN, "ProjectorBusiness.dll", VFT_DLL},
    {"LogLibrary", VERSION_TEST_LOG_LIBRARY, "LogLibrary.dll", VFT_DLL},
    {"ProjectorHost", VERSION_TEST_HOST, "projector-host.exe", VFT_APP},
    {"BusRouter", VERSION_TEST_ROUTER, "bus-router.exe", VFT_APP},
    {"BusSim", VERSION_TEST_SIM, "bus-sim.exe", VFT_APP},
    {"BusLog", VERSION_TEST_BUS_LOG, "bus-log.exe", VFT_APP},
};

// The whole version block of one file; empty when the file has none.
std::vector<BYTE> ReadVersionInfo(const std::string& path) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    std::vector<BYTE> data(size);
    // A failed read leaves a vector of the right size with no valid content, so it is emptied;
    // callers then need only one check, empty(), for both kinds of failure.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
        data.clear();
    }
    return data;
}

// One string of the first translation the block lists; "<absent>" when there is none.
std::string QueryString(std::vector<BYTE>& data, const std::string& key) {
    struct Translation {
        WORD wLanguage;
        WORD wCodePage;
    }* translations = nullptr;
    UINT length = 0;
    // The result is an array of language and code page pairs, with its length in bytes; it must
    // hold at least one whole pair before the first is read.
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        return "<absent>";
    }
    char block[64];
    // The key needs four hex digits for each half, zeros included: language 0x0409 with code page
    // 0x04B0 gives "\StringFileInfo\040904b0\".
    snprintf(block, sizeof(block), "\\StringFileInfo\\%04x%04x\\", translations->wLanguage,
             translations->wCodePage);
    char* text = nullptr;
    if (!VerQueryValueA(data.data(), (block + key).c_str(), reinterpret_cast<void**>(&text), &length) ||
        text == nullptr) {
        return "<absent>";
    }
    return std::string(text);
}

class VersionResource : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionResource, CarriesTheProjectVersion) {
    const VersionCase& c = GetParam();
    std::vector<BYTE> data = ReadVersionInfo(c.path);
    // Stops the test here, because the queries below need a block to look into.
    ASSERT_FALSE(data.empty()) << c.path << " has no version resource (error " << GetLastError() << ")";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit numbers: version 2.5.7 has 0x00020005 in the MS half and 7 in
    // the high word of the LS half.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), VERSION_TEST_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), VERSION_TEST_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), VERSION_TEST_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, c.fileType);

    EXPECT_EQ(QueryString(data, "FileVersion"), VERSION_TEST_TEXT);
    EXPECT_EQ(QueryString(data, "ProductVersion"), VERSION_TEST_TEXT);
    EXPECT_EQ(QueryString(data, "OriginalFilename"), c.fileName);
    EXPECT_EQ(QueryString(data, "ProductName"), "ProjectorBusiness");
    EXPECT_NE(QueryString(data, "LegalCopyright").find("All rights reserved"), std::string::npos);
}

// The generator turns the row's name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Installed, VersionResource, ::testing::ValuesIn(VERSION_CASES),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

}  // namespace

#endif  // _WIN32
