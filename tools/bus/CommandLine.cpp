/*
 * Walks argv with one index shared by Next() and Value(), moved forward before each read, so
 * argv[0] is skipped and a value is consumed before Next() continues behind it.
 */
#include "tools/bus/CommandLine.h"

#include <cstdio>
#include <cstdlib>

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr int EXIT_USAGE = 2;

}  // namespace

CommandLine::CommandLine(const char* tool, int argc, char** argv)
    : m_pTool(tool), m_nArgc(argc), m_pArgv(argv) {}

bool CommandLine::Next(std::string& word) {
    if (m_nAt + 1 >= m_nArgc) {
        return false;
    }
    word = m_pArgv[++m_nAt];
    return true;
}

std::string CommandLine::Value() {
    if (m_nAt + 1 >= m_nArgc) {
        std::fprintf(stderr, "%s: %s needs a value\n", m_pTool, m_pArgv[m_nAt]);
        std::exit(EXIT_USAGE);
    }
    return m_pArgv[++m_nAt];
}

}  // namespace Tools
}  // namespace BrisvelBoard
