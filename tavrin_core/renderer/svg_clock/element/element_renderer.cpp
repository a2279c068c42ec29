/*
 * Chooses and constructs the unprepared renderer for one clock element, by the kind of its
 * transform.
 */
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"

#include "tavrin_core/renderer/svg_clock/element/glyph.hpp"
#include "tavrin_core/renderer/svg_clock/element/sprite.hpp"

#include <variant>

namespace tavrin_core::renderer::svg_clock::element {

// A Rotate transform gives a RotateRenderer, and a sprite without glyphs gives a SpriteRenderer.
// Only the glyph branch can fail, passing GlyphRenderer::create's error through, and only that
// branch receives the clock.
std::expected<std::unique_ptr<ElementRenderer>, std::string> create_renderer(metadata::ClockElement element,
                                                                             timing::MonotonicClock clock) {
    using metadata::ElementTransform;
    if (std::holds_alternative<ElementTransform::Rotate>(element.transform))
        return std::make_unique<RotateRenderer>(std::move(element));
    if (!std::get<ElementTransform::Sprite>(element.transform).glyphs)
        return std::make_unique<SpriteRenderer>(std::move(element));
    auto glyph = GlyphRenderer::create(std::move(element), std::move(clock));
    if (!glyph) return std::unexpected(glyph.error());
    return std::move(*glyph);
}

}  // namespace tavrin_core::renderer::svg_clock::element
