/*
 * Builds a style's element renderers without touching GL. The face text is parsed once, and a
 * single PrepareContext is handed to every renderer's prepare: it carries that tree, one glyph set
 * cache, the three sizes, the budget and the side-by-side crew. Elements are taken in the vector's
 * order, each one created, prepared and logged with its time. The badge is prepared last from the
 * same context.
 */
#include "tavrin_core/renderer/svg/element/create.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/svg/element/badge.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>

namespace tavrin_core::renderer::svg {
namespace {

// Lines from here are logged under the renderer's target, not under one of their own.
constexpr std::string_view log_target = "tavrin_core::renderer::svg::renderer";

}  // namespace

std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::string_view face_text, std::vector<metadata::ClockElement> elements, element::PixelSize window_size,
    element::PixelSize face_box, element::PixelSize fitted_size, element::TextureBudget& budget,
    const timing::MonotonicClock& clock, std::shared_ptr<::tavrin_core::svg::raster::SideBySide> side_by_side) {
    // The context holds a reference to this tree, so the tree lives until the function returns.
    const auto tree = ::tavrin_core::svg::raster::parse_tree(face_text);
    if (!tree) return std::unexpected(fmt::format("Failed to parse SVG: {}", tree.error()));
    element::GlyphSetCache glyph_sets;
    // A crew is kept only when it was built for exactly this text. A null or mismatched one is
    // replaced by a new crew built from a copy of the text.
    if (!side_by_side || side_by_side->svg() != face_text)
        side_by_side = std::make_shared<::tavrin_core::svg::raster::SideBySide>(std::string(face_text));
    // Every member is borrowed: the tree, the glyph set cache and the crew's raw pointer are
    // locals that stay valid for the whole loop.
    const element::PrepareContext context{device,      queue,    pipelines,   face_text, *tree,
                                          glyph_sets,  window_size, face_box, fitted_size, budget,
                                          side_by_side.get()};

    element::ElementRenderers renderers;
    // One slot per element plus one for the badge appended after them.
    renderers.reserve(elements.size() + 1);
    for (auto& clock_element : elements) {
        platform::log::debug(log_target, "  Creating renderer for element '{}'", clock_element.id);
        // The timing covers both creating and preparing this element.
        const timing::Instant start = clock();
        // The id is copied first because `clock_element` is moved into create_renderer, and the
        // closing log line still needs it.
        std::string id = clock_element.id;
        auto renderer = element::create_renderer(std::move(clock_element), clock);
        // On any failure the renderers already in `renderers` are dropped with the vector.
        if (!renderer) return std::unexpected(renderer.error());
        if (auto prepared = (*renderer)->prepare(context); !prepared) return std::unexpected(prepared.error());
        renderers.push_back(std::move(*renderer));
        platform::log::debug(log_target, "  Element '{}' prepared in {}", id,
                             timing::DurationDebug{clock() - start});
    }
    // The badge goes last, so index i still matches element i.
    auto badge = std::make_unique<element::BadgeRenderer>();
    if (auto prepared = badge->prepare(context); !prepared) return std::unexpected(prepared.error());
    renderers.push_back(std::move(badge));
    return renderers;
}

}  // namespace tavrin_core::renderer::svg
