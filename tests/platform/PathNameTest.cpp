// The contract of the platform's path names (platform/PathName.h), both backends: a relative path
// is resolved against the working directory and normalised; the last part of a path is its file name.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/PathName.h"

namespace Platform = BrisvelBoard::Platform;

namespace {

#if defined(_WIN32)
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif

// `tail` joined to `base` with the platform's separator ("" adds nothing).
std::string Under(const std::string& base, const std::string& tail) {
    if (tail.empty()) {
        return base;
    }
    std::string joined = base;
    if (joined.back() != SEPARATOR) {
        joined += SEPARATOR;
    }
    for (char ch : tail) {
        joined += ch == '/' ? SEPARATOR : ch;
    }
    return joined;
}

// The working directory's root: "/" here, "C:\" (its drive) on Windows.
std::string RootOf(const std::string& full) {
#if defined(_WIN32)
    return full.substr(0, 3);
#else
    (void)full;
    return "/";
#endif
}

TEST(PathNameBase, TheWorkingDirectoryIsAbsoluteAndNormal) {
    const std::string base = Platform::GetFullPathName(".");
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base, std::filesystem::current_path().string());
    EXPECT_EQ(Platform::GetFullPathName(""), base);
    const std::string separator(1, SEPARATOR);
    EXPECT_EQ(base.find(separator + "." + separator), std::string::npos);
    EXPECT_EQ(base.find(separator + separator), std::string::npos);
}

struct FullPathCase {
    const char* name;
    const char* relative;  // written with "/", resolved against the working directory
    const char* expected;  // the parts under the working directory ("" for the directory itself)
};

void PrintTo(const FullPathCase& c, std::ostream* os) {
    *os << c.name;
}

class PathNameFull : public ::testing::TestWithParam<FullPathCase> {};

TEST_P(PathNameFull, ResolvesAgainstTheWorkingDirectoryAndNormalises) {
    const FullPathCase& c = GetParam();
    const std::string base = Platform::GetFullPathName(".");
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(Platform::GetFullPathName(c.relative), Under(base, c.expected)) << c.relative;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathNameFull,
    ::testing::Values(FullPathCase{"OnePart", "a", "a"}, FullPathCase{"DotDropped", "./a/./b", "a/b"},
                      FullPathCase{"DoubledSeparator", "a//b", "a/b"},
                      FullPathCase{"DotDotRemovesThePartBefore", "a/b/../c", "a/c"},
                      FullPathCase{"BackToTheDirectory", "a/..", ""},
                      FullPathCase{"NothingHasToExist", "no/such/file.txt", "no/such/file.txt"}),
    [](const ::testing::TestParamInfo<FullPathCase>& info) { return std::string(info.param.name); });

TEST(PathNameRoot, DotDotNeverGoesAboveTheRoot) {
    const std::string root = RootOf(Platform::GetFullPathName("."));
    EXPECT_EQ(Platform::GetFullPathName(Under(root, "x/../../..")), root);
    EXPECT_EQ(Platform::GetFullPathName(Under(root, "../y")), Under(root, "y"));
    EXPECT_EQ(Platform::GetFullPathName(root), root);
}

struct FileNameCase {
    const char* path;
    const char* name;
};

void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class PathNameFile : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(PathNameFile, IsTheLastPart) {
    EXPECT_EQ(Platform::FileNameOf(GetParam().path), GetParam().name) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Cases, PathNameFile,
                         ::testing::Values(
                             FileNameCase{"dir/file.txt", "file.txt"}, FileNameCase{"file", "file"},
                             FileNameCase{"a/b/c", "c"}, FileNameCase{"dir/", ""}, FileNameCase{"", ""},
                             FileNameCase{"/abs", "abs"},
#if defined(_WIN32)
                             // Either separator ends a part on Windows.
                             FileNameCase{"dir\\file", "file"}, FileNameCase { "a/b\\c", "c" }
#else
                             // A backslash is a character of a name here.
                             FileNameCase{"dir\\file", "dir\\file"}, FileNameCase{"a/b\\c", "b\\c"}
#endif
                             ));

}  // namespace
