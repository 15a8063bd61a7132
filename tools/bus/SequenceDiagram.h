#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/bus/BusRecord.h"

namespace BrisvelBoard {
namespace Tools {

// Draws a bus exchange as an SVG sequence diagram: one lifeline per application (an application's own
// name and its "Business_" name share one), the plug-in first, "All" last; one arrow per message with
// its kind and action (hover for the payload), the simulator's notes as bands across.
class SequenceDiagram {
public:
    SequenceDiagram(std::string title, std::string plugin, uint64_t startTick);

    void Add(const BusRecord& record);
    void SetFooter(std::vector<std::string> lines) { m_footer = std::move(lines); }
    std::string ToSvg() const;
    bool WriteFile(const std::string& path, std::string& error) const;

    // The lifeline a bus name is drawn on.
    std::string LifelineOf(const std::string& name) const;

private:
    using Columns = std::map<std::string, int>;  // lifeline -> its x

    // The steps of ToSvg: the lifelines in their order; the document's head; the lifelines' heads and
    // lines; one row per record, by kind: a message, a band across, or a mark on one lifeline.
    std::vector<std::string> Lifelines() const;
    void WriteHead(std::ostream& svg, int width, int height) const;
    void WriteLifelines(std::ostream& svg, const std::vector<std::string>& lines, Columns& x,
                        int bodyEnd) const;
    void WriteMessage(std::ostream& svg, const BusRecord& r, Columns& x, int y) const;
    void WriteBand(std::ostream& svg, const BusRecord& r, int y, int width) const;
    void WriteMark(std::ostream& svg, const BusRecord& r, Columns& x, int y) const;

    std::string m_strTitle;
    std::string m_strPlugin;
    uint64_t m_nStartTick;
    std::vector<BusRecord> m_records;
    std::vector<std::string> m_footer;
};

// Draws the records that `visible` lets through, with `footer` under them, into the SVG file `path`.
bool DrawSequenceDiagram(const std::string& path, const std::string& title, const std::string& plugin,
                         uint64_t startTick, const std::vector<BusRecord>& records,
                         const std::function<bool(const BusRecord&)>& visible,
                         const std::vector<std::string>& footer, std::string& error);

// Text made safe for XML character data and attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace Tools
}  // namespace BrisvelBoard
