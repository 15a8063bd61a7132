/*
 * Turns the text of log files into LogRecord entries and converts log times both ways.
 * ReadLogFiles sorts the paths with OrderLogFiles, reads each file and hands its text to
 * ParseLogText, which walks it line by line and asks ParseLogPrefix whether a line opens a new
 * record. Lines without a prefix are joined to the record still open, so the order of lines and of
 * files matters. Nothing is kept between calls: results, problems and errors go into the caller's
 * arguments.
 */
#include "tools/bus/LogRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "tools/bus/Scenario.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

constexpr size_t LOG_TIME_LENGTH = 23;  // "2026-12-24 21:09:12.789"
// Bytes of a record's text quoted in a problem message before "..." is added.
constexpr size_t LOG_PREVIEW = 80;

// Reads exactly `count` characters with no bounds check of its own, so the caller must know they
// exist. A count of 0 succeeds with value 0, which is why callers rule out empty fields
// themselves.
bool Digits(const char* text, size_t count, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end and lets one formula give
    // the day of the year. For 2026-12-24: era 5, yoe 26, doy 298, doe 9794, so 5 * 146097 + 9794
    // - 719468 = 20811 days.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool TimeAt(const char* t, size_t size, bool bMillis, uint64_t& ms) {
    // The length test must come first, as the separators below are read by index. Only the start
    // of the text is looked at; what follows the time is the caller's concern.
    size_t need = bMillis ? LOG_TIME_LENGTH : 19;
    if (size < need || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' ||
        t[16] != ':' || (bMillis && t[19] != '.')) {
        return false;
    }
    uint64_t year, month, day, hour, minute, second, millis = 0;
    if (!Digits(t, 4, year) || !Digits(t + 5, 2, month) || !Digits(t + 8, 2, day) ||
        !Digits(t + 11, 2, hour) || !Digits(t + 14, 2, minute) || !Digits(t + 17, 2, second) ||
        (bMillis && !Digits(t + 20, 3, millis))) {
        return false;
    }
    // Second 60 is let in for leap seconds and simply counts on into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    int64_t days =
        DaysFromCivil(static_cast<int64_t>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
    // `ms` is unsigned, so a date before 1970 cannot be told and is refused.
    if (days < 0) {
        return false;
    }
    // Continuing the example, day 20811 at 21:09:12.789 gives 1798146552789.
    ms = ((static_cast<uint64_t>(days) * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millis;
    return true;
}

std::string Preview(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, LOG_PREVIEW)) {
        // Control characters become spaces so that a problem stays on one line. The cast keeps
        // UTF-8 bytes from 0x80 up from counting as negative, and so as control characters, where
        // char is signed.
        out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    if (text.size() > LOG_PREVIEW) {
        out += "...";
    }
    return out;
}

}  // namespace

bool ParseLogTime(const std::string& text, uint64_t& ms) {
    // The exact length picks the form, so a time with anything after it is refused here, although
    // TimeAt alone would accept it.
    if (text.size() == LOG_TIME_LENGTH) {
        return TimeAt(text.data(), text.size(), true, ms);
    }
    if (text.size() == 19) {
        return TimeAt(text.data(), text.size(), false, ms);
    }
    return false;
}

// Checks the prefix field by field and writes to `record` only after the last check, so a return
// of 0 leaves it untouched. The message text and the source are left for the caller to fill.
size_t ParseLogPrefix(const char* text, size_t size, LogRecord& record) {
    uint64_t ms = 0;
    // Five more characters are needed because the level part is read by index right after this.
    if (!TimeAt(text, size, true, ms) || size < LOG_TIME_LENGTH + 5) {
        return 0;
    }
    size_t at = LOG_TIME_LENGTH;
    // " [L] "
    if (text[at] != ' ' || text[at + 1] != '[' || text[at + 3] != ']' || text[at + 4] != ' ') {
        return 0;
    }
    char level = text[at + 2];
    if (std::strchr("TDIWEC", level) == nullptr) {
        return 0;
    }
    at += 5;
    // "[THREAD] "
    if (at >= size || text[at] != '[') {
        return 0;
    }
    size_t digits = at + 1;
    size_t end = digits;
    // Stops at 20 digits, the most a uint64_t can need.
    while (end < size && end - digits < 20 && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    uint64_t thread = 0;
    // `end + 2 >= size` guards the two characters read after the digits and demands at least one
    // more for the next bracket.
    if (end == digits || end + 2 >= size || text[end] != ']' || text[end + 1] != ' ' ||
        !Digits(text + digits, end - digits, thread)) {
        return 0;
    }
    at = end + 2;
    // "[FILE:FUNCTION:LINE]" then " " (absent when the text is empty)
    if (at >= size || text[at] != '[') {
        return 0;
    }
    const char* close = static_cast<const char*>(std::memchr(text + at, ']', size - at));
    while (close != nullptr) {
        size_t pos = static_cast<size_t>(close - text);
        // A "]" closes the location only before a space or at the end of the line. In
        // "[a.cpp:operator[]:12] text" the first "]" is followed by ":" and is passed over.
        if (pos + 1 == size || text[pos + 1] == ' ') {
            break;
        }
        close = static_cast<const char*>(std::memchr(close + 1, ']', size - pos - 1));
    }
    if (close == nullptr) {
        return 0;
    }
    std::string location(text + at + 1, close);
    // The function name may hold colons itself, so the file ends at the first colon and the line
    // number starts after the last one; "BrisvelBoard::Processor::ProcessingThread" between them
    // stays whole.
    size_t firstColon = location.find(':');
    size_t lastColon = location.rfind(':');
    if (firstColon == std::string::npos || lastColon == firstColon) {
        return 0;
    }
    uint64_t line = 0;
    std::string lineText = location.substr(lastColon + 1);
    // Nine digits at most, so that the number fits an int.
    if (lineText.empty() || lineText.size() > 9 || !Digits(lineText.data(), lineText.size(), line)) {
        return 0;
    }
    record.strTime.assign(text, LOG_TIME_LENGTH);
    record.nMs = ms;
    record.cLevel = level;
    record.nThread = thread;
    record.strFile = location.substr(0, firstColon);
    record.strFunction = location.substr(firstColon + 1, lastColon - firstColon - 1);
    record.nLine = static_cast<int>(line);
    size_t length = static_cast<size_t>(close - text) + 1;
    // Takes a single space; further ones belong to the message as its indentation.
    if (length < size && text[length] == ' ') {
        ++length;
    }
    return length;
}

void ParseLogText(const std::string& text, const std::string& sourceName, std::vector<LogRecord>& records,
                  std::vector<std::string>& problems) {
    bool bOpen = false;  // `current` holds a record whose end has not been seen yet
    LogRecord current;
    size_t orphanLines = 0;
    size_t firstOrphan = 0;
    // Closes the open record and hands it over; does nothing when none is open, so it can be
    // called before each new record and once more at the end.
    auto finish = [&] {
        if (bOpen) {
            records.push_back(std::move(current));
            current = LogRecord();
            bOpen = false;
        }
    };
    // Drops the open record and reports it instead. Clearing bOpen keeps the final finish() from
    // adding it after all.
    auto torn = [&](const std::string& why) {
        problems.push_back(current.strSource + ": a record cut short (" + why +
                           "), left out: " + current.strTime + " " + Preview(current.strText));
        current = LogRecord();
        bOpen = false;
    };
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', at);
        bool bComplete = end != std::string::npos;
        std::string line = text.substr(at, bComplete ? end - at : std::string::npos);
        at = bComplete ? end + 1 : text.size();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A record starts only at the start of a line: a prefix further on is text of the record
        // (a peer's text is escaped and never holds a line end, so it cannot start a record).
        LogRecord head;
        size_t prefix = ParseLogPrefix(line.data(), line.size(), head);
        if (prefix != 0) {
            // The record before this one is known to be complete only now, and must be stored
            // before `current` is overwritten.
            finish();
            current = head;
            current.strText = line.substr(prefix);
            current.strSource = sourceName + ":" + std::to_string(lineNumber);
            bOpen = true;
        } else if (bOpen) {
            // Empty lines inside a record are kept too, so its text has the same line breaks as in
            // the log.
            current.strText += "\n" + line;
        } else if (!line.empty()) {
            // Blank lines ahead of the first record are skipped without being counted as a
            // problem.
            if (orphanLines++ == 0) {
                firstOrphan = lineNumber;
            }
        }
        // Without a final line end the whole open record goes, even if only its last continuation
        // line was cut.
        if (!bComplete && bOpen) {
            torn("the file ends inside it");
        }
    }
    finish();
    if (orphanLines > 0) {
        problems.push_back(
            sourceName + ":" + std::to_string(firstOrphan) + ": " + std::to_string(orphanLines) +
            " line(s) that belong to no record (no time, level and thread before them), left out");
    }
}

std::string FormatLogTime(uint64_t ms) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t z = static_cast<int64_t>(ms / 86400000) + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    uint64_t rest = ms % 86400000;
    char text[40];
    std::snprintf(text, sizeof(text), "%04lld-%02u-%02u %02u:%02u:%02u.%03u", static_cast<long long>(year),
                  month, day, static_cast<unsigned>(rest / 3600000), static_cast<unsigned>(rest / 60000 % 60),
                  static_cast<unsigned>(rest / 1000 % 60), static_cast<unsigned>(rest % 1000));
    return text;
}

std::vector<std::string> OrderLogFiles(const std::vector<std::string>& paths) {
    // NAME.log -> (NAME, 0); NAME.N.log -> (NAME, N); anything else -> (path, 0).
    struct Entry {
        std::string base;
        int number;
        size_t given;
        std::string path;
    };
    std::vector<Entry> entries;
    std::map<std::string, size_t> firstOfBase;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        Entry e{path, 0, i, path};
        const std::string suffix = ".log";
        if (path.size() > suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::string stem = path.substr(0, path.size() - suffix.size());
            e.base = stem;
            size_t dot = stem.find_last_of('.');
            size_t slash = stem.find_last_of("/\\");
            // The dot must lie in the file name, not in a folder name. One to four digits are
            // required, so std::stoi can neither fail nor overflow, and "host.20261224.log" is a
            // name of its own rather than number 20261224.
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                dot + 1 < stem.size() && stem.size() - dot - 1 <= 4 &&
                std::all_of(stem.begin() + static_cast<long>(dot) + 1, stem.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                e.base = stem.substr(0, dot);
                e.number = std::stoi(stem.substr(dot + 1));
            }
        }
        // emplace keeps the first index, so a set takes the place of its first file in the list.
        firstOfBase.emplace(e.base, i);
        entries.push_back(e);
    }
    // Sets are ordered by that place, then by falling number within a set: a.log, b.log, a.1.log
    // becomes a.1.log, a.log, b.log.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        size_t ga = firstOfBase[a.base];
        size_t gb = firstOfBase[b.base];
        if (ga != gb) {
            return ga < gb;
        }
        return a.number > b.number;
    });
    std::vector<std::string> ordered;
    for (const Entry& e : entries) {
        ordered.push_back(e.path);
    }
    return ordered;
}

bool ReadLogFiles(const std::vector<std::string>& paths, std::vector<LogRecord>& records,
                  std::vector<std::string>& problems, std::string& error) {
    // Each file is parsed on its own, so a record never runs on into the next file. Records of
    // files read before a failure stay in `records`.
    for (const std::string& path : OrderLogFiles(paths)) {
        std::string text;
        std::string reason;
        if (!ReadTextFile(path, text, reason)) {
            error = path + ": cannot be read: " + reason;
            return false;
        }
        // Only the bare file name goes into strSource, as in "host.log:17".
        size_t slash = path.find_last_of("/\\");
        ParseLogText(text, slash == std::string::npos ? path : path.substr(slash + 1), records, problems);
    }
    return true;
}

}  // namespace Tools
}  // namespace BrisvelBoard
