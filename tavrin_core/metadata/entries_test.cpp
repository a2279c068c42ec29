/*
 * Checks parse_metadata against whole SVG faces assembled from a drawing, root attributes and a
 * list of metadata entries. face() wraps these pieces, parse() runs the parser with an empty
 * Settings, and error_of() flattens the result to its message. The tests cover the message each
 * bad entry yields and the styles and elements that good entries produce. They also cover how
 * marker and centre coordinates map through viewBox and bounds, the cap on markers that need the
 * whole drawing, and the order elements take from their anchors. sprite() and rotate() read one
 * alternative of an element's transform.
 */
#include "tavrin_core/metadata/parser.hpp"

#include "tavrin_core/metadata/internal/markers.hpp"
#include "tavrin_core/metadata/test_print.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrin_core::metadata::parser {
namespace {

using settings::Rgb;
using settings::Settings;
using settings::SettingValue;
using ::testing::StartsWith;

// Declared in every face ahead of the entries, so formulas can read $seconds, $twelve and $hours.
// The DigitalClock cases rely on $twelve selecting 12-hour time and $hours selecting 24-hour time.
constexpr std::string_view OPTIONS =
    "<option name='seconds' value='true'/><option name='twelve' value='12'/><option name='hours' value='24'/>";

// The drawing sits before the metadata block. The default root is a 100 by 100 viewport with no
// viewBox, so coordinates map one to one.
std::string face(std::string_view entries, std::string_view drawing = "",
                 std::string_view root = "width='100' height='100'") {
    return fmt::format("<svg xmlns='http://www.w3.org/2000/svg' {}>{}<metadata><tavrin>{}{}</tavrin></metadata></svg>",
                       root, drawing, OPTIONS, entries);
}

std::expected<ClockMetadata, std::string> parse(std::string_view entries, std::string_view drawing = "",
                                                std::string_view root = "width='100' height='100'") {
    return parse_metadata(face(entries, drawing, root), Settings{});
}

std::string error_of(std::string_view entries) {
    const auto metadata = parse(entries);
    // A success becomes "(parsed)" instead of calling error() on a value, so a case that expects a
    // message fails with a readable mismatch.
    return metadata ? "(parsed)" : metadata.error();
}

const ElementTransform::Sprite& sprite(const ClockElement& element) {
    // std::get throws std::bad_variant_access when the element holds the other transform, which
    // fails the calling test.
    return std::get<ElementTransform::Sprite>(element.transform);
}
const ElementTransform::Rotate& rotate(const ClockElement& element) {
    return std::get<ElementTransform::Rotate>(element.transform);
}

// Each entry reports the first failing check, in the order of the checks.
TEST(MetadataEntries, Messages) {
    // Each case is parsed on its own, and the expected text follows the common heading. The
    // multi-part digital-clock case shows that every part's error is reported, joined by ", ",
    // while each single entry stops at its first failing check.
    const struct {
        std::string_view entry;
        std::string_view error;
    } cases[] = {
        // show, tint, fill
        {"<show value='true'/>", "<show>: it needs id"},
        {"<tint value='1'/>", "<tint>: it needs id"},
        {"<tint id='a' value='#ff0000'/>", "<tint id=\"a\">: tint needs from, the color the parts are drawn in, as #rrggbb"},
        {"<tint id='a' from='#B0CB1' value='#ff0000'/>",
         "<tint id=\"a\">: tint needs from, the color the parts are drawn in, as #rrggbb"},
        {"<tint id='a' from='#B0CB1F'/>", "<tint id=\"a\">: it needs value"},
        {"<show id='a'/>", "<show id=\"a\">: it needs value"},
        {"<fill id=' a  b ' fade='x'/>", "<fill id=\" a  b \">: it needs value"},
        {"<show id='a' value='('/>",
         "<show id=\"a\">: formula '(' does not parse: Found an unmatched opening parenthesis '('."},
        {"<show id='a' value='1 +'/>", "<show id=\"a\">: formula '1 +' fails: An operator expected 2 arguments, but got 1."},
        {"<show id='a' value='$hour' fade='x'/>", "<show id=\"a\">: value must be true or false, it is a number"},
        {"<show id='a' value='#ff0000'/>", "<show id=\"a\">: value must be true or false, it is a color"},
        {"<fill id='a' value='$seconds'/>", "<fill id=\"a\">: value must be a color, it is true or false"},
        {"<tint id='a' from='#000000' value='\"red\"'/>", "<tint id=\"a\">: value must be a color, it is a text"},
        {"<show id='a' value='true' fade='1.5'/>",
         "<show id=\"a\">: fade must be a whole number of milliseconds, got '1.5'"},
        // rotate, sprite
        {"<rotate value='1'/>", "<rotate>: it needs id"},
        {"<rotate id='a b' fade='1'/>", "<rotate id=\"a b\">: it moves one group, id names several"},
        {"<sprite id='a b'/>", "<sprite id=\"a b\">: it moves one group, id names several"},
        {"<rotate id='a' fade='' value='x'/>", "<rotate id=\"a\">: <rotate> has no fade"},
        {"<rotate id='a'/>", "<rotate id=\"a\">: it needs value"},
        {"<sprite id='a' glyphs='g'/>", "<sprite id=\"a\">: it needs value"},
        {"<sprite id='a' value='$x'/>", "<sprite id=\"a\">: formula '$x' fails: unknown variable $x"},
        {"<rotate id='a' value='#ff0000'/>", "<rotate id=\"a\">: formula '#ff0000' gives a color, not a number"},
        {"<sprite id='a' value='\"ten\"'/>", "<sprite id=\"a\">: formula '\"ten\"' gives a text, not a number"},
        {"<rotate id='a' value='1' center-x='1'/>", "<rotate id=\"a\">: center-x and center-y must be given together"},
        {"<rotate id='a' value='1' center-x='q'/>", "<rotate id=\"a\">: center-x must be a number, got 'q'"},
        {"<sprite id='a' value='1' at='m'/>", "<sprite id=\"a\">: glyphs, the prefix of the frames, is missing"},
        {"<sprite id='a' value='1' fade='100'/>", "<sprite id=\"a\">: glyphs, the prefix of the frames, is missing"},
        {"<sprite id='a' value='1' glyphs='g' fade='100'/>", "<sprite id=\"a\">: fade needs at"},
        {"<sprite id='a' value='1' glyphs='g' at='m' fade='-1'/>",
         "<sprite id=\"a\">: fade must be a whole number of milliseconds, got '-1'"},
        // digital-clock
        {"<digital-clock format='13'/>", "<digital-clock>: format '13' must give 12 or 24"},
        {"<digital-clock format='$hour'/>", "<digital-clock>: format '$hour' must give 12 or 24"},
        {"<digital-clock format='true'/>", "<digital-clock>: format 'true' must give 12 or 24"},
        // These pass the number check, but their hour test would show 24-hour time.
        {"<digital-clock format='12.0'/>", "<digital-clock>: format '12.0' must give 12 or 24"},
        {"<digital-clock format='\"12\"'/>", "<digital-clock>: format '\"12\"' must give 12 or 24"},
        {"<digital-clock format='12 // twelve'/>", "<digital-clock>: format '12 // twelve' must give 12 or 24"},
        {"<digital-clock format='$x'/>", "<digital-clock>: formula '$x' fails: unknown variable $x"},
        {"<digital-clock format='(' id='d'/>",
         "<digital-clock id=\"d\">: formula '(' does not parse: Found an unmatched opening parenthesis '('."},
        {"<digital-clock fade='soon'><hour1/></digital-clock>",
         "<digital-clock>: fade must be a whole number of milliseconds, got 'soon'"},
        {"<digital-clock id='dc'><hour1 id='h' at='m'/>text<minute3 id='m'/><second1 glyphs='s'/></digital-clock>",
         "<digital-clock id=\"dc\">: <hour1 id=\"h\">: glyphs, the prefix of the frames, is missing, "
         "<minute3 id=\"m\">: unknown part, <second1>: it needs id"},
        // A part's tag is looked at before anything else, a clock's format before its fade.
        {"<digital-clock><minute3/></digital-clock>", "<digital-clock>: <minute3>: unknown part"},
        {"<digital-clock format='13' fade='x'/>", "<digital-clock>: format '13' must give 12 or 24"},
        {"<digital-clock><ampm id='a b' glyphs='g'/></digital-clock>",
         "<digital-clock>: <ampm id=\"a b\">: it is one group, id names several"},
        {"<digital-clock><hour2 id='h' fade='5'/></digital-clock>", "<digital-clock>: <hour2 id=\"h\">: fade needs at"},
        {"<digital-clock><second2 id='s' glyphs='g' at='m' fade='x'/></digital-clock>",
         "<digital-clock>: <second2 id=\"s\">: fade must be a whole number of milliseconds, got 'x'"},
        // other tags
        {"<text id='t'/>",
         "<text id=\"t\">: <text> is no longer supported: show a number with <sprite> and a set of frames, see "
         "clock/create-clock-svg.adoc in the plan repository"},
        {"<element/>",
         "<element>: the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, see "
         "clock/create-clock-svg.adoc in the plan repository"},
        {"<Show id='a' value='true'/>", "<Show id=\"a\">: unknown tag"},
    };
    for (const auto& c : cases) {
        // Streaming the entry names the failing case, since otherwise the loop reports only the
        // two strings.
        EXPECT_EQ(error_of(c.entry), fmt::format("Errors in the clock metadata:\n{}", c.error)) << c.entry;
    }
}

TEST(MetadataEntries, StyleBindings) {
    // Covers id splitting, the verbatim value source, an absent fade against fade='0', a tint
    // colour written without '#', and a show tag under a foreign namespace prefix.
    const auto metadata = parse(
        "<show id='a b' value='$seconds'/><show id='c' value='\" false \"' fade='0'/>"
        "<tint id='t' from='B0CB1F' value='#ff0000' fade='300'/><fill id='f' value='mix(#000000, #ffffff, 0.5)'/>"
        "<x:show xmlns:x='urn:x' id='n' value='true'/>");
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_EQ(metadata->styles.size(), 5u);
    const auto& show = metadata->styles[0];
    // An id holding spaces names several parts, one per word.
    EXPECT_EQ(show.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(show.value.source(), "$seconds");
    // No fade attribute means no fade, which differs from the explicit zero checked next.
    EXPECT_EQ(show.fade, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<StyleKind::Show>(show.kind));
    EXPECT_EQ(metadata->styles[1].fade, Duration(0));
    const auto& tint = metadata->styles[2];
    // B0CB1F without its '#' is accepted here, while the five-digit '#B0CB1' in the Messages cases
    // is refused.
    EXPECT_EQ(std::get<StyleKind::Tint>(tint.kind).from, (Rgb{0xB0, 0xCB, 0x1F}));
    EXPECT_EQ(tint.fade, Duration(300));
    EXPECT_TRUE(std::holds_alternative<StyleKind::Fill>(metadata->styles[3].kind));
    // The prefixed x:show in its own namespace still counts as a show entry.
    EXPECT_EQ(metadata->styles[4].ids, std::vector<std::string>{"n"});
    // Style entries add nothing to the element list.
    EXPECT_TRUE(metadata->elements.empty());
}

TEST(MetadataEntries, Elements) {
    // The hand's id carries spaces that get trimmed, and its centre comes from the pivot circle. A
    // rotate whose value is true still parses, and the sprite's value is a quoted text.
    const auto metadata = parse(
        "<rotate id=' hand ' value='$second * 6' pivot='p'/><rotate id='r' value='true'/>"
        "<sprite id='s' value='\"12\"' glyphs='digit'/>",
        "<circle id='p' cx='50' cy='40' r='2'/>");
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_EQ(metadata->elements.size(), 3u);
    // None is anchored in the drawing (a pivot is no anchor): entry order.
    EXPECT_EQ(metadata->elements[0].id, "hand");
    const auto& hand = rotate(metadata->elements[0]);
    EXPECT_EQ(hand.pivot, "p");
    // The pivot's centre is the circle's cx and cy, 50 and 40, in a 100 by 100 face without a
    // viewBox.
    EXPECT_EQ(hand.center, (Point{50, 40}));
    EXPECT_EQ(metadata->elements[1].id, "r");
    EXPECT_EQ(rotate(metadata->elements[1]).center, std::nullopt);
    EXPECT_EQ(rotate(metadata->elements[1]).pivot, std::nullopt);
    EXPECT_EQ(metadata->elements[2].id, "s");
    // Without at, the glyphs prefix ends up only in frames, and no glyph placement is made.
    EXPECT_EQ(sprite(metadata->elements[2]).frames, "digit");
    EXPECT_EQ(sprite(metadata->elements[2]).glyphs, std::nullopt);
    // The text "12" evaluates to the number 12.
    EXPECT_EQ(sprite(metadata->elements[2]).value_expr.evaluate_f32(ClockTime{}), 12.0f);
    // At 00:00:30, $second * 6 gives 30 * 6 = 180 degrees.
    EXPECT_EQ(hand.angle_expr.evaluate_f32(ClockTime{0, 0, 30, 0}), 180.0f);
}

TEST(MetadataEntries, SpriteGlyphs) {
    const std::string drawing = "<rect id='m' x='10' y='20' width='4' height='6'/>";
    const auto metadata =
        parse("<sprite id='a' value='1' glyphs='g' at='m' fade='250'/><sprite id='b' value='1' glyphs='' at='m'/>",
              drawing);
    ASSERT_TRUE(metadata) << metadata.error();
    ASSERT_EQ(metadata->elements.size(), 2u);
    const auto& a = *sprite(metadata->elements[0]).glyphs;
    EXPECT_EQ(a.prefix, "g");
    EXPECT_EQ(a.marker, "m");
    // The position is the rect's centre: x is 10 + 4/2 = 12 and y is 20 + 6/2 = 23.
    EXPECT_EQ(a.position, (Point{12, 23}));
    EXPECT_EQ(a.fade, Duration(250));
    // An empty glyphs prefix with at still yields a placement, but with no fade given it has none.
    EXPECT_EQ(sprite(metadata->elements[1]).glyphs->fade, std::nullopt);
    EXPECT_EQ(sprite(metadata->elements[1]).frames, "");
    EXPECT_EQ(metadata->elements[0].fmt_debug(),
              "ClockElement { id: \"a\", transform: Sprite { value_expr: ValueExpression(\"1\"), frames: \"g\", "
              "glyphs: Some(GlyphPlacement { prefix: \"g\", marker: \"m\", position: Some((12.0, 23.0)), "
              "fade: Some(250ms) }) } }");
}

TEST(MetadataEntries, DigitalClock) {
    // Seven parts share the glyph prefix d, with ap for the AM/PM sign. Only hour1 and hour2 sit
    // at markers, and only hour2 has its own fade.
    const std::string parts =
        "<hour1 id='h1' glyphs='d' at='mh1'/><hour2 id='h2' glyphs='d' at='mh2' fade='50'/>"
        "<minute1 id='m1' glyphs='d'/><minute2 id='m2' glyphs='d'/><second1 id='s1' glyphs='d'/>"
        "<second2 id='s2' glyphs='d'/><ampm id='ap' glyphs='ap'/>";
    const std::string drawing = "<circle id='mh1' cx='1' cy='1' r='1'/><circle id='mh2' cx='5' cy='1' r='1'/>";
    // 13:37:42 is 1 PM, so the two hour digits differ between the formats: 1,3 in 24-hour time
    // against 0,1 in 12-hour time.
    const ClockTime afternoon{13, 37, 42, 0};
    const ClockTime morning{0, 5, 9, 0};
    const struct {
        std::string_view format;
        std::string_view test;  // true in 12-hour time
        std::string_view hour;  // the hour1 formula
        double h1, h2, ampm;    // at 13:37:42
        // Whether the AM/PM style shows, and whether midnight's hour reads 12.
        bool shows_ampm;
    } cases[] = {
        {"", "(24) == 12", "if((24) == 12, $hour12, $hour) / 10", 1, 3, 1, false},
        {" format='12'", "(12) == 12", "if((12) == 12, $hour12, $hour) / 10", 0, 1, 1, true},
        {" format='$twelve'", "($twelve) == 12", "if(($twelve) == 12, $hour12, $hour) / 10", 0, 1, 1, true},
        {" format='$hours'", "($hours) == 12", "if(($hours) == 12, $hour12, $hour) / 10", 1, 3, 1, false},
        {" format='\"24\"'", "(\"24\") == 12", "if((\"24\") == 12, $hour12, $hour) / 10", 1, 3, 1, false},
    };
    for (const auto& c : cases) {
        const auto metadata = parse(fmt::format("<digital-clock{} fade='150'>{}</digital-clock>", c.format, parts),
                                    drawing);
        ASSERT_TRUE(metadata) << metadata.error();
        const auto& elements = metadata->elements;
        ASSERT_EQ(elements.size(), 7u);
        // Anchored parts first, by their markers, then the rest in entry order.
        std::vector<std::string> ids;
        for (const auto& element : elements) ids.push_back(element.id);
        // h1 and h2 are anchored at mh1 and mh2, which come in that order in the drawing. The five
        // unanchored parts keep entry order.
        EXPECT_EQ(ids, (std::vector<std::string>{"h1", "h2", "m1", "m2", "s1", "s2", "ap"}));
        // The hour1 source wraps the format text in parentheses, compares it with 12 to pick
        // $hour12 or $hour, and divides by 10. At hour 13 in 24-hour time it evaluates to 1.
        EXPECT_EQ(sprite(elements[0]).value_expr.source(), c.hour);
        const auto value = [&](std::size_t i, ClockTime t) { return sprite(elements[i]).value_expr.evaluate_f32(t); };
        EXPECT_EQ(value(0, afternoon), c.h1) << c.format;
        EXPECT_EQ(value(1, afternoon), c.h2) << c.format;
        // Minute 37 gives digits 3 and 7, and second 42 gives 4 and 2, whatever the format.
        EXPECT_EQ(value(2, afternoon), 3);
        EXPECT_EQ(value(3, afternoon), 7);
        EXPECT_EQ(value(4, afternoon), 4);
        EXPECT_EQ(value(5, afternoon), 2);
        EXPECT_EQ(value(6, afternoon), c.ampm);
        // At 00:05:09 the AM/PM part evaluates to 0, against 1 in the afternoon.
        EXPECT_EQ(value(6, morning), 0);
        // At hour 0, 12-hour time shows $hour12, which is (0 + 11) % 12 + 1 = 12, while 24-hour
        // time shows 00.
        EXPECT_EQ(value(0, morning) * 10 + value(1, morning), c.shows_ampm ? 12 : 0);
        // Fades: the part's own, else the clock's; glyphs only at markers.
        EXPECT_EQ(sprite(elements[0]).glyphs->fade, Duration(150));
        EXPECT_EQ(sprite(elements[1]).glyphs->fade, Duration(50));
        EXPECT_EQ(sprite(elements[0]).glyphs->position, (Point{1, 1}));
        EXPECT_EQ(sprite(elements[2]).glyphs, std::nullopt);
        // The AM/PM sign shows only in 12-hour time.
        ASSERT_EQ(metadata->styles.size(), 1u);
        // The only style is the show entry the clock generates for its ampm part, and it takes the
        // clock's fade of 150.
        const auto& ampm = metadata->styles[0];
        EXPECT_EQ(ampm.ids, std::vector<std::string>{"ap"});
        EXPECT_EQ(ampm.fade, Duration(150));
        EXPECT_EQ(ampm.value.source(), c.test);
        // At 13:37:42 the show test holds exactly when the format is 12-hour.
        EXPECT_EQ(ampm.evaluate(afternoon), FormulaValue::boolean(c.shows_ampm));
    }
}

TEST(MetadataMarkers, ViewBoxMapsCentres) {
    // Each centre is given as center-x 10, center-y 20 in viewBox units. The expected points match
    // a uniform scale by the smaller of the two size ratios, with leftover room split evenly. 200
    // by 100 over a 100 square gives scale 1 and 50 of x slack, so (60, 20). A viewBox of -10 -10
    // 200 200 over 100 by 100 gives scale 0.5, so ((10+10)/2, (20+10)/2) = (10, 15). Blanks and
    // tabs in viewBox are accepted.
    const struct {
        std::string_view root;
        Point center;
    } cases[] = {
        {"width='200' height='100' viewBox='0 0 100 100'", {60, 20}},
        {"width='100' height='100'", {10, 20}},
        {"width='100' height='100' viewBox=' -10\t-10  200 200 '", {10, 15}},
        {"width='100' height='200' viewBox='0 0 100 100'", {10, 70}},
    };
    for (const auto& c : cases) {
        const auto metadata = parse("<rotate id='r' value='1' center-x='10' center-y='20'/>", "", c.root);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(rotate(metadata->elements[0]).center, c.center) << c.root;
    }
}

// Marker-stage failures come back as bare messages, without the heading that the entry checks put
// before theirs.
TEST(MetadataMarkers, Failures) {
    const std::string marker = "<circle id='m' cx='5' cy='5' r='1'/>";
    const struct {
        std::string_view entries;
        std::string_view drawing;
        std::string_view root;
        std::string_view error;
    } cases[] = {
        {"<rotate id='r' value='1' center-x='1' center-y='1' pivot='m'/>", marker, "width='10' height='10'",
         "Element 'r' has both pivot and center-x/center-y, use one of them"},
        {"<rotate id='r' value='1' pivot='p'/>", marker, "width='10' height='10'",
         "Pivot marker 'p' of element 'r' not found"},
        {"<sprite id='s' value='1' glyphs='g' at='q'/>", marker, "width='10' height='10'",
         "Marker 'q' of element 's' not found"},
        {"<sprite id='s' value='1' glyphs='g' at='m'/>", marker, "width='10' height='10' viewBox='0,0,10,10'",
         "viewBox must be four numbers, got '0,0,10,10'"},
        {"<sprite id='s' value='1' glyphs='g' at='m'/>", marker, "width='10' height='10' viewBox='0 0 10'",
         "viewBox must be four numbers, got '0 0 10'"},
        {"<sprite id='s' value='1' glyphs='g' at='m'/>", marker, "width='10' height='10' viewBox='0 0 10 1e'",
         "viewBox must be four numbers, got '0 0 10 1e'"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.entries, c.drawing, c.root).error(), c.error) << c.entries;

    // A sprite in place needs no marker, so a bad viewBox is never read.
    EXPECT_TRUE(parse("<sprite id='s' value='1' glyphs='g'/>", marker, "width='10' height='10' viewBox='0,0,10,10'"));
    // A marker kept only inside the metadata block counts as missing.
    EXPECT_EQ(parse_metadata("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><metadata>"
                             "<circle id='m' cx='5' cy='5' r='1'/><tavrin>"
                             "<sprite id='s' value='1' glyphs='g' at='m'/></tavrin></metadata></svg>",
                             Settings{})
                  .error(),
              "Marker 'm' of element 's' not found");
    // A drawing the SVG library refuses.
    EXPECT_THAT(parse("<sprite id='s' value='1' glyphs='g' at='m'/>", marker, "").error(),
                StartsWith("Failed to parse SVG for markers: "));
}

// Each marker that only the whole drawing can place costs a walk of it: a large
// drawing may have that many of them and no more, refused before any is measured.
TEST(MetadataMarkers, TooManyMarkersForTheWholeDrawingAreRefused) {
    // Builds a face over a megabyte long by opening with a comment of 1 << 20 bytes. It then puts
    // every marker inside a switch, which per the expected message can only be measured in the
    // whole drawing.
    const auto face_of = [](int markers) {
        std::string drawing = "<!--" + std::string(1 << 20, 'x') + "--><switch>", entries;
        for (int k = 0; k < markers; ++k) {
            drawing += fmt::format("<circle id='m{}' r='1'/>", k);
            entries += fmt::format("<sprite id='s{}' value='1' glyphs='g' at='m{}'/>", k, k);
        }
        return face(entries, drawing + "</switch>");
    };
    // The cap is 2^30 divided by the face's size. Any face over 2^20 bytes allows at most 1023
    // markers, so 1025 exceed it.
    const std::string too_many = face_of(1025);
    // The message reports the face size and the cap computed from it, so its numbers follow
    // whatever size face_of produced.
    EXPECT_EQ(parse_metadata(too_many, Settings{}).error(),
              fmt::format("Too many markers to place: 1025 of them can only be measured in the whole drawing of {} "
                          "bytes, and at most {} can (a marker in a switch, one whose id or references name several "
                          "elements, and every marker when a style sheet has at-rules or selects by position)",
                          too_many.size(), (std::size_t{1} << 30) / too_many.size()));
}

TEST(MetadataMarkers, BoundsShiftPositions) {
    // bounds names the crop rect through a quoted text formula, and positions are then measured
    // from its corner (10, 20).
    const std::string drawing =
        "<rect id='crop' x='10' y='20' width='50' height='40'/><circle id='m' cx='50' cy='50' r='1'/>";
    const std::string svg = fmt::format(
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100'>{}<metadata>"
        "<tavrin bounds='\"crop\"'><sprite id='s' value='1' glyphs='g' at='m'/>"
        "<rotate id='r' value='1' center-x='30' center-y='30'/></tavrin></metadata></svg>",
        drawing);
    const auto metadata = parse_metadata(svg, Settings{});
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->bounds, (svg::Bounds{10, 20, 50, 40}));
    // The marker circle's centre (50, 50) less the corner gives (40, 30).
    EXPECT_EQ(sprite(metadata->elements[0]).glyphs->position, (Point{40, 30}));
    // center-x/center-y (30, 30) shift the same way, to (20, 10).
    EXPECT_EQ(rotate(metadata->elements[1]).center, (Point{20, 10}));
}

TEST(MetadataOrder, ByAnchorPosition) {
    // Drawing order: f2_0, m1, the rot group, m0, f3.
    const std::string drawing =
        "<g id='f2_0'/><circle id='m1' cx='1' cy='1' r='1'/><g id='rot'><rect width='1' height='1'/></g>"
        "<circle id='m0' cx='2' cy='2' r='1'/><g id='f3'/>";
    const auto metadata = parse(
        "<sprite id='s0' value='1' glyphs='g' at='m0'/><sprite id='s1' value='1' glyphs='g' at='m1'/>"
        "<rotate id='rot' value='1'/><sprite id='s2' value='1' glyphs='f2'/><sprite id='s3' value='1' glyphs='f3'/>"
        "<sprite id='s4' value='1' glyphs='h' at='m1'/><sprite id='s5' value='1' glyphs='nothing'/>",
        drawing);
    ASSERT_TRUE(metadata) << metadata.error();
    std::vector<std::string> ids;
    for (const auto& element : metadata->elements) ids.push_back(element.id);
    // Elements are ordered by their place in the drawing: s2 at f2_0, s1 and s4 at m1 in entry
    // order, rot at its own group, s0 at m0, and s3 at f3. s5, whose prefix matches nothing, comes
    // last.
    EXPECT_EQ(ids, (std::vector<std::string>{"s2", "s1", "s4", "rot", "s0", "s3", "s5"}));

    // The same drawing is parsed again without entries, to read element positions apart from the
    // metadata result.
    const auto doc = *svg::processor::parse_document(face("", drawing));
    const auto positions = element_positions(metadata->elements, doc);
    // An unanchored element gets position UINT64_MAX, paired with its index 6, which puts it after
    // every anchored one.
    EXPECT_EQ(positions.back(), (std::pair<std::uint64_t, std::size_t>{UINT64_MAX, 6}));
    EXPECT_LT(positions[0].first, positions[1].first);
}

}  // namespace
}  // namespace tavrin_core::metadata::parser
