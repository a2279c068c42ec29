/*
 * Records the clock's main pass: on a cleared target, layer i and element i are drawn in turns
 * within one render pass.
 */
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"

namespace tavrin_core::renderer::svg_clock {

void draw_pass(platform::gpu::CommandEncoder& encoder, const platform::gpu::TextureView& target,
               const gpu::SvgClockPipelines& pipelines, const platform::gpu::Color& clear_colour,
               std::span<const std::optional<gpu::GpuTexture>> layers, const element::ElementRenderers& elements) {
    auto pass = encoder.begin_render_pass({"SvgClock Render Pass", {{target, {clear_colour, true}}}});
    // Binding before the loop as well as in it; the per-iteration rebind is what undoes an element
    // that bound its own vertex buffer.
    pass.set_vertex_buffer(0, pipelines.vertex_buffer);
    pass.set_index_buffer(pipelines.index_buffer, platform::gpu::IndexFormat::Uint16);
    // Only elements.size() turns are made, so a layer whose index has no element is never drawn.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        pass.set_vertex_buffer(0, pipelines.vertex_buffer);
        // An index past the span or an empty optional both skip the layer, and the element is
        // still drawn.
        if (i < layers.size() && layers[i]) {
            pass.set_pipeline(pipelines.static_pipeline);
            pass.set_bind_group(0, layers[i]->bind_group);
            pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
        }
        const auto& element = *elements[i];
        // The pipeline is set again per element, since a layer drawn just before has switched to
        // the static one.
        pass.set_pipeline(element.uses_dynamic_pipeline() ? pipelines.dynamic_pipeline : pipelines.static_pipeline);
        element.draw(pass);
    }
    pass.end();
}

}  // namespace tavrin_core::renderer::svg_clock
