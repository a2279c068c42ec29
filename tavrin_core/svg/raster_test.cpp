/*
 * Tests the SVG rasteriser through its public calls: fitting a drawing into a box, drawing a whole
 * text, drawing one group on the full canvas or cropped to what it painted, bounding that cropped
 * size before drawing, and drawing groups on helper threads. Most tests build markup with svg(),
 * parse it with tree_of() and compare pixel sizes, alpha values, origins and visible bounds with
 * numbers worked out from the markup. Tests that need a fresh process or a capped address space
 * run inside EXPECT_EXIT children, so the system font database and memory limits never carry over
 * into other tests. The thread tests compare every result byte for byte with what the calling
 * thread draws alone.
 */
#include "tavrin_core/svg/raster.hpp"

#include "tavrin_core/svg/internal/raster_steps.hpp"

#include "platform/log/log.hpp"
#include "platform/memory/testing/address_space.hpp"
#include "platform/task/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin_core::svg::raster {
namespace {

using platform::raster::Pixmap;
using platform::raster::PremultipliedRgba;
using platform::svglib::Tree;
using platform::svglib::Size;

// Premultiplied pixels compared whole: fully transparent, and the opaque red that the red fills
// below produce.
constexpr PremultipliedRgba CLEAR{0, 0, 0, 0};
constexpr PremultipliedRgba RED{255, 0, 0, 255};

// Wraps the attributes and body in an svg root that carries the SVG namespace, so each test writes
// only the sizes and content it checks.
std::string svg(std::string_view attributes, std::string_view body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + std::string(attributes) + ">" + std::string(body) +
           "</svg>";
}

// Parses the text into a tree and reports a parse error as a non-fatal test failure.
Tree tree_of(const std::string& text) {
    auto tree = parse_tree(text);
    EXPECT_TRUE(tree) << tree.error();
    return std::move(*tree);
}

TEST(SvgRaster, FitScaleAndFittedSize) {
    // fit_scale takes the smaller of the two ratios: for 200x100 in 300x300 these are 300/200 =
    // 1.5 and 300/100 = 3, giving 1.5; in 300x100 the height ratio 100/100 = 1 wins.
    EXPECT_EQ(fit_scale({200, 100}, 300, 300), 1.5f);
    EXPECT_EQ(fit_scale({200, 100}, 300, 100), 1.0f);
    EXPECT_EQ(fit_scale({0, 10}, 0, 20), 2.0f);  // 0 / 0 is not a number: the other ratio
    struct Case {
        Size drawing;
        std::uint32_t w, h;
        PixelSize size;
    };
    // Each case runs scaled_size on fit_scale's result: 3x7 in 1920x1080 scales by min(640,
    // 154.29) = 154.29, so the width 3 × 154.29 ≈ 462.9 becomes 462 and the height exactly 1080.
    const Case cases[] = {
        {{200, 100}, 300, 300, {300, 150}},
        {{200, 100}, 300, 100, {200, 100}},
        {{299.99f, 100}, 1000, 100, {299, 100}},  // truncated, not rounded
        {{3, 7}, 1920, 1080, {462, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaled_size(c.drawing, fit_scale(c.drawing, c.w, c.h)), c.size)
            << c.drawing.width << "x" << c.drawing.height << " in " << c.w << "x" << c.h;
    }
    // scaled_size clamps each side into the uint32 range: 1e10 saturates to 4294967295 and a
    // negative height becomes 0.
    EXPECT_EQ(scaled_size({1e10f, -5}, 1), (PixelSize{4294967295u, 0}));
    // 4294967040 is 2^32 − 256, the largest float below 2^32, so it passes through exactly without
    // saturating.
    EXPECT_EQ(scaled_size({4294967040.0f, 1}, 1), (PixelSize{4294967040u, 1}));
    // A NaN scale gives an empty size rather than an undefined float-to-integer conversion.
    EXPECT_EQ(scaled_size({1, 1}, std::numeric_limits<float>::quiet_NaN()), (PixelSize{0, 0}));

    // fitted_size parses the text itself, so a broken root comes back as the parse error, not as a
    // size.
    EXPECT_EQ(fitted_size(svg(R"~(width="200" height="100")~", ""), 300, 300), (PixelSize{300, 150}));
    EXPECT_EQ(fitted_size("<svg", 300, 300), std::unexpected(std::string("Failed to parse SVG")));
}

// A 200x100 drawing in a 300x300 box scales by 1.5 to 300x150; the 100-unit red square then covers
// columns 0 to 149, so column 150 stays clear.
TEST(SvgRaster, RasterizesTheWholeDrawingFittedIntoTheBox) {
    const auto text = svg(R"~(width="200" height="100")~", R"~(<rect width="100" height="100" fill="red"/>)~");
    const auto p = rasterize_svg(text, 300, 300);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->width(), 300u);
    EXPECT_EQ(p->height(), 150u);
    EXPECT_EQ(p->pixel(0, 0), RED);
    EXPECT_EQ(p->pixel(149, 149), RED);
    EXPECT_EQ(p->pixel(150, 0), CLEAR);

    // The unclosed group makes the text fail to parse before any pixmap is made.
    EXPECT_EQ(rasterize_svg("<svg><g></svg>", 300, 300).error(), "Failed to parse SVG");
    // Boxes of 0x0 and 0x300 give scale 0 and an empty pixmap, and 20000x20000 scales the drawing
    // by 100 to 20000x10000; each case fails when the pixmap is created.
    for (auto [w, h] : {std::pair{0u, 0u}, std::pair{0u, 300u}, std::pair{20000u, 20000u}}) {
        EXPECT_EQ(rasterize_svg(text, w, h).error(), "Failed to create pixmap") << w << "x" << h;
    }
}

// A grey background under a stroked, rotated group nested in a translate and scale, plus the ids
// the refusal cases need: a path, an empty group, and a group whose alpha is too low to count when
// trimmed.
constexpr std::string_view NESTED_FACE = R"~(
    <rect width="60" height="40" fill="#404040"/>
    <g transform="translate(12.5 3.25) scale(1.75)">
      <g id="hand" transform="rotate(20 5 5)"><rect x="2" y="1" width="6" height="12" fill="#20c040" stroke="#fff"/></g>
    </g>
    <path id="dot" d="M1 1h2v2h-2z"/>
    <g id="empty"/>
    <g id="faint"><rect x="40" y="20" width="10" height="10" fill="red" fill-opacity="0.05"/></g>)~";

// Draws the whole face and then 'hand' alone into the same box; wherever the lone group is fully
// opaque it must equal the whole drawing, which holds only if the group keeps every ancestor
// transform and the viewBox scale.
TEST(SvgRaster, GroupAloneLiesExactlyOverItsPlaceInTheWholeDrawing) {
    const auto text = svg(R"~(width="120" height="80" viewBox="0 0 60 40")~", NESTED_FACE);
    const auto whole = rasterize_svg(text, 500, 300);
    ASSERT_TRUE(whole) << whole.error();
    const auto tree = tree_of(text);
    const auto alone = render_group_full(tree, "hand", 500, 300);
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(alone->width(), whole->width());
    ASSERT_EQ(alone->height(), whole->height());
    std::size_t opaque = 0, transparent = 0;
    for (std::uint32_t y = 0; y < alone->height(); ++y) {
        for (std::uint32_t x = 0; x < alone->width(); ++x) {
            const auto a = alone->pixel(x, y);
            if (a.a == 255) {
                // Inner pixels are the same; edge pixels blend with the grey below.
                ASSERT_EQ(a, whole->pixel(x, y)) << x << "," << y;
                ++opaque;
            } else if (a.a == 0) {
                ++transparent;
            }
        }
    }
    // Both counts guard against a blank or fully painted result passing the pixel comparison
    // above.
    EXPECT_GT(opaque, 1000u);
    EXPECT_GT(transparent, 50000u);  // nothing but the group is drawn
}

TEST(SvgRaster, GroupRenderingsRefuseWhatIsNoVisibleGroup) {
    // 'meta' is an element of the tree but sits inside metadata, which is not drawn.
    const auto tree = tree_of(svg(R"~(width="60" height="40")~", std::string(NESTED_FACE) +
                                                                   R"~(<metadata><g id="meta"/></metadata>)~"));
    struct Case {
        std::string_view id;
        std::string message;
    };
    const Case cases[] = {
        {"nothing", "Element 'nothing' not found in SVG"},
        {"meta", "Element 'meta' not found in SVG"},
        {"dot", "Element 'dot' must be a group <g>"},
        {"empty", "Element 'empty' has no visible area"},
    };
    // For each case the full and the trimmed rendering must refuse with the same message.
    for (const auto& c : cases) {
        EXPECT_EQ(render_group_full(tree, c.id, 60, 40).error(), c.message);
        EXPECT_EQ(render_group_trimmed(tree, c.id, 1).error(), c.message);
    }
    // A zero canvas fails when the pixmap is created, while a trimmed scale of zero, below zero or
    // of 1e6 is reported as no visible area.
    EXPECT_EQ(render_group_full(tree, "hand", 0, 0).error(), "Failed to create pixmap");
    EXPECT_EQ(render_group_trimmed(tree, "hand", 0).error(), "Element 'hand' has no visible area");
    EXPECT_EQ(render_group_trimmed(tree, "hand", -1).error(), "Element 'hand' has no visible area");
    EXPECT_EQ(render_group_trimmed(tree, "hand", 1e6f).error(), "Element 'hand' has no visible area");
    // Too faint to count when trimmed, yet drawn on the full canvas.
    EXPECT_EQ(render_group_trimmed(tree, "faint", 1).error(), "Element 'faint' has no visible area");
    const auto faint = render_group_full(tree, "faint", 60, 40);
    ASSERT_TRUE(faint);
    // (45, 25) lies inside the faint rect, which spans x 40 to 50 and y 20 to 30.
    EXPECT_GT(faint->pixel(45, 25).a, 0);
}

// In a child process capped at 64 MB of address space, each of the three calls needs an 8000x4000
// pixmap of four bytes a pixel, so each must return the same shortage message, and the child must
// exit normally, not crash.
TEST(SvgRaster, AShortageOfMemoryReadsAsOneNotAsAFaultOfTheFace) {
    // The threadsafe style re-runs the test binary for the child instead of forking a process that
    // may already hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 128 MB of pixels for the group, trimmed or on the whole canvas.
    const std::string text = svg(R"(width="8000" height="4000" viewBox="0 0 8000 4000")",
                                 R"(<g id="big"><rect width="8000" height="4000" fill="red"/></g>)");
    EXPECT_EXIT(
        {
            const Tree tree = tree_of(text);
            if (!platform::memory::testing::limit_address_space(64 << 20)) std::exit(2);
            const auto trimmed = render_group_trimmed(tree, "big", 1.0f);
            const auto full = render_group_full(tree, "big", 8000, 4000);
            const auto whole = rasterize_svg(text, 8000, 4000);
            std::fprintf(stderr, "[%s]\n[%s]\n[%s]\n", trimmed ? "drawn" : trimmed.error().c_str(),
                         full ? "drawn" : full.error().c_str(), whole ? "drawn" : whole.error().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[Not enough memory for a pixmap of 8000x4000 pixels\\]\n"
        "\\[Not enough memory for a pixmap of 8000x4000 pixels\\]\n"
        "\\[Not enough memory for a pixmap of 8000x4000 pixels\\]");
}

// At scale 2 the 10.2x5 rect becomes 20.4x10 pixels, so the pixmap is 21 wide; the last column is
// covered 0.4, about 0.4 × 255 = 102 alpha.
TEST(SvgRaster, TrimmedGroupAtScaleTwo) {
    const auto tree = tree_of(svg(R"~(width="100" height="100")~", R"~(
        <g id="g"><rect x="3" y="4" width="10.2" height="5" fill="red"/></g>)~"));
    const auto t = render_group_trimmed(tree, "g", 2);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->pixmap.width(), 21u);
    EXPECT_EQ(t->pixmap.height(), 10u);
    // Origins and visible bounds are in drawing units: the right edge is 3 + 21 / 2 = 13.5 and the
    // bottom 4 + 10 / 2 = 9.
    EXPECT_EQ(t->origin_x, 3);
    EXPECT_EQ(t->origin_y, 4);
    EXPECT_EQ(t->pixmap.pixel(0, 0), RED);
    EXPECT_EQ(t->pixmap.pixel(19, 9), RED);
    // The last column is covered by 0.4 of a pixel: still visible.
    EXPECT_NEAR(t->pixmap.pixel(20, 5).a, 102, 1);
    EXPECT_EQ(t->visible_left, 3);
    EXPECT_EQ(t->visible_top, 4);
    EXPECT_EQ(t->visible_right, 13.5f);
    EXPECT_EQ(t->visible_bottom, 9);
}

TEST(SvgRaster, VisiblePixelsHaveAnAlphaOfSixteenOrMore) {
    // Pixel columns: alpha 15 over x 0-4, alpha 16 over x 6-7, nothing else.
    const auto text = svg(R"~(width="20" height="10")~", R"~(
        <g id="g">
          <rect x="0" y="0" width="5" height="10" fill="#000" fill-opacity="0.0588"/>
          <rect x="6" y="3" width="2" height="4" fill="#000" fill-opacity="0.0628"/>
        </g>
        <g id="faint"><rect x="0" y="0" width="5" height="10" fill="#000" fill-opacity="0.0588"/></g>)~");
    const auto tree = tree_of(text);
    const auto full = render_group_full(tree, "g", 20, 10);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->pixel(2, 5).a, 15);  // the fixture's premise
    ASSERT_EQ(full->pixel(6, 5).a, 16);
    // The pixmap keeps the alpha-15 pixels (width 8 from origin 0), but the visible bounds count
    // only the alpha-16 rect, from 6 to 8 and 3 to 7.
    const auto t = render_group_trimmed(tree, "g", 1);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->pixmap.width(), 8u);
    EXPECT_EQ(t->origin_x, 0);
    EXPECT_EQ(t->visible_left, 6);
    EXPECT_EQ(t->visible_top, 3);
    EXPECT_EQ(t->visible_right, 8);
    EXPECT_EQ(t->visible_bottom, 7);
    // A group painted only at alpha 15 has nothing visible once trimmed.
    EXPECT_EQ(render_group_trimmed(tree, "faint", 1).error(), "Element 'faint' has no visible area");
}

// A stroke 4 wide centred on the edges adds 2 on each side, so the 10 to 20 rect trims to 8 to 22,
// 14 pixels at scale 1; pixel (7, 7) lies at 15, inside the hollow.
TEST(SvgRaster, TrimmedGroupIncludesItsStroke) {
    const auto tree = tree_of(svg(R"~(width="100" height="100")~", R"~(
        <g id="g"><rect x="10" y="10" width="10" height="10" fill="none" stroke="red" stroke-width="4"/></g>)~"));
    const auto t = render_group_trimmed(tree, "g", 1);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->pixmap.width(), 14u);
    EXPECT_EQ(t->origin_x, 8);
    EXPECT_EQ(t->visible_left, 8);
    EXPECT_EQ(t->visible_right, 22);
    EXPECT_EQ(t->pixmap.pixel(0, 0), RED);
    EXPECT_EQ(t->pixmap.pixel(7, 7), CLEAR);
}

// Two copies of one blurred glyph, one on the canvas and one far outside it, as faces
// keep their frame sets.
constexpr std::string_view BLURRED_GLYPHS = R"~(
    <defs><filter id="glow" x="-30%" y="-30%" width="160%" height="160%">
      <feGaussianBlur stdDeviation="1.5"/></filter></defs>
    <g id="on_canvas" filter="url(#glow)"><rect x="20" y="10" width="8" height="12" fill="#f80"/></g>
    <g transform="translate(0 300)"><g id="off_canvas_0" filter="url(#glow)">
      <rect x="20" y="10" width="8" height="12" fill="#f80"/></g></g>)~";

// The three roots draw the same user space plainly, scaled by 2 through a viewBox, and shifted
// through a viewBox that starts at y −25; for each, the copy 300 units below the canvas must trim
// to the same size and pixels as the one on it.
TEST(SvgRaster, FilteredGroupOutsideTheCanvasKeepsItsFilter) {
    for (const auto root : {R"~(width="100" height="50")~", R"~(width="200" height="100" viewBox="0 0 100 50")~",
                            R"~(width="100" height="100" viewBox="0 -25 100 50")~"}) {
        const auto tree = tree_of(svg(root, BLURRED_GLYPHS));
        const float scale = 3;
        const auto on = render_group_trimmed(tree, "on_canvas", scale);
        const auto off = render_group_trimmed(tree, "off_canvas_0", scale);
        ASSERT_TRUE(on) << on.error();
        ASSERT_TRUE(off) << off.error();
        const auto measured = tree.node_box("on_canvas");
        // node_box must both succeed and yield a box.
        ASSERT_TRUE(measured && *measured);
        const auto& rect = *measured;
        // The blur reaches beyond the rectangle, and both copies look the same.
        EXPECT_LT(on->visible_left, rect->left) << root;
        EXPECT_GT(on->visible_right, rect->right) << root;
        ASSERT_EQ(on->pixmap.width(), off->pixmap.width()) << root;
        ASSERT_EQ(on->pixmap.height(), off->pixmap.height()) << root;
        const auto off_box = tree.node_box("off_canvas_0");
        ASSERT_TRUE(off_box && *off_box);
        // The vertical distance between the copies comes from their measured boxes, and only
        // origin_y and visible_bottom may differ by it.
        const float dy = (*off_box)->top - rect->top;
        EXPECT_NEAR(off->origin_x, on->origin_x, 1e-3) << root;
        EXPECT_NEAR(off->origin_y - dy, on->origin_y, 1e-3) << root;
        EXPECT_NEAR(off->visible_left, on->visible_left, 1e-3) << root;
        EXPECT_NEAR(off->visible_right, on->visible_right, 1e-3) << root;
        EXPECT_NEAR(off->visible_bottom - dy, on->visible_bottom, 1e-3) << root;
        int worst = 0;
        for (std::uint32_t y = 0; y < on->pixmap.height(); ++y)
            for (std::uint32_t x = 0; x < on->pixmap.width(); ++x)
                worst = std::max(worst, std::abs(on->pixmap.pixel(x, y).a - off->pixmap.pixel(x, y).a));
        // Alpha may differ by at most 2 between the two copies.
        EXPECT_LE(worst, 2) << root;
        // Cropped to what was drawn: no empty border row or column.
        const auto& p = off->pixmap;
        // The first row and the first column must each hold a painted pixel.
        bool top = false, left = false;
        for (std::uint32_t x = 0; x < p.width(); ++x) top = top || p.pixel(x, 0).a > 0;
        for (std::uint32_t y = 0; y < p.height(); ++y) left = left || p.pixel(0, y).a > 0;
        EXPECT_TRUE(top && left) << root;
    }
}

TEST(SvgRaster, TrimmedSizeBoundHoldsEveryTrimmedPixmap) {
    // Known before rendering, so a preparation can refuse a set too large for memory.
    const auto tree = tree_of(svg(R"~(width="100" height="50")~", std::string(BLURRED_GLYPHS) + R"~(
        <g id="plain"><rect x="3" y="4" width="10.2" height="5" fill="red"/></g>
        <g id="empty"/><circle id="dot" r="2"/>)~"));
    const auto plain = render_group_trimmed(tree, "plain", 2);
    ASSERT_TRUE(plain) << plain.error();
    // For a plain group the bound is exact: the same 21x10 the trimmed rendering gives at scale 2.
    EXPECT_EQ(trimmed_size_bound(tree, "plain", 2), (PixelSize{21, 10}));
    for (const char* id : {"on_canvas", "off_canvas_0"}) {
        const auto filtered = render_group_trimmed(tree, id, 3);
        const auto bound = trimmed_size_bound(tree, id, 3);
        ASSERT_TRUE(filtered && bound) << id;
        // For filtered groups the bound only has to hold the trimmed pixmap, not match it.
        EXPECT_LE(filtered->pixmap.width(), bound->width) << id;
        EXPECT_LE(filtered->pixmap.height(), bound->height) << id;
    }
    // A missing id, an empty group and a shape that is not a group have no bound, as does the
    // scale of 1e6 below.
    for (const char* id : {"nothing", "empty", "dot"}) EXPECT_EQ(trimmed_size_bound(tree, id, 1), std::nullopt) << id;
    EXPECT_EQ(trimmed_size_bound(tree, "plain", 1e6f), std::nullopt);
}

// In a fresh child, neither parsing a drawing without text nor parsing and rendering one whose
// text element carries a namespace prefix may load the system fonts.
TEST(SvgRaster, SystemFontsOnlyForTextsWithTextElementsAndBuiltOnce) {
    // A fresh process: the database must not exist before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::log::Capture capture;
            const auto plain = parse_tree(svg(R"~(width="10" height="10")~", R"~(<rect width="5" height="5"/>)~"));
            const auto prefixed = parse_tree(
                R"~(<s:svg xmlns:s="http://www.w3.org/2000/svg" width="10" height="10"><s:text y="9">x</s:text></s:svg>)~");
            int failures = 0;
            if (!plain || !prefixed || platform::svglib::FontDatabase::system_loaded()) failures |= 1;
            auto pixmap = Pixmap::create(10, 10);
            if (!prefixed->render(*pixmap, {}) || platform::svglib::FontDatabase::system_loaded()) failures |= 2;

            const auto with_text = svg(R"~(width="40" height="20")~", R"~(<text y="15">Tick</text>)~");
            const auto with_span = svg(R"~(width="40" height="20")~", R"~(<!-- <tspan> -->)~");
            std::thread a([&] { failures |= parse_tree(with_text) ? 0 : 4; });
            std::thread b([&] { failures |= parse_tree(with_span) ? 0 : 4; });
            a.join();
            b.join();
            if (!platform::svglib::FontDatabase::system_loaded() || !parse_tree(with_text)) failures |= 8;
            const auto records = capture.records();
            if (records.size() != 1 || records[0].level != platform::log::Level::Debug ||
                records[0].target != "tavrin_core::svg::raster" ||
                records[0].message !=
                    "Loaded system fonts: " + std::to_string(load_system_fonts()->face_count()) + " faces") {
                failures |= 16;
            }
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SvgRaster, TextIsDrawnWithTheSystemFonts) {
    const auto p = rasterize_svg(svg(R"~(width="80" height="20")~",
                                     R"~(<text x="2" y="16" font-family="sans-serif" font-size="16">12:34</text>)~"),
                                 80, 20);
    ASSERT_TRUE(p) << p.error();
    std::size_t painted = 0;
    // Pixels are four bytes with alpha at index 3, so this counts the pixels more than half
    // covered by the glyphs.
    for (std::size_t i = 3; i < p->data().size(); i += 4) painted += p->data()[i] > 128;
    EXPECT_GT(painted, 60u);
}

// Four threads each draw the whole text and parse and trim one group five times, all at once; any
// result that differs from the one drawn beforehand counts as a mismatch.
TEST(SvgRaster, ThreadsRasteriseAtTheSameTimeWithTheSameResults) {
    const auto text = svg(R"~(width="120" height="60")~", std::string(BLURRED_GLYPHS) + R"~(
        <text x="40" y="40" font-size="20" font-family="serif">09</text>
        <g id="hand"><rect x="60" y="5" width="4" height="30" fill="#0af" transform="rotate(30 62 35)"/></g>)~");
    const auto expected_whole = rasterize_svg(text, 360, 180);
    ASSERT_TRUE(expected_whole);
    const auto tree = tree_of(text);
    const auto expected_glyph = render_group_trimmed(tree, "off_canvas_0", 2.5f);
    ASSERT_TRUE(expected_glyph);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                const auto whole = rasterize_svg(text, 360, 180);
                const auto own_tree = parse_tree(text);
                const auto glyph = own_tree ? render_group_trimmed(*own_tree, "off_canvas_0", 2.5f)
                                            : std::unexpected(std::string("no tree"));
                if (!whole || !std::ranges::equal(whole->data(), expected_whole->data())) ++mismatches;
                if (!glyph || !std::ranges::equal(glyph->pixmap.data(), expected_glyph->pixmap.data())) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SvgRaster, TogetherAheadOrSideBySideGroupsAreWhatOneThreadDrawsAlone) {
    const auto text = svg(R"~(width="100" height="50")~", std::string(BLURRED_GLYPHS) + R"~(
        <g id="hand"><rect x="60" y="5" width="4" height="30" fill="#0af" transform="rotate(30 62 35)"/></g>)~");
    const auto tree = tree_of(text);
    // A missing id and a repeated one are included so that errors and repeats must also match the
    // reference.
    const std::vector<std::string> ids{"on_canvas", "off_canvas_0", "hand", "missing", "on_canvas"};
    const PixelSize box{250, 125};
    // A 100x50 drawing in a 250x125 box gives scale 2.5.
    const float scale = fit_scale(tree.size(), box.width, box.height);
    std::vector<std::expected<TrimmedGroup, std::string>> expected;
    for (const auto& id : ids) expected.push_back(render_group_trimmed(tree, id, scale));
    // Compares each result with the reference drawn by one thread: same success or failure, and
    // then the same pixels and left edge, or the same message.
    const auto same = [&](const std::vector<std::expected<TrimmedGroup, std::string>>& drawn) {
        ASSERT_EQ(drawn.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            ASSERT_EQ(drawn[i].has_value(), expected[i].has_value());
            if (expected[i]) {
                EXPECT_TRUE(std::ranges::equal(drawn[i]->pixmap.data(), expected[i]->pixmap.data()));
                EXPECT_EQ(drawn[i]->visible_left, expected[i]->visible_left);
            } else {
                EXPECT_EQ(drawn[i].error(), expected[i].error());
            }
        }
    };
    // The calling thread draws from small trees of the groups, the helpers from whole ones.
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    const auto own = tree.subtrees(views, SIZE_MAX);
    ASSERT_TRUE(own);
    const auto reading = TextReading::read(text);

    // Asked for at once, twice from one crew.
    SideBySide crew(reading);
    // Asking twice from one crew must give the same results as the first time.
    same(crew.trimmed(*own, ids, scale));
    same(crew.trimmed(*own, ids, scale));
    // Drawn ahead for the box, for another box, or with no bytes to spare.
    const std::uint64_t plenty = std::uint64_t{1} << 30;
    // Drawing ahead for this box, for a different one, or with a limit of zero bytes must not
    // change what trimmed later returns.
    for (const auto& [ahead_box, limit] :
         {std::pair{box, plenty}, std::pair{PixelSize{90, 45}, plenty}, std::pair{box, std::uint64_t{0}}}) {
        SideBySide ahead(reading);
        ahead.draw_ahead(ids, ahead_box, limit);
        same(ahead.trimmed(*own, ids, scale));
    }
    // No ids give an empty result.
    EXPECT_TRUE(crew.trimmed(*own, {}, scale).empty());
    // Drawn together, and drawn ahead in order when asked for out of it, or with no
    // bytes to spare.
    same(render_groups_trimmed(*own, ids, scale));
    for (const std::uint64_t limit : {plenty, std::uint64_t{0}}) {
        GroupsAhead ahead(*own, ids, scale, limit);
        // The last two ids ("missing" and the repeated "on_canvas") are asked for first, the first
        // three afterwards, and the results are rejoined in id order.
        const std::vector<std::string> later(ids.begin() + 3, ids.end()), first(ids.begin(), ids.begin() + 3);
        auto drawn_later = ahead.trimmed(later, scale);
        auto drawn = ahead.trimmed(first, scale);
        for (auto& group : drawn_later) drawn.push_back(std::move(group));
        same(drawn);
    }
    // Dropped at once, while its helpers may still parse: nothing waits for them.
    { SideBySide dropped(reading); }
}

// Helper threads counted by the records they leave as they end, so that threads
// other tests left, still ending, never count.
std::size_t helpers_ended(const platform::log::Capture& capture) {
    // Counts only this module's records of a helper thread ending.
    const auto records = capture.records();
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const platform::log::Record& r) {
        return r.target == "tavrin_core::svg::raster" && r.message == "A drawing helper thread ended";
    }));
}

// Half the cores draw, the calling thread among them.
std::size_t helper_threads() { return std::max(1u, std::thread::hardware_concurrency() / 2) - 1; }

// An <image> whose data is a PNG header claiming the size: decoding is never asked for here.
std::string png_image(std::uint32_t width, std::uint32_t height) {
    // The header holds the signature and an IHDR chunk, followed by the claimed width and height.
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Each side is appended big-endian, from shift 24 down to 0.
    for (const std::uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(side >> shift));
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    // The standard base64 alphabet.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Each three bytes become four characters from four 6-bit indexes; a missing second or third
    // byte is read as zero and its character replaced by '='.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        encoded += alphabet[n >> 18 & 63];
        encoded += alphabet[n >> 12 & 63];
        encoded += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        encoded += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    // The image is displayed at 10x10 whatever size its header claims, so only the claimed size
    // changes between calls.
    return R"(<image width="10" height="10" href="data:image/png;base64,)" + encoded + R"("/>)";
}

// The number of helpers that start and end shrinks as the claimed image grows: one at most for
// 4096x2048, four at most for 1024x2048, and every helper for 16x16.
TEST(SvgRaster, HelpersTogetherDecodeAtMostOneDrawingsImages) {
    // Each helper's tree decodes the drawing's images anew.
    const auto helpers_for = [&](std::uint32_t width, std::uint32_t height) {
        // Waits for earlier tasks first so their end records fall before the capture starts.
        platform::task::wait_until_idle();
        platform::log::Capture capture;
        { SideBySide crew(TextReading::read(svg(R"(width="100" height="50")", png_image(width, height)))); }
        // The helpers end once the crew is dropped.
        platform::task::wait_until_idle();
        return helpers_ended(capture);
    };
    EXPECT_EQ(helpers_for(4096, 2048), std::min<std::size_t>(helper_threads(), 1));  // one drawing's worth each
    EXPECT_EQ(helpers_for(1024, 2048), std::min<std::size_t>(helper_threads(), 4));
    EXPECT_EQ(helpers_for(16, 16), helper_threads());
}

// 5000 groups each use a 200000-segment path, so a crew that kept measuring after being dropped
// would run for minutes.
TEST(SvgRaster, HelpersStopOnceNobodyWaitsForThem) {
    // Each group draws one long path: measuring the 5000 of them for the plan is minutes of work.
    std::string path = "M0 0";
    for (int i = 0; i < 200000; ++i) path += i % 2 ? " l1 1" : " l1 -1";
    std::string body = R"(<defs><path id="long" d=")" + path + R"("/></defs>)";
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) {
        ids.push_back("g_" + std::to_string(i));
        body += R"(<g id=")" + ids.back() + R"("><use href="#long"/></g>)";
    }
    platform::task::wait_until_idle();
    platform::log::Capture capture;
    {
        SideBySide crew(TextReading::read(svg(R"(width="100" height="50")", body)));
        crew.draw_ahead(ids, {100, 50}, std::uint64_t{1} << 30);
        // Dropping the crew one second later catches its helpers inside the plan.
        std::this_thread::sleep_for(std::chrono::seconds(1));  // into the plan
    }
    // Each helper ends after the group it measures; a minute is far more than that takes.
    for (int i = 0; i < 600 && helpers_ended(capture) < helper_threads(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(helpers_ended(capture), helper_threads());
}

}  // namespace
}  // namespace tavrin_core::svg::raster
