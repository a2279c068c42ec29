/*
 * Checks the renderer's GPU helpers in three stages. Quad and vertex-layout arithmetic is checked
 * on the CPU. Each shader is drawn on a headless GPU whose frame is read back as a pixmap. Every
 * shader stage is compiled by glslangValidator. ShaderTest builds a 4 x 4 headless window and the
 * clock pipelines before each test, and afterwards polls the device and requires that no GL error
 * occurred. Results are compared as rows of premultiplied pixels, so expected colours are
 * premultiplied too.
 */
#include "tavrin_core/renderer/gpu.hpp"

#include "platform/gpu/glsl.hpp"
#include "platform/gpu/testing/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX declares environ in no header. posix_spawnp takes it so that glslangValidator inherits
// this process's environment.
extern char** environ;

namespace tavrin_core::renderer::gpu {
namespace {

namespace pg = platform::gpu;
using platform::raster::Pixmap;
using Rgba = platform::raster::PremultipliedRgba;

// A pixmap from rows of premultiplied pixels, top row first.
Pixmap pixmap_of(const std::vector<std::vector<Rgba>>& rows) {
    // The width comes from the first row, so at least one row must exist and every row must be
    // that long. Pixels then fill the buffer row after row, four bytes each: r, g, b, a.
    auto pixmap = Pixmap::create(static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()));
    EXPECT_TRUE(pixmap) << pixmap.error();
    auto data = pixmap->data();
    std::size_t i = 0;
    for (const auto& row : rows)
        for (const auto& p : row) {
            data[i++] = p.r;
            data[i++] = p.g;
            data[i++] = p.b;
            data[i++] = p.a;
        }
    return std::move(*pixmap);
}

constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba GREEN{0, 255, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
// CLEAR is also the fade test's clear colour, so undrawn pixels there read as CLEAR.
constexpr Rgba CLEAR{0, 0, 0, 0};

// Row y holds pixels from x = 0 upwards, so the rows compare directly with the expected tables.
std::vector<std::vector<Rgba>> rows_of(const Pixmap& pixmap) {
    std::vector<std::vector<Rgba>> rows(pixmap.height());
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < pixmap.width(); ++x) rows[y].push_back(pixmap.pixel(x, y));
    return rows;
}

// The rotate renderer's uniform: the turn by `degrees` clockwise about the pivot.
std::array<float, 20> transform_uniform(float degrees, float pivot_x, float pivot_y, float aspect) {
    // The result is 20 floats, 80 bytes, matching TRANSFORM_UNIFORM_SIZE: a 4 x 4 matrix whose
    // top-left 2 x 2 block turns by the angle, then pivot x, pivot y, aspect and a zero.
    const float a = degrees * -0.017453292f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    return {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, pivot_x, pivot_y, aspect, 0};
}

class ShaderTest : public ::testing::Test {
protected:
    // Every test starts with a 4 x 4 window. A test may call make again for another size, which
    // replaces both the GPU and the pipelines.
    void SetUp() override { make(4, 4); }
    void TearDown() override {
        // When headless creation failed there is no GPU to poll or check.
        if (!gpu_) return;
        EXPECT_TRUE(gpu_->device.poll());
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    void make(std::uint32_t width, std::uint32_t height) {
        auto made = pg::testing::headless(width, height);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
        auto pipelines = SvgClockPipelines::create(gpu_->device, gpu_->configuration.format);
        ASSERT_TRUE(pipelines) << pipelines.error();
        pipelines_ = std::move(*pipelines);
    }

    // One pass cleared to `clear` that draws `texture` on the shared quad with the
    // static pipeline, or with the dynamic one when a transform bind group is given.
    pg::Result<Pixmap> draw_quad(const GpuTexture& texture, pg::Color clear,
                                 const std::optional<pg::BindGroup>& transform = std::nullopt) {
        // Only the pipeline and the optional group 1 differ between the two paths. Both draw the
        // shared quad from the vertex buffer, which still holds the whole-window quad it was
        // created with.
        return gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
            auto pass = encoder.begin_render_pass({"Quad Pass", {{view, {clear}}}});
            pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
            pass.set_index_buffer(pipelines_->index_buffer, pg::IndexFormat::Uint16);
            pass.set_pipeline(transform ? pipelines_->dynamic_pipeline : pipelines_->static_pipeline);
            pass.set_bind_group(0, texture.bind_group);
            if (transform) {
                const std::uint32_t offset = 0;
                // The transform layout has a dynamic offset, so exactly one offset, zero, goes
                // with the group.
                pass.set_bind_group(1, *transform, std::span(&offset, 1));
            }
            pass.draw_indexed(QUAD_INDEX_RANGE, 0, {0, 1});
        });
    }

    // The uniform buffer has Uniform usage only and is bound from offset 0 with no size given.
    pg::BindGroup transform_group(const std::array<float, 20>& uniform) {
        auto buffer = gpu_->device.create_buffer_init("Test Transform Buffer", std::as_bytes(std::span(uniform)),
                                                      pg::BufferUsage::Uniform);
        EXPECT_TRUE(buffer) << buffer.error();
        auto group = gpu_->device.create_bind_group({"Test Transform Bind Group",
                                                     pipelines_->transform_layout,
                                                     {{0, pg::BufferBinding{*buffer, 0, std::nullopt}}}});
        EXPECT_TRUE(group) << group.error();
        return *group;
    }

    GpuTexture texture(const std::vector<std::vector<Rgba>>& rows) {
        // Each texture gets its own bind group on the texture layout, and draw_quad sets it on
        // both the static and the dynamic pipeline.
        return texture_from_pixmap(gpu_->device, gpu_->queue, pixmap_of(rows), "Test Texture");
    }

    std::optional<pg::testing::Headless> gpu_;
    std::optional<SvgClockPipelines> pipelines_;
};

TEST(Vertex, QuadsFollowTheVertexOrderAndThePixelMapping) {
    const auto layout = Vertex::layout();
    // Position is three floats, so tex_coords start at byte 12 and the stride is 20.
    EXPECT_EQ(layout.array_stride, 20u);
    ASSERT_EQ(layout.attributes.size(), 2u);
    EXPECT_EQ(layout.attributes[0].offset, 0u);
    EXPECT_EQ(layout.attributes[0].format, pg::VertexFormat::Float32x3);
    EXPECT_EQ(layout.attributes[1].offset, 12u);
    EXPECT_EQ(layout.attributes[1].shader_location, 1u);

    // Centred quads map the texture upright: the bottom-left corner gets v = 1 and the top-right v
    // = 0.
    const Quad centred = centered_quad(0.5f, 0.25f);
    EXPECT_EQ(centred[0].position, (std::array<float, 3>{-0.5f, -0.25f, 0.0f}));
    EXPECT_EQ(centred[0].tex_coords, (std::array<float, 2>{0.0f, 1.0f}));
    EXPECT_EQ(centred[2].position, (std::array<float, 3>{0.5f, 0.25f, 0.0f}));
    EXPECT_EQ(centred[2].tex_coords, (std::array<float, 2>{1.0f, 0.0f}));

    // A badge's rectangle in a 1920 x 1080 window.
    const Quad badge = pixel_quad(885, 1043, 1036, 1064, 1920, 1080);
    // x = 885 gives 1770 / 1920 - 1 = -0.078125, and bottom y = 1064 gives 1 - 2128 / 1080, about
    // -0.9704. The float expressions repeat pixel_quad's, so the rounding matches.
    EXPECT_FLOAT_EQ(badge[0].position[0], 2.0f * 885 / 1920 - 1);   // left
    EXPECT_FLOAT_EQ(badge[0].position[1], 1 - 2.0f * 1064 / 1080);  // bottom
    EXPECT_FLOAT_EQ(badge[2].position[0], 2.0f * 1036 / 1920 - 1);  // right
    EXPECT_FLOAT_EQ(badge[2].position[1], 1 - 2.0f * 1043 / 1080);  // top
    EXPECT_EQ(badge[3].tex_coords, (std::array<float, 2>{0.0f, 0.0f}));
    // Four 20-byte vertices.
    EXPECT_EQ(as_bytes(badge).size(), 80u);
}

TEST_F(ShaderTest, PipelinesAndBuffersCarryTheirLabels) {
    EXPECT_EQ(pipelines_->static_pipeline.label(), "Static Pipeline");
    EXPECT_EQ(pipelines_->dynamic_pipeline.label(), "Dynamic Pipeline");
    EXPECT_EQ(pipelines_->fade.pipeline.label(), "Fade Pipeline");
    EXPECT_EQ(pipelines_->fade.digits_layout.label(), "Fade Digits Layout");
    EXPECT_EQ(pipelines_->fade.uniform_layout.label(), "Fade Uniform Layout");
    EXPECT_EQ(pipelines_->transform_layout.label(), "transform_bind_group_layout");
    EXPECT_EQ(pipelines_->vertex_buffer.label(), "Vertex Buffer");
    // 80 bytes hold one Quad; 12 bytes hold the six 16-bit QUAD_INDICES.
    EXPECT_EQ(pipelines_->vertex_buffer.size(), 80u);
    EXPECT_TRUE(pg::has(pipelines_->vertex_buffer.usage(), pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst));
    EXPECT_EQ(pipelines_->index_buffer.label(), "Index Buffer");
    EXPECT_EQ(pipelines_->index_buffer.size(), 12u);

    // A one-row, two-pixel texture checks what texture_from_pixmap sets: the caller's label, the
    // bind group label, size, format and usage.
    auto layer = texture({{RED, GREEN}});
    EXPECT_EQ(layer.texture.label(), "Test Texture");
    EXPECT_EQ(layer.bind_group.label(), "texture_bind_group");
    EXPECT_EQ(layer.texture.size().width, 2u);
    EXPECT_EQ(layer.texture.format(), pg::TextureFormat::Rgba8Unorm);
    EXPECT_EQ(layer.texture.usage(), pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding);
}

TEST_F(ShaderTest, StaticShaderDrawsTheTextureUprightOnTheQuad) {
    // The 2 x 2 texture fills the 4 x 4 window. Only the corners are checked, because the sampler
    // filters linearly and pixels inside mix neighbouring texels.
    auto pixels = draw_quad(texture({{RED, GREEN}, {BLUE, WHITE}}), {0, 0, 0, 1});
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(0, 0), RED);
    EXPECT_EQ(pixels->pixel(3, 0), GREEN);
    EXPECT_EQ(pixels->pixel(0, 3), BLUE);
    EXPECT_EQ(pixels->pixel(3, 3), WHITE);

    // One texel fills the whole quad.
    auto single = draw_quad(texture({{Rgba{10, 20, 30, 255}}}), {0, 0, 0, 1});
    ASSERT_TRUE(single) << single.error();
    for (const auto& row : rows_of(*single))
        for (const auto& pixel : row) EXPECT_EQ(pixel, (Rgba{10, 20, 30, 255}));
}

TEST_F(ShaderTest, PremultipliedTexelsBlendOverWhatIsDrawn) {
    // Half-transparent red over opaque blue: red + blue * (1 - 0.5); a transparent
    // texel leaves the blue untouched.
    auto pixels = draw_quad(texture({{Rgba{128, 0, 0, 128}, CLEAR}}), {0, 0, 1, 1});
    ASSERT_TRUE(pixels) << pixels.error();
    // Per channel: red 128 + 0 = 128, blue 0 + 255 * (1 - 128 / 255) = 127, alpha 128 + 127 = 255.
    EXPECT_EQ(pixels->pixel(0, 0), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(pixels->pixel(3, 0), BLUE);
}

TEST_F(ShaderTest, DynamicShaderAtZeroDegreesMatchesTheStaticShader) {
    auto layer = texture({{RED, GREEN}, {BLUE, Rgba{100, 50, 0, 200}}});
    auto still = draw_quad(layer, {0, 0, 0, 1});
    // A zero turn about the centre with aspect 1 must reproduce the static picture pixel for
    // pixel, including the half-transparent texel.
    auto turned = draw_quad(layer, {0, 0, 0, 1}, transform_group(transform_uniform(0, 0.5f, 0.5f, 1.0f)));
    ASSERT_TRUE(still) << still.error();
    ASSERT_TRUE(turned) << turned.error();
    EXPECT_EQ(rows_of(*turned), rows_of(*still));
}

TEST_F(ShaderTest, DynamicShaderTurnsANonSquareTextureClockwiseWithoutShearing) {
    // An 8 x 4 window, so the aspect passed below is 8 / 4 = 2.
    make(8, 4);
    // An 8 x 4 picture, its top row green: turned a quarter clockwise about its middle
    // it stands 4 wide and 8 tall, its top edge now on the right; the uncovered sides
    // stay transparent, so the clear colour shows there.
    std::vector<std::vector<Rgba>> rows(4, std::vector<Rgba>(8, RED));
    rows[0] = std::vector<Rgba>(8, GREEN);
    auto pixels = draw_quad(texture(rows), {0, 0, 1, 1}, transform_group(transform_uniform(90, 0.5f, 0.5f, 2.0f)));
    ASSERT_TRUE(pixels) << pixels.error();
    // The turned picture spans columns 2 to 5, with its green top row landing in column 5. Columns
    // 0-1 and 6-7 keep the blue clear colour.
    const std::vector<Rgba> expected_row{BLUE, BLUE, RED, RED, RED, GREEN, BLUE, BLUE};
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(rows_of(*pixels)[y], expected_row) << "row " << y;
}

// Each parameter pairs a progress value with the expected rows of the 4 x 4 window.
class FadeShaderTest : public ShaderTest,
                       public ::testing::WithParamInterface<std::pair<float, std::vector<std::vector<Rgba>>>> {};

TEST_P(FadeShaderTest, MixesTheLeavingAndTheComingGlyphInWindowPixels) {
    // The leaving glyph covers pixels x 0-1, y 0-1 (red), the coming one x 1-2,
    // y 1-2 (green); the quad covers the union and reads window pixels from the top.
    const auto& [progress, expected] = GetParam();
    auto from = texture({{RED, RED}, {RED, RED}});
    auto to = texture({{GREEN, GREEN}, {GREEN, GREEN}});
    auto& device = gpu_->device;
    // Twelve floats make 48 bytes, FADE_UNIFORM_SIZE: the leaving rect (0, 0, 2, 2), the coming
    // rect (1, 1, 2, 2), progress and three zeros. The size assertion keeps the two in step.
    const std::array<float, 12> uniform{0, 0, 2, 2, 1, 1, 2, 2, progress, 0, 0, 0};
    auto uniform_buffer = *device.create_buffer_init("Fade Uniform", std::as_bytes(std::span(uniform)),
                                                     pg::BufferUsage::Uniform);
    ASSERT_EQ(uniform_buffer.size(), FADE_UNIFORM_SIZE);
    auto uniform_group = device.create_bind_group(
        {"Fade", pipelines_->fade.uniform_layout, {{0, pg::BufferBinding{uniform_buffer, 0, std::nullopt}}}});
    ASSERT_TRUE(uniform_group) << uniform_group.error();
    auto pair = device.create_bind_group(
        {"Fade 0 to 1", pipelines_->fade.digits_layout, {{0, from.view}, {1, to.view}, {2, pipelines_->fade.sampler}}});
    ASSERT_TRUE(pair) << pair.error();
    // pixel_quad(0, 0, 3, 3, 4, 4) covers pixels 0 to 2 on both axes, the union of both glyph
    // rects. The fourth row and column stay at the clear value.
    auto quad =
        *device.create_buffer_init("Fade Vertices", as_bytes(pixel_quad(0, 0, 3, 3, 4, 4)), pg::BufferUsage::Vertex);
    auto pixels = gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
        // Cleared to transparent black, so uncovered pixels compare as CLEAR.
        auto pass = encoder.begin_render_pass({"Fade Pass", {{view, {pg::Color{0, 0, 0, 0}}}}});
        pass.set_index_buffer(pipelines_->index_buffer, pg::IndexFormat::Uint16);
        pass.set_pipeline(pipelines_->fade.pipeline);
        pass.set_vertex_buffer(0, quad);
        pass.set_bind_group(0, *pair);
        const std::uint32_t offset = 0;
        pass.set_bind_group(1, *uniform_group, std::span(&offset, 1));
        pass.draw_indexed(QUAD_INDEX_RANGE, 0, {0, 1});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(rows_of(*pixels), expected);
}

// At progress 0.5 each glyph shows at half its opacity. Pixel (1, 1) lies in both rects and holds
// both halves, which is MIXED.
constexpr Rgba HALF_RED{128, 0, 0, 128};
constexpr Rgba HALF_GREEN{0, 128, 0, 128};
constexpr Rgba MIXED{128, 128, 0, 255};

INSTANTIATE_TEST_SUITE_P(
    Progress, FadeShaderTest,
    ::testing::Values(std::pair{0.0f, std::vector<std::vector<Rgba>>{{RED, RED, CLEAR, CLEAR},
                                                                     {RED, RED, CLEAR, CLEAR},
                                                                     {CLEAR, CLEAR, CLEAR, CLEAR},
                                                                     {CLEAR, CLEAR, CLEAR, CLEAR}}},
                      std::pair{0.5f, std::vector<std::vector<Rgba>>{{HALF_RED, HALF_RED, CLEAR, CLEAR},
                                                                     {HALF_RED, MIXED, HALF_GREEN, CLEAR},
                                                                     {CLEAR, HALF_GREEN, HALF_GREEN, CLEAR},
                                                                     {CLEAR, CLEAR, CLEAR, CLEAR}}},
                      std::pair{1.0f, std::vector<std::vector<Rgba>>{{CLEAR, CLEAR, CLEAR, CLEAR},
                                                                     {CLEAR, GREEN, GREEN, CLEAR},
                                                                     {CLEAR, GREEN, GREEN, CLEAR},
                                                                     {CLEAR, CLEAR, CLEAR, CLEAR}}}));

TEST_F(ShaderTest, CrossfadeShaderLaysADrawnFrameOverTheWindowUpright) {
    auto& device = gpu_->device;
    // The old style drawn into a window-sized texture, as the crossfade does it.
    pg::TextureDescriptor old_frame_descriptor;
    old_frame_descriptor.label = "Crossfade Old Frame";
    old_frame_descriptor.size = {4, 4, 1};
    old_frame_descriptor.usage = pg::TextureUsage::RenderAttachment | pg::TextureUsage::TextureBinding;
    auto old_frame = *device.create_texture(old_frame_descriptor);
    const std::vector<Rgba> red(4, RED), green(4, GREEN);
    auto layer = texture({red, red, green, green});

    auto module = create_shader_module(device, Shader::Crossfade);
    ASSERT_TRUE(module) << module.error();
    // Binding 0 is read unfiltered, so the old frame needs no sampler. Binding 1 is the opacity
    // uniform.
    auto layout = *device.create_bind_group_layout(
        {"Crossfade Layout",
         {{0, pg::ShaderStage::Fragment, pg::TextureBindingLayout{pg::TextureSampleType::FloatUnfilterable, false}},
          {1, pg::ShaderStage::Fragment, pg::BufferBindingLayout{false, 0}}}});
    const pg::ColorTargetState target{pg::TextureFormat::Rgba8Unorm, pg::BlendState::premultiplied_alpha_blending(),
                                      pg::ColorWrite::All};
    // There are no vertex buffers: the draw below passes only three vertex indices, and vs_main
    // places them itself.
    auto pipeline = device.create_render_pipeline(
        {"Crossfade Pipeline", *device.create_pipeline_layout({"Crossfade Pipeline Layout", {layout}}),
         pg::VertexState{*module, "vs_main", {}}, pg::PrimitiveState{}, pg::MultisampleState{},
         pg::FragmentState{*module, "fs_main", {target}}});
    ASSERT_TRUE(pipeline) << pipeline.error();
    // Four floats, one 16-byte uniform, all 0.5.
    const std::array<float, 4> opacity{0.5f, 0.5f, 0.5f, 0.5f};
    auto opacity_buffer = *device.create_buffer_init("Crossfade Opacity", std::as_bytes(std::span(opacity)),
                                                     pg::BufferUsage::Uniform);
    auto group = device.create_bind_group(
        {"Crossfade Bind Group",
         layout,
         {{0, old_frame.create_view()}, {1, pg::BufferBinding{opacity_buffer, 0, std::nullopt}}}});
    ASSERT_TRUE(group) << group.error();

    auto pixels = gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
        {
            // The first pass draws the layer, red rows on top and green below, with the static
            // pipeline into the old-frame texture over opaque black.
            auto pass = encoder.begin_render_pass({"Old Style", {{old_frame.create_view(), {pg::Color{0, 0, 0, 1}}}}});
            pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
            pass.set_index_buffer(pipelines_->index_buffer, pg::IndexFormat::Uint16);
            pass.set_pipeline(pipelines_->static_pipeline);
            pass.set_bind_group(0, layer.bind_group);
            pass.draw_indexed(QUAD_INDEX_RANGE, 0, {0, 1});
        }
        // This unused pass only clears the window to opaque blue, standing in for the new style.
        encoder.begin_render_pass({"New Style", {{view, {pg::Color{0, 0, 1, 1}}}}});
        // No clear colour is given here, so the crossfade draws over that blue.
        auto pass = encoder.begin_render_pass({"Crossfade Render Pass", {{view, {}}}});
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.draw({0, 3}, {0, 1});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    // Half the old frame (red above, green below) over the blue new one.
    EXPECT_EQ(pixels->pixel(0, 0), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(pixels->pixel(3, 1), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(pixels->pixel(0, 2), (Rgba{0, 128, 127, 255}));
    EXPECT_EQ(pixels->pixel(3, 3), (Rgba{0, 128, 127, 255}));
}

TEST_F(ShaderTest, DimShaderMultipliesTheColourByTheBlendConstant) {
    auto& device = gpu_->device;
    auto module = create_shader_module(device, Shader::Dim);
    ASSERT_TRUE(module) << module.error();
    // Colour is 0 * source + constant * destination; alpha is 0 * source + 1 * destination, so
    // alpha keeps its value.
    const pg::BlendState dim{{pg::BlendFactor::Zero, pg::BlendFactor::Constant, pg::BlendOperation::Add},
                             {pg::BlendFactor::Zero, pg::BlendFactor::One, pg::BlendOperation::Add}};
    auto pipeline = device.create_render_pipeline(
        {"Dim Pipeline", *device.create_pipeline_layout({"Dim Pipeline Layout", {}}),
         pg::VertexState{*module, "vs_main", {}}, pg::PrimitiveState{}, pg::MultisampleState{},
         pg::FragmentState{*module, "fs_main", {{pg::TextureFormat::Rgba8Unorm, dim, pg::ColorWrite::Color}}}});
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto pixels = gpu_->frame([&](pg::CommandEncoder& encoder, const pg::TextureView& view) {
        encoder.begin_render_pass({"Frame", {{view, {pg::Color{0.8, 0.4, 0.2, 1}}}}});
        auto pass = encoder.begin_render_pass({"Dim Pass", {{view, {}}}});
        pass.set_pipeline(*pipeline);
        // Halving the cleared colour 0.8, 0.4, 0.2 gives 0.4, 0.2 and 0.1, which of 255 are 102,
        // 51 and 25.5, read back as 26. Alpha stays 255.
        pass.set_blend_constant({0.5, 0.5, 0.5, 1.0});
        pass.draw({0, 3}, {0, 1});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(2, 1), (Rgba{102, 51, 26, 255}));
}

// Runs glslangValidator on a file; its output on failure.
std::optional<std::string> validate(const std::filesystem::path& file) {
    const std::filesystem::path log = file.string() + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a log file beside the source, with stderr joined to stdout so both streams
    // end up in the one log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const std::string path = file.string();
    const char* argv[] = {"glslangValidator", path.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program; a non-zero return means it could not be started
    // at all.
    const int spawned = posix_spawnp(&pid, "glslangValidator", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::string("glslangValidator cannot be started (package glslang-tools)");
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit with status 0 passes. A non-zero status or a death by signal returns the
    // log's text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Shaders, EveryStageOfEveryShaderPassesTheReferenceCompiler) {
    // mkdtemp replaces the six X's in place and creates the directory, so the string must be
    // writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-shaders-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path directory(pattern);
    for (Shader shader : ALL_SHADERS) {
        EXPECT_THAT(std::string(shader_label(shader)), ::testing::EndsWith(" Shader"));
        for (auto [stage, entry, extension] : {std::tuple{pg::ShaderStage::Vertex, "vs_main", "vert"},
                                               std::tuple{pg::ShaderStage::Fragment, "fs_main", "frag"}}) {
            // glsl_stage_source is asked for one stage and entry point at a time, because
            // glslangValidator checks a single stage, chosen by the file extension .vert or .frag.
            auto text = pg::glsl_stage_source(shader_source(shader), stage, entry);
            ASSERT_TRUE(text) << text.error();
            std::string name(shader_label(shader));
            // Spaces become underscores, e.g. Fade_Shader.frag.
            std::replace(name.begin(), name.end(), ' ', '_');
            const auto file = directory / (name + "." + extension);
            std::ofstream(file) << *text;
            auto problem = validate(file);
            EXPECT_FALSE(problem) << shader_label(shader) << " " << extension << ":\n" << problem.value_or("");
        }
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tavrin_core::renderer::gpu
