/*
 * Builds the GPU objects the clock draws with: quads in clip space, sampled textures made from
 * pixmaps, and the static, dynamic and fade render pipelines with the buffers they share. Each
 * create function makes its objects one after another and returns the first error unchanged.
 * texture_from_pixmap instead passes every result through must, which hands failures to
 * gpu_call_failed. Shader sources are assembled from the embedded GLSL texts, with the common
 * functions spliced in after each shader's first line.
 */
#include "tavrin_core/renderer/gpu.hpp"

#include "platform/log/log.hpp"

#include "embedded/shaders.hpp"

#include <fmt/format.h>


namespace tavrin_core::renderer::gpu {

namespace pg = platform::gpu;

// The offsets come from offsetof: position at 0, and tex_coords at 12, after three 4-byte floats.
// The stride is the whole 20-byte Vertex.
pg::VertexBufferLayout Vertex::layout() {
    return {sizeof(Vertex),
            pg::VertexStepMode::Vertex,
            {{pg::VertexFormat::Float32x3, offsetof(Vertex, position), 0},
             {pg::VertexFormat::Float32x2, offsetof(Vertex, tex_coords), 1}}};
}

namespace {

// The texture coordinates of every quad: the picture upright.
Quad quad_at(float left, float bottom, float right, float top) {
    // The bottom corners get v = 1 and the top ones v = 0, because clip-space y grows upwards
    // while texture rows run top first. Swapping them would draw the picture upside down.
    return {{{{left, bottom, 0.0f}, {0.0f, 1.0f}},
             {{right, bottom, 0.0f}, {1.0f, 1.0f}},
             {{right, top, 0.0f}, {1.0f, 0.0f}},
             {{left, top, 0.0f}, {0.0f, 0.0f}}}};
}

// QUAD_INDICES wind counter-clockwise when left < right and bottom < top. With back faces culled,
// a quad mirrored in exactly one axis (left > right, or bottom > top in clip space) winds
// clockwise and is not drawn.
pg::RenderPipelineDescriptor textured_pipeline(std::string label, pg::PipelineLayout layout,
                                               const pg::ShaderModule& module, pg::TextureFormat format) {
    pg::PrimitiveState primitive;
    primitive.topology = pg::PrimitiveTopology::TriangleList;
    primitive.front_face = pg::FrontFace::Ccw;
    primitive.cull_mode = pg::Face::Back;
    primitive.polygon_mode = pg::PolygonMode::Fill;
    const pg::ColorTargetState target{format, pg::BlendState::premultiplied_alpha_blending(), pg::ColorWrite::All};
    return {std::move(label),
            std::move(layout),
            pg::VertexState{module, "vs_main", {Vertex::layout()}},
            primitive,
            pg::MultisampleState{},
            pg::FragmentState{module, "fs_main", {target}}};
}

pg::BindGroupLayoutEntry texture_entry(std::uint32_t binding) {
    return {binding, pg::ShaderStage::Fragment,
            pg::TextureBindingLayout{pg::TextureSampleType::FloatFilterable, false}};
}

pg::BindGroupLayoutEntry sampler_entry(std::uint32_t binding) {
    return {binding, pg::ShaderStage::Fragment, pg::SamplerBindingType::Filtering};
}

pg::BindGroupLayoutEntry dynamic_uniform_entry(pg::ShaderStage stage) {
    // This is binding 0 with a dynamic offset, so every bind of such a group must supply one
    // offset, as NO_DYNAMIC_OFFSET and the tests' single zero do.
    return {0, stage, pg::BufferBindingLayout{true, 0}};
}

}  // namespace

void gpu_call_failed(std::string_view what, const std::string& error) {
    // The message names what failed, followed by the GPU layer's own error text.
    platform::log::broken_invariant("tavrin_core::renderer::gpu", fmt::format("{} cannot fail, yet: {}", what, error));
}

Quad centered_quad(float sx, float sy) { return quad_at(-sx, -sy, sx, sy); }

Quad pixel_quad(float left, float top, float right, float bottom, std::uint32_t window_width,
                std::uint32_t window_height) {
    const float w = static_cast<float>(window_width);
    const float h = static_cast<float>(window_height);
    // These are pixel edges, not centres. In a 4 x 4 window, left 0 maps to -1, right 3 to 2 * 3 /
    // 4 - 1 = 0.5, top 0 to 1 and bottom 3 to -0.5, so the quad covers pixels 0 to 2.
    const auto x = [w](float px) { return 2.0f * px / w - 1.0f; };
    const auto y = [h](float py) { return 1.0f - 2.0f * py / h; };
    return quad_at(x(left), y(bottom), x(right), y(top));
}

// Returns a view of the quad's own 80 bytes (4 vertices of 20), valid only while that quad lives.
std::span<const std::byte> as_bytes(const Quad& quad) { return std::as_bytes(std::span(quad)); }

pg::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor() {
    return {"texture_bind_group_layout", {texture_entry(0), sampler_entry(1)}};
}

GpuTexture texture_from_pixmap(const pg::Device& device, const pg::Queue& queue, platform::raster::Pixmap pixmap,
                               std::string_view label) {
    pg::TextureDescriptor descriptor;
    descriptor.label = std::string(label);
    descriptor.size = {pixmap.width(), pixmap.height(), 1};
    descriptor.format = pg::TextureFormat::Rgba8Unorm;
    descriptor.usage = pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding;
    // A pixmap's sides lie within the device's texture limit, so none of these fail.
    auto texture = must(device.create_texture(descriptor), "a texture of a pixmap's size");
    // The pixels move into the queue: no copy of them, a big one for a layer.
    const auto written = queue.write_texture(texture, {}, std::move(pixmap).release(), descriptor.size);
    must(written, "writing a pixmap into its texture");
    auto view = texture.create_view();

    pg::SamplerDescriptor sampling;
    sampling.mag_filter = pg::FilterMode::Linear;
    sampling.min_filter = pg::FilterMode::Linear;
    // The texture has one mip level, so the mipmap filter only names a mode. Magnified and
    // minified samples blend neighbouring texels linearly.
    sampling.mipmap_filter = pg::FilterMode::Nearest;
    auto sampler = must(device.create_sampler(sampling), "the texture sampler");
    // A new layout is made per texture, from the same descriptor the static and dynamic pipelines
    // use for group 0, and the tests set the resulting bind group on both pipelines.
    auto layout = must(device.create_bind_group_layout(texture_bind_group_layout_descriptor()),
                       "the texture bind group layout");
    auto bind_group = must(device.create_bind_group({"texture_bind_group", layout, {{0, view}, {1, sampler}}}),
                           "a texture bind group");
    return {std::move(bind_group), std::move(texture), std::move(view)};
}

std::expected<FadePipeline, std::string> FadePipeline::create(const pg::Device& device, pg::TextureFormat format) {
    auto module = create_shader_module(device, Shader::Fade);
    if (!module) return std::unexpected(module.error());
    // Group 0 holds the two glyph textures and their sampler at bindings 0 to 2. Group 1 holds the
    // fade uniform read by the fragment stage. The pipeline layout lists them in that order, which
    // fixes the group numbers passes bind at.
    auto digits =
        device.create_bind_group_layout({"Fade Digits Layout", {texture_entry(0), texture_entry(1), sampler_entry(2)}});
    if (!digits) return std::unexpected(digits.error());
    auto uniform =
        device.create_bind_group_layout({"Fade Uniform Layout", {dynamic_uniform_entry(pg::ShaderStage::Fragment)}});
    if (!uniform) return std::unexpected(uniform.error());
    auto layout = device.create_pipeline_layout({"Fade Pipeline Layout", {*digits, *uniform}});
    if (!layout) return std::unexpected(layout.error());
    auto pipeline = device.create_render_pipeline(textured_pipeline("Fade Pipeline", *layout, *module, format));
    if (!pipeline) return std::unexpected(pipeline.error());
    // Nearest everywhere: the fade quad and the glyph rects are whole window pixels,
    // so each fragment reads exactly one texel.
    pg::SamplerDescriptor sampling;
    // Only the label is set; every other field keeps the descriptor's default.
    sampling.label = "Fade Sampler";
    auto sampler = device.create_sampler(sampling);
    if (!sampler) return std::unexpected(sampler.error());
    return FadePipeline{std::move(*pipeline), std::move(*digits), std::move(*uniform), std::move(*sampler)};
}

std::expected<SvgClockPipelines, std::string> SvgClockPipelines::create(const pg::Device& device,
                                                                        pg::TextureFormat format) {
    auto static_module = create_shader_module(device, Shader::Static);
    if (!static_module) return std::unexpected(static_module.error());
    auto dynamic_module = create_shader_module(device, Shader::Dynamic);
    if (!dynamic_module) return std::unexpected(dynamic_module.error());
    auto texture_layout = device.create_bind_group_layout(texture_bind_group_layout_descriptor());
    if (!texture_layout) return std::unexpected(texture_layout.error());
    auto transform_layout = device.create_bind_group_layout(
        {"transform_bind_group_layout", {dynamic_uniform_entry(pg::ShaderStage::Vertex)}});
    if (!transform_layout) return std::unexpected(transform_layout.error());
    // Static and dynamic share group 0, the texture layout. Only the dynamic layout adds group 1,
    // the transform uniform read by the vertex stage.
    auto static_layout = device.create_pipeline_layout({"Static Pipeline Layout", {*texture_layout}});
    if (!static_layout) return std::unexpected(static_layout.error());
    auto dynamic_layout =
        device.create_pipeline_layout({"Dynamic Pipeline Layout", {*texture_layout, *transform_layout}});
    if (!dynamic_layout) return std::unexpected(dynamic_layout.error());
    auto static_pipeline =
        device.create_render_pipeline(textured_pipeline("Static Pipeline", *static_layout, *static_module, format));
    if (!static_pipeline) return std::unexpected(static_pipeline.error());
    auto dynamic_pipeline =
        device.create_render_pipeline(textured_pipeline("Dynamic Pipeline", *dynamic_layout, *dynamic_module, format));
    if (!dynamic_pipeline) return std::unexpected(dynamic_pipeline.error());

    // The vertex buffer starts as the whole window, -1 to 1 on both axes. It holds just one Quad,
    // and CopyDst lets users overwrite it with their own quad before a draw.
    const Quad whole = centered_quad(1.0f, 1.0f);
    auto vertex_buffer = device.create_buffer_init("Vertex Buffer", as_bytes(whole),
                                                   pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst);
    if (!vertex_buffer) return std::unexpected(vertex_buffer.error());
    // 12 bytes: six 16-bit indices, bound with IndexFormat::Uint16.
    auto index_buffer = device.create_buffer_init("Index Buffer", std::as_bytes(std::span(QUAD_INDICES)),
                                                  pg::BufferUsage::Index);
    if (!index_buffer) return std::unexpected(index_buffer.error());
    auto fade = FadePipeline::create(device, format);
    if (!fade) return std::unexpected(fade.error());
    return SvgClockPipelines{std::move(*static_pipeline), std::move(*dynamic_pipeline), std::move(*fade),
                             std::move(*vertex_buffer),   std::move(*index_buffer),     std::move(*transform_layout)};
}

std::string_view shader_label(Shader shader) {
    switch (shader) {
    case Shader::Static: return "Static Shader";
    case Shader::Dynamic: return "Dynamic Shader";
    case Shader::Fade: return "Fade Shader";
    case Shader::Crossfade: return "Crossfade Shader";
    case Shader::Dim: return "Dim Shader";
    }
    // A value outside the five enumerators gets an empty label.
    return {};
}

namespace {

std::string_view own_source(Shader shader) {
    switch (shader) {
    case Shader::Static: return shaders::static_glsl;
    case Shader::Dynamic: return shaders::dynamic_glsl;
    case Shader::Fade: return shaders::fade_glsl;
    case Shader::Crossfade: return shaders::crossfade_glsl;
    case Shader::Dim: return shaders::dim_glsl;
    }
    return {};
}

}  // namespace

std::string shader_source(Shader shader) {
    // The shared functions go right after the "#version" line; "#line" keeps the
    // shader's own line numbers in the compiler's messages.
    const std::string_view own = own_source(shader);
    const std::size_t version_end = own.find('\n') + 1;
    return fmt::format("{}{}\n#line 2\n{}", own.substr(0, version_end), shaders::common_glsl, own.substr(version_end));
}

std::expected<pg::ShaderModule, std::string> create_shader_module(const pg::Device& device, Shader shader) {
    // The module carries the shader's label, e.g. "Fade Shader", and a compile failure comes back
    // as the error string.
    return device.create_shader_module({std::string(shader_label(shader)), shader_source(shader)});
}

std::expected<void, RendererError> probe_adapter(const pg::Instance& instance) {
    // The adapter lives only inside the if, so one that is found is dropped again before
    // returning.
    if (auto adapter = instance.request_adapter(); !adapter) {
        return std::unexpected(RendererError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error())));
    }
    return {};
}

}  // namespace tavrin_core::renderer::gpu
