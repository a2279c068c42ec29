#pragma once
// The style crossfade: when the face style changes with a fade, the old style keeps
// being drawn into a window-sized texture, and a full-window pass lays it over the
// new frame with an opacity that falls from 1 to 0 over the fade. Main thread only.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_core::renderer::svg_clock {

// The share of the old frame still seen `elapsed` into a crossfade of `duration`:
// 1 - elapsed / duration in 32-bit seconds, within 0 to 1; 0 for a duration of 0.
float crossfade_opacity(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds duration);

// Made on the first crossfade and kept as long as the renderer.
struct CrossfadePipeline {
    platform::gpu::RenderPipeline pipeline;  // "Crossfade Pipeline"
    platform::gpu::BindGroupLayout layout;   // "Crossfade Layout"

    // The "Crossfade Shader" on a full-window triangle, blended premultiplied over
    // what is drawn, in the surface's format.
    static std::expected<CrossfadePipeline, std::string> create(const platform::gpu::Device& device,
                                                                platform::gpu::TextureFormat format);
};

class Crossfade {
public:
    // How the faces give a fade: whole milliseconds.
    using FadeDuration = std::chrono::duration<std::uint64_t, std::milli>;

    // Made when a restyle with a fade is taken: keeps the old style's layers and
    // element renderers, and makes "Crossfade Old Frame" (width x height in the
    // surface's format), "Crossfade Opacity" and "Crossfade Bind Group". Starts now.
    static std::expected<Crossfade, std::string> create(const platform::gpu::Device& device,
                                                        const CrossfadePipeline& pipeline,
                                                        std::vector<std::optional<gpu::GpuTexture>> old_layers,
                                                        element::ElementRenderers old_element_renderers,
                                                        FadeDuration duration, std::uint32_t width,
                                                        std::uint32_t height, platform::gpu::TextureFormat format,
                                                        timing::MonotonicClock clock = timing::real_monotonic_clock());

    // The crossfade pass of a frame: the old style drawn into the old frame (cleared
    // to the clear colour), then "Crossfade Render Pass" lays it over the target with
    // the opacity of this instant.
    void draw(platform::gpu::CommandEncoder& encoder, const platform::gpu::Queue& queue,
              const platform::gpu::TextureView& target, const gpu::SvgClockPipelines& pipelines,
              const CrossfadePipeline& crossfade_pipeline, const platform::gpu::Color& clear_colour) const;

    // The old style's renderers, which the frame updates with the current ones.
    element::ElementRenderers& old_element_renderers() noexcept { return old_element_renderers_; }
    timing::Instant start() const noexcept { return start_; }
    // The fade, saturated at the largest count of nanoseconds (about 292 years).
    std::chrono::nanoseconds duration() const noexcept { return duration_; }

private:
    Crossfade() = default;

    std::vector<std::optional<gpu::GpuTexture>> old_layers_;
    element::ElementRenderers old_element_renderers_;
    platform::gpu::TextureView old_frame_;
    timing::Instant start_;
    std::chrono::nanoseconds duration_{0};
    platform::gpu::Buffer opacity_buffer_;
    platform::gpu::BindGroup bind_group_;
    timing::MonotonicClock clock_;
};

}  // namespace tavrin_core::renderer::svg_clock
