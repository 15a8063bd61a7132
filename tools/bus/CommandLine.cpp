#include "tools/bus/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr size_t QUOTED_MAX_BYTES = 200;

const CommandOption COMMON_OPTIONS[] = {{"--help", false, 'h'}, {"--version", false, '\0'}};

}  // namespace

std::string QuotedWord(const std::string& word) {
    std::string out = "'";
    for (size_t i = 0; i < word.size() && i < QUOTED_MAX_BYTES; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (word.size() > QUOTED_MAX_BYTES) {
        out += "...";
    }
    return out + "'";
}

std::string BadUseText(const std::string& tool, const std::string& message) {
    return tool + ": " + message + "\nTry '" + tool + " --help' for more information.\n";
}

CommandLine::CommandLine(std::string tool, int argc, const char* const* argv,
                         std::vector<CommandOption> options)
    : m_strTool(std::move(tool)), m_options(std::move(options)) {
    for (int i = 1; i < argc; ++i) {
        m_words.emplace_back(argv[i]);
    }
    for (const CommandOption& common : COMMON_OPTIONS) {
        if (FindLong(common.pszName) == nullptr) {
            m_options.push_back(common);
        }
    }
}

bool CommandLine::Next(std::string& word) {
    m_pOption = nullptr;
    m_strValue.clear();
    if (!m_strError.empty() || m_nNext >= m_words.size()) {
        return false;
    }
    const std::string& next = m_words[m_nNext++];
    if (!m_bOperandsOnly && next == "--") {
        m_bOperandsOnly = true;
        return Next(word);
    }
    if (m_bOperandsOnly || next.size() < 2 || next[0] != '-') {
        m_strValue = next;
        word = next;
        return true;
    }
    size_t equals = next[1] == '-' ? next.find('=') : std::string::npos;
    // "--name", "--name=value", or "-c" with its value joined ("-cvalue") or not.
    std::string given = next[1] == '-' ? next.substr(0, equals) : next.substr(0, 2);
    const CommandOption* option = next[1] == '-' ? FindLong(given) : FindShort(next[1]);
    if (option == nullptr) {
        return Fail("unrecognized option " + QuotedWord(given));
    }
    bool bJoined = next[1] == '-' ? equals != std::string::npos : next.size() > 2;
    if (bJoined && !option->bValue) {
        return Fail("option " + QuotedWord(given) + " doesn't allow an argument");
    }
    if (option->bValue && !bJoined) {
        if (m_nNext >= m_words.size()) {
            return Fail("option " + QuotedWord(given) + " requires an argument");
        }
        m_strValue = m_words[m_nNext++];
    } else if (option->bValue) {
        m_strValue = next.substr(next[1] == '-' ? equals + 1 : 2);
    }
    if (option->bValue && m_strValue.empty()) {
        return Fail("option " + QuotedWord(given) + " needs a value that is not empty");
    }
    m_pOption = option;
    word = option->pszName;
    return true;
}

bool CommandLine::IsOperand() const {
    return m_pOption == nullptr;
}

const std::string& CommandLine::Value() const {
    return m_strValue;
}

bool CommandLine::Failed() const {
    return !m_strError.empty();
}

const std::string& CommandLine::Error() const {
    return m_strError;
}

const std::string& CommandLine::Tool() const {
    return m_strTool;
}

int CommandLine::BadUse(const std::string& message) const {
    std::fflush(stdout);
    std::fputs(BadUseText(m_strTool, message).c_str(), stderr);
    return EXIT_BAD_USE;
}

int CommandLine::BadUse() const {
    return BadUse(m_strError);
}

bool CommandLine::Fail(const std::string& message) {
    m_pOption = nullptr;
    m_strValue.clear();
    m_strError = message;
    return false;
}

const CommandOption* CommandLine::FindLong(const std::string& name) const {
    for (const CommandOption& option : m_options) {
        if (name == option.pszName) {
            return &option;
        }
    }
    return nullptr;
}

const CommandOption* CommandLine::FindShort(char letter) const {
    for (const CommandOption& option : m_options) {
        if (option.chShort != '\0' && option.chShort == letter) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace Tools
}  // namespace BrisvelBoard
