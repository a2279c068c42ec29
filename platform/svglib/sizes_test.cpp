#include "platform/svglib/sizes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace platform::svglib::references {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Sizes, TransformScaleBoundsHowMuchATransformListStretches) {
    struct Case {
        std::string_view transform;
        double scale;
    };
    const Case cases[] = {
        {"", 1},
        {"scale(2)", 2},
        {"scale(2, -3)", 3},
        {"scale(0.5)", 0.5},
        {"matrix(3 0 0 4 10 10)", 5},
        {"rotate(45) translate(1e9 1e9)", 1},
        {"scale(2) scale(3)", 6},
        {"translate(1,2)scale(4)", 4},
        // spelled as CSS may spell it
        {"SC\\61 LE(/**/7/**/)", 7},
        {"scaleX(-8)", 8},
        // a skew reaches any size near 90 degrees, whatever the unit
        {"skewX(90)", INF},
        {"skewY(0.5turn)", std::sqrt(2 + std::pow(std::tan(0.5 * M_PI / 180), 2)) * 1e3},
        // anything else counts as large as its largest argument
        {"perspective(500)", 500},
        {"scale(1e400)", INF},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(transform_scale(css::value(c.transform)), c.scale) << c.transform;
}

TEST(Sizes, TheRootIsDrawnAtMostAsLargeAsAPixmap) {
    struct Case {
        std::string_view root;
        bool image;
        double scale;
    };
    const Case cases[] = {
        {R"~(width="1920" height="1080")~", false, 8192.0 / 1080},
        {R"~(viewBox="0 0 100 50" width="1" height="1")~", false, 8192.0 / 50},
        {R"~(width="10mm" height="20mm")~", false, 8192.0 / 10},  // every absolute unit is at least a pixel
        {R"~(width="50%" height="80")~", false, 8192.0 / 50},
        {R"~(width="0.5" height="0.5")~", false, 8192.0 / 0.5},
        // an SVG image is drawn once, at its own size
        {R"~(viewBox="0 0 100 100" width="200px" height="100")~", true, 2},
        {R"~(width="200" height="100")~", true, 1},
    };
    for (const Case& c : cases) {
        const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" " + std::string(c.root) + "/>";
        const auto doc = xml::parse(text);
        ASSERT_TRUE(doc);
        EXPECT_DOUBLE_EQ(root_scale(*doc, c.image), c.scale) << c.root;
    }
}

// The sizes of a drawing drawn at 2 device pixels per root unit, and its nodes by id.
class Sized {
public:
    explicit Sized(const std::string& body)
        : text_("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + body + "</svg>"),
          doc_(*xml::parse(text_)),
          styles_(doc_, xml::NodesCut()),
          graph_(doc_, xml::NodesCut(), styles_.sheets().ids),
          sizes_(sizes(doc_, graph_, styles_, 2)) {}

    const Sizes& operator*() const { return sizes_; }
    const Sizes* operator->() const { return &sizes_; }
    std::uint32_t operator[](std::string_view id) const {
        for (std::uint32_t i = 0; i < doc_.size(); ++i)
            if (const xml::Attribute* a = doc_.attribute(doc_.node(i), "id"); a && a->value == id) return i;
        ADD_FAILURE() << "no element " << id;
        return 0;
    }

private:
    std::string text_;
    xml::Document doc_;
    Styles styles_;
    Graph graph_;
    Sizes sizes_;
};

TEST(Sizes, TheViewportIsBoundedByEveryViewportTheDrawingWrites) {
    struct Case {
        std::string body;
        double viewport;
    };
    const Case cases[] = {
        {"", 100},
        {R"~(<svg width="300" height="20"/>)~", 300},
        {R"~(<svg viewBox="0 0 10 -4000"/>)~", 4000},
        // percentages of the viewport around, nested ones multiplying
        {R"~(<svg width="1e3%"><svg height="200%"/></svg>)~", 100 * 10 * 2},
        {R"~(<svg width="100%" height="50%"/>)~", 100},
        // a symbol sized by the use that draws it, a pattern's tile, a marker
        {R"~(<symbol id="s" viewBox="0 0 10 10"/><use href="#s" width="130000" height="1"/>)~", 130000},
        {R"~(<pattern width="4e4" height="1"/>)~", 4e4},
        {R"~(<marker markerWidth="5e5"/>)~", 5e5},
        // em of the element's font
        {R"~(<g font-size="100"><svg width="10em"/></g>)~", 1000},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Sized(c.body)->viewport, c.viewport) << c.body;
}

TEST(Sizes, TheBoxBoundHoldsEveryShapeAndGroupThroughItsTransforms) {
    struct Case {
        std::string body;
        double box;
    };
    const Case cases[] = {
        {R"~(<rect x="10" width="100" height="50"/>)~", 160},
        {R"~(<path d="M10-5L3.5.5"/>)~", 10 + 5 + 3.5 + 0.5},
        {R"~(<text font-size="20">abc</text>)~", 20 * 4},
        {R"~(<rect width="50%" height="1em" font-size="30"/>)~", 50 + 30},
        // a group gathers its children's boxes through their transforms
        {R"~(<g><rect width="1" height="1" transform="scale(1000)"/></g>)~", 2000},
        {R"~(<g transform="scale(3)"><g style="transform: scale(10)"><rect width="2" height="2"/></g></g>)~", 120},
        // a use gathers its target's
        {R"~(<defs><rect id="r" width="3" height="1"/></defs><use href="#r" transform="scale(10)"/>)~", 40},
        // a symbol's viewBox fitted to the viewport of the use that draws it
        {R"~(<symbol id="s" viewBox="0 0 1 1"><rect width="1" height="1"/></symbol><use href="#s" width="500"/>)~",
         1000},
        // a cycle that grows grows without end
        {R"~(<g id="a" transform="scale(2)"><use href="#a"/><rect width="1"/></g>)~", INF},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Sized(c.body)->box, c.box) << c.body;
}

TEST(Sizes, FontsAndStrokesAreInheritedFromParentsAndReferrers) {
    const Sized fonts(
        R"~(<g id="g" font-size="20"><text id="t" font-size="2em"><tspan id="s" font-size="50%"/></text></g>)~"
        R"~(<defs><text id="u" font-size="10em"/></defs><use href="#u" font-size="5"/>)~"
        R"~(<text id="f" style="font: italic bold&#9;30px/2 'Sans 900px', serif"/>)~");
    EXPECT_DOUBLE_EQ(fonts->fonts[fonts["g"]], 20);
    EXPECT_DOUBLE_EQ(fonts->fonts[fonts["t"]], 40);
    EXPECT_DOUBLE_EQ(fonts->fonts[fonts["s"]], 40);  // a font never shrinks below what it inherits
    EXPECT_DOUBLE_EQ(fonts->fonts[fonts["u"]], 120);  // 12, the library's default, from its parent
    EXPECT_DOUBLE_EQ(fonts->fonts[fonts["f"]], 30);
    const Sized sheet(R"~(<style>text { font-size: 3e3px }</style><text id="t"/>)~");
    EXPECT_DOUBLE_EQ(sheet->fonts[sheet["t"]], 3000);

    const Sized strokes(R"~(<g id="g" font-size="20" stroke-width="2em"><path id="p" stroke-width="50%"/></g>)~");
    EXPECT_DOUBLE_EQ(strokes->strokes[strokes["g"]], 40);
    EXPECT_DOUBLE_EQ(strokes->strokes[strokes["p"]], 50);
}

TEST(Sizes, ElementsStretchWhatTheyDrawAndAreDrawnAtTheScaleAboveThem) {
    // a symbol's viewBox fitted to the viewport of the use that draws it
    const Sized symbol(
        R"~(<symbol id="s" viewBox="0 0 10 10"><rect id="r"/></symbol><use id="u" href="#s" width="1000"/>)~");
    EXPECT_DOUBLE_EQ(symbol->own[symbol["s"]], 100);
    EXPECT_DOUBLE_EQ(symbol->drawn[symbol["r"]], 2 * 100);
    // a marker by the widest stroke it may mark
    const Sized marker(R"~(<marker id="m"><rect id="r"/></marker><path stroke-width="500" marker-end="url(#m)"/>)~");
    EXPECT_DOUBLE_EQ(marker->own[marker["m"]], 500);
    EXPECT_DOUBLE_EQ(marker->drawn[marker["r"]], 2 * 500);
    // transforms along the way, and pattern content by its transform and the box
    const Sized pattern(R"~(<pattern id="p" patternTransform="scale(3)" patternContentUnits="objectBoundingBox">)~"
                        R"~(<rect id="c"/></pattern><g id="g" fill="url(#p)"><rect id="r" width="10" height="10" )~"
                        R"~(transform="scale(5)"/></g>)~");
    EXPECT_DOUBLE_EQ(pattern->box, 100);
    EXPECT_DOUBLE_EQ(pattern->own[pattern["p"]], 3 * 100);
    EXPECT_DOUBLE_EQ(pattern->drawn[pattern["r"]], 2);
    // a paint server a group names is painted on its descendants, at their scales
    EXPECT_DOUBLE_EQ(pattern->drawn[pattern["p"]], 2 * 5);
    EXPECT_DOUBLE_EQ(pattern->drawn[pattern["c"]], 2 * 5 * 3 * 100);
}

}  // namespace
}  // namespace platform::svglib::references
