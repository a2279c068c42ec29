/*
 * Tests the crop of a face: find_bounds reading the named rectangle and refusing with the exact
 * messages a face author sees, the plain number forms it accepts, apply_bounds splicing the root's
 * start tag, and format_number writing floats. Each test walks a table of cases and streams the
 * input into any failure, so a broken case names itself.
 */
#include "tavrin_core/svg/bounds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavrin_core::svg::bounds {
namespace {

using ::testing::StartsWith;

// A root that carries the SVG namespace and its own width and height around body, so a case writes
// only its content and apply_bounds would have size attributes to replace.
std::string face(std::string_view body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">" + std::string(body) + "</svg>";
}

TEST(FindBounds, ReadsTheRectangle) {
    struct Case {
        std::string svg, id;
        Bounds bounds;
    };
    // Worked values: ' +1e1' with its no-break space trims to "+1e1", which is 10; '5.' is 5 and
    // '2E-1' is 0.2f. The 1e-60 underflows a float and reads as 0 instead of being refused, unlike
    // the overflows refused further down.
    const std::vector<Case> cases = {
        {face("<rect id='r' x='10' y='-2.5' width='700.5' height='400'/>"), "r", {10, -2.5f, 700.5f, 400}},
        {face("<rect id='r' width='3' height='4'/>"), "r", {0, 0, 3, 4}},  // x and y default to 0
        // Trimmed of Unicode white space (here a no-break space), any number form.
        {face("<rect id='r' x=' +1e1\xC2\xA0' y='.5' width='5.' height='2E-1'/>"), "r", {10, 0.5f, 5, 0.2f}},
        // Names by local name, any prefix; the rect inside metadata counts.
        {"<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:metadata><s:rect id='m' width='1' height='2'/>"
         "</s:metadata></s:svg>",
         "m",
         {0, 0, 1, 2}},
        // A number too small for a float is zero; the first element with the id wins.
        {face("<rect id='r' x='1e-60' width='1' height='1'/><rect id='r' width='9' height='9'/>"), "r", {0, 0, 1, 1}},
        // Entities in values are expanded before reading.
        {"<!DOCTYPE svg [<!ENTITY w '64'>]><svg><rect id='a&amp;b' width='&w;' height='&#x33;'/></svg>",
         "a&b",
         {0, 0, 64, 3}},
    };
    for (const Case& c : cases) {
        const auto b = find_bounds(c.svg, c.id);
        // The streamed b.error() is evaluated only when the assertion fails, that is only when b
        // holds an error, so it never reads the error of a value.
        ASSERT_TRUE(b.has_value()) << c.svg << ": " << b.error();
        EXPECT_EQ(*b, c.bounds) << c.svg;
    }
}

TEST(FindBounds, RefusesWithTheAuthorsMessages) {
    struct Case {
        std::string svg, id, error;
    };
    const std::vector<Case> cases = {
        {face("<rect id='r' width='1' height='1'/>"), "q", "bounds \"q\": there is no element with this id"},
        {face("<rect id='r' width='1' height='1'/>"), "a\"b\\c\nd",
         "bounds \"a\\\"b\\\\c\\nd\": there is no element with this id"},
        // An id in a namespace is not the id.
        {face("<rect xmlns:x='urn:x' x:id='r' width='1' height='1'/>"), "r",
         "bounds \"r\": there is no element with this id"},
        {face("<circle id='r'/><rect id='r' width='1' height='1'/>"), "r", "bounds \"r\" must be a <rect>"},
        {face("<g transform='translate(0 0)'><rect id='r' width='1' height='1'/></g>"), "r",
         "bounds \"r\" must not be transformed"},
        {face("<rect id='r' transform='' width='1' height='1'/>"), "r", "bounds \"r\" must not be transformed"},
        {"<svg transform='scale(1)'><g><rect id='r' width='1' height='1'/></g></svg>", "r",
         "bounds \"r\" must not be transformed"},
        {face("<rect id='r' x='10px' width='1' height='1'/>"), "r", "bounds \"r\" needs x as a plain number"},
        {face("<rect id='r' y='50%' width='1' height='1'/>"), "r", "bounds \"r\" needs y as a plain number"},
        {face("<rect id='r' height='1'/>"), "r", "bounds \"r\" needs width as a plain number"},
        {face("<rect id='r' width='1'/>"), "r", "bounds \"r\" needs height as a plain number"},
        // x is read before the missing width.
        {face("<rect id='r' x='0x10'/>"), "r", "bounds \"r\" needs x as a plain number"},
        {face("<rect id='r' width='0' height='1'/>"), "r", "bounds \"r\" must have a width and a height"},
        {face("<rect id='r' width='1' height='-3'/>"), "r", "bounds \"r\" must have a width and a height"},
        // Not-a-number and infinities, written or by overflow, make no rectangle.
        {face("<rect id='r' x='inf' width='1' height='1'/>"), "r", "bounds \"r\" needs x as a plain number"},
        {face("<rect id='r' width='NaN' height='1'/>"), "r", "bounds \"r\" needs width as a plain number"},
        {face("<rect id='r' width='1' height='-Infinity'/>"), "r", "bounds \"r\" needs height as a plain number"},
        {face("<rect id='r' width='1e39' height='1'/>"), "r", "bounds \"r\" needs width as a plain number"},
        {face("<rect id='r' width='1' height='1' y='-1e400'/>"), "r", "bounds \"r\" needs y as a plain number"},
    };
    for (const Case& c : cases) {
        const auto b = find_bounds(c.svg, c.id);
        ASSERT_FALSE(b.has_value()) << c.svg;
        EXPECT_EQ(b.error(), c.error) << c.svg;
    }
    // A text the reader cannot read gives its own message after "Failed to parse SVG: " rather
    // than a bounds message.
    const auto broken = find_bounds("<svg><g></svg>", "r");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "Failed to parse SVG: mismatched tag at line 1, column 11");
}

// Accepted is an optional sign, digits with an optional point on either side, and an optional
// exponent with its own sign, after trimming white space. 16777217 is 2^24 + 1, which a float
// cannot hold; it rounds to 16777216.
TEST(FindBounds, ReadsOnlyPlainDecimalNumbers) {
    const std::vector<std::pair<std::string, float>> good = {
        {"5", 5}, {"5.", 5}, {".5", 0.5f}, {"-0.25", -0.25f}, {"+3", 3}, {"1e3", 1000}, {"1E+2", 100},
        {"2.5e-1", 0.25f}, {" \t7\n", 7}, {"0.1", 0.1f}, {"16777217", 16777216},
    };
    for (const auto& [text, value] : good) {
        const auto b = find_bounds(face("<rect id='r' x='" + text + "' width='1' height='1'/>"), "r");
        ASSERT_TRUE(b.has_value()) << text;
        EXPECT_EQ(b->x, value) << text;
    }
    // Each is refused: empty or blank text, a lone point or sign, two signs, an exponent without
    // digits or without a mantissa, a second point, hex, a comma, units, and spelled-out infinity
    // and nan.
    for (const std::string text : {"", " ", ".", "-", "+-1", "1 2", "1e", "1e+", "e5", "1.2.3", "0x1A", "1,5",
                                   "5px", "5%", "infinity", "nan"}) {
        const auto b = find_bounds(face("<rect id='r' x='" + text + "' width='1' height='1'/>"), "r");
        ASSERT_FALSE(b.has_value()) << text;
        EXPECT_EQ(b.error(), "bounds \"r\" needs x as a plain number") << text;
    }
}

// The new viewBox, width and height go right after the root's name; each removed attribute takes
// the white space before it with it, as the tab and line-break cases show, so no gaps are left.
// Only the root changes: the child rect's width stays.
TEST(ApplyBounds, ReplacesTheRootSizeBySplicing) {
    struct Case {
        std::string in;
        Bounds bounds;
        std::string out;
    };
    const std::string ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    const std::vector<Case> cases = {
        {"<svg width=\"1\" height=\"2\" viewBox=\"0 0 1 2\" " + ns + "><rect/></svg>",
         {100, 50, 700.5f, 400},
         "<svg viewBox=\"100 50 700.5 400\" width=\"700.5\" height=\"400\" " + ns + "><rect/></svg>"},
        // No size attributes: only the insertion; no attributes at all: before ">".
        {"<svg " + ns + " id='a'/>", {0, 0, 1, 2}, "<svg viewBox=\"0 0 1 2\" width=\"1\" height=\"2\" " + ns + " id='a'/>"},
        {"<svg></svg>", {0, 0, 1, 2}, "<svg viewBox=\"0 0 1 2\" width=\"1\" height=\"2\"></svg>"},
        {"<svg/>", {0, 0, 1, 2}, "<svg viewBox=\"0 0 1 2\" width=\"1\" height=\"2\"/>"},
        // A line break after the name stays after the inserted text.
        {"<svg\n  " + ns + "\n  width='5'\n  class='c'></svg>", {-1.5f, 0, 3, 4},
         "<svg viewBox=\"-1.5 0 3 4\" width=\"3\" height=\"4\"\n  " + ns + "\n  class='c'></svg>"},
        // Other attributes keep their places and spacing; entities in them stay as written.
        {"<?xml version='1.0'?>\n<!-- c --><svg id='a'\twidth = '1'  class='x&amp;y' height=\"2\"/>", {0, 0, 8, 9},
         "<?xml version='1.0'?>\n<!-- c --><svg viewBox=\"0 0 8 9\" width=\"8\" height=\"9\" id='a'  class='x&amp;y'/>"},
        // A prefixed root; size attributes are matched by local name.
        {"<s:svg xmlns:s='urn:s' s:width='3'><s:rect width='4'/></s:svg>", {0, 0, 1, 1},
         "<s:svg viewBox=\"0 0 1 1\" width=\"1\" height=\"1\" xmlns:s='urn:s'><s:rect width='4'/></s:svg>"},
    };
    for (const Case& c : cases) {
        const auto out = apply_bounds(c.in, c.bounds);
        ASSERT_TRUE(out.has_value()) << c.in << ": " << out.error();
        EXPECT_EQ(*out, c.out);
    }
    // An unclosed root is refused with the reader's message after the same prefix.
    const auto broken = apply_bounds("<svg>", {0, 0, 1, 1});
    ASSERT_FALSE(broken.has_value());
    EXPECT_THAT(broken.error(), StartsWith("Failed to parse SVG: no element found at line 1"));
}

// Shortest digits that read back as the same float, never an exponent. 123456789 is held as
// 123456792, and the digits 12345679 already read back as that float, so the rest is zeros. -0
// keeps its sign, and 3.4028235e38f is the largest float.
TEST(ApplyBounds, WritesNumbersInTheirShortestForm) {
    const std::vector<std::pair<float, std::string>> cases = {
        {700, "700"}, {700.5f, "700.5"}, {0.1f, "0.1"}, {-3.25f, "-3.25"}, {0, "0"}, {-0.0f, "-0"},
        {1e-7f, "0.0000001"}, {1e30f, "1000000000000000000000000000000"}, {123456789, "123456790"},
        {22965.77f, "22965.77"}, {3.4028235e38f, "340282350000000000000000000000000000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
}

}  // namespace
}  // namespace tavrin_core::svg::bounds
