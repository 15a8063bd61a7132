// The tools' command-line reader: what it makes of each form of option and operand, and every bad use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/bus/CommandLine.h"

using BrisvelBoard::Tools::CommandLine;

namespace {

// One row of the table. When error is set, read holds only what was taken before the bad word.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // after the program's name
    std::vector<std::string> read;  // "--opt", "--opt=VALUE" or "operand VALUE", in order
    const char* error = "";         // the bad use that ends the reading, if any
};

// gtest finds this by its name and the argument's type and uses it to print a failing parameter,
// which it would otherwise show as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// What a tool with a flag, two options with values (one with a letter) makes of the words.
std::vector<std::string> Read(const std::vector<std::string>& args, std::string& error) {
    // The pointers refer to the strings in args, which outlive the reader. The list has no closing
    // null pointer, so the count passed below is what marks its end.
    std::vector<const char*> argv = {"tool"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    // A flag, an option with a value, and one with a value and a letter. --help, -h and --version
    // are not declared here, yet the cases expect them to be recognized.
    CommandLine line("tool", static_cast<int>(argv.size()), argv.data(),
                     {{"--json"}, {"--to", true}, {"--output", true, 'o'}});
    std::vector<std::string> read;
    std::string word;
    // Next gives false both at the end of the words and at a bad use, so the error is looked at
    // only after the loop.
    while (line.Next(word)) {
        if (line.IsOperand()) {
            EXPECT_EQ(word, line.Value());
            read.push_back("operand " + word);
        } else {
            // An empty Value can stand for "no value" because an option given an empty one is an
            // error and never gets here. A letter comes back as the long name: `-o f.svg` is
            // recorded as "--output=f.svg".
            read.push_back(line.Value().empty() ? word : word + "=" + line.Value());
        }
    }
    error = line.Error();
    EXPECT_EQ(line.Failed(), !error.empty());
    return read;
}

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, ReadsTheWordsInTheConventionOfGetoptLong) {
    const ParseCase& c = GetParam();
    std::string error;
    // Read also fills error, so this has to come before the comparison below.
    EXPECT_EQ(Read(c.args, error), c.read);
    EXPECT_EQ(error, c.error);
}

// In UnknownOption, "--json" is read, "--bogus" ends the reading, and "--to X" after it leaves no
// trace in the result. The last argument names each test after its case, so the names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    ::testing::Values(
        ParseCase{"Nothing", {}, {}}, ParseCase{"ValueAsNextWord", {"--to", "X"}, {"--to=X"}},
        ParseCase{"ValueAfterEquals", {"--to=X"}, {"--to=X"}},
        ParseCase{"EqualsInsideTheValue", {"--to=a=b"}, {"--to=a=b"}},
        ParseCase{"ValueStartingWithADash", {"--to", "-x"}, {"--to=-x"}},
        ParseCase{"ValueThatLooksLikeAnOption", {"--to", "--json"}, {"--to=--json"}},
        ParseCase{"ShortFormWithValue", {"-o", "f.svg"}, {"--output=f.svg"}},
        ParseCase{"ShortFormValueJoined", {"-of.svg"}, {"--output=f.svg"}},
        ParseCase{"OperandsAmongOptions",
                  {"a", "--json", "b", "--to", "X", "c"},
                  {"operand a", "--json", "operand b", "--to=X", "operand c"}},
        ParseCase{"DashAloneIsAnOperand", {"-"}, {"operand -"}},
        ParseCase{"AfterDoubleDashEverythingIsAnOperand",
                  {"--json", "--", "--to", "-x"},
                  {"--json", "operand --to", "operand -x"}},
        ParseCase{
            "HelpAndVersionOfEveryTool", {"--help", "-h", "--version"}, {"--help", "--help", "--version"}},
        ParseCase{
            "UnknownOption", {"--json", "--bogus", "--to", "X"}, {"--json"}, "unrecognized option '--bogus'"},
        ParseCase{"UnknownOptionWithValue", {"--bogus=1"}, {}, "unrecognized option '--bogus'"},
        ParseCase{"UnknownShortOption", {"-x"}, {}, "unrecognized option '-x'"},
        ParseCase{"NoPrefixOfAName", {"--js"}, {}, "unrecognized option '--js'"},
        ParseCase{"MissingValue", {"--json", "--to"}, {"--json"}, "option '--to' requires an argument"},
        ParseCase{"MissingValueOfShortForm", {"-o"}, {}, "option '-o' requires an argument"},
        ParseCase{"EmptyValueAfterEquals", {"--to="}, {}, "option '--to' needs a value that is not empty"},
        ParseCase{"EmptyValueAsNextWord", {"--to", ""}, {}, "option '--to' needs a value that is not empty"},
        ParseCase{"ValueOnAFlag", {"--json=yes"}, {}, "option '--json' doesn't allow an argument"},
        ParseCase{"ValueOnHelp", {"--help=me"}, {}, "option '--help' doesn't allow an argument"},
        ParseCase{"ControlCharactersEscaped", {"--\x1b[31m"}, {}, "unrecognized option '--\\x1b[31m'"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
