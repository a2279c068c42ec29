/*
 * Checks the embedded Lumset SVG against what the clock needs: its element tree, the marker
 * circles, the numbered frame groups, the metadata block as the parser reads it, the restyled
 * first drawing and the trimmed frame sizes. The fixture parses the SVG anew for each test and
 * indexes its elements by id, and its helpers read attributes as written text. Tests without the
 * fixture go through the metadata parser, the svg_clock restyle or the raster parser instead.
 * first_drawing gives the restyle tests one shared path from settings to the first drawing, always
 * at 13:37:42.
 */
#include "tavrin_windows/builtin_face.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/svglib.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_windows {
namespace {

using platform::xml::Document;
using platform::xml::Node;

// Node indices into doc are the common currency: every helper takes or returns one, and by_id maps
// ids to them.
class BuiltinFaceDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        auto parsed = platform::xml::parse(BUILTIN_FACE_SVG);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty
        // document.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        doc = std::move(*parsed);
        // Only elements are indexed by id; a multimap keeps duplicate ids, so the marker test can
        // count each id exactly once.
        for (std::uint32_t i = 0; i < doc.size(); ++i) {
            const Node& node = doc.node(i);
            if (!node.is_element()) continue;
            if (const auto* id = doc.attribute(node, "id")) by_id.emplace(id->value, i);
        }
    }

    std::string attr(std::uint32_t index, std::string_view name) const {
        const auto* a = doc.attribute(doc.node(index), name);
        return a ? a->value : std::string("<none>");
    }
    double number(std::uint32_t index, std::string_view name) const {
        return std::strtod(attr(index, name).c_str(), nullptr);
    }
    // An unknown id records a non-fatal failure and yields the root, so the test goes on and its
    // later checks fail on the wrong node; with duplicate ids, find returns one of them.
    std::uint32_t element(const std::string& id) const {
        auto it = by_id.find(id);
        if (it == by_id.end()) {
            ADD_FAILURE() << "no element " << id;
            return doc.root();
        }
        return it->second;
    }
    // A rect's x, y, width, height and fill as written.
    void expect_rect(std::uint32_t index, const std::array<std::string, 5>& expected) const {
        // Values are compared as text, so "873.96" must be written exactly so; no numeric
        // normalising is done.
        EXPECT_EQ(doc.node(index).local_name, "rect");
        const char* names[] = {"x", "y", "width", "height", "fill"};
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(attr(index, names[i]), expected[i]) << names[i];
    }
    // Direct element children only, in document order; text and other non-element nodes are
    // skipped.
    std::vector<std::uint32_t> element_children(std::uint32_t index) const {
        std::vector<std::uint32_t> out;
        for (auto child : doc.children(index))
            if (doc.node(child).is_element()) out.push_back(child);
        return out;
    }

    Document doc;
    std::multimap<std::string, std::uint32_t> by_id;
};

TEST_F(BuiltinFaceDrawing, RootHasTheCanvasAndItsChildrenInOrder) {
    const auto root = doc.root();
    EXPECT_EQ(doc.node(root).local_name, "svg");
    EXPECT_EQ(attr(root, "width"), "22965.77");
    EXPECT_EQ(attr(root, "height"), "10539.91");
    EXPECT_EQ(attr(root, "viewBox"), "0 0 22965.77 10539.91");
    EXPECT_THAT(attr(root, "style"), ::testing::AllOf(::testing::HasSubstr("fill-rule:evenodd"),
                                                      ::testing::HasSubstr("clip-rule:evenodd")));

    // Each top-level element is named by its id, or by its tag when it has none, so defs and the
    // unnamed static group show up by tag.
    std::vector<std::string> order;
    for (auto child : element_children(root)) {
        const auto& node = doc.node(child);
        const auto* id = doc.attribute(node, "id");
        order.push_back(id ? id->value : node.local_name);
    }
    // Ten: defs, the static group, the marker group, six frame sets and the metadata block.
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(order[0], "defs");
    EXPECT_EQ(doc.node(element_children(root)[1]).local_name, "g");  // the static drawing
    EXPECT_THAT(std::vector<std::string>(order.begin() + 2, order.end()),
                ::testing::ElementsAre("lumset_markers", "lampsH", "lampsM", "lampsS", "digitsH", "digitsM",
                                       "digitsS", "metadata"));
}

TEST_F(BuiltinFaceDrawing, StaticDrawingHasTheNamedParts) {
    const auto glass = element("glass");
    expect_rect(glass, {"873.96", "917.36", "21217.84", "8705.18", "#204545"});
    const auto cover = element("seconds_cover");
    expect_rect(cover, {"700", "6630", "21560", "1450", "#2B2A29"});
    // The cover is the static drawing's last child, so it lies over the seconds row.
    const auto statics = doc.node(cover).parent;
    EXPECT_EQ(element_children(statics).back(), cover);
    EXPECT_EQ(doc.node(statics).parent, doc.root());

    for (const char* id : {"seconds_strip", "seconds_connectors", "seconds_label_left", "seconds_label_right"}) {
        const auto index = element(id);
        // A part's node range inside the static group's range means the part is drawn within that
        // group.
        EXPECT_TRUE(doc.node(statics).range.contains(doc.node(index).range)) << id;
    }
    // Drawn by nothing: the show entry names them, the drawing leaves them out.
    EXPECT_EQ(by_id.count("seconds_tick_left"), 0u);
    EXPECT_EQ(by_id.count("seconds_tick_right"), 0u);
}

TEST_F(BuiltinFaceDrawing, MarkersStandWhereTheLampsAndDigitsGo) {
    constexpr std::array<const char*, 3> rows = {"hour", "minute", "second"};
    constexpr std::array<double, 6> lamp_x = {6011.3, 8199.94, 10388.57, 12577.2, 14765.83, 16954.46};
    constexpr std::array<double, 3> lamp_y = {3161.89, 5269.96, 7378.03};
    constexpr std::array<const char*, 6> bits = {"32", "16", "8", "4", "2", "1"};
    constexpr std::array<double, 4> digit_x = {2906.44, 3325.84, 19639.92, 20059.32};
    constexpr std::array<double, 3> digit_y = {3142.78, 5250.85, 7358.93};
    constexpr std::array<const char*, 4> places = {"tens_left", "ones_left", "tens_right", "ones_right"};

    struct Expected {
        std::string id;
        double x, y;
    };
    std::vector<Expected> expected;
    // Eighteen lamp markers first, row by row and bit 32 first; for example r=1, b=2 gives
    // "minute_bit8_at" at (10388.57, 5269.96).
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t b = 0; b < bits.size(); ++b)
            expected.push_back({std::string(rows[r]) + "_bit" + bits[b] + "_at", lamp_x[b], lamp_y[r]});
    // Then twelve digit markers; r=2, p=3 gives "second_ones_right_at" at (20059.32, 7358.93).
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t p = 0; p < places.size(); ++p)
            expected.push_back({std::string(rows[r]) + "_" + places[p] + "_at", digit_x[p], digit_y[r]});

    const auto markers = element_children(element("lumset_markers"));
    // All 30 must be children of lumset_markers, in exactly the order built above.
    ASSERT_EQ(markers.size(), expected.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(doc.node(markers[i]).local_name, "circle");
        EXPECT_EQ(attr(markers[i], "id"), expected[i].id);
        EXPECT_DOUBLE_EQ(number(markers[i], "cx"), expected[i].x);
        EXPECT_DOUBLE_EQ(number(markers[i], "cy"), expected[i].y);
        // The radius is compared as text, so "1.0" would fail.
        EXPECT_EQ(attr(markers[i], "r"), "1");
        EXPECT_EQ(attr(markers[i], "fill"), "lime");
        // Counted over the whole document, so an id may not reappear outside the marker group
        // either.
        EXPECT_EQ(by_id.count(expected[i].id), 1u);
    }
}

// The frame sets: ten numbered groups in each row's frame group, lamps lit
// only in frame 1, digits lighting the segments of their number in the row's
// colour (the colour its tint moves).
TEST_F(BuiltinFaceDrawing, FrameGroupsAreNumberedAndDrawnInTheRowColour) {
    // A std::map iterates H, M, S in key order; the colours are the schema defaults in upper case.
    const std::map<std::string, std::string> colours = {{"H", "#B0CB1F"}, {"M", "#A8D4AF"}, {"S", "#66C3D0"}};
    // Segments lit per digit: 1 lights 2 of seven, 8 lights all 7, 7 lights 3.
    constexpr std::array<int, 10> lit_segments = {6, 2, 5, 5, 4, 5, 6, 3, 7, 6};
    for (const auto& [row, colour] : colours) {
        for (const std::string kind : {"bit", "digit"}) {
            const std::string set = kind == "bit" ? "lamps" + row : "digits" + row;
            const auto frames = element_children(element(set));
            ASSERT_EQ(frames.size(), 10u) << set;
            // Frame n must be the set's n-th child, so the frame order is the number order.
            for (std::uint32_t n = 0; n < 10; ++n) {
                const std::string id = kind + row + "_" + std::to_string(n);
                SCOPED_TRACE(id);
                EXPECT_EQ(attr(frames[n], "id"), id);
                EXPECT_EQ(doc.node(frames[n]).local_name, "g");
                // Solid shapes in the row colour: the lit lamp's disc, a digit's lit segments
                // (drawn once sharp and once in the glow).
                int solid = 0;
                // Indices from the frame to its subtree_end cover exactly its descendants, which
                // relies on nodes being stored in document order.
                for (auto i = frames[n] + 1; i < doc.node(frames[n]).subtree_end; ++i) {
                    const auto& node = doc.node(i);
                    // Fill is compared as exact text, so a lower-case "#b0cb1f" would not count as
                    // the row colour.
                    if (!node.is_element() || attr(i, "fill") != colour) continue;
                    // Only the element's own opacity attributes are looked at; an opacity on an
                    // ancestor, as on the glow group, does not make a shape faint here.
                    if (doc.attribute(node, "fill-opacity") == nullptr && doc.attribute(node, "opacity") == nullptr)
                        ++solid;
                }
                // Lamps: one solid disc in frame 1, none elsewhere. Digits: each lit segment
                // counted twice, so digit 7 expects 6.
                if (kind == "bit")
                    EXPECT_EQ(solid, n == 1 ? 1 : 0);
                else
                    EXPECT_EQ(solid, 2 * lit_segments[n]);
            }
        }
    }
}

// A polygon path's bounding box: its numbers taken as x, y pairs.
std::array<double, 4> path_box(const std::string& d) {
    // The box is min x, min y, max x, max y; a path with no numbers keeps the infinite box, which
    // matches no segment.
    std::array<double, 4> box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    std::vector<double> numbers;
    // Letters and separators fail strtod and are skipped one character at a time; "M22 6L78 6L78
    // 20L22 20Z" yields 22, 6, 78, 6, 78, 20, 22, 20 and the box {22, 6, 78, 20}.
    for (const char* p = d.c_str(); *p != '\0';) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p) {
            ++p;
            continue;
        }
        numbers.push_back(value);
        p = end;
    }
    // Numbers are paired in order; an odd last number is dropped.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        box = {std::min(box[0], numbers[i]), std::min(box[1], numbers[i + 1]), std::max(box[2], numbers[i]),
               std::max(box[3], numbers[i + 1])};
    }
    return box;
}

// Each digit frame: seven segments in a 100 x 170 box, lit as its number
// wants and the others faint, over a blurred copy of them, all scaled into
// place below the canvas.
TEST_F(BuiltinFaceDrawing, DigitFramesLightTheSegmentsOfTheirNumber) {
    // Boxes are compared with exact double equality, so segment corners must be written as these
    // whole numbers.
    const std::map<char, std::array<double, 4>> segment_boxes = {
        {'a', {22, 6, 78, 20}}, {'b', {80, 12, 92, 76}},  {'c', {80, 94, 92, 158}}, {'d', {22, 150, 78, 164}},
        {'e', {8, 94, 20, 158}}, {'f', {8, 12, 20, 76}}, {'g', {16, 80, 84, 94}}};
    // Each string is sorted, as shown is sorted before the comparison.
    constexpr std::array<std::string_view, 10> lit = {"abcdef", "bc",     "abdeg",   "abcdg", "bcfg",
                                                      "acdfg",  "acdefg", "abc",     "abcdefg", "abcdfg"};
    const auto glow = element("digit_glow");
    EXPECT_EQ(doc.node(glow).local_name, "filter");
    // The filter region reaches 60% past each edge, 220% in all, so the blur is not clipped.
    for (const char* name : {"x", "y"}) EXPECT_EQ(attr(glow, name), "-60%") << name;
    for (const char* name : {"width", "height"}) EXPECT_EQ(attr(glow, name), "220%") << name;
    const auto blur = element_children(glow);
    ASSERT_EQ(blur.size(), 1u);
    EXPECT_EQ(doc.node(blur[0]).local_name, "feGaussianBlur");
    EXPECT_EQ(attr(blur[0], "stdDeviation"), "14");

    for (const char* row : {"H", "M", "S"}) {
        for (std::size_t n = 0; n < lit.size(); ++n) {
            const std::string id = fmt::format("digit{}_{}", row, n);
            SCOPED_TRACE(id);
            const auto frame = element(id);
            // The transform is checked as written text, the same for every frame.
            EXPECT_EQ(attr(frame, "transform"), "translate(0 16000) scale(3.2941176)");
            std::string shown;
            std::vector<std::string> sharp;
            std::optional<std::uint32_t> blurred;
            // Each child's subtree is scanned from the child itself, so a filtered child counts;
            // the last filtered element found is kept.
            for (auto child : element_children(frame)) {
                for (auto i = child; i < doc.node(child).subtree_end; ++i) {
                    if (doc.node(i).is_element() && doc.attribute(doc.node(i), "filter")) blurred = i;
                }
                // Only direct path children are the sharp segments; the glow group is skipped
                // here.
                if (doc.node(child).local_name != "path") continue;
                sharp.push_back(attr(child, "d"));
                const auto box = path_box(sharp.back());
                const auto segment = std::find_if(segment_boxes.begin(), segment_boxes.end(),
                                                  [&](const auto& entry) { return entry.second == box; });
                // A fatal assert inside the loop ends this test at the first shape that is no
                // known segment.
                ASSERT_NE(segment, segment_boxes.end()) << sharp.back();
                const std::string opacity = attr(child, "fill-opacity");
                // No fill-opacity means lit; any unlit segment must carry exactly "0.08".
                if (opacity == "<none>") {
                    shown += segment->first;
                } else {
                    EXPECT_EQ(opacity, "0.08") << segment->first;
                }
            }
            EXPECT_EQ(sharp.size(), 7u);
            // Sorting makes the lit set independent of path order, while copied below must match
            // sharp in order too.
            std::sort(shown.begin(), shown.end());
            EXPECT_EQ(shown, lit[n]);
            // The glow is the same seven segments, blurred and at 0.7 opacity.
            ASSERT_TRUE(blurred);
            EXPECT_EQ(attr(*blurred, "filter"), "url(#digit_glow)");
            EXPECT_EQ(attr(*blurred, "opacity"), "0.7");
            std::vector<std::string> copied;
            // The glow group's children must repeat the sharp paths' d values one for one, in the
            // same order.
            for (auto child : element_children(*blurred)) copied.push_back(attr(child, "d"));
            EXPECT_EQ(copied, sharp);
        }
    }
}

// Each lamp frame is centred below the canvas on its row's spot; frame 1 adds
// the halo and the solid disc over the unlit lamp.
TEST_F(BuiltinFaceDrawing, LampFramesSitBelowTheCanvasWithTheLitHalo) {
    const struct {
        const char* row;
        const char* centre_y;
        const char* colour;
    } rows[] = {{"H", "12000", "#B0CB1F"}, {"M", "13000", "#A8D4AF"}, {"S", "14000", "#66C3D0"}};
    for (const auto& row : rows) {
        const auto halo = element(fmt::format("lamp_halo_{}", row.row));
        // userSpaceOnUse makes cx and cy drawing coordinates, so the halo centre matches the disc
        // centre below.
        EXPECT_EQ(attr(halo, "gradientUnits"), "userSpaceOnUse");
        EXPECT_EQ(attr(halo, "cx"), "0");
        EXPECT_EQ(attr(halo, "cy"), row.centre_y);
        EXPECT_EQ(attr(halo, "r"), "417");
        std::vector<std::string> stops;
        for (auto stop : element_children(halo))
            stops.push_back(fmt::format("{} {} {}", attr(stop, "offset"), attr(stop, "stop-color"),
                                        attr(stop, "stop-opacity")));
        EXPECT_THAT(stops, ::testing::ElementsAre(fmt::format("0 {} 0.34", row.colour),
                                                  fmt::format("0.53 {} 0.3", row.colour),
                                                  fmt::format("0.88 {} 0.18", row.colour),
                                                  fmt::format("0.97 {} 0.06", row.colour),
                                                  fmt::format("1 {} 0", row.colour)));
        for (int n = 0; n < 10; ++n) {
            const std::string id = fmt::format("bit{}_{}", row.row, n);
            SCOPED_TRACE(id);
            std::vector<std::string> discs;
            for (auto child : element_children(element(id))) {
                if (doc.node(child).local_name != "circle") continue;
                EXPECT_EQ(attr(child, "cx"), "0");
                EXPECT_EQ(attr(child, "cy"), row.centre_y);
                discs.push_back(fmt::format("{} {}", attr(child, "r"), attr(child, "fill")));
            }
            // Every frame has the unlit disc; frame 1 adds the halo and then the solid disc in
            // that order, later ones painted over earlier.
            std::vector<std::string> expected = {fmt::format("222.51 url(#lamp_off_{})", row.row)};
            if (n == 1) {
                expected.push_back(fmt::format("417 url(#lamp_halo_{})", row.row));
                expected.push_back(fmt::format("222.51 {}", row.colour));
            }
            EXPECT_EQ(discs, expected);
        }
    }
}

// The drawing as the run reads it: the schema's defaults as the settings, no
// word from the parser, and every sprite placed at its marker's centre.
TEST_F(BuiltinFaceDrawing, MetadataReadsCleanlyAndPlacesEverySpriteAtItsMarker) {
    using namespace tavrin_core;
    // The capture holds every log record made during the test, so any parser warning fails the
    // IsEmpty check.
    platform::log::Capture capture;
    // An empty Settings gets every value from the schema defaults.
    const auto settings = settings::with_defaults({}, BUILTIN_SETTINGS);
    const auto metadata = metadata::parser::parse_metadata(BUILTIN_FACE_SVG, settings);
    ASSERT_TRUE(metadata.has_value()) << metadata.error();
    EXPECT_THAT(capture.records(), ::testing::IsEmpty());
    EXPECT_EQ(metadata->background, (settings::Rgb{0x20, 0x45, 0x45}));
    // The schema's size default 90 gives a share of 0.9.
    EXPECT_EQ(metadata->size_share(std::nullopt), 0.9f);
    // Eighteen lamps plus twelve digits.
    ASSERT_EQ(metadata->elements.size(), 30u);
    for (const auto& clock_element : metadata->elements) {
        SCOPED_TRACE(clock_element.id);
        // std::get throws if the transform is not a sprite, which errors the test.
        const auto& sprite = std::get<metadata::ElementTransform::Sprite>(clock_element.transform);
        ASSERT_TRUE(sprite.glyphs.has_value());
        ASSERT_TRUE(sprite.glyphs->position.has_value());
        // An element's marker id is its id plus "_at", e.g. "hour_bit32_at".
        const auto marker = element(clock_element.id + "_at");
        EXPECT_NEAR(sprite.glyphs->position->x, number(marker, "cx"), 0.01);
        EXPECT_NEAR(sprite.glyphs->position->y, number(marker, "cy"), 0.01);
    }
}

// The markers are measured in small drawings that hold only what places them,
// all of them, and stand exactly where the whole drawing puts them.
TEST_F(BuiltinFaceDrawing, MarkersMeasuredTogetherStandWhereTheWholeDrawingPutsThem) {
    const auto tree = tavrin_core::svg::raster::parse_tree(BUILTIN_FACE_SVG);
    ASSERT_TRUE(tree) << tree.error();
    std::vector<std::string_view> markers;
    // The multimap is walked in key order, so markers come sorted by id; the views refer to the
    // fixture's keys and stay valid for the test.
    for (const auto& [id, index] : by_id) {
        if (id.ends_with("_at")) markers.push_back(id);
    }
    ASSERT_EQ(markers.size(), 30u);
    // All markers are measured in one call, and the batch must give a box for each.
    const auto boxes = tree->node_boxes(markers, 0);
    ASSERT_TRUE(boxes) << "the markers could not be measured";
    for (std::size_t k = 0; k < markers.size(); ++k) {
        ASSERT_TRUE((*boxes)[k]) << markers[k];
        // A failed single measurement becomes an empty box, which cannot equal the present batched
        // one.
        EXPECT_EQ((*boxes)[k], tree->node_box(markers[k]).value_or(std::nullopt)) << markers[k];
    }
}

// What the generated metadata block does as a clock: each sprite's frame set,
// crossfade and value at 13:37:42, and the five style bindings, none fading.
TEST(BuiltinFaceMetadata, SpritesReadTheTimeAndBindingsFollowTheSettings) {
    using namespace tavrin_core;
    const auto metadata =
        metadata::parser::parse_metadata(BUILTIN_FACE_SVG, settings::with_defaults({}, BUILTIN_SETTINGS));
    ASSERT_TRUE(metadata.has_value()) << metadata.error();
    // 13 = 8+4+1 gives bits 32..1 as 0,0,1,1,0,1; 37 = 32+4+1; 42 = 32+8+2. Digits run tens_left,
    // ones_left, tens_right, ones_right per row.
    const std::vector<float> at_133742 = {
        0, 0, 1, 1, 0, 1,  // hour: 8, 4 and 1 lit
        1, 0, 0, 1, 0, 1,  // minute: 32, 4 and 1
        1, 0, 1, 0, 1, 0,  // second: 32, 8 and 2
        1, 3, 1, 3, 3, 7, 3, 7, 4, 2, 4, 2,  // 13, 37 and 42 on both sides
    };
    ASSERT_EQ(metadata->elements.size(), at_133742.size());
    for (std::size_t i = 0; i < at_133742.size(); ++i) {
        const auto& clock_element = metadata->elements[i];
        SCOPED_TRACE(clock_element.id);
        const auto& sprite = std::get<metadata::ElementTransform::Sprite>(clock_element.transform);
        ASSERT_TRUE(sprite.glyphs.has_value());
        const bool lamp = i < 18;
        // For example i=9 gives 9/6 = 1, the minute row; i=20 gives (20-18)/4 = 0, the hour row.
        const char row = "HMS"[lamp ? i / 6 : (i - 18) / 4];
        EXPECT_EQ(sprite.glyphs->prefix, fmt::format("{}{}", lamp ? "bit" : "digit", row));
        EXPECT_EQ(sprite.glyphs->fade, metadata::Duration(lamp ? 300 : 150));
        // The value is compared as an exact float, fine for whole bit and digit values.
        EXPECT_EQ(sprite.value_expr.evaluate_f32(ClockTime{13, 37, 42, 0}), at_133742[i]);
    }

    ASSERT_EQ(metadata->styles.size(), 5u);
    EXPECT_FALSE(metadata->follows_time());
    for (const auto& binding : metadata->styles) EXPECT_FALSE(binding.fade);
    // The first binding covers 16 ids and the second only the seconds cover.
    EXPECT_EQ(metadata->styles[0].ids.size(), 16u);
    EXPECT_EQ(metadata->styles[1].ids, std::vector<std::string>{"seconds_cover"});
    const struct {
        const char* ids[2];
        settings::Rgb from;
    } tints[] = {{{"lampsH", "digitsH"}, {0xB0, 0xCB, 0x1F}},
                 {{"lampsM", "digitsM"}, {0xA8, 0xD4, 0xAF}},
                 {{"lampsS", "digitsS"}, {0x66, 0xC3, 0xD0}}};
    // Bindings 2 to 4 tint each row's lamp and digit sets together, starting from the schema's
    // default colour.
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& binding = metadata->styles[k + 2];
        EXPECT_THAT(binding.ids, ::testing::ElementsAre(tints[k].ids[0], tints[k].ids[1]));
        const auto* tint = std::get_if<metadata::StyleKind::Tint>(&binding.kind);
        ASSERT_TRUE(tint) << k;
        EXPECT_EQ(tint->from, tints[k].from);
    }
}

// The first drawing of the face for a run's settings, as the renderer makes it.
tavrin_core::renderer::svg_clock::Restyle first_drawing(const tavrin_core::settings::Settings& chosen) {
    using namespace tavrin_core;
    // Chosen values override the schema defaults; unset ones keep them.
    auto metadata = metadata::parser::parse_metadata(BUILTIN_FACE_SVG, settings::with_defaults(chosen, BUILTIN_SETTINGS));
    EXPECT_TRUE(metadata.has_value()) << metadata.error();
    renderer::svg_clock::FaceState face{renderer::svg_clock::FaceText::read(std::string(BUILTIN_FACE_SVG)), std::move(*metadata), std::nullopt};
    // The first restyle must give a drawing, so the result must be both present and non-empty.
    auto restyle = renderer::svg_clock::restyle_if_changed(face, ClockTime{13, 37, 42, 0});
    EXPECT_TRUE(restyle.has_value() && restyle->has_value());
    // The double dereference unwraps the expected and then the optional.
    return std::move(**restyle);
}

TEST(BuiltinFaceStyle, SecondsOffDropsTheSecondsRowUnderItsCover) {
    using tavrin_core::settings::SettingValue;
    // Parts are looked for as id attribute text in the static layer.
    const std::vector<std::string> seconds_parts = {"id=\"seconds_strip\"", "id=\"seconds_label_left\"",
                                                    "id=\"seconds_label_right\"", "id=\"seconds_connectors\""};
    for (const bool seconds : {true, false}) {
        SCOPED_TRACE(seconds);
        tavrin_core::settings::Settings chosen;
        chosen.set("seconds", SettingValue::Boolean{seconds});
        const auto drawing = first_drawing(chosen);
        // Seconds off drops the ten seconds sprites, six lamps and four digits: 30 becomes 20.
        const std::size_t elements = seconds ? 30 : 20;
        EXPECT_EQ(drawing.clock_elements.size(), elements);
        // One layer text per clock element plus one for the static drawing.
        ASSERT_EQ(drawing.layer_texts.size(), elements + 1);
        // Everything static lies under the markers, so one layer holds it all.
        ASSERT_TRUE(drawing.layer_texts[0]);
        for (std::size_t i = 1; i < drawing.layer_texts.size(); ++i) EXPECT_FALSE(drawing.layer_texts[i]) << i;
        const std::string& layer = drawing.layer_texts[0]->text;
        // The cover appears in the layer only when seconds are off, the seconds parts only when
        // on.
        EXPECT_EQ(layer.find("id=\"seconds_cover\"") != std::string::npos, !seconds);
        for (const auto& part : seconds_parts) EXPECT_EQ(layer.find(part) != std::string::npos, seconds) << part;
        // Frames and markers stay out of the static layer.
        EXPECT_EQ(layer.find("id=\"digitH_0\""), std::string::npos);
        EXPECT_EQ(layer.find("id=\"hour_bit1_at\""), std::string::npos);
    }
}

// The row colours occur only in the rows' frames and the gradients they use,
// so that the tints move every one of them and nothing else.
TEST(BuiltinFaceStyle, TintsReachEveryUseOfTheRowColours) {
    using tavrin_core::settings::SettingValue;
    tavrin_core::settings::Settings chosen;
    // Pure red, green and blue differ from every default, so any untinted use would still show an
    // old colour.
    chosen.set("hourcolor", SettingValue::Color{{0xff, 0x00, 0x00}});
    chosen.set("minutecolor", SettingValue::Color{{0x00, 0xff, 0x00}});
    chosen.set("secondcolor", SettingValue::Color{{0x00, 0x00, 0xff}});
    const auto drawing = first_drawing(chosen);
    for (const char* colour : {"#B0CB1F", "#A8D4AF", "#66C3D0"}) {
        // No default row colour may survive as a fill, stroke or gradient stop in the restyled
        // face.
        for (const char* property : {"fill=\"", "stroke=\"", "stop-color=\""}) {
            EXPECT_EQ(drawing.face->text().find(std::string(property) + colour), std::string::npos) << property << colour;
        }
    }
    // The hour tint appears as written by the restyle, in lower case.
    EXPECT_NE(drawing.face->text().find("fill=\"#ff0000\""), std::string::npos);
    // The static drawing keeps its colours.
    const std::string_view original = BUILTIN_FACE_SVG;
    const auto glass = original.find("<rect id=\"glass\"");
    ASSERT_NE(glass, std::string_view::npos);
    // The glass element's text up to its closing '>' must appear unchanged in the restyled face.
    const auto glass_element = original.substr(glass, original.find('>', glass) - glass);
    EXPECT_THAT(glass_element, ::testing::HasSubstr("#204545"));
    EXPECT_NE(drawing.face->text().find(glass_element), std::string::npos);
}

// Glyphs are centred on their visible pixels, so a digit or lamp whose frames
// trimmed to different widths would jump sideways when it changes.
TEST(BuiltinFaceFrames, EveryFrameOfASetTrimsToOneWidth) {
    namespace raster = tavrin_core::svg::raster;
    // One parsed tree serves every scale and set.
    auto tree = raster::parse_tree(BUILTIN_FACE_SVG);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    // A 1920x1080 window at the default size of 90 %, a 4K one, and a small preview.
    for (const float scale : {0.0752432f, 0.150486f, 0.0250811f}) {
        for (const char* prefix : {"digitH", "digitM", "digitS", "bitH", "bitM", "bitS"}) {
            SCOPED_TRACE(std::string(prefix) + " at scale " + std::to_string(scale));
            std::vector<long> widths;
            std::vector<long> heights;
            for (int n = 0; n < 10; ++n) {
                // Group ids are the prefix, an underscore and the number, e.g. "digitH_7".
                auto frame = raster::render_group_trimmed(*tree, std::string(prefix) + "_" + std::to_string(n), scale);
                ASSERT_TRUE(frame.has_value()) << frame.error();
                // The trimmed extent in drawing units times the scale, rounded to whole pixels.
                widths.push_back(std::lround((frame->visible_right - frame->visible_left) * scale));
                heights.push_back(std::lround((frame->visible_bottom - frame->visible_top) * scale));
            }
            // Prefixes starting with 'd' are the digit sets, checked in width and height.
            if (prefix[0] == 'd') {
                EXPECT_THAT(widths, ::testing::Each(widths[0]));
                EXPECT_THAT(heights, ::testing::Each(heights[0]));
            } else {
                // Lamps: the unlit frames alike, the lit one wider by its halo.
                widths.erase(widths.begin() + 1);
                EXPECT_THAT(widths, ::testing::Each(widths[0]));
            }
        }
    }
}

}  // namespace
}  // namespace tavrin_windows
