// The element renderers on the headless GPU: what they draw, read back pixel by
// pixel, and how their preparation fails.

#include "platform/gpu/testing/headless.hpp"
#include "platform/log/log.hpp"
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"
#include "tavrin_core/renderer/svg_clock/element/badge.hpp"
#include "tavrin_core/renderer/svg_clock/element/create.hpp"
#include "tavrin_core/renderer/svg_clock/element/glyph.hpp"
#include "tavrin_core/renderer/svg_clock/element/internal/glyph_set.hpp"
#include "tavrin_core/renderer/svg_clock/element/sprite.hpp"
#include "tavrin_core/renderer/svg_clock/element/testing/clock_elements.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace tavrin_core::renderer::svg_clock::element {
namespace {

namespace pg = platform::gpu;
namespace raster = svg::raster;
using platform::raster::Pixmap;
using platform::raster::Point;
using Rgba = platform::raster::PremultipliedRgba;
using namespace std::chrono_literals;

constexpr Rgba BLACK{0, 0, 0, 255};
constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba GREEN{0, 255, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba YELLOW{255, 255, 0, 255};

// A drawing of width x height units; `body` in its own coordinates.
std::string drawing(int width, int height, std::string_view body) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)"
                       R"({2}</svg>)",
                       width, height, body);
}

std::string group(std::string_view id, int x, int y, int w, int h, std::string_view fill) {
    return fmt::format(R"(<g id="{}"><rect x="{}" y="{}" width="{}" height="{}" fill="{}"/></g>)", id, x, y, w, h,
                       fill);
}

ClockTime at_second(std::uint32_t second) { return ClockTime{0, 0, second, 0}; }

// Every element of the drawing in the small trees, as a pass holds the groups it draws.
platform::svglib::Subtrees small_trees(const platform::svglib::Tree& tree, std::string_view svg) {
    std::vector<std::string> ids;
    const auto document = platform::xml::parse(svg);
    for (const auto& node : document->nodes()) {
        if (const auto* id = node.is_element() ? document->attribute(node, "id") : nullptr) ids.push_back(id->value);
    }
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    return std::move(*tree.subtrees(views, SIZE_MAX));
}

// The drawing, its tree and the sizes of one preparation pass for a window, with the
// face box at `share` of it, as the renderer computes them.
struct Pass {
    Pass(std::string text, svg::raster::PixelSize window, float share = 1.0f, std::uint64_t limit = 1ull << 30)
        : face(FaceText::read(std::move(text))),
          svg(face->text()),
          tree(*raster::parse_tree(svg)),
          subtrees(small_trees(tree, svg)),
          window_size(window),
          face_box(geometry::face_box(window, share)),
          fitted_size(*raster::fitted_size(svg, face_box.width, face_box.height)),
          texture_budget(limit) {}

    PrepareContext context(const pg::testing::Headless& gpu, const gpu::SvgClockPipelines& pipelines) {
        return {gpu.device, gpu.queue,   pipelines, *face,    tree,        subtrees,
                glyph_sets, window_size, face_box,  fitted_size, texture_budget};
    }

    std::shared_ptr<const FaceText> face;
    const std::string& svg;
    platform::svglib::Tree tree;
    platform::svglib::Subtrees subtrees;  // every group drawn from the small tree that holds it
    GlyphSetCache glyph_sets;
    svg::raster::PixelSize window_size, face_box, fitted_size;
    TextureBudget texture_budget;
};

// The pixels of `colour` lie exactly in the rectangle from (left, top) to (right,
// bottom), end exclusive: every one inside has it, none outside.
::testing::AssertionResult fills_exactly(const Pixmap& pixels, Rgba colour, geometry::PixelEdges box) {
    for (std::uint32_t y = 0; y < pixels.height(); ++y) {
        for (std::uint32_t x = 0; x < pixels.width(); ++x) {
            const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            if ((pixels.pixel(x, y) == colour) != inside)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << (inside ? "not " : "") << "the colour";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult near(Rgba actual, Rgba expected, int tolerance = 2) {
    const auto off = [&](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) > tolerance; };
    if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b) ||
        off(actual.a, expected.a))
        return ::testing::AssertionFailure() << fmt::format("({}, {}, {}, {}) is not near ({}, {}, {}, {})", actual.r,
                                                            actual.g, actual.b, actual.a, expected.r, expected.g,
                                                            expected.b, expected.a);
    return ::testing::AssertionSuccess();
}

class ElementRendererTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!gpu_) return;
        EXPECT_TRUE(gpu_->device.poll());
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    // A headless window of this size with the renderer's pipelines.
    void open(svg::raster::PixelSize window) {
        auto made = pg::testing::headless(window.width, window.height);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        auto pipelines = gpu::SvgClockPipelines::create(gpu_->device, gpu_->configuration.format);
        ASSERT_TRUE(pipelines) << pipelines.error();
        pipelines_ = std::move(*pipelines);
    }

    PrepareContext context(Pass& pass) { return pass.context(*gpu_, *pipelines_); }

    // Updates the renderers for the time and draws them through the draw pass over black,
    // with the shared quad on the fitted drawing centred in the window.
    Pixmap frame(const ElementRenderers& renderers, const Pass& pass, const ClockTime& time) {
        for (const auto& renderer : renderers) renderer->update(gpu_->queue, time);
        return frame(renderers, pass);
    }
    Pixmap frame(const ElementRenderers& renderers, const Pass& pass) {
        const auto quad = gpu::centered_quad(
            static_cast<float>(pass.fitted_size.width) / static_cast<float>(pass.window_size.width),
            static_cast<float>(pass.fitted_size.height) / static_cast<float>(pass.window_size.height));
        EXPECT_TRUE(gpu_->queue.write_buffer(pipelines_->vertex_buffer, 0, gpu::as_bytes(quad)));
        auto pixels = gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
            draw_pass(encoder, view, *pipelines_, pg::Color{0, 0, 0, 1}, {}, renderers);
        });
        EXPECT_TRUE(pixels) << pixels.error();
        return std::move(*pixels);
    }

    template <class Renderer>
    static ElementRenderers one(std::unique_ptr<Renderer> renderer) {
        ElementRenderers renderers;
        renderers.push_back(std::move(renderer));
        return renderers;
    }

    std::optional<pg::testing::Headless> gpu_;
    std::optional<gpu::SvgClockPipelines> pipelines_;
};

// --- Rotate ----------------------------------------------------------------

// A hand 4 x 16 units pointing up from the middle of an 80 x 40 drawing, in an 80 x 40
// window: the texture is twice as wide as high, one pixel per unit.
const std::string HAND_DRAWING = drawing(80, 40, group("hand", 38, 4, 4, 16, "#ff0000"));

struct TurnCase {
    const char* angle;
    std::optional<Point> center;
    geometry::PixelEdges covers;
};

TEST_F(ElementRendererTest, ARotateElementTurnsClockwiseAboutItsCentreKeepingItsAspect) {
    open({80, 40});
    const TurnCase cases[] = {
        {"0", std::nullopt, {38, 4, 42, 20}},
        {"90", std::nullopt, {40, 18, 56, 22}},  // 16 pixels long, not 32: the aspect holds
        {"180", std::nullopt, {38, 20, 42, 36}},
        {"-90", std::nullopt, {24, 18, 40, 22}},
        {"$second * 6", Point{40, 20}, {40, 18, 56, 22}},  // 15 s: a quarter turn
        {"90", Point{30, 20}, {30, 28, 46, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} degrees", c.angle));
        Pass pass(HAND_DRAWING, {80, 40});
        auto renderer = std::make_unique<RotateRenderer>(testing::rotate("hand", c.angle, c.center));
        ASSERT_TRUE(renderer->prepare(context(pass)));
        EXPECT_EQ(renderer->aspect(), 2.0f);
        EXPECT_EQ(renderer->pivot(), geometry::rotation_pivot(c.center, {80, 40}));
        const auto pixels = frame(one(std::move(renderer)), pass, at_second(15));
        EXPECT_TRUE(fills_exactly(pixels, RED, c.covers));
    }
}

TEST_F(ElementRendererTest, ARotateElementWhoseGroupIsMissingFailsAndDrawsNothing) {
    open({80, 40});
    Pass pass(HAND_DRAWING, {80, 40});
    auto renderer = std::make_unique<RotateRenderer>(testing::rotate("nope", "0"));
    EXPECT_EQ(renderer->prepare(context(pass)), std::unexpected("Element 'nope' not found in SVG"));
    EXPECT_EQ(pass.texture_budget.used(), 0u);
    EXPECT_TRUE(fills_exactly(frame(one(std::move(renderer)), pass, at_second(0)), BLACK, {0, 0, 80, 40}));
}

// --- Sprite ----------------------------------------------------------------

// Five frames, each a rectangle of its own colour at the same place.
const std::string LAMP_DRAWING =
    drawing(40, 20,
            group("f_0", 10, 5, 20, 10, "#ff0000") + group("f_1", 10, 5, 20, 10, "#00ff00") +
                group("f_2", 10, 5, 20, 10, "#0000ff") + group("f_3", 10, 5, 20, 10, "#ffffff") +
                group("f_4", 10, 5, 20, 10, "#ffff00"));

TEST_F(ElementRendererTest, ASpriteShowsTheFrameItsValuePicksWhereTheFrameStands) {
    open({40, 20});
    const struct {
        const char* value;
        std::uint32_t frame;
        Rgba colour;
    } cases[] = {
        {"0", 0, RED}, {"2.7", 2, BLUE}, {"-1", 0, RED}, {"99", 4, YELLOW}, {"$second / 10", 3, WHITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Pass pass(LAMP_DRAWING, {40, 20});
        auto renderer = std::make_unique<SpriteRenderer>(testing::sprite("lamp", c.value, "f"));
        ASSERT_TRUE(renderer->prepare(context(pass)));
        EXPECT_EQ(renderer->frame_count(), 5u);
        const auto* sprite = renderer.get();
        const auto renderers = one(std::move(renderer));  // keeps the sprite alive for the check below
        const auto pixels = frame(renderers, pass, at_second(37));
        EXPECT_EQ(sprite->frame_index(), c.frame);
        EXPECT_TRUE(fills_exactly(pixels, c.colour, {10, 5, 30, 15}));
    }
}

TEST_F(ElementRendererTest, ASpriteFrameThatCannotBeRenderedKeepsTheFramesBeforeIt) {
    open({40, 20});
    Pass pass(drawing(40, 20, group("f_0", 0, 0, 5, 5, "#ff0000") + R"(<rect id="f_1" width="3" height="3"/>)"),
              {40, 20});
    SpriteRenderer renderer(testing::sprite("lamp", "0", "f"));
    EXPECT_EQ(renderer.prepare(context(pass)),
              std::unexpected("Failed to create sprite texture for digit 1: Element 'f_1' must be a group <g>"));
    EXPECT_EQ(renderer.frame_count(), 1u);
    EXPECT_EQ(pass.texture_budget.used(), texture_bytes(1, 40, 20));

    Pass gap(drawing(40, 20, group("f_0", 0, 0, 5, 5, "#ff0000") + group("f_2", 0, 0, 5, 5, "#ff0000")), {40, 20});
    EXPECT_EQ(renderer.prepare(context(gap)),
              std::unexpected("frame f_1 is missing: frames are numbered from 0 without gaps"));
    EXPECT_EQ(renderer.frame_count(), 1u);
}

// --- Glyphs ----------------------------------------------------------------

// A narrow glyph (4 x 20 units) and a wide one set higher (20 x 10), 100 x 50 units
// fitted at 2 pixels a unit into a 250 x 100 window: the drawing starts at x 25.
const std::string GLYPH_DRAWING =
    drawing(100, 50, group("g_0", 10, 20, 4, 20, "#ff0000") + group("g_1", 50, 22, 20, 10, "#00ff00"));

TEST_F(ElementRendererTest, GlyphsAreCentredOnTheirMarkersOnTheSetsCommonMiddle) {
    open({250, 100});
    Pass pass(GLYPH_DRAWING, {250, 100});
    auto narrow = *GlyphRenderer::create(testing::glyph("a", "0", "g", Point{30, 20}));
    auto wide = *GlyphRenderer::create(testing::glyph("b", "1", "g", Point{70, 30}));
    ASSERT_TRUE(narrow->prepare(context(pass)));
    ASSERT_TRUE(wide->prepare(context(pass)));
    // One set for both, built once.
    EXPECT_EQ(narrow->glyph_set(), wide->glyph_set());
    EXPECT_EQ(narrow->glyph_set()->center_y, 30.0f);
    EXPECT_EQ(narrow->glyph_rects()[0], (GlyphRect{81, 20, 8, 40}));
    EXPECT_EQ(wide->glyph_rects()[1], (GlyphRect{145, 44, 40, 20}));

    ElementRenderers renderers;
    renderers.push_back(std::move(narrow));
    renderers.push_back(std::move(wide));
    const auto pixels = frame(renderers, pass, at_second(0));
    // The narrow glyph's middle on its marker at pixel (85, 40); the wide glyph centred
    // on x 165 but 6 pixels above its marker's y 60, where the set's middle lies.
    EXPECT_TRUE(fills_exactly(pixels, RED, {81, 20, 89, 60}));
    EXPECT_TRUE(fills_exactly(pixels, GREEN, {145, 44, 185, 64}));

    // A new pass (a resize) builds a new set, shared again.
    Pass larger(GLYPH_DRAWING, {500, 200});
    for (const auto& renderer : renderers) ASSERT_TRUE(renderer->prepare(context(larger)));
    const auto& a = static_cast<const GlyphRenderer&>(*renderers[0]);
    const auto& b = static_cast<const GlyphRenderer&>(*renderers[1]);
    EXPECT_EQ(a.glyph_set(), b.glyph_set());
    EXPECT_EQ(a.glyph_set()->scale, 4.0f);
    EXPECT_EQ(b.glyph_rects()[1], (GlyphRect{290, 88, 80, 40}));
}

TEST_F(ElementRendererTest, AGlyphSetThatFailsIsNotCached) {
    open({250, 100});
    Pass pass(drawing(100, 50, group("g_0", 10, 20, 4, 20, "#ff0000") + R"(<g id="g_1"/>)"), {250, 100});
    auto renderer = *GlyphRenderer::create(testing::glyph("a", "0", "g", Point{30, 20}));
    EXPECT_EQ(renderer->prepare(context(pass)), std::unexpected("Element 'g_1' has no visible area"));
    EXPECT_EQ(pass.glyph_sets.lock().find("g"), nullptr);
    EXPECT_EQ(renderer->glyph_set(), nullptr);
    EXPECT_EQ(pass.texture_budget.used(), 0u);
}

// Three glyphs of different widths, all 20 units high, centred on the marker (20, 20)
// of a 40 x 40 window: red 4 wide (x 18 to 22), blue 12 (14 to 26), green 8 (16 to 24).
const std::string FADE_DRAWING = drawing(
    40, 40,
    group("h_0", 18, 10, 4, 20, "#ff0000") + group("h_1", 14, 10, 12, 20, "#0000ff") +
        group("h_2", 16, 10, 8, 20, "#00ff00"));

TEST_F(ElementRendererTest, AGlyphChangeFadesOverTheFadeTimeAndRestartsFromWhereItWasHeading) {
    open({40, 40});
    Pass pass(FADE_DRAWING, {40, 40});
    timing::Instant now{};
    auto made = GlyphRenderer::create(testing::glyph("digit", "$second", "h", Point{20, 20}, metadata::Duration{200}),
                                      [&now] { return now; });
    ASSERT_TRUE(made) << made.error();
    auto* digit = made->get();
    ASSERT_TRUE(digit->prepare(context(pass)));
    const auto renderers = one(std::move(*made));
    const auto at = [&](std::chrono::milliseconds t, std::uint32_t second) {
        now = timing::Instant{} + t;
        return frame(renderers, pass, at_second(second));
    };

    // The first update shows its glyph at once.
    auto pixels = at(0ms, 0);
    EXPECT_FALSE(digit->is_animating());
    EXPECT_TRUE(fills_exactly(pixels, RED, {18, 10, 22, 30}));

    // Halfway: the union of both rects, red and blue mixed where both are, blue at half
    // strength where only the coming glyph is, nothing outside.
    at(1000ms, 1);
    EXPECT_TRUE(digit->is_animating());
    pixels = at(1100ms, 1);
    EXPECT_TRUE(near(pixels.pixel(20, 20), Rgba{128, 0, 128, 255}));
    EXPECT_TRUE(near(pixels.pixel(15, 20), Rgba{0, 0, 128, 255}));
    EXPECT_EQ(pixels.pixel(13, 20), BLACK);
    EXPECT_EQ(pixels.pixel(20, 9), BLACK);
    EXPECT_TRUE(digit->is_animating());

    // Just before the end the fade still runs; at 200 ms the coming glyph shows alone.
    pixels = at(1199ms, 1);
    EXPECT_TRUE(digit->is_animating());
    EXPECT_TRUE(near(pixels.pixel(20, 20), Rgba{1, 0, 254, 255}));
    pixels = at(1200ms, 1);
    EXPECT_FALSE(digit->is_animating());
    EXPECT_TRUE(fills_exactly(pixels, BLUE, {14, 10, 26, 30}));

    // A change in the middle of a fade restarts it from the glyph it was heading to.
    at(2000ms, 2);
    pixels = at(2100ms, 0);
    EXPECT_TRUE(fills_exactly(pixels, GREEN, {16, 10, 24, 30}));  // progress 0: green alone
    pixels = at(2150ms, 0);
    EXPECT_TRUE(near(pixels.pixel(20, 20), Rgba{64, 191, 0, 255}));
    EXPECT_TRUE(near(pixels.pixel(17, 20), Rgba{0, 191, 0, 255}));
    EXPECT_EQ(pixels.pixel(15, 20), BLACK);

    // Only the pairs the fades needed have bind groups, named for their glyphs.
    const auto& pairs = digit->glyph_set()->pair_bind_groups;
    EXPECT_EQ(pairs.pair_count(), 9u);
    EXPECT_EQ(pairs.made_count(), 3u);
    auto& set = *digit->glyph_set();
    EXPECT_EQ(set.pair_bind_groups.get(set.glyphs, 2, 0)->label(), "h Fade 2 to 0");
    EXPECT_EQ(set.pair_bind_groups.get(set.glyphs, 3, 0), nullptr);

    // A preparation ends the fade and keeps the glyph.
    ASSERT_TRUE(digit->prepare(context(pass)));
    EXPECT_FALSE(digit->is_animating());
    EXPECT_EQ(digit->current(), 0u);
    EXPECT_TRUE(fills_exactly(frame(renderers, pass), RED, {18, 10, 22, 30}));
}

TEST_F(ElementRendererTest, AGlyphWithoutAFadeSwitchesAtOnceAndClampsToTheLastGlyph) {
    open({40, 40});
    Pass pass(FADE_DRAWING, {40, 40});
    auto made = GlyphRenderer::create(testing::glyph("digit", "$second", "h", Point{20, 20}));
    auto* digit = made->get();
    ASSERT_TRUE(digit->prepare(context(pass)));
    const auto renderers = one(std::move(*made));
    EXPECT_TRUE(fills_exactly(frame(renderers, pass), BLACK, {0, 0, 40, 40}));  // no update yet: nothing
    EXPECT_TRUE(fills_exactly(frame(renderers, pass, at_second(1)), BLUE, {14, 10, 26, 30}));
    EXPECT_TRUE(fills_exactly(frame(renderers, pass, at_second(12)), GREEN, {16, 10, 24, 30}));
    EXPECT_FALSE(digit->is_animating());
    EXPECT_EQ(digit->current(), 2u);
}

// --- Badge -----------------------------------------------------------------

TEST_F(ElementRendererTest, TheBadgeSitsInTheMiddleOfTheBandBelowTheFace) {
    const struct {
        svg::raster::PixelSize window;
        geometry::BadgeBox box;
    } cases[] = {{{1920, 1080}, {885, 1043, 151, 21}}, {{640, 480}, {288, 464, 65, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} x {}", c.window.width, c.window.height));
        open(c.window);
        Pass pass(drawing(10, 10, ""), c.window, 0.9f);
        auto badge = std::make_unique<BadgeRenderer>();
        ASSERT_TRUE(badge->prepare(context(pass)));
        const auto pixels = frame(one(std::move(badge)), pass);

        // The picture scaled to the box, over black, copied pixel for pixel.
        auto picture = badge_picture(c.window, pass.face_box.height);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->box, c.box);
        int mismatches = 0, drawn = 0;
        for (std::uint32_t y = 0; y < pixels.height(); ++y) {
            for (std::uint32_t x = 0; x < pixels.width(); ++x) {
                Rgba expected = BLACK;
                if (x >= c.box.x && x < c.box.x + c.box.width && y >= c.box.y && y < c.box.y + c.box.height) {
                    const auto p = picture->pixmap.pixel(x - static_cast<std::uint32_t>(c.box.x),
                                                         y - static_cast<std::uint32_t>(c.box.y));
                    expected = {p.r, p.g, p.b, 255};
                    drawn += p.a > 0;
                }
                mismatches += !near(pixels.pixel(x, y), expected, 1);
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(drawn, 0);
    }
}

// --- The element set --------------------------------------------------------

TEST_F(ElementRendererTest, TheElementSetIsTheElementsInOrderThenTheBadge) {
    open({80, 40});
    element::TextureBudget budget = element::TextureBudget::half_of_memory();
    const auto create = [&](std::string_view svg, std::vector<metadata::ClockElement> elements) {
        return create_element_renderers(gpu_->device, gpu_->queue, *pipelines_, FaceText::read(std::string(svg)),
                                        std::move(elements), {80, 40}, {72, 36}, {72, 36}, budget);
    };
    platform::log::Capture log;
    auto made = create(HAND_DRAWING, {testing::rotate("hand", "0"), testing::sprite("lamp", "0", "f")});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no frames f_0, f_1 and on in the drawing");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (platform::log::Record{platform::log::Level::Debug, "tavrin_core::renderer::svg::renderer",
                                                 "  Creating renderer for element 'hand'"}));
    EXPECT_THAT(records[1].message, ::testing::MatchesRegex("  Element 'hand' prepared in [0-9.]+(s|ms|µs|ns)"));
    EXPECT_EQ(records[2].message, "  Creating renderer for element 'lamp'");
    EXPECT_EQ(records[3], (platform::log::Record{platform::log::Level::Debug,
                                                 "tavrin_core::renderer::svg::element::sprite",
                                                 "Preparing sprite textures for element 'lamp'..."}));

    made = create(HAND_DRAWING, {testing::rotate("hand", "0")});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->size(), 2u);
    EXPECT_NE(dynamic_cast<const RotateRenderer*>((*made)[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const BadgeRenderer*>((*made)[1].get()), nullptr);

    made = create(HAND_DRAWING, {});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->size(), 1u);  // the badge alone

    made = create("<svg", {});
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error(), ::testing::StartsWith("Failed to parse SVG: "));
    EXPECT_EQ(create(HAND_DRAWING, {testing::glyph("tens", "0", "g", std::nullopt)}),
              std::unexpected("Marker 'tens_at' of element 'tens' was not resolved"));
}

// --- Faces that ask for too much ------------------------------------------

// Thousands of frames, each a whole-canvas group: far more textures than the pass may
// make, which the budget refuses before anything is rasterised.
std::string many_frames(std::string_view prefix, int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += group(fmt::format("{}_{}", prefix, i), 0, 0, 40, 20, "#ff0000");
    return drawing(40, 20, body);
}

TEST_F(ElementRendererTest, AFaceWhoseFramesNeedTooMuchMemoryFailsBeforeRasterisingThem) {
    open({400, 200});
    const std::string svg = many_frames("f", 3000);
    platform::log::Capture log;
    element::TextureBudget budget(64'000'000);
    auto made = create_element_renderers(gpu_->device, gpu_->queue, *pipelines_, FaceText::read(svg),
                                         {testing::sprite("lamp", "0", "f")}, {400, 200}, {400, 200}, {400, 200},
                                         budget);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "Not enough memory for this face: the 3000 pictures of the whole face that its moving parts need would "
              "bring its textures to 960.0 MB, over the limit of 64.0 MB");
    for (const auto& record : log.records()) EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr("Rendering")));

    Pass pass(many_frames("g", 3000), {400, 200}, 1.0f, 64'000'000);
    auto glyph = *GlyphRenderer::create(testing::glyph("a", "0", "g", Point{20, 10}));
    EXPECT_EQ(glyph->prepare(context(pass)),
              std::unexpected("Not enough memory for this face: the 3000 glyphs of 'g' would bring its textures to "
                              "960.0 MB, over the limit of 64.0 MB"));
    EXPECT_EQ(pass.glyph_sets.lock().find("g"), nullptr);
    EXPECT_EQ(pass.texture_budget.used(), 0u);
}

TEST_F(ElementRendererTest, AGlyphSetOfThousandsMakesOnlyThePairBindGroupsItsFadesNeed) {
    open({400, 200});
    std::string body;
    for (int i = 0; i < 2000; ++i) body += group(fmt::format("d_{}", i), i % 40, 0, 1, 1, "#ffffff");
    Pass pass(drawing(40, 20, body), {400, 200});
    timing::Instant now{};
    auto glyph = *GlyphRenderer::create(testing::glyph("a", "$second * 100", "d", Point{20, 10}, metadata::Duration{100}),
                                        [&now] { return now; });
    ASSERT_TRUE(glyph->prepare(context(pass)));
    const auto& pairs = glyph->glyph_set()->pair_bind_groups;
    EXPECT_EQ(pairs.pair_count(), 4'000'000u);
    EXPECT_EQ(pairs.made_count(), 0u);
    glyph->update(gpu_->queue, at_second(3));
    glyph->update(gpu_->queue, at_second(19));
    EXPECT_TRUE(glyph->is_animating());
    EXPECT_EQ(pairs.made_count(), 1u);
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::element
