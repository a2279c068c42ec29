#pragma once
// The main render pass of the clock: the static layers of a style and its element
// renderers drawn in turns into one target, from back to front layer 0, element 0,
// layer 1, element 1, ..., the last layer, the badge.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"

#include <optional>
#include <span>

namespace tavrin_core::renderer::svg_clock {

// Records "SvgClock Render Pass" into the encoder: the target cleared to the clear
// colour, then for each element renderer i the layer i (when present) on the shared
// quad with the static pipeline, then the element on the pipeline it asks for. The
// shared quad is bound again before every layer, since elements may bind their own
// vertex buffers. Logs nothing.
void draw_pass(platform::gpu::CommandEncoder& encoder, const platform::gpu::TextureView& target,
               const gpu::SvgClockPipelines& pipelines, const platform::gpu::Color& clear_colour,
               std::span<const std::optional<gpu::GpuTexture>> layers, const element::ElementRenderers& elements);

}  // namespace tavrin_core::renderer::svg_clock
