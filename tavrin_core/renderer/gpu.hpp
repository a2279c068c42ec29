#pragma once
// The GPU objects every textured draw of the clock shares: the quad vertex and the
// shared quad buffers, textures made from pixmaps, the static, dynamic and fade
// pipelines, and the five shaders built into the program.
//
// Colour is premultiplied by alpha throughout: pixmaps, textures and every textured
// blend (source One, destination OneMinusSrcAlpha).

#include "platform/gpu/gpu.hpp"
#include "platform/raster/pixmap.hpp"
#include "tavrin_core/renderer/renderer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin_core::renderer::gpu {

// One corner of a quad: clip-space position (z always 0) and texture coordinates,
// (0, 0) being the texture's top-left corner. 20 bytes, packed.
struct Vertex {
    std::array<float, 3> position;
    std::array<float, 2> tex_coords;

    // Stride 20, per vertex: position at location 0, tex_coords at location 1.
    static platform::gpu::VertexBufferLayout layout();
};
static_assert(sizeof(Vertex) == 20);

// Every quad: left-bottom, right-bottom, right-top, left-top, drawn with QUAD_INDICES
// (two counter-clockwise triangles).
using Quad = std::array<Vertex, 4>;
inline constexpr std::array<std::uint16_t, 6> QUAD_INDICES{0, 1, 2, 0, 2, 3};
inline constexpr platform::gpu::Range QUAD_INDEX_RANGE{0, 6};

// The quad from (-sx, -sy) to (sx, sy): a picture centred in the window.
Quad centered_quad(float sx, float sy);
// The quad of a rectangle in window pixels (y growing downwards) in a window of
// window_width x window_height: x_clip = 2x / W - 1, y_clip = 1 - 2y / H in f32.
Quad pixel_quad(float left, float top, float right, float bottom, std::uint32_t window_width,
                std::uint32_t window_height);
std::span<const std::byte> as_bytes(const Quad& quad);

// The bytes of the Dynamic Shader's Transform and of the Fade Shader's Fade.
inline constexpr std::uint64_t TRANSFORM_UNIFORM_SIZE = 80;
inline constexpr std::uint64_t FADE_UNIFORM_SIZE = 48;
// The dynamic offset of a uniform bind group whose uniform starts its buffer: the
// transform and fade layouts take one dynamic offset.
inline constexpr std::uint32_t NO_DYNAMIC_OFFSET[] = {0};

// For GPU calls on objects the caller described itself, which fail only when the GPU
// layer breaks its word: the value, or the process aborts naming what failed.
[[noreturn]] void gpu_call_failed(std::string_view what, const std::string& error);
template <class T>
T must(std::expected<T, std::string> result, std::string_view what) {
    if (!result) gpu_call_failed(what, result.error());
    return std::move(*result);
}
inline void must(const std::expected<void, std::string>& result, std::string_view what) {
    if (!result) gpu_call_failed(what, result.error());
}

// A pixmap turned into a sampled texture, with its own bind group.
struct GpuTexture {
    // "texture_bind_group": binding 0 the view, binding 1 a linear clamping sampler.
    platform::gpu::BindGroup bind_group;
    // Rgba8Unorm, one mip level, the pixmap's size, labelled by the caller.
    platform::gpu::Texture texture;
    platform::gpu::TextureView view;
};

// The pixmap's bytes unchanged (premultiplied RGBA) in a new texture, which takes
// them over. Any thread.
GpuTexture texture_from_pixmap(const platform::gpu::Device& device, const platform::gpu::Queue& queue,
                               platform::raster::Pixmap pixmap, std::string_view label);

// "texture_bind_group_layout": a filterable 2D float texture and a filtering sampler,
// both for the fragment stage.
platform::gpu::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor();

struct FadePipeline {
    platform::gpu::RenderPipeline pipeline;       // "Fade Pipeline"
    platform::gpu::BindGroupLayout digits_layout;  // "Fade Digits Layout"
    platform::gpu::BindGroupLayout uniform_layout;  // "Fade Uniform Layout"
    platform::gpu::Sampler sampler;                 // "Fade Sampler"

    // Main thread.
    static std::expected<FadePipeline, std::string> create(const platform::gpu::Device& device,
                                                           platform::gpu::TextureFormat format);
};

struct SvgClockPipelines {
    platform::gpu::RenderPipeline static_pipeline;   // "Static Pipeline"
    platform::gpu::RenderPipeline dynamic_pipeline;  // "Dynamic Pipeline"
    FadePipeline fade;
    platform::gpu::Buffer vertex_buffer;              // "Vertex Buffer": one Quad, written by its users
    platform::gpu::Buffer index_buffer;               // "Index Buffer": QUAD_INDICES, 16-bit
    platform::gpu::BindGroupLayout transform_layout;  // "transform_bind_group_layout"

    // Main thread.
    static std::expected<SvgClockPipelines, std::string> create(const platform::gpu::Device& device,
                                                                platform::gpu::TextureFormat format);
};

// The shaders built into the program.
enum class Shader { Static, Dynamic, Fade, Crossfade, Dim };
inline constexpr std::array<Shader, 5> ALL_SHADERS{Shader::Static, Shader::Dynamic, Shader::Fade, Shader::Crossfade,
                                                   Shader::Dim};
// "Static Shader", "Dynamic Shader", "Fade Shader", "Crossfade Shader", "Dim Shader".
std::string_view shader_label(Shader shader);
// The GLSL text, both stages, entry points "vs_main" and "fs_main", with the
// functions the shaders share (assets/shaders/common.glsl).
std::string shader_source(Shader shader);
std::expected<platform::gpu::ShaderModule, std::string> create_shader_module(const platform::gpu::Device& device,
                                                                             Shader shader);

// Whether the machine has any adapter, asked without a surface; one found is
// released at once. None gives NoGpu with "Failed to find adapter: {}".
std::expected<void, RendererError> probe_adapter(const platform::gpu::Instance& instance);

}  // namespace tavrin_core::renderer::gpu
