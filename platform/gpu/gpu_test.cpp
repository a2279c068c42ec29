/*
 * Tests the OpenGL-backed GPU layer by drawing small frames on a headless device and checking the
 * pixels read back, or the exact error text it returns. GpuTest builds a 4 x 4 headless device
 * before each test. After each test it polls that device and requires that no GL error happened.
 * Its helpers build the tint layouts, the pipeline, the 2 x 2 textures, the bind groups and the
 * quad buffers. record_quad then records a full textured draw in a fixed order. The remaining
 * tests cover adapter discovery, surface misuse, creation, recording and shader errors, and the
 * text glsl_stage_source produces.
 */
#include "platform/gpu/gpu.hpp"

#include "platform/gpu/glsl.hpp"
#include "platform/gpu/state.hpp"
#include "platform/gpu/testing/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::gpu {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Views one value as its raw bytes, for the buffer uploads below.
template <class T>
std::span<const std::byte> bytes_of(const T& value) {
    return std::as_bytes(std::span(&value, 1));
}
// For a std::array this overload covers all N elements, so QUAD gives 64 bytes and QUAD_INDICES
// gives 12.
template <class T, std::size_t N>
std::span<const std::byte> bytes_of(const std::array<T, N>& values) {
    return std::as_bytes(std::span(values));
}

// A textured quad tinted by a uniform: enough to see orientation, bindings, dynamic
// offsets and blending in the read-back pixels.
constexpr const char* TINT_SHADER = R"(#version 330 core
#pragma bind_texture t_texture 0 0 0 1
#pragma bind_uniform Tint 1 0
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

// One triangle over the whole target from the vertex index alone, a flat colour.
constexpr const char* FLAT_SHADER = R"(#version 330 core
#ifdef VERTEX_SHADER
void vs_main() {
    float x = float((gl_VertexID << 1) & 2) * 2.0 - 1.0;
    float y = float(gl_VertexID & 2) * 2.0 - 1.0;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
layout(location = 0) out vec4 color;
void fs_main() { color = vec4(0.0, 0.0, 0.0, 0.0); }
#endif
)";

// Sixteen bytes per vertex: the position at offset 0 and the texture coordinate at offset 8. This
// matches the stride and offsets of the VertexBufferLayout in tint_pipeline.
struct QuadVertex {
    float x, y, u, v;
};

// Full quad with the top-left texel at the top-left of the target.
constexpr std::array<QuadVertex, 4> QUAD{{{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}}};
// Two triangles, 0-1-2 and 0-2-3, which together cover the quad. In clip space both wind
// counter-clockwise, so the back-face culling in tint_pipeline keeps them when counter-clockwise
// is the front face.
constexpr std::array<std::uint16_t, 6> QUAD_INDICES{0, 1, 2, 0, 2, 3};

class GpuTest : public ::testing::Test {
protected:
    // An ASSERT failure here skips the test body and leaves gpu_ empty, which is why TearDown
    // checks it first.
    void SetUp() override {
        auto made = testing::headless(4, 4);
        ASSERT_TRUE(made) << made.error();
        gpu_ = std::move(*made);
    }
    // Polling first lets deferred releases run, so a GL error they cause is also caught by the
    // error-count check.
    void TearDown() override {
        if (!gpu_) return;
        auto polled = gpu_->device.poll();
        EXPECT_TRUE(polled) << polled.error();
        EXPECT_EQ(gpu_->device.gl_error_count(), 0u) << "a GL error happened during the test";
    }

    Device& device() { return gpu_->device; }
    Queue& queue() { return gpu_->queue; }

    BindGroupLayout texture_layout() {
        return *device().create_bind_group_layout({"texture layout",
                                                   {{0, ShaderStage::Fragment, TextureBindingLayout{}},
                                                    {1, ShaderStage::Fragment, SamplerBindingType::Filtering}}});
    }
    // When dynamic is true, set_bind_group must get exactly one offset for this group, as the
    // offset-count case in RecordingErrorsReachFinishWithTheEncoderAndPass shows.
    BindGroupLayout tint_layout(bool dynamic) {
        return *device().create_bind_group_layout(
            {"tint layout", {{0, ShaderStage::Fragment, BufferBindingLayout{.has_dynamic_offset = dynamic}}}});
    }

    Result<RenderPipeline> tint_pipeline(bool dynamic, std::optional<BlendState> blend = std::nullopt) {
        auto module = device().create_shader_module({"Tint Shader", TINT_SHADER});
        if (!module) return std::unexpected(module.error());
        auto layout =
            device().create_pipeline_layout({"tint pipeline layout", {texture_layout(), tint_layout(dynamic)}});
        if (!layout) return std::unexpected(layout.error());
        // Stride 16. Location 0 (position) is read at offset 0 and location 1 (uv) at offset 8,
        // both as two floats.
        VertexBufferLayout vertices{16, VertexStepMode::Vertex,
                                    {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x2, 8, 1}}};
        PrimitiveState primitive;
        // Back faces are culled, so a quad with the wrong winding would draw nothing.
        primitive.cull_mode = Face::Back;
        return device().create_render_pipeline(
            {"Tint Pipeline", *layout, {*module, "vs_main", {vertices}}, primitive, MultisampleState{},
             FragmentState{*module, "fs_main", {{TextureFormat::Rgba8Unorm, blend, ColorWrite::All}}}});
    }

    // The 16 bytes are 2 x 2 RGBA8 texels, row 0 first. The data layout {0, 8, 2} means offset 0,
    // 8 bytes per row (2 texels x 4 bytes) and 2 rows. EXPECT is used instead of ASSERT because
    // gtest allows ASSERT only in functions that return void.
    Texture texture_2x2(const std::array<std::uint8_t, 16>& rgba) {
        auto texture = device().create_texture({.label = "Checker",
                                                .size = {2, 2, 1},
                                                .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst});
        EXPECT_TRUE(texture) << texture.error();
        auto written = queue().write_texture(*texture, {}, std::as_bytes(std::span(rgba)), {0, 8, 2}, {2, 2, 1});
        EXPECT_TRUE(written) << written.error();
        return *texture;
    }

    // Each call makes a new sampler and a new group, using the sampler's default settings apart
    // from its label.
    BindGroup texture_group(const Texture& texture) {
        auto sampler = device().create_sampler({.label = "nearest"});
        auto group = device().create_bind_group(
            {"texture group", texture_layout(), {{0, texture.create_view()}, {1, *sampler}}});
        EXPECT_TRUE(group) << group.error();
        return *group;
    }

    struct QuadBuffers {
        Buffer vertices;
        Buffer indices;
    };
    // Both buffers are dereferenced without a check; a failed creation is not reported here.
    QuadBuffers quad_buffers() {
        return {*device().create_buffer_init("quad", bytes_of(QUAD), BufferUsage::Vertex),
                *device().create_buffer_init("quad indices", bytes_of(QUAD_INDICES), BufferUsage::Index)};
    }

    // The tinted quad over the whole target: texture group 0, tint group 1.
    static void record_quad(RenderPass& pass, const RenderPipeline& pipeline, const BindGroup& textured,
                            const BindGroup& tinted, const QuadBuffers& quad,
                            std::span<const std::uint32_t> tint_offsets = {}) {
        // The pipeline is set before the groups and buffers. The offsets stay empty for a
        // non-dynamic tint group and hold one value for a dynamic one. The draw reads 6 indices
        // from index 0 with base vertex 0 and one instance.
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, textured);
        pass.set_bind_group(1, tinted, tint_offsets);
        pass.set_vertex_buffer(0, quad.vertices);
        pass.set_index_buffer(quad.indices, IndexFormat::Uint16);
        pass.draw_indexed({0, 6}, 0, {0, 1});
    }

    // Empty until SetUp succeeds.
    std::optional<testing::Headless> gpu_;
};

using Rgba = raster::PremultipliedRgba;

// A nullopt size is how these tests bind a buffer from offset 0 to its end.
BufferBinding whole(const Buffer& buffer) { return BufferBinding{buffer, 0, std::nullopt}; }

// The backend must be GL. The device type is checked only for llvmpipe, because other drivers may
// report other types.
TEST(GpuAdapter, HeadlessAdapterIsOpenGlAndLlvmpipeCountsAsCpu) {
    Instance instance;
    auto adapter = instance.request_adapter();
    ASSERT_TRUE(adapter) << adapter.error();
    auto info = adapter->get_info();
    EXPECT_FALSE(info.name.empty());
    EXPECT_EQ(to_text(info.backend), "Gl");
    if (info.name.find("llvmpipe") != std::string::npos) {
        EXPECT_EQ(to_text(info.device_type), "Cpu");
    }

    // Only non-emptiness is checked, because the lists depend on the driver.
    Surface offscreen = instance.create_offscreen_surface();
    auto capabilities = offscreen.get_capabilities(*adapter);
    EXPECT_FALSE(capabilities.formats.empty());
    EXPECT_FALSE(capabilities.present_modes.empty());
    EXPECT_FALSE(capabilities.alpha_modes.empty());
}

// The threadsafe style runs the child as a new process, so the variable set below takes effect
// when EGL loads there. The child prints the error to stderr and exits 0 only if the request
// failed. EXPECT_EXIT then matches that stderr text.
TEST(GpuAdapterDeathTest, WithoutAnEglDriverTheRequestFailsWithAText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process starts afresh, so EGL reads the vendor list from this variable.
    ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    EXPECT_EXIT(
        {
            auto adapter = Instance().request_adapter();
            std::fputs(adapter ? "an adapter was found" : adapter.error().c_str(), stderr);
            std::exit(adapter ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "EGL offers no surfaceless display");
    ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

// A clear with no draw must fill all 16 pixels. The green channel 0.5 becomes 0.5 x 255 = 127.5,
// which rounds to 128.
TEST_F(GpuTest, ClearFillsTheWholeFrame) {
    auto pixels = gpu_->frame([](CommandEncoder& encoder, const TextureView& view) {
        encoder.begin_render_pass({"clear", {{view, {Color{1.0, 0.5, 0.0, 1.0}}}}});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    ASSERT_EQ(pixels->width(), 4u);
    ASSERT_EQ(pixels->height(), 4u);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixels->pixel(x, y), (Rgba{255, 128, 0, 255}));
}

// QUAD maps v = 0 to the top of the target, so texel row 0 lands at pixel row 0 of the read-back.
// Each texel covers a 2 x 2 block of pixels, so the four corners each sample a different texel.
TEST_F(GpuTest, TextureRowsKeepTheirOrderFromUploadToReadBack) {
    // Top row red, green; bottom row blue, white.
    Texture texture = texture_2x2({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    auto pipeline = tint_pipeline(false);
    ASSERT_TRUE(pipeline) << pipeline.error();
    const std::array<float, 4> white{1, 1, 1, 1};
    // A white tint multiplies the texture by 1, so the pixels show the texels unchanged.
    auto tint = *device().create_buffer_init("tint", bytes_of(white), BufferUsage::Uniform);
    auto tint_group = *device().create_bind_group({"tint group", tint_layout(false), {{0, whole(tint)}}});
    auto quad = quad_buffers();
    auto pixels = gpu_->frame([&](CommandEncoder& encoder, const TextureView& view) {
        auto pass = encoder.begin_render_pass({"quad", {{view, {Color{0, 0, 0, 1}}}}});
        record_quad(pass, *pipeline, texture_group(texture), tint_group, quad);
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixels->pixel(3, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(pixels->pixel(0, 3), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixels->pixel(3, 3), (Rgba{255, 255, 255, 255}));
}

// The texture is all white, so the pixel shows the tint that the dynamic offset selects.
TEST_F(GpuTest, DynamicOffsetPicksTheUniformSlot) {
    Texture texture = texture_2x2({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    auto pipeline = tint_pipeline(true);
    ASSERT_TRUE(pipeline) << pipeline.error();
    // 128 floats make 512 bytes. Float 65 is at byte 260 (256 + 4), the green channel of the vec4
    // at offset 256, and float 67 is that vec4's alpha.
    std::array<float, 128> slots{};
    slots[0] = 1, slots[3] = 1;   // red at offset 0
    slots[65] = 1, slots[67] = 1;  // green at offset 256
    auto tint = *device().create_buffer_init("tints", bytes_of(slots), BufferUsage::Uniform);
    // Only 16 bytes, one vec4, are bound. The offset moves this window, so 256 + 16 = 272 bytes
    // stays inside the 512-byte buffer.
    auto group = device().create_bind_group({"tint group", tint_layout(true), {{0, BufferBinding{tint, 0, 16}}}});
    ASSERT_TRUE(group) << group.error();
    auto quad = quad_buffers();
    auto pixels = gpu_->frame([&](CommandEncoder& encoder, const TextureView& view) {
        auto pass = encoder.begin_render_pass({"quad", {{view, {Color{0, 0, 0, 1}}}}});
        const std::uint32_t offset = 256;
        record_quad(pass, *pipeline, texture_group(texture), *group, quad, std::span(&offset, 1));
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(2, 2), (Rgba{0, 255, 0, 255}));
}

// The buffer is created without initial data. Only the queue write inside the frame gives it the
// blue tint.
TEST_F(GpuTest, QueueWritesLandBeforeTheSubmitThatFollowsThem) {
    // The tint is written after the draw was recorded; as on a WebGPU queue, the
    // submitted draw sees it.
    Texture texture = texture_2x2({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    auto pipeline = tint_pipeline(false);
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto tint = *device().create_buffer(
        {.label = "tint", .size = 16, .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
    auto group = *device().create_bind_group({"tint group", tint_layout(false), {{0, whole(tint)}}});
    auto quad = quad_buffers();
    auto pixels = gpu_->frame([&](CommandEncoder& encoder, const TextureView& view) {
        {
            auto pass = encoder.begin_render_pass({"quad", {{view, {Color{0, 0, 0, 1}}}}});
            record_quad(pass, *pipeline, texture_group(texture), group, quad);
        }
        const std::array<float, 4> blue{0, 0, 1, 1};
        // This is an ASSERT inside a lambda that returns void, so on failure it leaves only the
        // lambda.
        ASSERT_TRUE(queue().write_buffer(tint, 0, bytes_of(blue)));
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(1, 1), (Rgba{0, 0, 255, 255}));
}

TEST_F(GpuTest, LoadKeepsTheFrameAndTheBlendConstantScalesIt) {
    // The dim pass's recipe: a transparent triangle with source Zero and destination
    // Constant multiplies the frame by the constant; the mask keeps alpha.
    auto module = *device().create_shader_module({"Flat Shader", FLAT_SHADER});
    // FLAT_SHADER declares no bindings, so the layout is empty. The vertex stage below also has no
    // buffers, because positions come from gl_VertexID.
    auto layout = *device().create_pipeline_layout({"flat layout", {}});
    // Color: 0 x source + constant x destination. Alpha: 0 x source + 1 x destination, which keeps
    // the frame's alpha.
    BlendState scale{{BlendFactor::Zero, BlendFactor::Constant, BlendOperation::Add},
                     {BlendFactor::Zero, BlendFactor::One, BlendOperation::Add}};
    auto pipeline = device().create_render_pipeline(
        {"Scale Pipeline", layout, {module, "vs_main", {}}, PrimitiveState{}, MultisampleState{},
         FragmentState{module, "fs_main", {{TextureFormat::Rgba8Unorm, scale, ColorWrite::Color}}}});
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto pixels = gpu_->frame([&](CommandEncoder& encoder, const TextureView& view) {
        // The clear bytes are 255, 204 and 102, which are 1.0, 0.8 and 0.4.
        encoder.begin_render_pass({"clear", {{view, {Color{1.0, 0.8, 0.4, 1.0}}}}});
        // This attachment gives no clear colour, so the cleared frame is kept for the blend.
        auto pass = encoder.begin_render_pass({"scale", {{view, {}}}});
        pass.set_pipeline(*pipeline);
        pass.set_blend_constant({0.5, 0.5, 0.5, 1.0});
        // Vertex ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
        // whole [-1, 1] square. Each channel is halved: 1.0 becomes 0.5 (128), 0.8 becomes 0.4
        // (102), 0.4 becomes 0.2 (51). Alpha stays 255.
        pass.draw({0, 3}, {0, 1});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(0, 0), (Rgba{128, 102, 51, 255}));
    EXPECT_EQ(pixels->pixel(3, 3), (Rgba{128, 102, 51, 255}));
}

// The 2 x 2 device is separate from the fixture's, and its target uses an sRGB format.
TEST_F(GpuTest, SrgbSurfaceEncodesWhatItIsCleared) {
    auto made = testing::headless(2, 2, TextureFormat::Rgba8UnormSrgb);
    ASSERT_TRUE(made) << made.error();
    auto pixels = made->frame([](CommandEncoder& encoder, const TextureView& view) {
        encoder.begin_render_pass({"clear", {{view, {Color{0.5, 0.5, 0.5, 1.0}}}}});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    // Linear 0.5 is sRGB-encoded as 1.055 x 0.5^(1/2.4) - 0.055, which is about 0.735. Times 255
    // that is about 187.5, which rounds to 188.
    EXPECT_EQ(pixels->pixel(1, 1), (Rgba{188, 188, 188, 255}));
    // TearDown checks only gpu_, so this second device's error count is checked here.
    EXPECT_EQ(made->device.gl_error_count(), 0u);
}

TEST_F(GpuTest, ObjectsMadeOnAWorkerAreDrawnAndReleasedOnTheMainThread) {
    auto pipeline = tint_pipeline(false);
    ASSERT_TRUE(pipeline) << pipeline.error();
    // These handles are assigned on the worker and used on the main thread after join.
    BindGroup textured;
    BindGroup tinted;
    Buffer vertices;
    GLuint released_name = 0;
    std::thread worker([&] {
        // Every texel has red 9, so a red of 9 in the read-back shows that this texture was
        // sampled.
        Texture texture = texture_2x2({9, 0, 0, 255, 9, 0, 0, 255, 9, 0, 0, 255, 9, 0, 0, 255});
        textured = texture_group(texture);
        const std::array<float, 4> white{1, 1, 1, 1};
        auto tint = *device().create_buffer_init("tint", bytes_of(white), BufferUsage::Uniform);
        tinted = *device().create_bind_group({"tint group", tint_layout(false), {{0, whole(tint)}}});
        vertices = *device().create_buffer_init("quad", bytes_of(QUAD), BufferUsage::Vertex);
        auto submitted = queue().submit({});
        // A submit from the worker must fail. The ASSERT ends only the worker's lambda.
        ASSERT_FALSE(submitted);
        EXPECT_THAT(submitted.error(), HasSubstr("main thread only"));
    });
    worker.join();
    // The index buffer is made on the main thread; the vertex buffer comes from the worker.
    auto indices = quad_buffers().indices;
    auto pixels = gpu_->frame([&](CommandEncoder& encoder, const TextureView& view) {
        auto pass = encoder.begin_render_pass({"quad", {{view, {Color{0, 0, 0, 1}}}}});
        record_quad(pass, *pipeline, textured, tinted, QuadBuffers{vertices, indices});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(1, 2), (Rgba{9, 0, 0, 255}));

    // The last handle goes on another thread; the GL buffer is deleted by the main
    // thread's next poll.
    released_name = detail::Access::state(vertices)->name;
    ASSERT_NE(released_name, 0u);
    // The lambda takes the handle by move, and assigning an empty Buffer drops it on the dropper
    // thread.
    std::thread dropper([moved = std::move(vertices)]() mutable { moved = Buffer(); });
    dropper.join();
    // The name must still be a live buffer after the drop, and it must be gone only after the main
    // thread polls.
    EXPECT_TRUE(glIsBuffer(released_name));
    ASSERT_TRUE(device().poll());
    EXPECT_FALSE(glIsBuffer(released_name));
}

TEST_F(GpuTest, ALostFrameFailsOnceAndTheNextIsDrawn) {
    // Only the next acquisition fails. The frame() call below acquires again and must succeed.
    gpu_->surface.lose_next_frame();
    auto lost = gpu_->surface.get_current_texture();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "Failed to get the surface texture: the surface was lost");
    auto pixels = gpu_->frame([](CommandEncoder& encoder, const TextureView& view) {
        encoder.begin_render_pass({"clear", {{view, {Color{0, 0, 1, 1}}}}});
    });
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->pixel(0, 0), (Rgba{0, 0, 255, 255}));
}

TEST_F(GpuTest, SurfaceMisuseIsReported) {
    Surface fresh = gpu_->instance.create_offscreen_surface();
    // An unconfigured surface refuses to hand out a texture, and read_back refuses until a frame
    // has been presented.
    EXPECT_THAT(fresh.get_current_texture().error(), HasSubstr("the surface is not configured"));
    EXPECT_THAT(fresh.read_back().error(), HasSubstr("no frame has been presented"));
    // The copy keeps the configured height 4, so the message reads "0 x 4".
    SurfaceConfiguration zero = gpu_->configuration;
    zero.width = 0;
    EXPECT_EQ(fresh.configure(device(), zero).error(),
              "Failed to configure surface: 0 x 4 is outside 1 to 8192 pixels a side");

    auto frame = gpu_->surface.get_current_texture();
    ASSERT_TRUE(frame);
    // The first present succeeds; a second present of the same frame must fail.
    ASSERT_TRUE(frame->present());
    EXPECT_EQ(frame->present().error(), "Failed to present: the frame was presented before");
}

TEST_F(GpuTest, CreationErrorsNameTheObjectAndTheReason) {
    // Returns "made" on success, so EXPECT_EQ prints that word instead of an error when creation
    // wrongly succeeds.
    const auto texture_error = [&](Extent3d size, std::uint32_t mip_levels) {
        TextureDescriptor descriptor;
        descriptor.label = "Layer";
        descriptor.size = size;
        descriptor.mip_level_count = mip_levels;
        descriptor.usage = TextureUsage::TextureBinding;
        auto texture = device().create_texture(descriptor);
        return texture ? std::string("made") : texture.error();
    };
    // The allowed size is 1 to 8192 pixels a side, so 0 and 8193 are each just outside that range.
    EXPECT_EQ(texture_error({0, 5, 1}, 1),
              "Failed to create texture 'Layer': 0 x 5 is outside 1 to 8192 pixels a side");
    EXPECT_EQ(texture_error({8193, 1, 1}, 1),
              "Failed to create texture 'Layer': 8193 x 1 is outside 1 to 8192 pixels a side");
    EXPECT_EQ(texture_error({4, 4, 1}, 2), "Failed to create texture 'Layer': 2 mip levels asked, only 1 is offered");

    EXPECT_EQ(device().create_buffer({"empty use", 16, BufferUsage::None}).error(),
              "Failed to create buffer 'empty use': it has no usage");

    auto uniform = *device().create_buffer({"uniform", 64, BufferUsage::Uniform});
    auto vertex = *device().create_buffer({"vertex", 64, BufferUsage::Vertex});
    // tint_layout has one entry, so a group with none is rejected.
    EXPECT_EQ(device().create_bind_group({"g", tint_layout(false), {}}).error(),
              "Failed to create bind group 'g': it has 0 entries, its layout 'tint layout' 1");
    EXPECT_EQ(device().create_bind_group({"g", tint_layout(false), {{0, whole(vertex)}}}).error(),
              "Failed to create bind group 'g': buffer 'vertex' of binding 0 has no uniform usage");
    // The binding asks for 128 bytes from offset 0 of a 64-byte buffer.
    EXPECT_EQ(device().create_bind_group({"g", tint_layout(false), {{0, BufferBinding{uniform, 0, 128}}}}).error(),
              "Failed to create bind group 'g': binding 0 wants 128 bytes from 0 of buffer 'uniform', which has 64");
    EXPECT_EQ(device().create_bind_group({"g", tint_layout(false), {{0, *device().create_sampler({})}}}).error(),
              "Failed to create bind group 'g': binding 0 must be a uniform buffer");

    auto copy = *device().create_buffer({"copy", 8, BufferUsage::Vertex | BufferUsage::CopyDst});
    // Three uint32 values make 12 bytes, which is more than the 8-byte buffer holds.
    const std::array<std::uint32_t, 3> twelve{};
    EXPECT_EQ(queue().write_buffer(copy, 0, bytes_of(twelve)).error(),
              "Failed to write buffer 'copy': 12 bytes at 0 do not fit in 8 bytes");
    EXPECT_EQ(queue().write_buffer(vertex, 0, bytes_of(twelve)).error(),
              "Failed to write buffer 'vertex': it has no copy-destination usage");
    auto target = *device().create_texture(
        {.label = "Target", .size = {2, 2, 1}, .usage = TextureUsage::CopyDst | TextureUsage::TextureBinding});
    const std::array<std::uint8_t, 16> pixels{};
    // A 2 x 2 region placed at (1, 1) would reach texel (2, 2), which is outside the 2 x 2
    // texture.
    EXPECT_EQ(queue().write_texture(target, {1, 1, 0}, std::as_bytes(std::span(pixels)), {0, 8, 2}, {2, 2, 1}).error(),
              "Failed to write texture 'Target': 2 x 2 at (1, 1) does not fit in 2 x 2");
}

// Each failing call is recorded on the pass. The error appears only at finish, prefixed with the
// encoder and pass labels.
TEST_F(GpuTest, RecordingErrorsReachFinishWithTheEncoderAndPass) {
    auto pipeline = tint_pipeline(true);
    ASSERT_TRUE(pipeline) << pipeline.error();
    // Passing {} gives all-zero texels; the colour is never checked here.
    Texture texture = texture_2x2({});
    // The 512-byte buffer has room for two 256-aligned slots, at offsets 0 and 256.
    auto tint = *device().create_buffer({"tints", 512, BufferUsage::Uniform});
    auto dynamic_group = *device().create_bind_group({"tints", tint_layout(true), {{0, BufferBinding{tint, 0, 16}}}});
    auto quad = quad_buffers();
    // The frame is acquired by hand so that one view serves every encoder below. It is presented
    // at the end of the test.
    auto frame = gpu_->surface.get_current_texture();
    ASSERT_TRUE(frame);
    const auto view = frame->texture.create_view();

    // Everything a draw needs but the index buffer.
    const auto prepare_draw = [&](RenderPass& pass, const BindGroup& tints) {
        const std::uint32_t offset = 0;
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, texture_group(texture));
        pass.set_bind_group(1, tints, std::span(&offset, 1));
        pass.set_vertex_buffer(0, quad.vertices);
    };
    struct Case {
        const char* name;
        std::function<void(RenderPass&)> record;
        const char* message;
    };
    const std::vector<Case> cases{
        {"no pipeline", [&](RenderPass& pass) { pass.draw({0, 3}, {0, 1}); }, "draw: no pipeline is set"},
        {"unset group",
         [&](RenderPass& pass) {
             pass.set_pipeline(*pipeline);
             pass.draw({0, 3}, {0, 1});
         },
         "draw: bind group 0 is not set for pipeline 'Tint Pipeline'"},
        {"offset count",
         [&](RenderPass& pass) { pass.set_bind_group(1, dynamic_group); },
         "bind group 'tints' has 1 dynamic entries, 0 offsets were given"},
        {"unaligned offset",
         [&](RenderPass& pass) {
             // 16 is not a multiple of the 256-byte alignment that dynamic offsets need.
             const std::uint32_t offset = 16;
             pass.set_bind_group(1, dynamic_group, std::span(&offset, 1));
         },
         "dynamic offset 16 of bind group 'tints' is not a multiple of 256"},
        {"offset past the end",
         [&](RenderPass& pass) {
             // 512 plus the 16 bound bytes reaches past the end of the 512-byte buffer.
             const std::uint32_t offset = 512;
             pass.set_bind_group(1, dynamic_group, std::span(&offset, 1));
         },
         "dynamic offset 512 of bind group 'tints' reaches past the end of buffer 'tints'"},
        {"no index buffer",
         [&](RenderPass& pass) {
             prepare_draw(pass, dynamic_group);
             pass.draw_indexed({0, 6}, 0, {0, 1});
         },
         "draw_indexed: no index buffer is set"},
        {"too many vertices",
         [&](RenderPass& pass) {
             prepare_draw(pass, dynamic_group);
             // Five vertices at a stride of 16 read 80 bytes, but the quad buffer holds 4 x 16 =
             // 64.
             pass.draw({0, 5}, {0, 1});
         },
         "draw: vertex buffer 'quad' holds 64 bytes, the draw reads 80"},
        {"uniform too small",
         [&](RenderPass& pass) {
             // Binds 8 bytes where the Tint block, one vec4, reads 16.
             auto small = device().create_bind_group({"small", tint_layout(true), {{0, BufferBinding{tint, 0, 8}}}});
             prepare_draw(pass, *small);
             pass.draw({0, 3}, {0, 1});
         },
         "draw: \"Tint\" reads 16 bytes, bind group 'small' gives 8"},
        {"index buffer usage",
         [&](RenderPass& pass) { pass.set_index_buffer(quad.vertices, IndexFormat::Uint16); },
         "buffer 'quad' has no index usage"},
    };
    // Each case gets a fresh encoder, so an error from one case cannot carry over into the next.
    for (const auto& c : cases) {
        auto encoder = device().create_command_encoder("Case Encoder");
        {
            // The pass must leave its scope before finish is called.
            auto pass = encoder.begin_render_pass({"Case Pass", {{view, {Color{}}}}});
            c.record(pass);
        }
        auto finished = encoder.finish();
        ASSERT_FALSE(finished) << c.name;
        EXPECT_EQ(finished.error(),
                  std::string("Failed to record 'Case Encoder': render pass 'Case Pass': ") + c.message)
            << c.name;
    }

    // A pass used after the next one began, and a texture drawn into while it is read.
    auto encoder = device().create_command_encoder("Order Encoder");
    auto first = encoder.begin_render_pass({"First", {{view, {Color{}}}}});
    auto second = encoder.begin_render_pass({"Second", {{view, {Color{}}}}});
    // The error is reported under 'Second', the pass that is current when the ended pass is used.
    first.set_blend_constant({});
    EXPECT_EQ(
        encoder.finish().error(),
        "Failed to record 'Order Encoder': render pass 'Second': set_blend_constant on a render pass that has ended");

    // The texture can be both a render target and a sampled texture, so binding it into its own
    // pass is allowed at the call and detected only at finish.
    auto drawn = *device().create_texture(
        {.label = "Drawn", .size = {4, 4, 1}, .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding});
    auto feedback = device().create_command_encoder("Feedback Encoder");
    {
        auto pass = feedback.begin_render_pass({"Feedback", {{drawn.create_view(), {Color{}}}}});
        const std::uint32_t offset = 0;
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, texture_group(drawn));
        pass.set_bind_group(1, dynamic_group, std::span(&offset, 1));
        pass.set_vertex_buffer(0, quad.vertices);
        pass.draw({0, 3}, {0, 1});
    }
    EXPECT_THAT(feedback.finish().error(), HasSubstr("texture 'Drawn' is read while the pass draws into it"));
    // Presents the frame acquired for the view above.
    ASSERT_TRUE(frame->present());
}

TEST_F(GpuTest, ShaderProblemsAreReportedWithTheCompilerLog) {
    // "t 0" gives only one number, and bind_texture needs two or four.
    EXPECT_EQ(device().create_shader_module({"Bad Pragma", "#version 330 core\n#pragma bind_texture t 0\n"}).error(),
              "Failed to create shader module 'Bad Pragma': line 2: bind_texture takes a uniform name, a group and a "
              "binding, then optionally the sampler's group and binding");
    EXPECT_EQ(device().create_shader_module({"No Version", "void main() {}\n"}).error(),
              "Failed to create shader module 'No Version': the text must begin with the line \"#version 330 core\"");

    // The fragment stage uses an undeclared name. The compiler log is part of the error, so the
    // name appears in the message.
    auto broken = *device().create_shader_module(
        {"Broken Shader",
         "#version 330 core\n#ifdef VERTEX_SHADER\nvoid vs_main() { gl_Position = vec4(1.0); }\n#endif\n"
         "#ifdef FRAGMENT_SHADER\nvoid fs_main() { undeclared = 1.0; }\n#endif\n"});
    auto layout = *device().create_pipeline_layout({"empty", {}});
    auto pipeline = device().create_render_pipeline({"Broken Pipeline", layout, {broken, "vs_main", {}},
                                                     PrimitiveState{}, MultisampleState{},
                                                     FragmentState{broken, "fs_main", {ColorTargetState{}}}});
    ASSERT_FALSE(pipeline);
    EXPECT_THAT(pipeline.error(),
                AllOf(StartsWith("Failed to create render pipeline 'Broken Pipeline': the fragment stage of "
                                 "'Broken Shader' does not compile: "),
                      HasSubstr("undeclared")));

    // The stages compile but one has no entry point: the program goes back through the release queue.
    auto unmatched = *device().create_shader_module(
        {"Unmatched Shader",
         "#version 330 core\n#ifdef VERTEX_SHADER\nvoid vs_main() { gl_Position = vec4(1.0); }\n#endif\n"
         "#ifdef FRAGMENT_SHADER\nout vec4 colour;\n#endif\n"});
    // The fragment text has no fs_main, so the rename define matches nothing and the stage has no
    // main.
    auto unlinked = device().create_render_pipeline({"Unmatched Pipeline", layout, {unmatched, "vs_main", {}},
                                                     PrimitiveState{}, MultisampleState{},
                                                     FragmentState{unmatched, "fs_main", {ColorTargetState{}}}});
    ASSERT_FALSE(unlinked);
    EXPECT_THAT(unlinked.error(),
                StartsWith("Failed to create render pipeline 'Unmatched Pipeline': the shaders do not link: "));
    // The poll must release the unlinked program without any GL error.
    ASSERT_TRUE(device().poll());
    EXPECT_EQ(device().gl_error_count(), 0u);

    auto tint = *device().create_shader_module({"Tint Shader", TINT_SHADER});
    // TINT_SHADER needs a texture at group 0 binding 0, and the empty layout has no entries.
    auto missing = device().create_render_pipeline({"Missing Layout", layout, {tint, "vs_main", {}}, PrimitiveState{},
                                                    MultisampleState{},
                                                    FragmentState{tint, "fs_main", {ColorTargetState{}}}});
    EXPECT_EQ(missing.error(),
              "Failed to create render pipeline 'Missing Layout': the shaders read \"t_texture\" from group 0 binding "
              "0, where the layout has no texture entry");
}

TEST(GlslStageSource, DefinesTheStageAndRenamesTheEntryPoint) {
    auto text = glsl_stage_source("#version 330 core\nvoid fs_main() {}\n", ShaderStage::Fragment, "fs_main");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "#version 330 core\n#define FRAGMENT_SHADER 1\n#define fs_main main\n#line 2\nvoid fs_main() {}\n");
    // Spaces make the name invalid as an identifier.
    EXPECT_FALSE(glsl_stage_source("#version 330 core\n", ShaderStage::Vertex, "not an identifier"));
    // Only version 330 is accepted.
    EXPECT_FALSE(glsl_stage_source("#version 450\n", ShaderStage::Vertex, "main"));
}

}  // namespace
}  // namespace platform::gpu
