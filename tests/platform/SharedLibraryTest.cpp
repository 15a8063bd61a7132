// The contract of the platform's dynamic libraries (platform/SharedLibrary.h), both backends, on a
// small library of the tests' own (TestLibrary.cpp).

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "platform/SharedLibrary.h"
#include "tests/TempDir.h"

namespace Platform = BrisvelBoard::Platform;

namespace {

using IntFunction = int (*)();

TEST(SharedLibrary, LoadsResolvesItsExportsAndUnloads) {
    Platform::SharedLibrary library;
    EXPECT_FALSE(library.IsLoaded());
    std::string error;
    ASSERT_TRUE(library.Load(PLATFORM_TEST_LIBRARY, error)) << error;
    EXPECT_TRUE(library.IsLoaded());
    auto answer = library.ResolveFunction<IntFunction>("BrisvelTestLibraryAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.Resolve("BrisvelTestLibraryMissing"), nullptr);
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.Resolve("BrisvelTestLibraryAnswer"), nullptr) << "an unloaded library resolves nothing";
    library.Unload();  // nothing loaded: nothing happens
}

// Unloading unmaps the library (its state starts again on the next load); a detached one stays
// mapped after its owner goes.
TEST(SharedLibrary, UnloadUnmapsAndDetachKeepsItMapped) {
    std::string error;
    {
        Platform::SharedLibrary library;
        ASSERT_TRUE(library.Load(PLATFORM_TEST_LIBRARY, error)) << error;
        auto calls = library.ResolveFunction<IntFunction>("BrisvelTestLibraryCalls");
        ASSERT_NE(calls, nullptr);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(calls(), 2);
    }  // unloaded by the destructor
    Platform::SharedLibrary again;
    ASSERT_TRUE(again.Load(PLATFORM_TEST_LIBRARY, error)) << error;
    auto calls = again.ResolveFunction<IntFunction>("BrisvelTestLibraryCalls");
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1) << "the library was not unloaded";
    again.Detach();
    EXPECT_FALSE(again.IsLoaded());
    EXPECT_EQ(calls(), 2) << "the detached library went";  // still mapped: callable

    Platform::SharedLibrary third;  // a load of a library that is mapped shares its state
    ASSERT_TRUE(third.Load(PLATFORM_TEST_LIBRARY, error)) << error;
    EXPECT_EQ(third.ResolveFunction<IntFunction>("BrisvelTestLibraryCalls")(), 3);
}

struct FailedLoadCase {
    const char* name;
    const char* content;  // written to the file first; null: no file
};

void PrintTo(const FailedLoadCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedLibraryFailure : public ::testing::TestWithParam<FailedLoadCase> {};

TEST_P(SharedLibraryFailure, IsFalseWithAOneLineExplanation) {
    TempDir dir("brisvel-library");
    const std::string path = (dir.Path() / Platform::SharedLibrary::FileName("NotALibrary")).string();
    if (GetParam().content != nullptr) {
        std::ofstream(path, std::ios::binary) << GetParam().content;
    }
    Platform::SharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.Load(path, error));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedLibraryFailure,
                         ::testing::Values(FailedLoadCase{"Missing", nullptr},
                                           FailedLoadCase{"NotALibrary", "this is text, not a library\n"}),
                         [](const ::testing::TestParamInfo<FailedLoadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SharedLibrary, FileNameIsThePlatformsForm) {
#if defined(_WIN32)
    EXPECT_EQ(Platform::SharedLibrary::FileName("LogLibrary"), "LogLibrary.dll");
#else
    EXPECT_EQ(Platform::SharedLibrary::FileName("LogLibrary"), "libLogLibrary.so");
#endif
}

}  // namespace
