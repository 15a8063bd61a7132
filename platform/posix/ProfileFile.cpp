/*
 * Looks up one value in an INI file. Each call reads the whole file anew, decodes it to wide text
 * and scans it line by line until the key is found or its section ends. Nothing is cached, so an
 * edit to the file shows at the next call.
 */
#include "platform/ProfileFile.h"

#include <fstream>
#include <sstream>

#include "platform/CodePage.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

bool IsBlank(wchar_t ch) {
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

std::wstring Trim(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Folds ASCII letters only, so names with other letters must match exactly in case.
wchar_t FoldCase(wchar_t ch) {
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Strips one pair of matching quotes; a lone quote or a mixed pair stays.
std::wstring Unquote(const std::wstring& value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The value of the key, or false when the file, the section or the key is missing.
bool FindValue(const std::wstring& section, const std::wstring& key, const std::wstring& path,
               std::wstring& value) {
    std::ifstream file(WideToAnsi(path), std::ios::binary);
    if (!file) {
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    std::string bytes = content.str();
    // A byte order mark left in place would become the first character of the first line and hide
    // a section header there.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    std::wistringstream lines(AnsiToWide(bytes));
    std::wstring wantedSection = Trim(section);
    std::wstring wantedKey = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    std::wstring line;
    while (std::getline(lines, line)) {
        std::wstring text = Trim(line);
        if (text.empty() || text[0] == L';') {
            continue;
        }
        if (text[0] == L'[') {
            if (sectionSeen) {
                return false;  // only the first matching section counts
            }
            size_t close = text.find(L']');
            // The name starts at index 1, so its length is close - 1: in "[ab]" close is 3 and the
            // name has 2 characters. Without a bracket the rest of the line is the name.
            std::wstring name =
                Trim(text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            inSection = SameName(name, wantedSection);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        size_t equals = text.find(L'=');
        if (equals == std::wstring::npos) {
            continue;
        }
        if (SameName(Trim(text.substr(0, equals)), wantedKey)) {
            // Only the first '=' splits, so "a=b=c" yields "b=c". Trimming comes before unquoting,
            // which keeps blanks inside quotes. The first matching key wins.
            value = Unquote(Trim(text.substr(equals + 1)));
            return true;
        }
    }
    return false;
}

}  // namespace

std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, size_t bufferSize,
                                     const std::wstring& path) {
    std::wstring value;
    if (!FindValue(section, key, path, value)) {
        value = defaultValue;
    }
    if (bufferSize == 0) {
        return std::wstring();
    }
    // The size counts a terminating null as the Windows call does: 4 leaves room for 3 characters.
    // The default value is cut in the same way.
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

}  // namespace Platform
}  // namespace BrisvelBoard
