/*
 * Turns a list of bus records into an SVG sequence diagram: one column per participant, one row of
 * fixed height per record. DrawSequenceDiagram keeps the records its filter accepts, adds the
 * footer and writes the file. ToSvg first derives the columns from the stored records, then the
 * picture's size, and only then draws, because SVG paints later elements over earlier ones and the
 * lifelines must lie under the messages. Each record goes to one of three writers: an arrow
 * between lifelines, a band across the picture, or a mark on one lifeline.
 */
#include "tools/bus/SequenceDiagram.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace BrisvelBoard {
namespace Tools {

namespace {

// All sizes are in the picture's own units. The first lifeline's centre lies at 80 + 170 / 2 =
// 165, the second at 335.
constexpr int SVG_LEFT = 80;     // the time column
constexpr int SVG_COLUMN = 170;  // between lifelines
constexpr int SVG_TOP = 70;      // title and lifeline heads
constexpr int SVG_ROW = 26;
constexpr int SVG_HEAD_HEIGHT = 26;
constexpr int SVG_TITLE_X = 16;
constexpr int SVG_TITLE_SIZE = 18;
constexpr size_t SVG_LABEL_LIMIT = 34;
constexpr size_t SVG_TOOLTIP_LIMIT = 600;

const char* const SVG_SIMULATOR = "bus-sim";
// Every colour WriteMessage gives a line must be listed here: WriteHead defines one arrow head per
// entry, and a line of another colour would refer to a marker that does not exist.
const char* const SVG_COLOURS[] = {"#1f5fbf", "#c0392b", "#2e7d32", "#00838f", "#b26a00", "#8e24aa"};
const char* const SVG_ALL = "All";

// Three decimals match the millisecond resolution of the time column: 1.25 becomes "1.250".
std::string Number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.3f", value);
    return buffer;
}

// The limit counts bytes and includes the dots: with 34, a text of 40 bytes keeps its first 31
// plus "...". It must be at least 3, as the subtraction is unsigned. Callers cut before they
// escape; the other way round, an entity such as "&amp;" could be split and the XML would no
// longer parse.
std::string Cut(const std::string& text, size_t limit) {
    return text.size() <= limit ? text : text.substr(0, limit - 3) + "...";
}

// The advance of each printable ASCII character (space to tilde) in DejaVu Sans Bold, the first and the
// widest of the fonts the picture names, in thousandths of the font size.
const uint16_t SVG_BOLD_ADVANCE[95] = {
    348, 456,  521, 838, 696, 1002, 872, 306, 457, 457, 523, 838, 380, 415,  380, 365, 696, 696,  696,
    696, 696,  696, 696, 696, 696,  696, 400, 400, 838, 838, 838, 580, 1000, 774, 762, 734, 830,  683,
    683, 821,  837, 372, 372, 775,  637, 995, 837, 850, 733, 850, 770, 720,  682, 812, 774, 1103, 771,
    724, 725,  457, 365, 457, 838,  500, 500, 675, 716, 593, 716, 678, 435,  716, 712, 343, 343,  665,
    343, 1042, 712, 687, 716, 716,  493, 595, 478, 712, 652, 924, 645, 652,  582, 712, 365, 712,  838,
};
constexpr double SVG_WIDE_ADVANCE = 1.0;  // any other character: an em, as wide as the widest of them

// How wide a bold text is drawn at `fontSize`, at most.
double BoldTextWidth(const std::string& text, double fontSize) {
    double ems = 0;
    // Walks bytes, not characters. The continuation bytes of UTF-8 (10xxxxxx) add nothing, so a
    // two-byte letter counts as one em, 18 units at font size 18. Control characters and DEL fall
    // into the second branch as well and count as one em each.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            ems += SVG_BOLD_ADVANCE[c - 0x20] / 1000.0;
        } else if ((c & 0xc0) != 0x80) {  // the first byte of a character beyond ASCII
            ems += SVG_WIDE_ADVANCE;
        }
    }
    return ems * fontSize;
}

}  // namespace

// Both kinds of quote are replaced too, so the result fits in an attribute value as well as in
// element text.
std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The byte has to be unsigned: where char is signed, the bytes of a UTF-8 character would be
    // negative, pass the test for control characters below and turn into spaces.
    for (unsigned char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c < 0x20 && c != '\t') {
                    out += ' ';  // not allowed in XML 1.0
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// startTick is the zero of the time column, in the same milliseconds as the records' nTick.
SequenceDiagram::SequenceDiagram(std::string title, std::string plugin, uint64_t startTick)
    : m_strTitle(std::move(title)), m_strPlugin(std::move(plugin)), m_nStartTick(startTick) {}

// Rows appear in the order of these calls; nothing sorts the records by their tick later.
void SequenceDiagram::Add(const BusRecord& record) {
    m_records.push_back(record);
}

// Folds an application's two bus names into one column: "Business_MeetingApp" and "MeetingApp"
// both give "MeetingApp". The plug-in under test keeps its full name, so Business_ProjectorApp and
// ProjectorApp stay apart and the traffic between them shows as arrows. Columns are created and
// looked up through this same mapping, which is what makes the names agree.
std::string SequenceDiagram::LifelineOf(const std::string& name) const {
    const std::string prefix = "Business_";
    if (name != m_strPlugin && name.compare(0, prefix.size(), prefix) == 0) {
        return name.substr(prefix.size());
    }
    return name.empty() ? std::string("?") : name;
}

std::vector<std::string> SequenceDiagram::Lifelines() const {
    // Lifelines: the plug-in, then in order of appearance, "All" last.
    std::vector<std::string> lines;
    // Leaves out "All" wherever it turns up, so that its column can be appended after the others,
    // and ignores a name that already has a column.
    auto use = [&](const std::string& name) {
        if (name != SVG_ALL && std::find(lines.begin(), lines.end(), name) == lines.end()) {
            lines.push_back(name);
        }
    };
    bool bAll = false;
    bool bSimulator = false;
    // A pass of its own, because the simulator's column goes to the far left, before the
    // plug-in's, and that has to be known before any other name is added.
    for (const BusRecord& r : m_records) {
        if (r.kind == BusRecord::Kind::Injected) {
            bSimulator = true;
        }
    }
    if (bSimulator) {
        use(SVG_SIMULATOR);
    }
    use(m_strPlugin);
    for (const BusRecord& r : m_records) {
        switch (r.kind) {
            case BusRecord::Kind::Routed:
            case BusRecord::Kind::Unrouted:
                use(LifelineOf(r.strFrom));
                if (r.strReceiver == SVG_ALL) {
                    bAll = true;
                } else {
                    use(LifelineOf(r.strReceiver));
                }
                break;
            // The sender of injected bytes is drawn as the simulator, whose column exists by now,
            // so only the receiver is added.
            case BusRecord::Kind::Injected:
                use(LifelineOf(r.strReceiver));
                break;
            case BusRecord::Kind::Malformed:
            case BusRecord::Kind::Stray:
            case BusRecord::Kind::Disconnected:
            case BusRecord::Kind::TimedOut:
            case BusRecord::Kind::Unanswered:
                use(LifelineOf(r.strFrom));
                break;
            // Connected, Started and Note records open no column. An application that merely
            // connects therefore has none, and WriteMark has to cope with that.
            default:
                break;
        }
    }
    if (bAll) {
        lines.push_back(SVG_ALL);
    }
    return lines;
}

void SequenceDiagram::WriteHead(std::ostream& svg, int width, int height) const {
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
        << "<defs>\n";
    // One arrow head per colour (markers do not take the colour of the line that uses them everywhere).
    for (const char* colour : SVG_COLOURS) {
        // colour + 1 skips the "#", giving ids such as "arrow1f5fbf"; WriteMessage builds the same
        // id with substr(1). The reference point is the tip of the triangle, so the arrow ends
        // exactly on the lifeline, and orient="auto" turns it for messages that run to the left.
        svg << "<marker id=\"arrow" << (colour + 1) << "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" "
            << "markerWidth=\"7\" markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\""
            << colour << "\"/></marker>\n";
    }
    svg << "</defs>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << SVG_TITLE_X << "\" y=\"28\" font-size=\"" << SVG_TITLE_SIZE
        << "\" font-weight=\"bold\">" << XmlEscape(m_strTitle) << "</text>\n";
}

void SequenceDiagram::WriteLifelines(std::ostream& svg, const std::vector<std::string>& lines, Columns& x,
                                     int bodyEnd) const {
    // Heads span y 50 to 76, and the dashed lines run from there to bodyEnd. A head is 158 wide
    // around its centre, which leaves a gap of 12 to its neighbour.
    int headY = SVG_TOP - 20;
    for (const std::string& name : lines) {
        int cx = x[name];
        std::string fill = name == m_strPlugin ? "#dbe9ff" : (name == SVG_ALL ? "#f3e6ff" : "#eeeeee");
        svg << "<rect x=\"" << cx - SVG_COLUMN / 2 + 6 << "\" y=\"" << headY << "\" width=\""
            << SVG_COLUMN - 12 << "\" height=\"" << SVG_HEAD_HEIGHT << "\" rx=\"4\" fill=\"" << fill
            << "\" stroke=\"#555\"/>\n"
            << "<text x=\"" << cx << "\" y=\"" << headY + 17 << "\" font-size=\"12\" text-anchor=\"middle\">"
            << XmlEscape(Cut(name, 24)) << "</text>\n"
            << "<line x1=\"" << cx << "\" y1=\"" << headY + SVG_HEAD_HEIGHT << "\" x2=\"" << cx << "\" y2=\""
            << bodyEnd << "\" stroke=\"#999\" stroke-dasharray=\"4,4\"/>\n";
    }
}

// A message between two lifelines (or to its own, drawn as a loop), coloured by its kind.
void SequenceDiagram::WriteMessage(std::ostream& svg, const BusRecord& r, Columns& x, int y) const {
    // Injected records are raw bytes, so their package is not consulted: kind, label and tooltip
    // come from the byte count and the note.
    bool bInjected = r.kind == BusRecord::Kind::Injected;
    std::string fromLine = bInjected ? SVG_SIMULATOR : LifelineOf(r.strFrom);
    std::string toLine = r.strReceiver == SVG_ALL ? SVG_ALL : LifelineOf(r.strReceiver);
    int x1 = x[fromLine];
    int x2 = x[toLine];
    std::string kind = bInjected ? "raw" : MessageKind(r.package);
    // Stays blue for a kind that none of the branches below names. Being injected or unrouted
    // comes first and gives red whatever the kind; a response is green only when its result is
    // "Success".
    std::string colour = "#1f5fbf";
    if (bInjected || r.kind == BusRecord::Kind::Unrouted) {
        colour = "#c0392b";
    } else if (kind == "Response") {
        colour = r.package.GetResult() == "Success" ? "#2e7d32" : "#c0392b";
    } else if (kind == "Event") {
        colour = "#00838f";
    } else if (kind == "Query") {
        colour = "#b26a00";
    } else if (kind == "Ability") {
        colour = "#8e24aa";
    }
    std::string dash = kind == "Response" ? " stroke-dasharray=\"6,3\"" : "";
    std::string label =
        bInjected ? "raw " + std::to_string(r.nBytes) + " bytes" : kind + " " + MessageAction(r.package);
    if (r.kind == BusRecord::Kind::Unrouted) {
        label = "\u2717 " + label;
    }
    std::string tooltip = bInjected ? r.strNote
                                    : r.strFrom + " \u2192 " + r.strReceiver + ": " +
                                          CompactPayload(r.package, SVG_TOOLTIP_LIMIT);
    // Viewers show a group's title as its tooltip. It carries the payload, up to its own larger
    // limit, while the visible label is cut short.
    svg << "<g><title>" << XmlEscape(tooltip) << "</title>\n";
    // Both ends share a column when an application writes to itself or to its own other name. A
    // straight line would have no length, so a loop leaves the lifeline at y - 8, goes 30 to the
    // right and returns at y + 2, with the label beside it.
    if (x1 == x2) {
        svg << "<path d=\"M" << x1 << "," << y - 8 << " h30 v10 h-30\" fill=\"none\" stroke=\"" << colour
            << "\"" << dash << " marker-end=\"url(#arrow" << colour.substr(1) << ")\"/>\n"
            << "<text x=\"" << x1 + 34 << "\" y=\"" << y << "\" font-size=\"11\" fill=\"" << colour << "\">"
            << XmlEscape(Cut(label, SVG_LABEL_LIMIT)) << "</text>\n";
    } else {
        int mid = (x1 + x2) / 2;
        svg << "<line x1=\"" << x1 << "\" y1=\"" << y << "\" x2=\"" << x2 << "\" y2=\"" << y << "\" stroke=\""
            << colour << "\" stroke-width=\"1.4\"" << dash << " marker-end=\"url(#arrow" << colour.substr(1)
            << ")\"/>\n"
            << "<text x=\"" << mid << "\" y=\"" << y - 4 << "\" font-size=\"11\" text-anchor=\"middle\" "
            << "fill=\"" << colour << "\">" << XmlEscape(Cut(label, SVG_LABEL_LIMIT)) << "</text>\n";
    }
    svg << "</g>\n";
}

// A band across every lifeline: a note, or a start of the plug-in.
void SequenceDiagram::WriteBand(std::ostream& svg, const BusRecord& r, int y, int width) const {
    std::string text =
        r.kind == BusRecord::Kind::Started ? "\u25b6 " + r.strFrom + " started on " + r.strNote : r.strNote;
    // Starts at x 70 and ends 10 short of the right edge: 70 + (width - 80) = width - 10. Its 20
    // units of height fit within a row of 26.
    svg << "<rect x=\"" << SVG_LEFT - 10 << "\" y=\"" << y - 15 << "\" width=\"" << width - SVG_LEFT
        << "\" height=\"20\" fill=\"#fff7d6\" stroke=\"#e0c060\"/>\n"
        << "<text x=\"" << SVG_LEFT << "\" y=\"" << y << "\" font-size=\"12\" font-weight=\"bold\">"
        << XmlEscape(text) << "</text>\n";
}

// A mark on the lifeline of the record's sender: a connection's change, a time-out, a fault.
void SequenceDiagram::WriteMark(std::ostream& svg, const BusRecord& r, Columns& x, int y) const {
    std::string line = LifelineOf(r.strFrom);
    // Without a column for the sender, the mark goes to the left edge of the lifeline area.
    int cx = x.count(line) != 0 ? x[line] : SVG_LEFT;
    std::string text;
    std::string colour = "#c0392b";
    bool bHourglass = false;  // drawn before the text
    if (r.kind == BusRecord::Kind::Disconnected) {
        text = "\u2715 disconnected";
        colour = "#666";
    } else if (r.kind == BusRecord::Kind::Connected) {
        // 11 is the length of "reconnected". A shorter note simply compares unequal and gets the
        // dot of a first connection.
        bool bAgain = r.strNote.compare(0, 11, "reconnected") == 0;
        text = (bAgain ? "\u21bb " : "\u00b7 ") + r.strNote;
        colour = "#666";
    } else if (r.kind == BusRecord::Kind::TimedOut) {
        // The time is mentioned only when the package holds a whole number: a Timeout of 5 gives
        // "no answer within 5 s", a missing one just "no answer".
        const Json::Value& timeout = r.package.Document().get("Timeout", Json::Value());
        bHourglass = true;
        text = "no answer" +
               (timeout.isIntegral() ? " within " + Package::WriteJson(timeout) + " s" : std::string()) +
               ": \"998\"";
    } else if (r.kind == BusRecord::Kind::Unanswered) {
        bHourglass = true;
        text = "never answered: " + MessageKind(r.package) + " " + MessageAction(r.package);
    } else {
        // Reached by Malformed and Stray records; just the size is shown, without reading the
        // package, and the note is in the tooltip.
        text = "\u2717 " + std::string(KindName(r.kind)) + " " + std::to_string(r.nBytes) + " bytes";
    }
    int textX = cx + 6;
    svg << "<g><title>" << XmlEscape(r.strNote) << "</title>";
    if (bHourglass) {
        // Two triangles point to point: none of the fonts named has an hourglass.
        svg << "<path d=\"M" << textX << "," << y - 9 << " h8 l-8,9 h8 z\" fill=\"" << colour << "\"/>";
        // Makes room for the hourglass: 8 wide plus a gap of 4.
        textX += 12;
    }
    svg << "<text x=\"" << textX << "\" y=\"" << y << "\" font-size=\"11\" fill=\"" << colour << "\">"
        << XmlEscape(text) << "</text></g>\n";
}

std::string SequenceDiagram::ToSvg() const {
    std::vector<std::string> lines = Lifelines();
    Columns x;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Has to be filled before any writer runs, since they all take their horizontal positions
        // from this map.
        x[lines[i]] = SVG_LEFT + SVG_COLUMN / 2 + static_cast<int>(i) * SVG_COLUMN;
    }
    int width = SVG_LEFT + static_cast<int>(lines.size()) * SVG_COLUMN + 20;
    // The title, with the margin of its left on its right too.
    width = std::max(
        width, SVG_TITLE_X * 2 + static_cast<int>(std::ceil(BoldTextWidth(m_strTitle, SVG_TITLE_SIZE))));
    int rows = static_cast<int>(m_records.size());
    // Must agree with the row positions below: y starts at 106 and grows by 26 before each record.
    // With three records the rows lie at 132, 158 and 184, and the lifelines end at 194.
    int bodyEnd = SVG_TOP + SVG_HEAD_HEIGHT + 10 + rows * SVG_ROW + 10;
    int height = bodyEnd + 20 + static_cast<int>(m_footer.size()) * 18 + 10;

    std::ostringstream svg;
    WriteHead(svg, width, height);
    WriteLifelines(svg, lines, x, bodyEnd);
    int y = SVG_TOP + SVG_HEAD_HEIGHT + 10;
    for (const BusRecord& r : m_records) {
        y += SVG_ROW;
        // Ticks are unsigned, so a record from before the start would wrap to a huge time; it
        // shows 0.000 instead. With a start of 5000, tick 6250 shows as 1.250.
        double seconds = r.nTick >= m_nStartTick ? static_cast<double>(r.nTick - m_nStartTick) / 1000.0 : 0.0;
        svg << "<text x=\"8\" y=\"" << y << "\" font-size=\"10\" fill=\"#666\">" << Number(seconds)
            << "</text>\n";
        switch (r.kind) {
            case BusRecord::Kind::Routed:
            case BusRecord::Kind::Unrouted:
            case BusRecord::Kind::Injected:
                WriteMessage(svg, r, x, y);
                break;
            case BusRecord::Kind::Note:
            case BusRecord::Kind::Started:
                WriteBand(svg, r, y, width);
                break;
            default:
                WriteMark(svg, r, x, y);
                break;
        }
    }
    int fy = bodyEnd + 24;
    for (const std::string& line : m_footer) {
        svg << "<text x=\"16\" y=\"" << fy << "\" font-size=\"12\">" << XmlEscape(line) << "</text>\n";
        fy += 18;
    }
    svg << "</svg>\n";
    return svg.str();
}

bool SequenceDiagram::WriteFile(const std::string& path, std::string& error) const {
    std::string svg = ToSvg();
    // Cleared so that an error left over from an earlier call is not reported as the reason here.
    // The stream need not set errno, in which case the message gives the path alone.
    errno = 0;
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << svg;
    // The text may still be in the stream's buffer; flushing makes a failed write, such as on a
    // full disk, visible to the check below. An open that failed ends up in the same check.
    out.flush();
    if (!out) {
        // The reason of the open or the write that failed ("No such file or directory", "No space left").
        error = "cannot write " + path + (errno != 0 ? ": " + std::generic_category().message(errno) : "");
        return false;
    }
    return true;
}

bool DrawSequenceDiagram(const std::string& path, const std::string& title, const std::string& plugin,
                         uint64_t startTick, const std::vector<BusRecord>& records,
                         const std::function<bool(const BusRecord&)>& visible,
                         const std::vector<std::string>& footer, std::string& error) {
    // Records the filter rejects leave neither a row nor a column, but times still count from
    // startTick, so hiding some does not shift the others. visible must hold a callable: invoking
    // an empty std::function throws.
    SequenceDiagram diagram(title, plugin, startTick);
    for (const BusRecord& r : records) {
        if (visible(r)) {
            diagram.Add(r);
        }
    }
    diagram.SetFooter(footer);
    return diagram.WriteFile(path, error);
}

}  // namespace Tools
}  // namespace BrisvelBoard
