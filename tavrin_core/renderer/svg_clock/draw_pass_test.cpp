/*
 * Checks the draw pass on a headless 6 by 2 target. Every layer and element gets a one-row picture
 * opaque from some column onwards, so the colour read in a column tells which item was drawn last
 * there. The fixture builds the GPU and the shared pipelines, and draw reads back row 0 after
 * checking that row 1 matches it. The tests cover the alternating order, an absent layer, a face
 * with only the badge, and an element that binds its own vertex buffer.
 */
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"

#include "platform/gpu/testing/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using gpu::GpuTexture;
using platform::raster::Pixmap;
using Rgba = platform::raster::PremultipliedRgba;

constexpr std::uint32_t WIDTH = 6;
// The clear colour of every test, opaque black; it shows wherever nothing was drawn.
constexpr Rgba CLEAR{0, 0, 0, 255};

// A one-row picture, opaque `colour` where `opaque(column)` holds, transparent elsewhere.
template <class Predicate>
Pixmap row_pixmap(Rgba colour, Predicate opaque) {
    auto pixmap = *Pixmap::create(WIDTH, 1);
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
        if (!opaque(x)) continue;
        // One row, four bytes per pixel. Example: column 3 starts at byte 12.
        auto pixel = pixmap.data().subspan(x * 4, 4);
        pixel[0] = colour.r, pixel[1] = colour.g, pixel[2] = colour.b, pixel[3] = colour.a;
    }
    return pixmap;
}

// An element that draws its own texture, through the dynamic pipeline with a
// transform, or on a vertex buffer of its own, as the real renderers do.
class TestElement : public element::ElementRenderer {
public:
    GpuTexture texture;
    std::optional<pg::BindGroup> transform;
    std::optional<pg::Buffer> own_vertices;
    // Counts draw calls through the const draw; each test expects exactly one per pass.
    mutable int draws = 0;

    std::expected<void, std::string> prepare(const element::PrepareContext&) override { return {}; }
    void update(const pg::Queue&, const ClockTime&) override {}
    void draw(pg::RenderPass& pass) const override {
        ++draws;
        // Leaves its own buffer bound after drawing, as the badge does, which is what the draw
        // pass must undo.
        if (own_vertices) pass.set_vertex_buffer(0, *own_vertices);
        pass.set_bind_group(0, texture.bind_group);
        if (transform) {
            const std::uint32_t offset = 0;
            pass.set_bind_group(1, *transform, std::span(&offset, 1));
        }
        pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
    }
    bool is_animating() const override { return false; }
    // Asks for the dynamic pipeline exactly when it carries a transform, as bind group 1 needs it.
    bool uses_dynamic_pipeline() const override { return transform.has_value(); }
};

class DrawPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses the default format; the pipelines are made for whatever format the headless target
        // reports.
        auto made = pg::testing::headless(WIDTH, 2);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        auto pipelines = gpu::SvgClockPipelines::create(gpu_->device, gpu_->configuration.format);
        ASSERT_TRUE(pipelines) << pipelines.error();
        pipelines_ = std::move(*pipelines);
    }
    void TearDown() override {
        if (!gpu_) return;
        EXPECT_TRUE(gpu_->device.poll());
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    GpuTexture texture(const Pixmap& pixmap) {
        return gpu::texture_from_pixmap(gpu_->device, gpu_->queue, pixmap, "Test Layer");
    }
    // Item k of the back-to-front order covers the columns from k on, so column c
    // shows the last item drawn whose k is at most c.
    GpuTexture item(std::uint32_t k, Rgba colour) {
        return texture(row_pixmap(colour, [k](std::uint32_t x) { return x >= k; }));
    }
    std::unique_ptr<TestElement> element(GpuTexture texture) {
        auto made = std::make_unique<TestElement>();
        made->texture = std::move(texture);
        return made;
    }

    std::vector<Rgba> draw(std::span<const std::optional<GpuTexture>> layers,
                           const element::ElementRenderers& elements) {
        auto pixels = gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
            draw_pass(encoder, view, *pipelines_, pg::Color{0, 0, 0, 1}, layers, elements);
        });
        EXPECT_TRUE(pixels) << pixels.error();
        std::vector<Rgba> row;
        for (std::uint32_t x = 0; pixels && x < WIDTH; ++x) {
            // The pictures are one row stretched over two, so both rows must agree.
            EXPECT_EQ(pixels->pixel(x, 0), pixels->pixel(x, 1));
            row.push_back(pixels->pixel(x, 0));
        }
        return row;
    }

    std::optional<pg::testing::Headless> gpu_;
    std::optional<gpu::SvgClockPipelines> pipelines_;
};

constexpr Rgba LAYER0{200, 0, 0, 255};
constexpr Rgba ELEMENT0{0, 200, 0, 255};
constexpr Rgba LAYER1{0, 0, 200, 255};
constexpr Rgba ELEMENT1{200, 200, 0, 255};
constexpr Rgba LAYER2{0, 200, 200, 255};
constexpr Rgba BADGE{200, 0, 200, 255};

TEST_F(DrawPassTest, LayersAndElementsAlternateFromBackToFront) {
    // Element 0 turns on the dynamic pipeline: half a turn puts its picture, opaque in
    // columns 0 to 4, onto columns 1 to 5; the static pipeline would not turn it.
    const float a = 180.0f * -0.017453292f;
    // −π radians; the array layout is whatever the dynamic pipeline's transform uniform expects.
    const std::array<float, 20> half_turn{std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0,
                                          0,           0,            0, 1, 0.5f,        0.5f,        6, 0};
    auto buffer =
        *gpu_->device.create_buffer_init("Transform", std::as_bytes(std::span(half_turn)), pg::BufferUsage::Uniform);
    auto transform = *gpu_->device.create_bind_group(
        {"Transform", pipelines_->transform_layout, {{0, pg::BufferBinding{buffer, 0, std::nullopt}}}});

    std::vector<std::optional<GpuTexture>> layers{item(0, LAYER0), item(2, LAYER1), item(4, LAYER2)};
    element::ElementRenderers elements;
    auto turned = element(texture(row_pixmap(ELEMENT0, [](std::uint32_t x) { return x <= 4; })));
    turned->transform = transform;
    elements.push_back(std::move(turned));
    elements.push_back(element(item(3, ELEMENT1)));
    elements.push_back(element(item(5, BADGE)));

    // Item k is the only one covering column k last, so column k shows item k. Example: column 3
    // is under layer 0, element 0, layer 1 and element 1, and element 1 was drawn last.
    EXPECT_EQ(draw(layers, elements), (std::vector<Rgba>{LAYER0, ELEMENT0, LAYER1, ELEMENT1, LAYER2, BADGE}));
    // Each element is drawn once, however its pipeline or layer was chosen.
    for (const auto& drawn : elements) EXPECT_EQ(static_cast<const TestElement&>(*drawn).draws, 1);
}

TEST_F(DrawPassTest, AnAbsentLayerDrawsNothingBetweenItsElements) {
    // With layer 1 absent, column 2 is last covered by element 0 at column 1, so it shows
    // ELEMENT0.
    std::vector<std::optional<GpuTexture>> layers{item(0, LAYER0), std::nullopt, item(4, LAYER2)};
    element::ElementRenderers elements;
    elements.push_back(element(item(1, ELEMENT0)));
    elements.push_back(element(item(3, ELEMENT1)));
    elements.push_back(element(item(5, BADGE)));
    EXPECT_EQ(draw(layers, elements), (std::vector<Rgba>{LAYER0, ELEMENT0, ELEMENT0, ELEMENT1, LAYER2, BADGE}));
}

// One element means one turn: layer 0, then the badge over columns 3 to 5.
TEST_F(DrawPassTest, AFaceWithoutElementsDrawsLayerZeroThenTheBadge) {
    std::vector<std::optional<GpuTexture>> layers{item(0, LAYER0)};
    element::ElementRenderers elements;
    elements.push_back(element(item(3, BADGE)));
    EXPECT_EQ(draw(layers, elements), (std::vector<Rgba>{LAYER0, LAYER0, LAYER0, BADGE, BADGE, BADGE}));
}

TEST_F(DrawPassTest, AnElementsOwnVertexBufferDoesNotMoveTheNextLayer) {
    // Element 0 draws on a quad of its own over the left half; layer 1, opaque in the
    // last two columns, must come back to the shared whole-window quad.
    element::ElementRenderers elements;
    auto own = element(texture(row_pixmap(ELEMENT0, [](std::uint32_t) { return true; })));
    own->own_vertices = *gpu_->device.create_buffer_init(
        "Own Quad", gpu::as_bytes(gpu::pixel_quad(0, 0, 3, 2, WIDTH, 2)), pg::BufferUsage::Vertex);
    elements.push_back(std::move(own));
    elements.push_back(element(item(5, BADGE)));
    std::vector<std::optional<GpuTexture>> layers{std::nullopt, item(4, LAYER1)};
    // Column 3 is covered by nothing and shows the clear colour. Had layer 1 been drawn on the
    // element's quad, column 4 would not show it.
    EXPECT_EQ(draw(layers, elements), (std::vector<Rgba>{ELEMENT0, ELEMENT0, ELEMENT0, CLEAR, LAYER1, BADGE}));
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
