/*
 * Draws the style crossfade. CrossfadePipeline::create compiles the crossfade shader into a
 * pipeline whose layout binds a non-filterable texture and a uniform buffer. Crossfade::create
 * makes the old-frame texture and the opacity buffer, binds them, takes the old style's layers and
 * renderers, and records its start on its clock. Each draw renders the old style into the old
 * frame with draw_pass and writes the opacity of that instant to the buffer. A second pass then
 * blends the old frame over the target.
 */
#include "tavrin_core/renderer/svg_clock/crossfade.hpp"

#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;

// Room for the four floats that draw writes (4 × 4 bytes).
constexpr std::uint64_t OPACITY_SIZE = 16;

// Turns whole milliseconds into nanoseconds without overflow. Counts above max int64 / 1,000,000
// (about 9.2e12 ms) saturate to the largest nanosecond count; anything smaller is multiplied
// exactly. For example, 1500 ms gives 1,500,000,000 ns.
std::chrono::nanoseconds saturating_nanoseconds(Crossfade::FadeDuration duration) {
    constexpr auto most = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    constexpr std::uint64_t most_ms = static_cast<std::uint64_t>(most) / 1'000'000;
    if (duration.count() > most_ms) return std::chrono::nanoseconds(most);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(duration.count()) * 1'000'000);
}

}  // namespace

float crossfade_opacity(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds duration) {
    // A zero duration hides the old frame at once and avoids dividing by zero.
    if (duration == std::chrono::nanoseconds::zero()) return 0.0f;
    // Example: 250 ms into a 1 s fade gives 0.75. Past the end the value goes negative and clamps
    // to 0; a negative elapsed time clamps to 1.
    return std::clamp(1.0f - timing::seconds_f32(elapsed) / timing::seconds_f32(duration), 0.0f, 1.0f);
}

std::expected<CrossfadePipeline, std::string> CrossfadePipeline::create(const pg::Device& device,
                                                                        pg::TextureFormat format) {
    auto module = gpu::create_shader_module(device, gpu::Shader::Crossfade);
    if (!module) return std::unexpected(module.error());
    // The old frame has the window's size: the shader reads it texel by texel.
    auto layout = device.create_bind_group_layout(
        {"Crossfade Layout",
         {{0, pg::ShaderStage::Fragment, pg::TextureBindingLayout{pg::TextureSampleType::FloatUnfilterable, false}},
          {1, pg::ShaderStage::Fragment, pg::BufferBindingLayout{false, 0}}}});
    if (!layout) return std::unexpected(layout.error());
    auto pipeline_layout = device.create_pipeline_layout({"Crossfade Pipeline Layout", {*layout}});
    if (!pipeline_layout) return std::unexpected(pipeline_layout.error());
    pg::PrimitiveState primitive;  // a triangle list, counter-clockwise, nothing culled
    // Premultiplied blending lays the shader's output over what the target already holds.
    const pg::ColorTargetState target{format, pg::BlendState::premultiplied_alpha_blending(), pg::ColorWrite::All};
    // The vertex state has no buffers, so vs_main works from the vertex index alone.
    auto pipeline = device.create_render_pipeline({"Crossfade Pipeline", *pipeline_layout,
                                                   pg::VertexState{*module, "vs_main", {}}, primitive,
                                                   pg::MultisampleState{},
                                                   pg::FragmentState{*module, "fs_main", {target}}});
    if (!pipeline) return std::unexpected(pipeline.error());
    // The layout is kept with the pipeline because Crossfade::create needs it for its bind group.
    return CrossfadePipeline{std::move(*pipeline), std::move(*layout)};
}

std::expected<Crossfade, std::string> Crossfade::create(const pg::Device& device, const CrossfadePipeline& pipeline,
                                                        std::vector<std::optional<gpu::GpuTexture>> old_layers,
                                                        element::ElementRenderers old_element_renderers,
                                                        FadeDuration duration, std::uint32_t width,
                                                        std::uint32_t height, pg::TextureFormat format,
                                                        timing::MonotonicClock clock) {
    pg::TextureDescriptor old_frame;
    old_frame.label = "Crossfade Old Frame";
    old_frame.size = {width, height, 1};
    old_frame.format = format;
    // RenderAttachment lets draw_pass render into the texture; TextureBinding lets the crossfade
    // pass read it.
    old_frame.usage = pg::TextureUsage::RenderAttachment | pg::TextureUsage::TextureBinding;
    auto texture = device.create_texture(old_frame);
    if (!texture) return std::unexpected(texture.error());
    auto opacity = device.create_buffer({"Crossfade Opacity", OPACITY_SIZE,
                                         pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst});
    if (!opacity) return std::unexpected(opacity.error());
    // Built through the private constructor and filled in only once every resource exists; an
    // early return drops whatever was already made.
    Crossfade crossfade;
    // The view must exist before the bind group, which refers to it.
    crossfade.old_frame_ = texture->create_view();
    auto bind_group = device.create_bind_group(
        {"Crossfade Bind Group",
         pipeline.layout,
         {{0, crossfade.old_frame_}, {1, pg::BufferBinding{*opacity, 0, std::nullopt}}}});
    if (!bind_group) return std::unexpected(bind_group.error());
    crossfade.old_layers_ = std::move(old_layers);
    crossfade.old_element_renderers_ = std::move(old_element_renderers);
    crossfade.duration_ = saturating_nanoseconds(duration);
    crossfade.opacity_buffer_ = std::move(*opacity);
    crossfade.bind_group_ = std::move(*bind_group);
    crossfade.clock_ = std::move(clock);
    // The start is read from the stored clock, the same one draw uses, so elapsed time is measured
    // on one clock from the moment creation succeeds.
    crossfade.start_ = crossfade.clock_();
    return crossfade;
}

void Crossfade::draw(pg::CommandEncoder& encoder, const pg::Queue& queue, const pg::TextureView& target,
                     const gpu::SvgClockPipelines& pipelines, const CrossfadePipeline& crossfade_pipeline,
                     const pg::Color& clear_colour) const {
    // The old style is drawn again on every frame, so the old frame is always a full current frame
    // of it.
    draw_pass(encoder, old_frame_, pipelines, clear_colour, old_layers_, old_element_renderers_);

    // Computed anew on every draw; from the end of the fade onwards it stays 0.
    const float opacity = crossfade_opacity(clock_() - start_, duration_);
    // The same value in all four lanes fills the 16-byte buffer.
    const std::array<float, 4> opacities{opacity, opacity, opacity, opacity};
    gpu::must(queue.write_buffer(opacity_buffer_, 0, std::as_bytes(std::span(opacities))),
              "writing the crossfade opacity");

    auto pass = encoder.begin_render_pass({"Crossfade Render Pass", {{target, {std::nullopt, true}}}});
    pass.set_pipeline(crossfade_pipeline.pipeline);
    pass.set_bind_group(0, bind_group_);
    // Three vertices and one instance: a single triangle.
    pass.draw({0, 3}, {0, 1});
    pass.end();
}

}  // namespace tavrin_core::renderer::svg_clock
