#pragma once

#include <string>

namespace BrisvelBoard {
namespace Tools {

// The words of a tool's command line, read one at a time after the program's name; an option's value
// is the word after it.
class CommandLine {
public:
    // `tool` names the program in its messages ("bus-sim: --conf needs a value").
    CommandLine(const char* tool, int argc, char** argv);

    // The next word; false after the last.
    bool Next(std::string& word);
    // The value of the option just read: the next word. Without one, the program ends with the exit
    // code of a bad command line (2) after "<tool>: <option> needs a value" on the standard error.
    std::string Value();

private:
    const char* m_pTool;
    int m_nArgc;
    char** m_pArgv;
    int m_nAt = 0;  // the word read last
};

}  // namespace Tools
}  // namespace BrisvelBoard
