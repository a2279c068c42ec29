/*
 * Tests that drawings parsed by Tree are sized, looked up, measured and drawn as librsvg itself
 * does, while running in the drawing process. Every text goes through CheckedText::read and then
 * Tree::parse (read, parse), and results are checked by one of four means: against numbers worked
 * out by hand, against librsvg called directly in this process (rsvg_handle_*), against the same
 * node drawn by the small trees from subtrees(), or against a node drawn on its own. The drawings
 * in DRAWN_IN_EVERY_WAY are shared by several tests. UnderAMemoryLimit lowers the drawing
 * process's memory limit for its tests and puts the defaults back after each one. The SystemFonts
 * tests check that the generic families resolve through FontDatabase::system(), one of them in a
 * fresh child process.
 */
#include "platform/svglib/svglib.hpp"

#include "platform/log/log.hpp"
#include "platform/svglib/drawing.hpp"
#include "platform/xml/xml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace platform::svglib {
namespace {

using raster::Pixmap;
using raster::PremultipliedRgba;
using raster::Transform;

// Premultiplied colours, so a transparent pixel is all zeros and the opaque ones carry their
// channels unchanged.
constexpr PremultipliedRgba CLEAR{0, 0, 0, 0};
constexpr PremultipliedRgba RED{255, 0, 0, 255};
constexpr PremultipliedRgba BLUE{0, 0, 255, 255};

// Wraps the body in a root that declares the SVG and xlink namespaces. The attributes are spliced
// in as given, so a test controls the root's width, height and viewBox exactly.
std::string svg(std::string_view attributes, std::string_view body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           std::string(attributes) + ">" + std::string(body) + "</svg>";
}

// Turns both kinds of refusal into a string: the check's error from CheckedText::read, or the
// message of the parse failure. Tests that expect a refusal use this and check that the text is
// not empty.
std::expected<Tree, std::string> read(std::string text, Tree::Options options = {}) {
    auto checked = CheckedText::read(std::move(text));
    if (!checked) return std::unexpected(checked.error());
    auto tree = Tree::parse(std::move(*checked), options);
    if (!tree) return std::unexpected(tree.error().message());
    return std::move(*tree);
}

// The node, where the library has one; the drawing process must not end on it.
std::optional<NodeInfo> node_of(const Tree& tree, std::string_view id) {
    // find_node fails only when the drawing process has ended; the EXPECT marks that as a test
    // failure, and nullopt then stands in for the node.
    const auto node = tree.find_node(id);
    EXPECT_TRUE(node) << node.error();
    return node ? *node : std::nullopt;
}

// For texts that must parse: a refusal is recorded as a test failure along with the library's
// message.
Tree parse(const std::string& text, Tree::Options options = {}) {
    auto tree = read(text, options);
    EXPECT_TRUE(tree) << tree.error();
    return std::move(*tree);
}

// A transparent pixmap of the given size, which every drawing here starts from, so that pixels
// from two drawings can be compared byte for byte.
Pixmap blank(std::uint32_t w, std::uint32_t h) { return std::move(*Pixmap::create(w, h)); }

// Counts the pixels that are not fully transparent. It reads byte 3 of each 4-byte pixel, which is
// the alpha of the RGBA order that PremultipliedRgba uses.
std::size_t painted_pixels(const Pixmap& p) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < p.data().size(); i += 4) n += p.data()[i] != 0;
    return n;
}

TEST(SvgTree, SizeFromWidthAndHeightOrTheViewBox) {
    struct Case {
        std::string_view attributes;
        Size size;
    };
    // At 96 DPI, 1in and 72pt are both 96 pixels. 50% of a viewBox 40 wide gives 20. A lone width
    // of 120 keeps the viewBox height of 30. Explicit sizes win over a viewBox of another size.
    const Case cases[] = {
        {R"~(width="200" height="100")~", {200, 100}},
        {R"~(width="1in" height="72pt")~", {96, 96}},
        {R"~(width="200" height="100" viewBox="0 0 20 10")~", {200, 100}},
        {R"~(viewBox="5 5 40 30")~", {40, 30}},
        {R"~(width="50%" height="100%" viewBox="0 0 40 30")~", {20, 30}},
        {R"~(width="120" viewBox="0 0 40 30")~", {120, 30}},
    };
    for (const auto& c : cases) {
        auto tree = read(svg(c.attributes, ""));
        ASSERT_TRUE(tree) << c.attributes << ": " << tree.error();
        EXPECT_EQ(tree->size(), c.size) << c.attributes;
    }
    // view_box gives left, top, right and bottom, so the viewBox 5 6 40 30 becomes right 5+40=45
    // and bottom 6+30=36.
    EXPECT_EQ(parse(svg(R"~(viewBox="5 6 40 30")~", "")).view_box(), (Rect{5, 6, 45, 36}));
    EXPECT_FALSE(parse(svg(R"~(width="1" height="1")~", "")).view_box());
}

TEST(SvgTree, RefusesBrokenTextsAndDrawingsWithoutASize) {
    // Each of these is refused: a broken or empty text, a root with no size at all, a percentage
    // width with no viewBox to resolve it against, a zero width, and a viewBox of zero width.
    for (const std::string& text : {std::string("<svg"), std::string("not xml"), std::string(),
                                   svg("", ""), svg(R"~(width="50%" height="20")~", ""),
                                   svg(R"~(width="0" height="20")~", ""), svg(R"~(viewBox="0 0 0 10")~", "")}) {
        auto tree = read(text);
        ASSERT_FALSE(tree) << text;
        EXPECT_FALSE(tree.error().empty());
    }
}

// The XML reader refuses faces nested deeper than this library reads, so
// that the message says why; the two limits must stay the same.
TEST(SvgTree, ReadsElementsNestedAsDeepAsTheXmlReaderAllows) {
    // Puts levels-1 groups between the root and the rect, so the nesting depth grows by one with
    // each level.
    const auto nested = [](std::uint32_t levels) {
        std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)";
        for (std::uint32_t k = 1; k < levels; ++k) text += "<g>";
        text += R"(<rect id="deepest" width="9" height="9"/>)";
        for (std::uint32_t k = 1; k < levels; ++k) text += "</g>";
        return text + "</svg>";
    };
    // The depth is taken from the XML reader's default options, so the test follows that limit if
    // it changes.
    const std::uint32_t limit = xml::ParseOptions{}.depth_limit;
    ASSERT_TRUE(xml::parse(nested(limit)));
    const auto tree = read(nested(limit));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->node_box("deepest"), (Rect{0, 0, 9, 9}));
    // One level more must be refused both by the bare XML reader and through read, so that the
    // refusal comes from the check with its message.
    EXPECT_FALSE(xml::parse(nested(limit + 1)));
    EXPECT_FALSE(read(nested(limit + 1)));
}

TEST(SvgTree, MetadataIdsDoNotConfuseLookups) {
    // The metadata block comes first and reuses ids of the drawing, as faces do.
    const std::string text = svg(R"~(width="100" height="100")~", R"~(
        <metadata><g id="dial"><rect width="100" height="100"/></g><g id="meta_only"/></metadata>
        <circle id="dial" cx="50" cy="50" r="10"/>
        <g id="hand" transform="translate(10 20)"><rect width="5" height="30"/></g>)~");
    // The checked text has the metadata cut out, so only the circle can answer to "dial". It lies
    // at 50±10, which gives the box 40..60.
    const auto tree = parse(text);
    const auto dial = node_of(tree, "dial");
    ASSERT_TRUE(dial);
    EXPECT_FALSE(dial->group);
    EXPECT_EQ(tree.node_box("dial"), (Rect{40, 40, 60, 60}));
    EXPECT_FALSE(node_of(tree, "meta_only"));
    EXPECT_EQ(tree.text().find("metadata"), std::string::npos);
    const auto hand = node_of(tree, "hand");
    ASSERT_TRUE(hand);
    EXPECT_TRUE(hand->group);
    EXPECT_FALSE(node_of(tree, "nothing"));
    // An empty id names no node. For the boxes and for rendering, an empty id stands for the whole
    // drawing instead.
    EXPECT_FALSE(node_of(tree, ""));

}

TEST(SvgTree, NodesAreKnownByTheIdsTheLibraryReads) {
    // Entities of the document type expand, and an attribute declared as an ID has its blanks folded.
    const auto tree = parse(R"~(<!DOCTYPE svg [<!ENTITY e "hand"><!ATTLIST rect id ID #IMPLIED>]>
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><g id="&e;"/><rect id="  a  b "/></svg>)~");
    // The entity &e; expands to "hand" before ids are read, so the group is found by the expanded
    // name and not by the entity reference.
    const auto hand = node_of(tree, "hand");
    ASSERT_TRUE(hand);
    EXPECT_TRUE(hand->group);
    EXPECT_FALSE(node_of(tree, "&e;"));
    // Because the ATTLIST declares id as an ID, its blanks are folded to single spaces and
    // trimmed. The node is then neither a group nor filtered, so both facts are false.
    EXPECT_EQ(node_of(tree, "a b"), (NodeInfo{false, false}));
}

TEST(SvgTree, BoxesInDrawingCoordinates) {
    // The viewBox maps 100x50 units onto 200x100, a scale of 2. For "inner", the rect spans 1..4
    // by 2..6 and goes through translate(10 5) and scale(2), giving 12..18 by 9..17; doubled, that
    // is 24..36 by 18..34.
    const auto tree = parse(svg(R"~(width="200" height="100" viewBox="0 0 100 50")~", R"~(
        <g transform="translate(10 5) scale(2)">
          <g id="inner"><rect x="1" y="2" width="3" height="4" fill="red"/></g>
        </g>
        <g id="stroked"><rect x="50" y="10" width="10" height="10" fill="red" stroke="blue" stroke-width="2"/></g>
        <g id="empty"/>
        <g id="hidden_area"><rect x="0" y="0" width="0" height="5"/></g>)~"));
    // The root's viewBox doubles everything.
    EXPECT_EQ(tree.node_box("inner"), (Rect{24, 18, 36, 34}));
    EXPECT_EQ(tree.layer_box("inner"), (Rect{24, 18, 36, 34}));
    // The geometric box leaves out the stroke. Stroke width 2 adds 1 unit on each side, which is 2
    // drawing units after the viewBox doubling, so the layer box is 98..122 by 18..42.
    EXPECT_EQ(tree.node_box("stroked"), (Rect{100, 20, 120, 40}));
    EXPECT_EQ(tree.layer_box("stroked"), (Rect{98, 18, 122, 42}));
    // An empty group paints nothing, and a rect of zero width covers no area, so both give none,
    // the same as an unknown id.
    EXPECT_EQ(tree.layer_box("empty"), std::nullopt);
    EXPECT_EQ(tree.layer_box("hidden_area"), std::nullopt);
    EXPECT_EQ(tree.layer_box("missing"), std::nullopt);
    // The union of the geometric boxes of inner and stroked. The stroke is not part of it.
    EXPECT_EQ(tree.drawing_box(), (Rect{24, 18, 120, 40}));
}

// Drawings whose nodes stand, are painted and refer to others in every way a face
// may do it: each node is measured and drawn in the whole tree and in the small
// tree that subtrees() gives for it, which must agree to the byte.
const std::string DRAWN_IN_EVERY_WAY[] = {
    // transforms on the way down, nested viewports, strokes, percentages, hidden parts
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 100 50">
        <g transform="translate(10 5) scale(2)" opacity="0.5"><g transform="rotate(30 5 5)">
          <circle id="turned" cx="5" cy="5" r="1" fill="red"/><rect id="skewed" x="1" y="1" width="2" height="3"
            transform="skewX(20)" fill="blue"/></g></g>
        <svg x="50" y="10" width="40" height="20" viewBox="0 0 10 10" preserveAspectRatio="xMinYMid slice">
          <circle id="in_viewport" cx="5" cy="5" r="10%" fill="green"/>
          <svg x="2" y="2" width="4" height="4" viewBox="0 0 1 1"><rect id="deeper" x=".2" y=".2" width=".5"
            height=".5"/></svg></svg>
        <circle id="stroked" cx="20" cy="40" r="2" stroke="blue" stroke-width="6" fill="none"/>
        <g id="group" transform="translate(3 3)" fill="#804020"><path d="M0 0h4v4z"/><circle id="inside" r="1"/></g>
        <a href="#x"><g style="fill: teal"><ellipse id="in_link" cx="70" cy="5" rx="3" ry="1"/></g></a>
        <g display="none"><circle id="not_drawn" r="3"/></g>
        <switch><rect systemLanguage="xx" width="1" height="1"/><circle id="switched" cx="80" cy="40" r="2"/></switch>
        <circle id="twice" cx="1" cy="1" r="1"/><circle id="twice" cx="9" cy="9" r="1"/></svg>)~",
    // paint, clips, masks, filters, patterns, markers and uses from elsewhere, chains of them
    R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">
        <defs><linearGradient id="base"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/>
          </linearGradient><linearGradient id="sheen" xlink:href="#base" x2="0" y2="1"/>
          <clipPath id="half"><rect width="50" height="100"/></clipPath>
          <mask id="fade"><rect width="100" height="100" fill="url(#sheen)"/></mask>
          <filter id="blur" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="2"/></filter>
          <pattern id="checks" width="4" height="4" patternUnits="userSpaceOnUse"><rect width="2" height="2"
            fill="url(#base)"/></pattern>
          <marker id="tip" markerWidth="4" markerHeight="4" refX="2" refY="2"><circle cx="2" cy="2" r="2"/></marker>
          <circle id="dot" r="3" fill="purple"/></defs>
        <g id="painted"><rect x="10" y="10" width="20" height="10" fill="url(#sheen)" stroke="url('#checks')"/></g>
        <g id="clipped" clip-path="url(#half)"><rect x="40" y="10" width="20" height="5" fill="black"/></g>
        <g id="masked" mask="url(#fade)"><rect x="60" y="10" width="20" height="20" fill="green"/></g>
        <g style="filter: URL(#blur)"><g id="filtered"><rect x="40" y="30" width="5" height="5"/></g></g>
        <g id="marked"><path d="M10 50 L30 60" stroke="black" marker-end="url(#tip)"/></g>
        <g id="used"><use href="#dot" x="60" y="60"/><use xlink:href="#painted" y="60"/></g>
        <symbol id="sym"><circle cx="5" cy="5" r="4" fill="orange"/></symbol>
        <g id="symbol_use"><use href="#sym" x="20" y="80" width="10" height="10"/></g>
        <g id="words"><text x="5" y="95" font-size="8" fill="black">Tavrin</text></g>
        <g id="nowhere" fill="url(#missing)"><rect x="80" y="80" width="5" height="5"/></g></svg>)~",
    // style sheets that select by class and refer to elements, entities from the document type
    R"~(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY shift "translate(7 9)">]>
<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50"><style>.big { stroke-width: 4; fill: url(#g) }
  #apart rect { fill: navy }</style><linearGradient id="g"><stop stop-color="gold"/></linearGradient>
<g transform="&shift;"><circle id="entity" class="big" cx="3" cy="3" r="2" stroke="black"/></g>
<g id="apart"><rect id="styled" x="20" y="20" width="5" height="5"/></g></svg>)~",
    // a style sheet that selects by position: everything is served by the whole drawing
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="50"><style>circle:first-child { display: none }
      </style><g><circle id="first" cx="5" cy="5" r="2"/><circle id="second" cx="15" cy="5" r="2"/></g></svg>)~",
    // a prefixed root and elements
    R"~(<s:svg xmlns:s="http://www.w3.org/2000/svg" width="40" height="40"><s:g transform="scale(2)">)~"
    R"~(<s:rect id="prefixed" x="1" y="2" width="3" height="4"/></s:g></s:svg>)~",
};

// The id of every element, in document order.
std::vector<std::string_view> ids_in(const xml::Document& document) {
    // Works on the raw text parsed by the XML reader, not on the checked text. Ids inside metadata
    // and duplicated ids are kept, each duplicate once per element, so some of these ids are ones
    // the library does not have.
    std::vector<std::string_view> ids;
    for (const xml::Node& node : document.nodes()) {
        if (!node.is_element()) continue;
        if (const auto* id = document.attribute(node, "id")) ids.push_back(id->value);
    }
    return ids;
}

TEST(SvgTree, SubtreesMeasureAndDrawEveryNodeAsTheWholeTreeDoes) {
    for (const std::string& drawing : DRAWN_IN_EVERY_WAY) {
        SCOPED_TRACE(drawing);
        const Tree tree = parse(drawing);
        const auto document = xml::parse(drawing);
        ASSERT_TRUE(document);
        std::vector<std::string_view> ids = ids_in(*document);
        // Asked a second time and after its group, so lookups for a repeated id and for a node
        // whose parent was served first must still agree.
        ids.push_back("inside");  // asked twice, and after its group
        ids.push_back("missing");
        // SIZE_MAX lets any number of ids go to the whole tree, so subtrees() and node_boxes()
        // never refuse here.
        const auto subtrees = tree.subtrees(ids, SIZE_MAX);
        ASSERT_TRUE(subtrees);
        const auto boxes = tree.node_boxes(ids, SIZE_MAX);
        ASSERT_TRUE(boxes);
        std::size_t drawn = 0;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            SCOPED_TRACE(ids[k]);
            const Tree& small = subtrees->tree_for(ids[k]);
            // value_or(nullopt) turns an ended process into "no box", so that case compares like
            // any other absent box.
            EXPECT_EQ((*boxes)[k], tree.node_box(ids[k]).value_or(std::nullopt));
            EXPECT_EQ(small.layer_box(ids[k]), tree.layer_box(ids[k]));
            // Both pixmaps are the drawing's own size and start transparent, so equal bytes mean
            // the small tree drew exactly what the whole tree drew.
            Pixmap whole_pixels = blank(static_cast<std::uint32_t>(tree.size().width),
                                        static_cast<std::uint32_t>(tree.size().height));
            Pixmap small_pixels = blank(whole_pixels.width(), whole_pixels.height());
            const auto whole_drew = tree.render_node(ids[k], whole_pixels, Transform::identity());
            const auto small_drew = small.render_node(ids[k], small_pixels, Transform::identity());
            // An unknown id fails in both trees. Only the success flags are compared here, and the
            // pixels must then still be equal (both untouched).
            EXPECT_EQ(whole_drew.has_value(), small_drew.has_value());
            EXPECT_TRUE(std::ranges::equal(whole_pixels.data(), small_pixels.data()));
            drawn += painted_pixels(whole_pixels) > 0;
        }
        // Guards against a drawing in which every node drew nothing, which would make the pixel
        // comparisons pass trivially.
        EXPECT_GT(drawn, 0u);
    }
}

// Boxes are measured in a viewport of one unit where librsvg measures the root at its
// own size; they must be the boxes of the drawing's own viewport to the bit.
TEST(SvgTree, BoxesAreThoseOfTheDrawingsOwnViewport) {
    std::vector<std::string> drawings(std::begin(DRAWN_IN_EVERY_WAY), std::end(DRAWN_IN_EVERY_WAY));
    // The paints, clips, masks, filters, patterns, markers and uses under a scaling viewBox too.
    std::string scaled = drawings[1];
    // Gives drawing 1 a root of another size with a viewBox and slice aspect ratio, so that boxes
    // must also carry the root's scale and offset.
    scaled.replace(scaled.find(R"(width="100" height="100">)"), 26,
                   R"(width="300" height="150" viewBox="-5 -5 110 110" preserveAspectRatio="xMaxYMid slice">)");
    drawings.push_back(scaled);
    // Where the viewport resolves lengths: a root sized in percentages, children sized
    // in percentages of a root without a viewBox.
    drawings.push_back(svg(R"~(width="50%" height="100%" viewBox="0 0 40 30")~",
                           R"~(<rect id="in_relative_root" x="2" y="3" width="10" height="5"/>)~"));
    // Percentages on children resolve against the viewport when the root has no viewBox.
    drawings.push_back(svg(R"~(width="100" height="50")~", R"~(<circle id="relative" cx="50%" cy="50%" r="10%"/>)~"));
    for (const std::string& drawing : drawings) {
        SCOPED_TRACE(drawing);
        const Tree tree = parse(drawing);
        // Filtered nodes are measured without their filters.
        const auto copy = tree.checked()->without_filters();
        const std::string unfiltered = copy ? copy->text() : tree.text();
        // The reference box, straight from librsvg in this process: a viewport of the drawing's
        // own size at 96 DPI. The ink rect is the layer box and the logical rect the node box. A
        // failed call, or a side that is not positive, counts as no box.
        const auto box_in_own_viewport = [&](std::string_view id, bool filtered, bool ink) -> std::optional<Rect> {
            const std::string& text = filtered ? unfiltered : tree.text();
            RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(),
                                                           nullptr);
            rsvg_handle_set_dpi(handle, 96);
            const RsvgRectangle viewport{0, 0, tree.size().width, tree.size().height};
            RsvgRectangle ink_rect{}, logical_rect{};
            const std::string ref = "#" + std::string(id);
            const bool ok = rsvg_handle_get_geometry_for_layer(handle, ref.c_str(), &viewport, &ink_rect,
                                                               &logical_rect, nullptr);
            g_object_unref(handle);
            const RsvgRectangle& r = ink ? ink_rect : logical_rect;
            if (!ok || !(r.width > 0) || !(r.height > 0)) return std::nullopt;
            return Rect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
                        static_cast<float>(r.y + r.height)};
        };
        const auto document = xml::parse(drawing);
        ASSERT_TRUE(document);
        for (const std::string_view id : ids_in(*document)) {
            SCOPED_TRACE(id);
            const auto found = node_of(tree, id);
            // Ids the library does not have are skipped, since librsvg has no box to compare them
            // with.
            if (!found) continue;
            const auto layer_box = tree.layer_box(id);
            ASSERT_TRUE(layer_box) << layer_box.error();
            EXPECT_EQ(*layer_box, box_in_own_viewport(id, found->filtered, true));
            EXPECT_EQ(tree.node_box(id).value_or(std::nullopt), box_in_own_viewport(id, found->filtered, false));
        }
    }
}

TEST(SvgTree, SubtreesLeaveToTheWholeTreeOnlyWhatTheyCannotHold) {
    const auto whole_count = [](const std::string& drawing) {
        const Tree tree = parse(drawing);
        const auto document = xml::parse(drawing);
        return tree.subtrees(ids_in(*document), SIZE_MAX)->whole_count();
    };
    // The ids of drawing 0 list "twice" once for each of its two elements, so the switched circle
    // and those two make 3 ids left to the whole tree.
    EXPECT_EQ(whole_count(DRAWN_IN_EVERY_WAY[0]), 3u);  // the switched circle and the two of one id
    EXPECT_EQ(whole_count(DRAWN_IN_EVERY_WAY[1]), 0u);
    EXPECT_EQ(whole_count(DRAWN_IN_EVERY_WAY[2]), 0u);
    // The style sheet selects by position, so neither "first" nor "second" can be placed in a
    // small tree: both ids go to the whole tree.
    EXPECT_EQ(whole_count(DRAWN_IN_EVERY_WAY[3]), 2u);

    const Tree tree = parse(DRAWN_IN_EVERY_WAY[0]);
    const std::vector<std::string_view> ids = {"switched", "turned", "twice", "switched"};
    // "switched" is asked twice and "twice" once, so 3 ids would go to the whole tree. A max_whole
    // of 2 is exceeded and the count comes back as the error, while 3 is allowed.
    EXPECT_EQ(std::get<std::size_t>(tree.node_boxes(ids, 2).error()), 3u);
    EXPECT_TRUE(tree.node_boxes(ids, 3));
}

TEST(SvgTree, RendersTheWholeDrawingWithATransformOverThePixmap) {
    const auto tree = parse(svg(R"~(width="20" height="10")~", R"~(
        <rect width="10" height="10" fill="red"/><rect x="10" width="10" height="10" fill="blue" opacity="0.5"/>)~"));
    // An opaque green background shows that render paints over the pixmap's content instead of
    // clearing it.
    auto p = blank(40, 20);
    p.fill(0, 255, 0, 255);
    ASSERT_TRUE(tree.render(p, Transform::from_scale(2, 2)));
    // At scale 2, the red rect covers pixels 0..19 on both axes. Pixel (19,19) is drawing point
    // (9.5,9.5), still inside it.
    EXPECT_EQ(p.pixel(0, 0), RED);
    EXPECT_EQ(p.pixel(19, 19), RED);
    // Pixel (30,10) is drawing point (15,5), inside the blue rect. Blue at opacity 0.5 over green
    // leaves about 255×0.5≈128 in both g and b, and full alpha.
    const auto mixed = p.pixel(30, 10);  // half blue over opaque green
    EXPECT_NEAR(mixed.g, 128, 1);
    EXPECT_NEAR(mixed.b, 128, 1);
    EXPECT_EQ(mixed.a, 255);
}

TEST(SvgTree, ANodeRenderedAloneMatchesItsPixelsInTheWholeDrawing) {
    const auto tree = parse(svg(R"~(width="100" height="80" viewBox="0 0 50 40")~", R"~(
        <rect width="50" height="40" fill="#808080"/>
        <g transform="translate(7.3 4.1) scale(1.5) rotate(10)">
          <g id="part" transform="translate(3 2)"><circle cx="6" cy="6" r="5" fill="blue" stroke="red"/></g>
        </g>)~"));
    // The viewBox doubles 50x40 into 100x80, and the scale of 1.3 makes that 130x104, the size of
    // both pixmaps. The fractional offsets test that placement matches to the pixel.
    const auto t = Transform::from_translate(0.5f, 0.25f) * Transform::from_scale(1.3f, 1.3f);
    auto whole = blank(130, 104);
    ASSERT_TRUE(tree.render(whole, t));
    auto alone = blank(130, 104);
    ASSERT_TRUE(tree.render_node("part", alone, t));
    std::size_t compared = 0;
    for (std::uint32_t y = 0; y < 104; ++y) {
        for (std::uint32_t x = 0; x < 130; ++x) {
            const auto a = alone.pixel(x, y);
            // Only fully opaque pixels of the node drawn alone are compared, and those must match
            // the whole drawing exactly.
            if (a.a != 255) continue;  // edge pixels blend with the grey below in the whole drawing
            ASSERT_EQ(a, whole.pixel(x, y)) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 200u);
    // Nothing but the node is drawn: the grey background stays out, so the corner stays
    // transparent.
    EXPECT_EQ(alone.pixel(0, 0), CLEAR);
    EXPECT_FALSE(tree.render_node("missing", alone, t));
}

// Nodes of several trees drawn in one go are drawn as each alone: a pixmap too large
// for a thread's own buffer, a whole drawing, and a node the tree does not have among them.
TEST(SvgTree, NodesDrawnTogetherAreDrawnAsEachAlone) {
    const Tree one = parse(svg(R"~(width="100" height="80")~",
                               R"~(<g id="a"><circle cx="30" cy="30" r="20" fill="blue"/></g>
                                   <g id="b" opacity="0.5"><rect x="50" y="40" width="40" height="30" fill="red"/></g>)~"));
    const Tree two = parse(svg(R"~(width="10" height="10")~", R"~(<g id="c"><rect width="5" height="10"/></g>)~"));
    // A scale of 12 turns the 100x80 drawing into 1200x960 pixels, the size of that case's pixmap.
    const Transform big = Transform::from_scale(12, 12);  // 1200 x 960 pixels: past a thread's own buffer
    struct Case {
        const Tree* tree;
        std::string_view id;
        std::uint32_t width, height;
        Transform transform;
    };
    // The cases mix two trees, empty ids (the whole drawing), an unknown id and a scaled pixmap,
    // all in one render_nodes call. Their results must come back in the same order as the
    // drawings.
    const Case cases[] = {{&one, "a", 100, 80, Transform{}}, {&two, "c", 10, 10, Transform{}},
                          {&one, "", 100, 80, Transform::from_translate(3, 4)}, {&one, "b", 1200, 960, big},
                          {&one, "missing", 4, 4, Transform{}}, {&two, "", 20, 20, Transform::from_scale(2, 2)}};
    std::vector<Pixmap> together, alone;
    std::vector<NodeDrawing> drawings;
    for (const Case& c : cases) {
        together.push_back(blank(c.width, c.height));
        alone.push_back(blank(c.width, c.height));
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Each drawing points into "together", which was filled completely beforehand, so no
        // push_back can move a pixmap that a NodeDrawing refers to.
        drawings.push_back({cases[k].tree, cases[k].id, &together[k], cases[k].transform});
    }
    const auto drawn = Tree::render_nodes(drawings);
    ASSERT_EQ(drawn.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.id);
        // The reference: an empty id goes to render, any other to render_node, each on its own
        // pixmap.
        const auto one_by_one = c.id.empty() ? c.tree->render(alone[k], c.transform)
                                             : c.tree->render_node(c.id, alone[k], c.transform);
        EXPECT_EQ(drawn[k].has_value(), one_by_one.has_value());
        if (!one_by_one) {
            // A failure must carry the same failure as the call made alone, not only fail as well.
            EXPECT_EQ(drawn[k].error(), one_by_one.error());
        }
        EXPECT_TRUE(std::ranges::equal(together[k].data(), alone[k].data()));
        EXPECT_EQ(painted_pixels(together[k]) > 0, c.id != "missing");
    }
    // Case 4 is the unknown id. This is the message the process gives for it.
    EXPECT_EQ(drawn[4].error(), "no element with the id 'missing'");
}

TEST(SvgTree, NeverLoadsAFileTheTextNames) {
    // A directory named after the process id, so that concurrent runs do not share the files.
    const auto dir = std::filesystem::temp_directory_path() / ("svglib_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto png = blank(4, 4);
    png.fill(255, 0, 0, 255);
    {
        const auto bytes = png.encode_png();
        ASSERT_TRUE(bytes);
        std::ofstream(dir / "red.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        std::ofstream(dir / "style.css") << "rect { fill: red; }";
    }
    const std::string url = "file://" + (dir / "red.png").string();
    // The image is named by a file URL through href and through xlink:href, by a bare absolute
    // path and by a relative name, and a style sheet is @import-ed by a file URL. That sheet would
    // turn the unfilled rect red.
    for (const std::string& body : {
             R"~(<image href=")~" + url + R"~(" width="10" height="10"/>)~",
             R"~(<image xlink:href=")~" + url + R"~(" width="10" height="10"/>)~",
             R"~(<image href=")~" + (dir / "red.png").string() + R"~(" width="10" height="10"/>)~",
             std::string(R"~(<image href="red.png" width="10" height="10"/>)~"),
             std::string(R"~(<style>@import url(")~") + "file://" + (dir / "style.css").string() +
                 R"~(");</style><rect width="10" height="10" fill="none"/>)~",
         }) {
        const std::string text = svg(R"~(width="10" height="10")~", body);
        auto tree = read(text);
        ASSERT_TRUE(tree) << body;
        auto p = blank(10, 10);
        ASSERT_TRUE(tree->render(p, Transform::identity()));
        // With no base file, none of these references loads, so the 10x10 pixmap stays fully
        // transparent.
        EXPECT_EQ(painted_pixels(p), 0u) << body;

        // The same text with a base file given does load the file: the fixture is sound.
        RsvgHandle* handle = rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE);
        // With a base URI, librsvg resolves both the relative name and the file references against
        // that directory.
        rsvg_handle_set_base_uri(handle, ("file://" + (dir / "face.svg").string()).c_str());
        GInputStream* stream =
            g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
        ASSERT_TRUE(rsvg_handle_read_stream_sync(handle, stream, nullptr, nullptr));
        g_object_unref(stream);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
        cairo_t* cr = cairo_create(surface);
        const RsvgRectangle viewport{0, 0, 10, 10};
        rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // Reads the fourth byte of pixel (5,5), which must be 255. This shows the file really was
        // loaded in this case, so the check at the top proves something.
        EXPECT_EQ(cairo_image_surface_get_data(surface)[5 * cairo_image_surface_get_stride(surface) + 5 * 4 + 3], 255)
            << body;
        cairo_surface_destroy(surface);
        g_object_unref(handle);
    }
    std::filesystem::remove_all(dir);
}

TEST(SvgTree, ImagesEmbeddedInTheTextStillDraw) {
    auto png = blank(1, 1);
    png.fill(0, 0, 255, 255);
    const auto bytes = png.encode_png();
    ASSERT_TRUE(bytes);
    static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    // Base64 by hand: each group of up to three bytes becomes a 24-bit value, split into four
    // 6-bit indices into the table. A group with one byte ends in "==" and one with two bytes ends
    // in "=".
    for (std::size_t i = 0; i < bytes->size(); i += 3) {
        std::uint32_t v = (*bytes)[i] << 16;
        if (i + 1 < bytes->size()) v |= (*bytes)[i + 1] << 8;
        if (i + 2 < bytes->size()) v |= (*bytes)[i + 2];
        data += b64[(v >> 18) & 63];
        data += b64[(v >> 12) & 63];
        data += i + 1 < bytes->size() ? b64[(v >> 6) & 63] : '=';
        data += i + 2 < bytes->size() ? b64[v & 63] : '=';
    }
    const auto tree =
        parse(svg(R"~(width="4" height="4")~", R"~(<image href="data:image/png;base64,)~" + data +
                                                   R"~(" width="4" height="4" image-rendering="pixelated"/>)~"));
    auto p = blank(4, 4);
    ASSERT_TRUE(tree.render(p, Transform::identity()));
    EXPECT_EQ(p.pixel(2, 2), BLUE);
}

TEST(SvgTree, FiltersAreClippedToTheCanvas) {
    // The reason groups that stand outside the canvas are drawn from a copy re-rooted over them.
    const auto tree = parse(svg(R"~(width="100" height="50")~", R"~(
        <filter id="f"><feGaussianBlur stdDeviation="1"/></filter>
        <g id="outside" filter="url(#f)"><rect x="200" y="10" width="20" height="20" fill="blue"/></g>
        <g id="plain"><rect x="200" y="10" width="20" height="20" fill="blue"/></g>)~"));
    // The filtered fact is set for the group that has the filter, and not for the same content
    // without it.
    EXPECT_TRUE(node_of(tree, "outside")->filtered);
    EXPECT_FALSE(node_of(tree, "plain")->filtered);
    // Boxes leave the filter out, the same with or without it.
    EXPECT_EQ(tree.layer_box("outside"), tree.layer_box("plain"));
    EXPECT_EQ(tree.node_box("outside"), (Rect{200, 10, 220, 30}));
    auto p = blank(40, 40);
    // translate(-190, 0) brings x 200..220 to 10..30 on the 40-pixel pixmap. The filtered copy
    // still draws nothing, because its filter runs only over the 100x50 canvas, which the rect
    // lies outside.
    ASSERT_TRUE(tree.render_node("outside", p, Transform::from_translate(-190, 0)));
    EXPECT_EQ(painted_pixels(p), 0u);
    ASSERT_TRUE(tree.render_node("plain", p, Transform::from_translate(-190, 0)));
    // The plain group, moved by the same translation, does land: (20,20) falls inside 10..30 by
    // 10..30.
    EXPECT_EQ(p.pixel(20, 20), BLUE);
}

// A 24-pixel sample word in the given family on a 200x40 pixmap. Two families give the same bytes
// only when they resolve to the same face.
Pixmap text_pixels(const std::string& family, const Tree::Options& options) {
    const auto tree = parse(svg(R"~(width="200" height="40")~", R"~(<text x="5" y="30" font-size="24" font-family=")~" +
                                                                family + R"~(">Hamburgefonts</text>)~"),
                            options);
    auto p = blank(200, 40);
    EXPECT_TRUE(tree.render(p, Transform::identity()));
    return p;
}

// A group that librsvg measures and draws through a surface of its own (its
// opacity), in drawings of 30000 units a side: 3.6 GB for a surface of the drawing.
const std::string HUGE_ABSOLUTE = svg(R"~(width="30000" height="30000" viewBox="0 0 30000 30000")~",
                                      R"~(<g id="dim" opacity="0.5"><rect x="10" y="20" width="100" height="50"
                                           fill="red" stroke="blue" stroke-width="2"/></g>)~");
// Unlike HUGE_ABSOLUTE, this root is 100% wide and high, and its rect has no stroke.
const std::string HUGE_RELATIVE = svg(R"~(width="100%" height="100%" viewBox="0 0 30000 30000")~",
                                      R"~(<g id="dim" opacity="0.5"><rect x="10" y="20" width="100" height="50"
                                           fill="red"/></g>)~");

// The drawing process under a limit far below those surfaces, for one test.
class UnderAMemoryLimit : public ::testing::Test {
protected:
    // A 256 MiB limit (256 << 20 bytes), well below a 30000×30000×4 byte surface of 3.6 GB, while
    // the default deadline is kept. TearDown puts the default limits back so that later tests are
    // not affected.
    void SetUp() override { drawing::configure({{}, {256u << 20, drawing::default_limits().deadline}}); }
    void TearDown() override { drawing::configure({}); }
};

TEST_F(UnderAMemoryLimit, MeasuresGroupsOfAHugeDrawingWithoutASurfaceOfItsSize) {
    // The rect 10..110 by 20..70 with a stroke of 2 grows by 1 on each side. The drawing is
    // measured under the limit, so no surface of the whole drawing was needed.
    EXPECT_EQ(parse(HUGE_ABSOLUTE).layer_box("dim"), (Rect{9, 19, 111, 71}));
    // Beyond cairo's largest surface (32767 pixels a side) there was no box at all.
    const Tree wider = parse(svg(R"~(width="40000" height="100" viewBox="0 0 40000 100")~",
                                 R"~(<g id="dim" opacity="0.5"><rect x="39000" y="20" width="100" height="50"/>
                                     </g>)~"));
    EXPECT_EQ(wider.layer_box("dim"), (Rect{39000, 20, 39100, 70}));
}

TEST_F(UnderAMemoryLimit, TheLibraryRunningOutOfMemoryReadsAsAShortage) {
    // The viewport resolves this root's size, so it stays the drawing's: measuring needs
    // the surface of 3.6 GB, and so does drawing at full scale.
    const Tree tree = parse(HUGE_RELATIVE);
    const auto box = tree.layer_box("dim");
    ASSERT_FALSE(box);
    // The library's shortage is reported as a shortage, with the node's id in the message, and not
    // as the process ending.
    EXPECT_TRUE(box.error().is_shortage());
    EXPECT_EQ(box.error().message(), "Not enough memory for the SVG library to measure 'dim'");
    Pixmap pixels = blank(200, 100);
    const auto drawn = tree.render_node("dim", pixels, Transform{});
    ASSERT_FALSE(drawn);
    EXPECT_TRUE(drawn.error().is_shortage());
    EXPECT_EQ(drawn.error().message(), "Not enough memory for the SVG library to draw 'dim'");
    // A shortage is the library's answer, not the process's end.
    EXPECT_TRUE(tree.layer_box("missing"));
}

bool same_pixels(const Pixmap& a, const Pixmap& b) {
    return std::equal(a.data().begin(), a.data().end(), b.data().begin(), b.data().end());
}

TEST(SystemFonts, GenericFamiliesFollowTheClassicNames) {
    const auto fonts = FontDatabase::system();
    ASSERT_TRUE(fonts);
    EXPECT_TRUE(FontDatabase::system_loaded());
    // A second call gives the same shared database, not a new one.
    EXPECT_EQ(FontDatabase::system(), fonts);
    EXPECT_GT(fonts->face_count(), 0u);
    const Tree::Options options{fonts};
    // serif is Times New Roman, which the system's metric aliases give as Liberation Serif.
    const auto serif = text_pixels("serif", options);
    EXPECT_GT(painted_pixels(serif), 100u);
    EXPECT_TRUE(same_pixels(serif, text_pixels("Liberation Serif", options)));
    // A different serif family must draw differently, so the equality above is not just any serif
    // face.
    EXPECT_FALSE(same_pixels(serif, text_pixels("DejaVu Serif", options)));
    EXPECT_TRUE(same_pixels(text_pixels("sans-serif", options), text_pixels("Liberation Sans", options)));
    EXPECT_TRUE(same_pixels(text_pixels("monospace", options), text_pixels("Liberation Mono", options)));
    // A named font that exists wins over the generic family after it.
    EXPECT_TRUE(same_pixels(text_pixels("DejaVu Sans Mono, serif", options), text_pixels("DejaVu Sans Mono", options)));
}

TEST(SystemFonts, ApplyAlsoOnAThreadThatDrewTextBefore) {
    // A fresh process, so the database does not exist yet when the first text is drawn.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool loaded_early = FontDatabase::system_loaded();
            const auto before = text_pixels("serif", {});
            const Tree::Options options{FontDatabase::system()};
            const bool ok = !loaded_early && !same_pixels(before, text_pixels("serif", options)) &&
                            same_pixels(text_pixels("serif", options), text_pixels("Liberation Serif", options));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Text larger than any font size FreeType can scale (65536 pixels), though not so
// large that the check leaves it out: Pango warns while it lays it out.
TEST(SvgTree, TheLibrariesWarningsWhileItDrawsAreInTheLog) {
    // A font size of 70000 pixels is past the 65536 that FreeType can scale, yet this text still
    // passes the check.
    auto checked = CheckedText::read(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8192" height="8192">)"
                                     R"(<text x="10" y="90" font-size="70000">8</text></svg>)");
    ASSERT_TRUE(checked) << checked.error();
    const auto tree = Tree::parse(std::move(*checked), {FontDatabase::system()});
    ASSERT_TRUE(tree) << tree.error();
    auto pixmap = raster::Pixmap::create(200, 100);
    ASSERT_TRUE(pixmap);
    // Collects log records while it lives. Only the records from the "Pango" target are examined,
    // and the first of them must be a warning.
    log::Capture capture;
    EXPECT_TRUE(tree->render(*pixmap, raster::Transform::identity()));
    std::vector<log::Record> pango;
    for (const auto& record : capture.records())
        if (record.target == "Pango") pango.push_back(record);
    ASSERT_FALSE(pango.empty());
    EXPECT_EQ(pango.front().level, log::Level::Warn);
    EXPECT_THAT(pango.front().message, ::testing::StartsWith("failed to create cairo scaled font"));
}

}  // namespace
}  // namespace platform::svglib
