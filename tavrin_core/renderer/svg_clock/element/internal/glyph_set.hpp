#pragma once
// The glyph sets behind the glyph renderer: each frame of a set rasterised once,
// trimmed and made a texture, with the fade bind groups of its glyph pairs; and the
// steps that build a set, which the element tests check directly.

#include "tavrin_core/renderer/svg_clock/element/glyph.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

static_assert(std::endian::native == std::endian::little, "the uniform buffers hold little-endian floats");

// The Fade Shader's Fade: both glyphs' rects as floats, the progress from 0 to 1, and
// twelve bytes of zeros.
struct FadeUniform {
    std::array<float, 4> from_rect;
    std::array<float, 4> to_rect;
    float progress;
    std::array<float, 3> zero;

    static FadeUniform between(const GlyphRect& from, const GlyphRect& to, float progress);
    std::span<const std::byte> bytes() const { return std::as_bytes(std::span(this, 1)); }
};
static_assert(sizeof(FadeUniform) == gpu::FADE_UNIFORM_SIZE);

// One frame of a set, rasterised at the layers' scale.
struct Glyph {
    // The box of the frame's pixels with alpha of at least 16, drawing units.
    float visible_left = 0, visible_top = 0, visible_right = 0, visible_bottom = 0;
    // The drawing coordinates of the texture's top-left corner.
    platform::raster::Point origin;
    svg::raster::PixelSize size;
    gpu::GpuTexture texture;

    geometry::GlyphFrame frame() const;
};

// The fade bind groups of a set's ordered glyph pairs (leaving glyph, coming glyph),
// each made when a fade first needs it: a face with N glyphs in a set would otherwise
// hold N x N bind groups. Used on the main thread only, where frames are updated.
class FadeBindGroups {
public:
    FadeBindGroups() = default;
    FadeBindGroups(platform::gpu::Device device, const gpu::FadePipeline& fade, std::string prefix,
                   std::uint32_t glyph_count);

    // The bind group of the pair, made on first need; nothing when either glyph is
    // not in the set.
    const platform::gpu::BindGroup* get(std::span<const Glyph> glyphs, std::uint32_t from, std::uint32_t to);

    // How many pairs there are (N x N) and how many have been made.
    std::uint64_t pair_count() const { return std::uint64_t{glyph_count_} * glyph_count_; }
    std::size_t made_count() const { return made_.size(); }

private:
    platform::gpu::Device device_;
    platform::gpu::BindGroupLayout digits_layout_;
    platform::gpu::Sampler sampler_;
    std::string prefix_;
    std::uint32_t glyph_count_ = 0;
    std::unordered_map<std::uint64_t, platform::gpu::BindGroup> made_;  // at from x N + to
};

// The rasterised glyphs of one frame prefix, shared by reference count among the glyph
// renderers of one preparation pass (and a crossfade's old style). Immutable once
// built, but for the fade bind groups, which the main thread makes on demand.
struct GlyphSet {
    std::vector<Glyph> glyphs;  // glyph i is frame i of the prefix
    FadeBindGroups pair_bind_groups;
    // The vertical middle of the union of the glyphs' visible boxes, drawing units.
    float center_y = 0;
    // The window position of the fitted drawing's top-left corner.
    platform::raster::Point offset;
    // Pixels per drawing unit.
    float scale = 0;
};

namespace glyph {

// The frames as glyphs with textures "Glyph {prefix} {number} Texture"; each pixmap is
// released as soon as its texture exists.
std::vector<Glyph> create_glyph_textures(const platform::gpu::Device& device, const platform::gpu::Queue& queue,
                                         std::vector<svg::TrimmedGroup> frames, std::string_view prefix);

// The pair bind groups of a set of `glyph_count` glyphs, made as fades need them.
FadeBindGroups create_fade_bind_groups(const platform::gpu::Device& device, const gpu::FadePipeline& fade,
                                       std::string prefix, std::uint32_t glyph_count);

// "{prefix} Fade {from} to {to}" on "Fade Digits Layout": the leaving glyph's view, the
// coming glyph's view and the "Fade Sampler".
std::expected<platform::gpu::BindGroup, std::string> fade_bind_group(const platform::gpu::Device& device,
                                                                     const platform::gpu::BindGroupLayout& layout,
                                                                     const platform::gpu::Sampler& sampler,
                                                                     std::string_view prefix,
                                                                     std::span<const Glyph> glyphs,
                                                                     std::uint32_t from, std::uint32_t to);

// The set built for a pass: the prefix's frames rasterised at the layers' scale, their
// textures, centre line and pair bind groups. Fails with the frame count's or the
// rasteriser's message, or when the textures would go over the pass's budget.
std::expected<GlyphSet, std::string> build_glyph_set(const PrepareContext& context, std::string_view prefix);

// Where each glyph of the set is drawn at the marker (drawing units).
std::vector<GlyphRect> place_glyphs(const GlyphSet& set, platform::raster::Point marker);

}  // namespace glyph

}  // namespace tavrin_core::renderer::svg_clock::element
