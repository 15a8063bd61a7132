// The sequence diagrams as a viewer shows them: rendered to PNG (rsvg-convert) with the fonts they name,
// the title is inside the picture; every character they write is one the first named font has.

#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/SequenceDiagram.h"

namespace fs = std::filesystem;
using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;
using namespace ToolsTest;

namespace {

// Above the lifelines' heads (which start 50 px down) only the title is drawn.
constexpr unsigned TITLE_BAND_PX = 46;
// Background the title must leave on its right.
constexpr unsigned TITLE_RIGHT_MARGIN_PX = 4;
constexpr const char* FIRST_FONT = "DejaVu Sans";

struct Picture {
    unsigned nWidth = 0;
    unsigned nHeight = 0;
    std::vector<uint8_t> grey;  // one byte a pixel, rows top to bottom
};

// The SVG file rendered by rsvg-convert and read back.
bool Render(const std::string& svg, const std::string& png, Picture& picture, std::string& error) {
    std::string output;
    int code = RunProgram(
        {TOOLS_TEST_RSVG_CONVERT, "--format=png", "--background-color=white", "--output", png, svg}, output,
        60000);
    if (code != 0) {
        error = "rsvg-convert ended with " + std::to_string(code) + ": " + output;
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, png.c_str()) == 0) {
        error = std::string("libpng: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    picture.nWidth = image.width;
    picture.nHeight = image.height;
    picture.grey.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, picture.grey.data(), 0, nullptr) == 0) {
        error = std::string("libpng: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// The rightmost column that is not white in the top `rows` rows; -1 when all are white.
int RightmostInk(const Picture& picture, unsigned rows) {
    int rightmost = -1;
    for (unsigned y = 0; y < std::min(rows, picture.nHeight); ++y) {
        for (unsigned x = 0; x < picture.nWidth; ++x) {
            if (picture.grey[y * picture.nWidth + x] < 200 && static_cast<int>(x) > rightmost) {
                rightmost = static_cast<int>(x);
            }
        }
    }
    return rightmost;
}

int SvgWidth(const std::string& svg) {
    std::smatch match;
    return std::regex_search(svg, match, std::regex("<svg [^>]*width=\"([0-9]+)\"")) ? std::stoi(match[1])
                                                                                     : -1;
}

// The code points of the text the SVG shows (its <text> elements; the hover titles are the viewer's).
std::set<uint32_t> ShownCodePoints(const std::string& svg) {
    std::set<uint32_t> points;
    static const std::regex s_text("<text[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), s_text); it != std::sregex_iterator(); ++it) {
        const std::string text = (*it)[1];
        for (size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            int length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
            uint32_t point = length == 1 ? c : c & (0x7f >> length);
            for (int k = 1; k < length && i + k < text.size(); ++k) {
                point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
            }
            points.insert(point);
            i += length;
        }
    }
    return points;
}

// Whether fontconfig's font of that family has the character.
bool FontHas(const std::string& family, uint32_t point) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", point);
    std::string output;
    int code = RunProgram({TOOLS_TEST_FC_LIST, family + ":charset=" + hex, "family"}, output, 30000);
    return code == 0 && output.find(family) != std::string::npos;
}

// The checks every diagram must pass.
void ExpectFitsAndHasItsGlyphs(const std::string& svgPath) {
    SCOPED_TRACE(svgPath);
    std::string svg = ReadText(svgPath);
    TempDir dir;
    Picture picture;
    std::string error;
    ASSERT_TRUE(Render(svgPath, dir.File("picture.png"), picture, error)) << error;
    ASSERT_EQ(static_cast<int>(picture.nWidth), SvgWidth(svg));
    int rightmost = RightmostInk(picture, TITLE_BAND_PX);
    ASSERT_GT(rightmost, 100) << "no title drawn";
    EXPECT_LT(rightmost + TITLE_RIGHT_MARGIN_PX, picture.nWidth)
        << "the title runs to column " << rightmost << " of " << picture.nWidth;

    ASSERT_TRUE(FontHas(FIRST_FONT, 'A')) << FIRST_FONT << " is not installed";
    for (uint32_t point : ShownCodePoints(svg)) {
        if (point >= 0x80) {
            EXPECT_TRUE(FontHas(FIRST_FONT, point)) << FIRST_FONT << " has no U+" << std::hex << point;
        }
    }
}

BusRecord Routed(const std::string& from, const std::string& to, const std::string& json, uint64_t tick) {
    BusRecord r;
    r.kind = BusRecord::Kind::Routed;
    r.nTick = tick;
    r.strFrom = from;
    r.strReceiver = to;
    r.package.Parse(json);
    return r;
}

// A diagram of five lifelines (the README's is one) with the title its log gives, the plug-in's own
// time-out and a request never answered.
TEST(DiagramRender, FiveLaneDiagramHoldsItsTitleAndItsMarks) {
    SequenceDiagram diagram(
        "Business_ProjectorApp \u2014 from its log (2026-12-24 21:09:25.114 .. 2026-12-24 "
        "21:09:31.632)",
        "Business_ProjectorApp", 1000);
    const char* event = R"({"MsgType":"Request","ReqType":"Event","Parameter":{"Action":"Activate"}})";
    const char* query =
        R"({"MsgType":"Request","ReqType":"Query","Parameter":{"MeetingStatus":""},"Timeout":5})";
    diagram.Add(Routed("Platform", "Business_ProjectorApp", event, 1000));
    diagram.Add(Routed("Business_ProjectorApp", "Business_Platform", query, 1010));
    diagram.Add(Routed("Business_ProjectorApp", "ProjectorApp", query, 1020));
    diagram.Add(Routed("Business_ProjectorApp", "MeetingApp", query, 1030));
    diagram.Add(Routed("Business_ProjectorApp", "ToolbarApp", query, 1040));
    BusRecord timedOut;
    timedOut.kind = BusRecord::Kind::TimedOut;
    timedOut.nTick = 6010;
    timedOut.strFrom = "Business_Platform";
    timedOut.package.Parse(query);
    diagram.Add(timedOut);
    BusRecord unanswered = timedOut;
    unanswered.kind = BusRecord::Kind::Unanswered;
    unanswered.strFrom = "MeetingApp";
    diagram.Add(unanswered);
    std::string svg = diagram.ToSvg();
    ASSERT_NE(svg.find("no answer within 5 s"), std::string::npos) << svg;
    ASSERT_NE(svg.find("never answered"), std::string::npos) << svg;
    TempDir dir;
    WriteText(dir.File("five.svg"), svg);
    ExpectFitsAndHasItsGlyphs(dir.File("five.svg"));
}

// The pictures the README shows, as they are in the tree.
TEST(DiagramRender, ReadmePicturesHoldTheirTitlesAndTheirMarks) {
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(TOOLS_TEST_DOCS)) {
        if (entry.path().extension() == ".svg") {
            ++pictures;
            ExpectFitsAndHasItsGlyphs(entry.path().string());
        }
    }
    EXPECT_GT(pictures, 0u);
}

}  // namespace
