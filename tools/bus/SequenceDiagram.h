#pragma once

#include <functional>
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
