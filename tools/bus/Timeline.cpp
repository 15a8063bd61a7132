/*
 * Turns bus records into output lines, as aligned and optionally coloured text or as one JSON
 * object per line. Print picks the form from the options, drops text lines that Visible rejects,
 * builds the line and then writes it under a mutex. The text form measures its columns on
 * unpainted strings and adds colour afterwards, because escape sequences take bytes but no room on
 * the screen. Apart from the mutex, the methods only read members set by the constructor.
 */
#include "tools/bus/Timeline.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/Console.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

const char* const COLOUR_RESET = "\033[0m";
const char* const COLOUR_DIM = "\033[2m";
const char* const COLOUR_BOLD = "\033[1m";
const char* const COLOUR_RED = "\033[31m";
const char* const COLOUR_GREEN = "\033[32m";
const char* const COLOUR_YELLOW = "\033[33m";
const char* const COLOUR_BLUE = "\033[34m";
const char* const COLOUR_MAGENTA = "\033[35m";
const char* const COLOUR_CYAN = "\033[36m";

// A record of more than 65536 bytes carries a compact payload cut with this limit in its JSON line
// instead of the whole document.
constexpr size_t TIMELINE_JSON_PACKAGE_LIMIT = 64 * 1024;

// The result is cut at 511 characters by the buffer, so this suits short fields such as the time
// and not payloads.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Width in characters, counting a UTF-8 sequence as one.
size_t CharCount(const std::string& text) {
    size_t chars = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The arrow in a route is
        // three bytes, E2 86 92, and only E2 is counted.
        if ((c & 0xC0) != 0x80) {
            ++chars;
        }
    }
    return chars;
}

// Fills a column up to its width but gives at least one space, so an overlong field never runs
// into the next. For width 52, 30 used characters give 22 spaces and 60 give 1.
std::string Spaces(size_t used, size_t width) {
    return std::string(used >= width ? 1 : width - used, ' ');
}

std::string Pad(const std::string& text, size_t width) {
    return text + Spaces(CharCount(text), width);
}

}  // namespace

Timeline::Timeline(Options options, uint64_t startTick, std::string plugin, std::set<std::string> simulated)
    : m_options(options),
      m_nStartTick(startTick),
      m_strPlugin(std::move(plugin)),
      m_simulated(std::move(simulated)) {}

double Timeline::Seconds(uint64_t tick) const {
    // A tick before the start yields 0.0, since the unsigned subtraction would wrap to a huge
    // number. Ticks are milliseconds: 1500 after the start gives 1.5.
    return tick >= m_nStartTick ? static_cast<double>(tick - m_nStartTick) / 1000.0 : 0.0;
}

std::string Timeline::Paint(const char* colour, const std::string& text) const {
    if (!m_options.bColour) {
        return text;
    }
    return std::string(colour) + text + COLOUR_RESET;
}

// Responses are coloured by their result, green for "Success" and red for anything else; the other
// kinds have a fixed colour. A kind not listed gets the reset sequence, which leaves the text
// plain.
std::string Timeline::KindColour(const BusRecord& record) const {
    std::string kind = MessageKind(record.package);
    if (kind == "Event") {
        return COLOUR_CYAN;
    }
    if (kind == "Query") {
        return COLOUR_YELLOW;
    }
    if (kind == "Ability") {
        return COLOUR_MAGENTA;
    }
    if (kind == "RegTrace") {
        return COLOUR_BLUE;
    }
    if (kind == "Response") {
        return record.package.GetResult() == "Success" ? COLOUR_GREEN : COLOUR_RED;
    }
    return COLOUR_RESET;
}

bool Timeline::Visible(const BusRecord& record) const {
    if (m_options.bVerbose) {
        return true;
    }
    bool bSimulated = m_simulated.count(record.strFrom) != 0;
    switch (record.kind) {
        case BusRecord::Kind::Connected:
        case BusRecord::Kind::Registered:
            return false;
        case BusRecord::Kind::Disconnected:
            // A connection that ends without a name has nothing to show a reader, and the
            // simulated applications' own endings are bookkeeping.
            return !record.strFrom.empty() && !bSimulated;
        case BusRecord::Kind::Routed:
            // Only registration messages of simulated applications are hidden; their other traffic
            // is shown.
            return !(record.bRegistration && bSimulated);
        default:
            return true;
    }
}

std::string Timeline::FormatText(const BusRecord& record) const {
    std::string time = Format("%8.3f  ", Seconds(record.nTick));
    // A sender without a name is shown by its connection number, for example "#7".
    std::string from = record.strFrom.empty() ? "#" + std::to_string(record.nConnection) : record.strFrom;
    switch (record.kind) {
        case BusRecord::Kind::Routed:
        case BusRecord::Kind::Unrouted: {
            std::string to = record.strReceiver;
            // A live broadcast shows how many it reached, for example "All(3)". Records marked
            // bLogged go without the count.
            if (to == "All" && !record.bLogged) {
                to += "(" + std::to_string(record.delivered.size()) + ")";
            }
            // This unpainted copy of the route exists to be measured. CharCount would count the
            // escape sequences in routeText and the columns would shift on painted lines.
            std::string route = from + " \u2192 " + to;
            std::string fromText = from == m_strPlugin ? Paint(COLOUR_BOLD, from) : from;
            std::string routeText = fromText + " \u2192 " + (to == m_strPlugin ? Paint(COLOUR_BOLD, to) : to);
            std::string line = time + routeText + Spaces(CharCount(route), 52);
            std::string kind = MessageKind(record.package);
            // The kind is padded before it is painted, for the same reason: the width has to come
            // from the plain text.
            line += Paint(KindColour(record).c_str(), Pad(kind, 9));
            line += Pad(MessageAction(record.package), 26);
            line += Paint(COLOUR_DIM, CompactPayload(record.package, m_options.nPayloadLimit));
            if (record.kind == BusRecord::Kind::Unrouted) {
                line += "  " + Paint(COLOUR_RED, "\u2717 " + record.strNote);
            }
            return line;
        }
        case BusRecord::Kind::Malformed:
            return time + Paint(COLOUR_RED, "! dropped a frame of " + std::to_string(record.nBytes) +
                                                " bytes from " + from + ": " + record.strNote);
        case BusRecord::Kind::Stray:
            return time + Paint(COLOUR_RED, "! dropped " + std::to_string(record.nBytes) +
                                                " stray bytes from " + from + ": " + record.strNote);
        case BusRecord::Kind::Injected:
            return time +
                   Paint(COLOUR_YELLOW, "\u21af raw " + std::to_string(record.nBytes) + " bytes into " +
                                            record.strReceiver + ": " + record.strNote);
        case BusRecord::Kind::Connected:
            if (!record.strFrom.empty()) {
                return time + Paint(COLOUR_DIM, "\u00b7 " + from + " " + record.strNote);
            }
            return time + Paint(COLOUR_DIM,
                                "\u00b7 connection #" + std::to_string(record.nConnection) + " accepted");
        case BusRecord::Kind::Registered:
            return time + Paint(COLOUR_DIM, "\u00b7 " + from + " registered on connection #" +
                                                std::to_string(record.nConnection) +
                                                (record.strNote.empty() ? "" : " (" + record.strNote + ")"));
        case BusRecord::Kind::Disconnected:
            return time + Paint(COLOUR_DIM, "\u00b7 " + from + " disconnected: " + record.strNote);
        case BusRecord::Kind::Note:
            return time + Paint(COLOUR_BOLD, record.strNote);
        case BusRecord::Kind::Started:
            return time + Paint(COLOUR_BOLD, "\u25b6 " + from + " started on " + record.strNote);
        case BusRecord::Kind::TimedOut:
        case BusRecord::Kind::Unanswered:
            return time + Paint(COLOUR_RED, "\u231b " + record.strNote);
    }
    // A kind without a case above would print as its time alone.
    return time;
}

std::string Timeline::FormatJson(const BusRecord& record) const {
    Json::Value line(Json::objectValue);
    line["t"] = Seconds(record.nTick);
    line["record"] = KindName(record.kind);
    // Zero stands for no connection here, so the field is left out rather than written as 0.
    if (record.nConnection != 0) {
        line["connection"] = record.nConnection;
    }
    if (!record.strFrom.empty()) {
        line["from"] = record.strFrom;
    }
    if (!record.strReceiver.empty()) {
        line["to"] = record.strReceiver;
    }
    // Records of these kinds speak of a package. A malformed one qualifies only if its content
    // still parsed to a JSON object.
    if (record.kind == BusRecord::Kind::Routed || record.kind == BusRecord::Kind::Unrouted ||
        record.kind == BusRecord::Kind::TimedOut || record.kind == BusRecord::Kind::Unanswered ||
        (record.kind == BusRecord::Kind::Malformed && record.package.IsObject())) {
        line["kind"] = MessageKind(record.package);
        line["action"] = MessageAction(record.package);
        if (record.nBytes <= TIMELINE_JSON_PACKAGE_LIMIT) {
            line["package"] = record.package.Document();
        } else {
            line["payload"] = CompactPayload(record.package, TIMELINE_JSON_PACKAGE_LIMIT);
        }
    }
    // The list is written even when it is empty, which tells a message that reached nobody from a
    // record where delivery is not known.
    if (record.kind == BusRecord::Kind::Routed && !record.bLogged) {
        Json::Value delivered(Json::arrayValue);
        for (const std::string& name : record.delivered) {
            delivered.append(name);
        }
        line["delivered"] = delivered;
    }
    if (record.bRegistration) {
        line["registration"] = true;
    }
    if (record.nBytes != 0) {
        line["bytes"] = static_cast<Json::UInt64>(record.nBytes);
    }
    if (!record.strNote.empty()) {
        line["note"] = record.strNote;
    }
    return Package::WriteJson(line);
}

void Timeline::Print(const BusRecord& record, FILE* out) {
    // JSON output skips the visibility filter, so its readers get the connections and
    // registrations of simulated applications too.
    if (!m_options.bJson && !Visible(record)) {
        return;
    }
    // The line is built before the lock is taken, so threads wait for each other only while
    // writing. Text, newline and flush share one lock, which keeps two threads' lines from mixing.
    std::string line = m_options.bJson ? FormatJson(record) : FormatText(record);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

bool WantColour(int choice, bool bJson, FILE* out) {
    // An explicit choice wins over everything below, even over JSON output and NO_COLOR.
    if (choice >= 0) {
        return choice == 1;
    }
    // NO_COLOR asks for none when it is set and not empty; a dumb terminal shows escapes as they are.
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return !bJson && Platform::IsConsole(out) && (noColour == nullptr || *noColour == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

}  // namespace Tools
}  // namespace BrisvelBoard
