#pragma once

// Text that came from a peer, made fit for one log line, and read back.
//
// A peer's decoded text or raw bytes reach a log line only escaped: a line feed as \n, a carriage
// return as \r, every other byte below 0x20 and DEL (0x7f) as \xNN (two lower-case hex digits), the
// backslash doubled; other bytes stand as they are. So a peer can neither end the line nor make a
// record of its own. A JSON text as the writer makes it needs no escaping (it escapes control
// characters itself) and stays as it is.
//
// Both are bounded: a longer text keeps its first bytes and ends with the marker
//   \[cut at KEPT of TOTAL bytes]
// KEPT and TOTAL counting the bytes before escaping. Neither escaping nor a JSON writer leaves a single
// backslash before "[", so the marker cannot be made by the text it ends.

#include <cstddef>
#include <cstdint>
#include <string>

namespace BrisvelBoard {

// A value a peer sent (a name, a code, a message).
constexpr size_t LOGTEXT_MAX_BYTES = 4096;
// Stray bytes between frames.
constexpr size_t LOGTEXT_MAX_DISCARD_BYTES = 256;
// The JSON text of a package.
constexpr size_t LOGTEXT_MAX_JSON_BYTES = 64 * 1024;

// The bytes escaped, at most the first `maxBytes` of them (then with the marker).
std::string EscapeLogText(const char* data, size_t size, size_t maxBytes = LOGTEXT_MAX_BYTES);
std::string EscapeLogText(const std::string& text, size_t maxBytes = LOGTEXT_MAX_BYTES);

// A JSON text as it stands, at most its first `maxBytes` (then with the marker). Takes the text over:
// one that fits is handed back without a copy.
std::string BoundLogJson(std::string json, size_t maxBytes = LOGTEXT_MAX_JSON_BYTES);

// The other way, for the tools that read a log: takes the marker off the end of `text` when it has
// one (true, with the byte counts it gives).
bool SplitLogCut(std::string& text, uint64_t& keptBytes, uint64_t& totalBytes);
// The escaped text read back as the bytes it was made from (a malformed escape stays as it is).
std::string UnescapeLogText(const std::string& text);

}  // namespace BrisvelBoard
