#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BrisvelBoard {
namespace Tools {

// One record of a plug-in's log file: a line that starts with the prefix the logging library writes,
//   2026-12-24 21:09:12.789 [I] [24184] [Processor.cpp:BrisvelBoard::Processor::ProcessingThread:239] TEXT
// and the lines after it that do not start with one (a text with line breaks in it).
struct LogRecord {
    std::string strTime;  // "2026-12-24 21:09:12.789", as written (the terminal's local time)
    uint64_t nMs = 0;     // the same as milliseconds since 1970-01-01 00:00 of that clock
    char cLevel = '?';    // 'T', 'D', 'I', 'W', 'E'
    uint64_t nThread = 0;
    std::string strFile;      // "Processor.cpp"
    std::string strFunction;  // "BrisvelBoard::Processor::ProcessingThread"
    int nLine = 0;
    std::string strText;    // the message, its lines joined by "\n"
    std::string strSource;  // "host.log:17": the file and line it starts on
};

// Splits the text of one log file into records. Windows line ends read as Linux ones. A record starts
// only at the start of a line; a prefix inside a line is text. A record cut short (a file that does not
// end with a line end) is left out and told in `problems`, once; so are lines before the first record.
// Never throws on any input.
void ParseLogText(const std::string& text, const std::string& sourceName, std::vector<LogRecord>& records,
                  std::vector<std::string>& problems);

// The length of the record prefix at `text` (up to the message text), filling the record's prefix
// fields; 0 when `text` does not start with one.
size_t ParseLogPrefix(const char* text, size_t size, LogRecord& record);

// "2026-12-24 21:09:12.789" (or without milliseconds, or with "T" between date and time) as
// milliseconds; false when it is not such a time.
bool ParseLogTime(const std::string& text, uint64_t& ms);

// The other way: milliseconds as "2026-12-24 21:09:12.789".
std::string FormatLogTime(uint64_t ms);

// The files of a rotated set in the order they were written: for each NAME, NAME.5.log (oldest) ...
// NAME.1.log, then NAME.log (newest); other names keep their place.
std::vector<std::string> OrderLogFiles(const std::vector<std::string>& paths);

// Reads and parses the files in that order. False (with `error`) only when a file cannot be read.
bool ReadLogFiles(const std::vector<std::string>& paths, std::vector<LogRecord>& records,
                  std::vector<std::string>& problems, std::string& error);

}  // namespace Tools
}  // namespace BrisvelBoard
