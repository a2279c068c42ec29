/*
 * Turns a brightness into a blend constant and records the dim pass that applies it. create builds
 * a pipeline whose colour blend multiplies what is already in the target by that constant and
 * leaves alpha as it was. draw, given the brightness, skips the pass entirely when dim_constant
 * yields none.
 */
#include "tavrin_core/renderer/svg_clock/dim.hpp"

#include "tavrin_core/renderer/gpu.hpp"

#include <cmath>
#include <utility>

namespace tavrin_core::renderer::svg_clock {
namespace {
namespace pg = platform::gpu;
}  // namespace

std::optional<float> dim_constant(float brightness, bool srgb) {
    // Not-a-number fails this test, so it goes on to fmax, which drops the NaN and returns 0.
    if (brightness >= 1.0f) return std::nullopt;
    const float c = std::fmax(brightness, 0.0f);
    // Example: 0.5 gives 0.5 on a plain surface and 0.5^2.2 ≈ 0.2176 on an sRGB one, because
    // blending works on linear values there.
    return srgb ? std::pow(c, 2.2f) : c;
}

std::expected<DimPipeline, std::string> DimPipeline::create(const pg::Device& device, pg::TextureFormat format) {
    auto module = gpu::create_shader_module(device, gpu::Shader::Dim);
    if (!module) return std::unexpected(module.error());
    auto layout = device.create_pipeline_layout({"Dim Pipeline Layout", {}});
    if (!layout) return std::unexpected(layout.error());
    // Result colour = source × 0 + destination × constant, so the shader's output colour is
    // ignored; alpha = destination × 1, so the frame's alpha is kept.
    const pg::BlendState scale{{pg::BlendFactor::Zero, pg::BlendFactor::Constant, pg::BlendOperation::Add},
                               {pg::BlendFactor::Zero, pg::BlendFactor::One, pg::BlendOperation::Add}};
    pg::PrimitiveState primitive;  // a triangle list, counter-clockwise, nothing culled
    auto pipeline = device.create_render_pipeline(
        {"Dim Pipeline", *layout, pg::VertexState{*module, "vs_main", {}}, primitive, pg::MultisampleState{},
         pg::FragmentState{*module, "fs_main", {{format, scale, pg::ColorWrite::Color}}}});
    if (!pipeline) return std::unexpected(pipeline.error());
    // The sRGB flag is set when stripping the sRGB suffix changes the format.
    return DimPipeline{std::move(*pipeline), format != pg::remove_srgb_suffix(format)};
}

void DimPipeline::draw(pg::CommandEncoder& encoder, const pg::TextureView& target, float brightness) const {
    const auto c = dim_constant(brightness, srgb);
    if (!c) return;
    // No clear colour here, unlike the main pass, so the pass keeps the finished frame it is about
    // to scale.
    auto pass = encoder.begin_render_pass({"Dim Pass", {{target, {std::nullopt, true}}}});
    pass.set_pipeline(pipeline);
    // Only RGB take the constant; the alpha of the blend constant is never read, since the alpha
    // blend uses destination × 1.
    pass.set_blend_constant({*c, *c, *c, 1.0});
    // Three vertices and no vertex buffer: the triangle's positions come from the shader alone.
    pass.draw({0, 3}, {0, 1});
    pass.end();
}

}  // namespace tavrin_core::renderer::svg_clock
