#pragma once

#include <string>
#include <vector>

namespace BrisvelBoard {
namespace Tools {

// The exit code of every tool for a bad command line.
constexpr int EXIT_BAD_USE = 2;

// One option a tool takes.
struct CommandOption {
    const char* pszName;  // "--diagram"
    bool bValue = false;  // takes a value
    char chShort = '\0';  // its one-letter form ('h' for "-h"), if it has one
};

// A tool's command line, read in the convention of getopt_long:
//   --name value, --name=value  an option that takes a value (the word after it is its value even when
//                               it starts with '-'); a value is never empty
//   --name                      an option without one ("--name=x" is bad use)
//   -c value, -cvalue, -c       the one-letter forms
//   anything else               an operand ("-" too, and every word after "--"), among the options in
//                               any order
// "--help", "-h" and "--version" are every tool's own: they need not be listed.
//
//   CommandLine words("bus-sim", argc, argv, {{"--json"}, {"--host", true}});
//   std::string word;
//   while (words.Next(word)) {
//       if (words.IsOperand()) ...word...
//       else if (word == "--json") ...
//       else if (word == "--host") host = words.Value();
//   }
//   if (words.Failed()) return words.BadUse();
class CommandLine {
public:
    CommandLine(std::string tool, int argc, const char* const* argv, std::vector<CommandOption> options);

    // Reads the next option or operand into `word`: an option as its name ("--host" for "--host=x",
    // "--help" for "-h"), an operand as it is. False after the last one, and at the first bad use
    // (Failed()).
    bool Next(std::string& word);
    // What Next() read last is an operand (so "--json" after "--" is no option).
    bool IsOperand() const;
    // The value of the option read last ("" for one without), or the operand.
    const std::string& Value() const;

    // Next() met a bad use; Error() is its line, without the tool's name.
    bool Failed() const;
    const std::string& Error() const;

    const std::string& Tool() const;
    // Bad use of the tool: "<tool>: <message>" and the line that points to --help on the standard error;
    // returns EXIT_BAD_USE for main to return.
    int BadUse(const std::string& message) const;
    int BadUse() const;

private:
    bool Fail(const std::string& message);
    const CommandOption* FindLong(const std::string& name) const;
    const CommandOption* FindShort(char letter) const;

    std::string m_strTool;
    std::vector<std::string> m_words;
    std::vector<CommandOption> m_options;
    size_t m_nNext = 0;                        // the next word to read
    bool m_bOperandsOnly = false;              // after "--"
    const CommandOption* m_pOption = nullptr;  // the option read last; null for an operand
    std::string m_strValue;
    std::string m_strError;
};

// The two lines of a bad use, as CommandLine::BadUse prints them.
std::string BadUseText(const std::string& tool, const std::string& message);

// A word of the command line for a message: in single quotes, control characters as \xNN, at most 200
// bytes of it.
std::string QuotedWord(const std::string& word);

}  // namespace Tools
}  // namespace BrisvelBoard
