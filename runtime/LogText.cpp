#include "runtime/LogText.h"

#include <cstdio>
#include <cstring>

namespace BrisvelBoard {

namespace {

const char LOGTEXT_CUT_OPEN[] = "\\[cut at ";
const char LOGTEXT_CUT_OF[] = " of ";
const char LOGTEXT_CUT_CLOSE[] = " bytes]";

// Where a text of `size` bytes is cut to at most `maxBytes`: not inside a UTF-8 sequence, so that the
// excerpt stays readable text.
size_t CutPoint(const char* data, size_t size, size_t maxBytes) {
    if (size <= maxBytes) {
        return size;
    }
    size_t cut = maxBytes;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80;
         ++back) {
        --cut;
    }
    return (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80 ? maxBytes : cut;
}

void AppendMarker(std::string& out, size_t kept, size_t total) {
    char marker[80];
    int n = std::snprintf(marker, sizeof(marker), "%s%zu%s%zu%s", LOGTEXT_CUT_OPEN, kept, LOGTEXT_CUT_OF,
                          total, LOGTEXT_CUT_CLOSE);
    out.append(marker, n > 0 ? static_cast<size_t>(n) : 0);
}

bool ReadCount(const std::string& text, size_t& at, char end, uint64_t& value) {
    size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 20) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    return at > start && at < text.size() && text[at] == end;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string EscapeLogText(const char* data, size_t size, size_t maxBytes) {
    static const char hex[] = "0123456789abcdef";
    const size_t kept = CutPoint(data, size, maxBytes);
    std::string out;
    out.reserve(kept + 16);
    for (size_t i = 0; i < kept; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (kept < size) {
        AppendMarker(out, kept, size);
    }
    return out;
}

std::string EscapeLogText(const std::string& text, size_t maxBytes) {
    return EscapeLogText(text.data(), text.size(), maxBytes);
}

std::string BoundLogJson(std::string json, size_t maxBytes) {
    const size_t total = json.size();
    const size_t kept = CutPoint(json.data(), total, maxBytes);
    if (kept < total) {
        json.resize(kept);
        AppendMarker(json, kept, total);
    }
    return json;
}

bool SplitLogCut(std::string& text, uint64_t& keptBytes, uint64_t& totalBytes) {
    if (text.empty() || text.back() != ']') {
        return false;
    }
    // The last marker opening; its backslash must be one of its own, not the second of a doubled one.
    const size_t openLength = std::strlen(LOGTEXT_CUT_OPEN);
    size_t open = text.rfind(LOGTEXT_CUT_OPEN);
    if (open == std::string::npos) {
        return false;
    }
    size_t backslashes = 0;
    while (open > backslashes && text[open - backslashes - 1] == '\\') {
        ++backslashes;
    }
    if (backslashes % 2 != 0) {
        return false;
    }
    size_t at = open + openLength;
    uint64_t kept = 0;
    uint64_t total = 0;
    if (!ReadCount(text, at, ' ', kept) ||
        text.compare(at, std::strlen(LOGTEXT_CUT_OF), LOGTEXT_CUT_OF) != 0) {
        return false;
    }
    at += std::strlen(LOGTEXT_CUT_OF);
    if (!ReadCount(text, at, ' ', total) || text.compare(at, std::string::npos, LOGTEXT_CUT_CLOSE) != 0) {
        return false;
    }
    text.resize(open);
    keptBytes = kept;
    totalBytes = total;
    return true;
}

std::string UnescapeLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '\\') {
            out += '\\';
            ++i;
        } else if (next == 'n') {
            out += '\n';
            ++i;
        } else if (next == 'r') {
            out += '\r';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
                   HexValue(text[i + 3]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace BrisvelBoard
