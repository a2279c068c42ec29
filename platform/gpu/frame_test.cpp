// Frames that keep their pixels: where the next frame differs, and that a frame
// drawn only there is exactly the frame drawn whole.

#include "platform/gpu/gpu.hpp"

#include "platform/gpu/state.hpp"
#include "platform/gpu/testing/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace platform::gpu {
namespace {

using detail::PixelRect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The target's size in pixels. quad_at maps pixels into clip space with these, so one pixel is
// 2/64 clip units wide and 2/48 high.
constexpr std::uint32_t WIDTH = 64;
constexpr std::uint32_t HEIGHT = 48;

// A textured quad given in clip space, tinted, blended over what is there.
constexpr const char* QUAD_SHADER = R"(#version 330 core
#pragma bind_texture t_texture 0 0 0 1
#pragma bind_uniform Tint 1 0
#pragma clip_position 0
layout(std140) uniform Tint { vec4 tint; };
#ifdef VERTEX_SHADER
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 v_uv;
void vs_main() { v_uv = uv; gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
uniform sampler2D t_texture;
in vec2 v_uv;
layout(location = 0) out vec4 color;
void fs_main() { color = texture(t_texture, v_uv) * tint; }
#endif
)";

// Sixteen bytes: position at offset 0 and uv at offset 8. This matches the stride and attribute
// offsets that pipeline() declares for locations 0 and 1.
struct Vertex {
    float x, y, u, v;
};
using Quad = std::array<Vertex, 4>;
// Two triangles that share vertices 0 and 2, the diagonal from bottom-left to top-right, together
// cover the quad.
constexpr std::array<std::uint16_t, 6> INDICES{0, 1, 2, 0, 2, 3};

// A quad over window pixels [left, right) x [top, bottom), rows from the top.
Quad quad_at(float left, float top, float right, float bottom) {
    // Columns map linearly, for example 0 to -1, 16 to -0.5 and 64 to 1. Rows are flipped because
    // clip y points up: row 0 maps to 1, row 12 to 0.5 and row 48 to -1.
    const auto x = [](float px) { return 2.0f * px / WIDTH - 1.0f; };
    const auto y = [](float py) { return 1.0f - 2.0f * py / HEIGHT; };
    // Corners run bottom-left, bottom-right, top-right, top-left, which is counter-clockwise in
    // clip space. The texture's v is 1 at the bottom edge and 0 at the top.
    return {{{x(left), y(bottom), 0, 1},
             {x(right), y(bottom), 1, 1},
             {x(right), y(top), 1, 0},
             {x(left), y(top), 0, 0}}};
}

// Views the object's own storage without copying, so the value must live until the call that takes
// the span returns; the queue's writes copy at once.
template <class T>
std::span<const std::byte> bytes_of(const T& value) {
    return std::as_bytes(std::span(&value, 1));
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = testing::headless(WIDTH, HEIGHT);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        texture_layout_ = *device().create_bind_group_layout(
            {"texture layout",
             {{0, ShaderStage::Fragment, TextureBindingLayout{}},
              {1, ShaderStage::Fragment, SamplerBindingType::Filtering}}});
        tint_layout_ =
            *device().create_bind_group_layout({"tint layout", {{0, ShaderStage::Fragment, BufferBindingLayout{}}}});
        sampler_ = *device().create_sampler({.label = "linear",
                                             .mag_filter = FilterMode::Linear,
                                             .min_filter = FilterMode::Linear});
        indices_ = *device().create_buffer_init("indices", bytes_of(INDICES), BufferUsage::Index);
        pipeline_ = pipeline(QUAD_SHADER);
    }
    // Poll applies what is still queued, then checks that no GL error was met anywhere in the
    // test.
    void TearDown() override {
        if (!gpu_) return;
        EXPECT_TRUE(device().poll());
        EXPECT_EQ(device().gl_error_count(), 0u);
    }

    Device& device() { return gpu_->device; }
    Queue& queue() { return gpu_->queue; }

    RenderPipeline pipeline(const char* source) {
        auto module = device().create_shader_module({"Quad Shader", source});
        EXPECT_TRUE(module) << module.error();
        auto layout = *device().create_pipeline_layout({"quad layout", {texture_layout_, tint_layout_}});
        VertexBufferLayout vertices{16, VertexStepMode::Vertex,
                                    {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x2, 8, 1}}};
        // Premultiplied "over": each channel becomes src + dst·(1 − src.a). With src alpha 0.5,
        // half of what the target held shows through, so a kept target must hold exactly what a
        // whole redraw would put under each quad.
        const BlendComponent over{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
        const ColorTargetState target{TextureFormat::Rgba8Unorm, BlendState{over, over}, ColorWrite::All};
        auto made = device().create_render_pipeline({"Quad Pipeline", layout, {*module, "vs_main", {vertices}},
                                                     PrimitiveState{}, MultisampleState{},
                                                     FragmentState{*module, "fs_main", {target}}});
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // One quad of the scene, with its own buffers and texture.
    struct Part {
        Buffer vertices;
        Buffer tint;
        Texture texture;
        BindGroup textured;
        BindGroup tinted;
    };

    // Fills the vertices, tint and texture through the queue; these writes reach GL before the
    // next submit or poll.
    Part part(const Quad& quad, std::array<float, 4> tint, std::uint8_t shade) {
        Part p;
        p.vertices = *device().create_buffer(
            {"vertices", sizeof(Quad), BufferUsage::Vertex | BufferUsage::CopyDst});
        p.tint = *device().create_buffer({"tint", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
        p.texture = *device().create_texture(
            {.label = "texture", .size = {4, 4, 1}, .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst});
        p.textured = *device().create_bind_group(
            {"textured", texture_layout_, {{0, p.texture.create_view()}, {1, sampler_}}});
        p.tinted = *device().create_bind_group({"tinted", tint_layout_, {{0, BufferBinding{p.tint, 0, std::nullopt}}}});
        move(p, quad);
        EXPECT_TRUE(queue().write_buffer(p.tint, 0, bytes_of(tint)));
        paint(p, shade);
        return p;
    }
    void move(const Part& p, const Quad& quad) { EXPECT_TRUE(queue().write_buffer(p.vertices, 0, bytes_of(quad))); }
    void paint(const Part& p, std::uint8_t shade) {
        // A 4×4 texture at four bytes per texel is 64 bytes.
        std::array<std::uint8_t, 64> texels{};
        for (std::size_t i = 0; i < 16; ++i) {
            // A gradient, so that filtering and edges show in the pixels.
            texels[i * 4] = static_cast<std::uint8_t>(shade + i * 7);
            texels[i * 4 + 1] = static_cast<std::uint8_t>(255 - i * 9);
            texels[i * 4 + 2] = static_cast<std::uint8_t>(i * 13);
            texels[i * 4 + 3] = 255;
        }
        // Offset 0, 16 bytes per row (4 texels × 4 bytes) and 4 rows, written at the origin.
        EXPECT_TRUE(queue().write_texture(p.texture, {}, std::as_bytes(std::span(texels)), {0, 16, 4}, {4, 4, 1}));
    }

    // One pass that clears to `clear`, then one indexed draw of six indices and one instance per
    // part. Draws follow the list's order, so later parts blend over earlier ones. All state is
    // set again for each draw.
    void record(CommandEncoder& encoder, const TextureView& view, Color clear, const std::vector<const Part*>& parts,
                const RenderPipeline& pipeline) {
        auto pass = encoder.begin_render_pass({"frame", {{view, {clear}}}});
        for (const Part* p : parts) {
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, p->textured);
            pass.set_bind_group(1, p->tinted);
            pass.set_vertex_buffer(0, p->vertices);
            pass.set_index_buffer(indices_, IndexFormat::Uint16);
            pass.draw_indexed({0, 6}, 0, {0, 1});
        }
    }

    // The frame drawn on the surface that keeps its pixels, and the same frame drawn
    // whole on a surface of its own.
    std::pair<raster::Pixmap, raster::Pixmap> draw_both(Color clear, const std::vector<const Part*>& parts,
                                                        const RenderPipeline& pipeline) {
        // A single submit per frame, which recorded all of its passes: the case in which a kept
        // surface may draw only where the frame changed.
        const auto draw = [&](Surface& surface) {
            auto frame = surface.get_current_texture();
            EXPECT_TRUE(frame) << frame.error();
            auto encoder = device().create_command_encoder("frame");
            record(encoder, frame->texture.create_view(), clear, parts, pipeline);
            EXPECT_TRUE(queue().submit({*encoder.finish()}));
            EXPECT_TRUE(frame->present());
            return *surface.read_back();
        };
        // The test's surface keeps every earlier frame. A fresh offscreen surface, made anew on
        // each call, has no history, so its frame is drawn whole and is the reference.
        auto kept = draw(gpu_->surface);
        Surface fresh = gpu_->instance.create_offscreen_surface();
        // The same configuration, so that size and format match the kept surface's.
        EXPECT_TRUE(fresh.configure(device(), gpu_->configuration));
        return {std::move(kept), draw(fresh)};
    }

    // The records of a frame as it would be drawn now.
    std::vector<detail::PassRecord> records(Color clear, const std::vector<const Part*>& parts,
                                            const RenderPipeline& pipeline) {
        // Polls first so that queued writes are applied before the records are taken. Nothing is
        // submitted; the throwaway target only gives the pass a view of the surface's size.
        EXPECT_TRUE(device().poll());
        auto texture = *device().create_texture(
            {.label = "target", .size = {WIDTH, HEIGHT, 1}, .usage = TextureUsage::RenderAttachment});
        auto encoder = device().create_command_encoder("frame");
        record(encoder, texture.create_view(), clear, parts, pipeline);
        auto commands = encoder.finish();
        EXPECT_TRUE(commands) << commands.error();
        // The records have the shape the FrameHistory test builds by hand: per pass a clear
        // colour, and per draw what it reads and its pixel area.
        return detail::record_passes(detail::Access::state(*commands)->commands, {WIDTH, HEIGHT, 1});
    }

    std::optional<testing::Headless> gpu_;
    BindGroupLayout texture_layout_;
    BindGroupLayout tint_layout_;
    Sampler sampler_;
    Buffer indices_;
    RenderPipeline pipeline_;
};

// Compares size and every byte, with no tolerance: drawing only the changed area must give exactly
// the same pixels.
bool same_pixels(const raster::Pixmap& a, const raster::Pixmap& b) {
    return a.width() == b.width() && a.height() == b.height() && std::ranges::equal(a.data(), b.data());
}

TEST_F(FrameTest, AFrameDrawnWhereItChangedIsTheFrameDrawnWhole) {
    Part a = part(quad_at(2, 3, 20.5f, 17), {1, 1, 1, 1}, 10);
    Part b = part(quad_at(15, 10, 40, 30), {0.5f, 0.25f, 1, 0.75f}, 90);
    Part c = part(quad_at(44, 2, 62, 46), {1, 0.5f, 0.5f, 0.5f}, 170);
    std::string unmarked_source(QUAD_SHADER);
    unmarked_source.erase(unmarked_source.find("#pragma clip_position 0"), 23);
    RenderPipeline unmarked = pipeline(unmarked_source.c_str());
    // Some components fall between 8-bit steps (0.5·255 = 127.5), so both surfaces must round the
    // clear alike.
    Color clear{0.008, 1.0 / 3.0, 0.5, 1};
    std::vector<const Part*> parts{&a, &b, &c};
    // A pointer, so that a step can swap pipelines for the frames after it.
    const RenderPipeline* drawn_with = &pipeline_;

    // Steps run in order, and each keeps the state the earlier ones left. The first frame has no
    // history, the sixth rewrites identical bytes, and "a quad more" draws a twice so that it
    // blends over itself.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"the first frame", [] {}},
        {"nothing changed", [] {}},
        {"a quad moved by a fraction of a pixel", [&] { move(b, quad_at(15.25f, 10.5f, 40.25f, 30.5f)); }},
        {"a tint changed",
         [&] { EXPECT_TRUE(queue().write_buffer(c.tint, 0, bytes_of(std::array{0.2f, 0.9f, 0.4f, 1.0f}))); }},
        {"a texture changed", [&] { paint(a, 200); }},
        {"the same bytes written again", [&] { paint(a, 200); move(b, quad_at(15.25f, 10.5f, 40.25f, 30.5f)); }},
        {"a quad half outside the target", [&] { move(a, quad_at(-10, -6, 12, 8)); }},
        {"the clear colour changed", [&] { clear = Color{0.5, 0.1, 0.9, 1}; }},
        {"a quad more", [&] { parts.push_back(&a); }},
        {"a quad moved again", [&] { move(c, quad_at(30, 20, 50, 40)); }},
        {"a pipeline that does not say where it draws", [&] { drawn_with = &unmarked; move(b, quad_at(1, 1, 9, 9)); }},
        {"back to the marked one, a tint changed", [&] {
             drawn_with = &pipeline_;
             EXPECT_TRUE(queue().write_buffer(a.tint, 0, bytes_of(std::array{0.3f, 0.3f, 0.3f, 0.3f})));
         }},
    };
    // SCOPED_TRACE names the failing step, since each step runs the same comparison.
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        change();
        const auto [kept, whole] = draw_both(clear, parts, *drawn_with);
        EXPECT_TRUE(same_pixels(kept, whole));
    }
}

TEST_F(FrameTest, ChangedAreaIsWhereChangedDrawsWereAndAreNow) {
    // Rows in thirds of 24 and columns in halves keep the clip positions exact.
    Part a = part(quad_at(2, 3, 20, 18), {1, 1, 1, 1}, 10);
    // b covers columns 30 to 40 and rows 12 to 30.
    Part b = part(quad_at(30, 12, 40, 30), {1, 1, 1, 1}, 90);
    const Color clear{0, 0, 0, 1};
    const auto before = records(clear, {&a, &b}, pipeline_);
    const Extent3d size{WIDTH, HEIGHT, 1};

    // Identical records: the area is present but empty, so there is nothing to redraw.
    EXPECT_THAT(*detail::changed_area(before, records(clear, {&a, &b}, pipeline_), size), IsEmpty());

    // Each quad grows by a pixel on every side, as rasterising may touch its edges.
    move(b, quad_at(32.5f, 12, 42, 30));
    // The old b spans columns 30–40 and the new one 32.5–42. Grown by a pixel, their union spans
    // columns 29–43 and rows 11–31, which gives {29, 11, 14, 20} as x, y, width and height.
    EXPECT_THAT(*detail::changed_area(before, records(clear, {&a, &b}, pipeline_), size),
                ElementsAre(PixelRect{29, 11, 14, 20}));
    EXPECT_TRUE(queue().write_buffer(a.tint, 0, bytes_of(std::array{0.5f, 0.5f, 0.5f, 0.5f})));
    // `before` still holds the old b, so b's rect stays. a's tint, read by a's draw, adds a at
    // 2–20 × 3–18 grown to {1, 2, 20, 17}.
    EXPECT_THAT(*detail::changed_area(before, records(clear, {&a, &b}, pipeline_), size),
                UnorderedElementsAre(PixelRect{1, 2, 20, 17}, PixelRect{29, 11, 14, 20}));

    // Other passes, another clear or other draws: anywhere.
    EXPECT_FALSE(detail::changed_area(before, records(Color{0, 0, 0.5, 1}, {&a, &b}, pipeline_), size));
    EXPECT_FALSE(detail::changed_area(before, records(clear, {&a}, pipeline_), size));
    // Copies the single pass, so that a pass count that differs also gives the whole target.
    auto two_passes = before;
    two_passes.push_back(two_passes.front());
    EXPECT_FALSE(detail::changed_area(before, two_passes, size));
    // Most of the target.
    move(a, quad_at(0, 0, 60, 40));
    EXPECT_FALSE(detail::changed_area(before, records(clear, {&a, &b}, pipeline_), size));
}

TEST(FrameHistory, OnlyAFrameOfOneSubmitIsFollowedAndChangesCollectUntilPresent) {
    detail::FrameHistory history;
    const Extent3d size{WIDTH, HEIGHT, 1};
    // One pass cleared to opaque black with one draw, whose reads and area the caller gives.
    const auto frame = [](std::vector<std::uint64_t> reads, PixelRect area) {
        return std::vector<detail::PassRecord>{{Color{0, 0, 0, 1}, {{std::move(reads), area}}}};
    };
    // Nothing known yet: whole, and all of it is shown.
    EXPECT_FALSE(history.begin_submit(frame({1}, {0, 0, 4, 4}), size));
    EXPECT_FALSE(history.take_changes());
    // The same draws: nothing to draw or show.
    EXPECT_THAT(*history.begin_submit(frame({1}, {0, 0, 4, 4}), size), IsEmpty());
    EXPECT_THAT(*history.take_changes(), IsEmpty());
    // One draw changed and moved.
    EXPECT_THAT(*history.begin_submit(frame({2}, {10, 0, 4, 4}), size),
                UnorderedElementsAre(PixelRect{0, 0, 4, 4}, PixelRect{10, 0, 4, 4}));
    // A second submit into the same frame is drawn whole, and so is the next frame.
    EXPECT_FALSE(history.begin_submit(frame({2}, {10, 0, 4, 4}), size));
    EXPECT_FALSE(history.take_changes());
    EXPECT_FALSE(history.begin_submit(frame({2}, {10, 0, 4, 4}), size));
    EXPECT_FALSE(history.take_changes());
    // Only the reads differ (2 to 3) and the area stays, so just that one rect changes.
    EXPECT_THAT(*history.begin_submit(frame({3}, {10, 0, 4, 4}), size), ElementsAre(PixelRect{10, 0, 4, 4}));
    EXPECT_THAT(*history.take_changes(), ElementsAre(PixelRect{10, 0, 4, 4}));
    // A submit that failed or also drew other textures: whole.
    history.drawn_whole();
    EXPECT_FALSE(history.take_changes());
    EXPECT_FALSE(history.begin_submit(frame({3}, {10, 0, 4, 4}), size));
}

}  // namespace
}  // namespace platform::gpu
