#pragma once
// Frames drawn at a marker: each frame of a set (a glyph) is rasterised once,
// trimmed to its visible pixels and drawn centred on the element's marker, so a face
// draws its digits once and shows them in several places. With a fade, a change of
// glyph crossfades the leaving glyph into the coming one. The glyph renderers of one
// preparation pass share one rasterised set per frame prefix.

#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

// Window pixels: top-left corner, width and height.
using GlyphRect = geometry::GlyphRect;

class GlyphRenderer final : public ElementRenderer {
public:
    // For a Sprite with a glyph placement; fails with "Marker '{}' of element '{}' was
    // not resolved" when the marker has no position. Fades read `clock`.
    static std::expected<std::unique_ptr<GlyphRenderer>, std::string> create(
        metadata::ClockElement element, timing::MonotonicClock clock = timing::real_monotonic_clock());

    // Shares or builds the prefix's set, places the glyphs at the marker and makes their
    // quads and, with a fade, the fade objects. Ends a running fade; keeps the glyph.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // Picks the glyph the value formula gives and starts, restarts or ends a fade.
    void update(const platform::gpu::Queue& queue, const ClockTime& time) override;
    void draw(platform::gpu::RenderPass& pass) const override;
    // True while a fade runs.
    bool is_animating() const override { return fade_start_.has_value(); }
    bool uses_dynamic_pipeline() const override { return false; }

    // "{element} Glyph {number} Vertices": the quad of a rect in the window.
    static std::expected<platform::gpu::Buffer, std::string> glyph_vertex_buffer(const platform::gpu::Device& device,
                                                                                 std::string_view element_id,
                                                                                 std::uint32_t number,
                                                                                 const GlyphRect& rect,
                                                                                 svg::raster::PixelSize window);

    std::optional<std::uint32_t> current() const { return current_; }
    std::span<const GlyphRect> glyph_rects() const { return glyph_rects_; }
    const std::shared_ptr<GlyphSet>& glyph_set() const { return glyph_set_; }

private:
    struct FadeObjects {
        platform::gpu::RenderPipeline pipeline;  // "Fade Pipeline"
        platform::gpu::Buffer vertex_buffer;     // "{} Fade Vertices"
        platform::gpu::Buffer uniform_buffer;    // "{} Fade Uniform"
        platform::gpu::BindGroup bind_group;     // "{} Fade"
    };

    GlyphRenderer(metadata::ClockElement element, timing::MonotonicClock clock);

    metadata::ClockElement element_;
    metadata::ValueExpression value_;
    metadata::GlyphPlacement placement_;
    platform::raster::Point marker_position_;
    std::vector<GlyphRect> glyph_rects_;
    std::vector<platform::gpu::Buffer> glyph_vertex_buffers_;
    std::optional<std::uint32_t> current_;
    std::optional<timing::Instant> fade_start_;
    std::uint32_t fade_from_ = 0;
    std::shared_ptr<GlyphSet> glyph_set_;
    std::optional<FadeObjects> fade_objects_;
    svg::raster::PixelSize window_size_;
    timing::MonotonicClock clock_;
    // The running fade's pair bind group, looked up when the fade's uniform is written.
    std::optional<platform::gpu::BindGroup> fade_pair_;
};

}  // namespace tavrin_core::renderer::svg_clock::element
