/*
 * Prints the metadata types as debug text of the form Name { field: value }, with optionals as
 * Some(...) or None and texts quoted by debug_quote, and removes hidden elements from a list by
 * id. The printers nest: a ClockElement prints its transform, and a Sprite prints its
 * GlyphPlacement inside Some(...).
 */
#include "tavrin_core/metadata/clock_metadata.hpp"

#include "calcmark/text.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

namespace tavrin_core::metadata {
namespace {

std::string point_debug(const std::optional<Point>& point) {
    if (!point) return "None";
    return fmt::format("Some(({}, {}))", calcmark::text::float_debug(point->x),
                       calcmark::text::float_debug(point->y));
}

// "300ms", "1.5s", "0ns", as durations print in debug texts.
std::string duration_debug(const std::optional<Duration>& duration) {
    if (!duration) return "None";
    // Counts are read as milliseconds: 300 prints 300ms, while 1500 gives 1 and fraction 500,
    // trimmed to 5, so 1.5s; 1000 prints 1s.
    const std::uint64_t ms = duration->count();
    std::string text;
    if (ms >= 1000) {
        text = fmt::format("{}", ms / 1000);
        if (const std::uint64_t fraction = ms % 1000; fraction != 0) {
            // Zero-padding keeps the place value: 1050 gives fraction 50, padded to 050, trimmed
            // to 05, so 1.05s.
            std::string digits = fmt::format("{:03}", fraction);
            while (digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
        text += "s";
    } else if (ms > 0) {
        text = fmt::format("{}ms", ms);
    } else {
        text = "0ns";
    }
    return fmt::format("Some({})", text);
}

std::string text_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", calcmark::text::debug_quote(*text)) : "None";
}

}  // namespace

std::string GlyphPlacement::fmt_debug() const {
    return fmt::format("GlyphPlacement {{ prefix: {}, marker: {}, position: {}, fade: {} }}",
                       calcmark::text::debug_quote(prefix), calcmark::text::debug_quote(marker),
                       point_debug(position), duration_debug(fade));
}

std::string ElementTransform::fmt_debug() const {
    // Not a Rotate means a Sprite, the variant's only other alternative.
    if (const auto* rotate = std::get_if<Rotate>(this)) {
        return fmt::format("Rotate {{ angle_expr: {}, center: {}, pivot: {} }}", rotate->angle_expr.fmt_debug(),
                           point_debug(rotate->center), text_debug(rotate->pivot));
    }
    const auto& sprite = std::get<Sprite>(*this);
    return fmt::format("Sprite {{ value_expr: {}, frames: {}, glyphs: {} }}", sprite.value_expr.fmt_debug(),
                       calcmark::text::debug_quote(sprite.frames),
                       sprite.glyphs ? fmt::format("Some({})", sprite.glyphs->fmt_debug()) : "None");
}

std::string ClockElement::fmt_debug() const {
    return fmt::format("ClockElement {{ id: {}, transform: {} }}", calcmark::text::debug_quote(id),
                       transform.fmt_debug());
}

std::vector<ClockElement> drop_hidden_elements(std::vector<ClockElement> elements,
                                               std::span<const std::string> hidden_ids) {
    // With no ids, the elements come back as given, without building a set.
    if (hidden_ids.empty()) return elements;
    // Looked up by hash: a face may hide thousands of groups at once.
    const std::unordered_set<std::string_view> hidden(hidden_ids.begin(), hidden_ids.end());
    // erase_if keeps the remaining elements in their order.
    std::erase_if(elements, [&](const ClockElement& element) { return hidden.contains(element.id); });
    return elements;
}

}  // namespace tavrin_core::metadata
