#pragma once
// The night dimming: a full-window pass that multiplies the finished frame's colour
// by a blend constant and keeps its alpha. Main thread only.

#include "platform/gpu/gpu.hpp"

#include <expected>
#include <optional>
#include <string>

namespace tavrin_core::renderer::svg_clock {

// The blend constant for a brightness b: none at 1 or more (no dim pass), else the
// larger of b and 0 (not-a-number gives 0), raised to the power 2.2 on an sRGB
// surface, where blending works on linear values, so that the seen brightness is
// about b.
std::optional<float> dim_constant(float brightness, bool srgb);

// Made when the brightness first drops below 1 and kept as long as the renderer.
struct DimPipeline {
    platform::gpu::RenderPipeline pipeline;  // "Dim Pipeline"
    bool srgb = false;                       // the surface format is an sRGB one

    // The "Dim Shader" on a full-window triangle with the blend colour source Zero,
    // destination Constant, alpha kept, in the surface's format.
    static std::expected<DimPipeline, std::string> create(const platform::gpu::Device& device,
                                                          platform::gpu::TextureFormat format);

    // The last pass of a frame, "Dim Pass" on the target; nothing at a brightness of
    // 1 or more.
    void draw(platform::gpu::CommandEncoder& encoder, const platform::gpu::TextureView& target,
              float brightness) const;
};

}  // namespace tavrin_core::renderer::svg_clock
