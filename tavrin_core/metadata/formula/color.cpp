/*
 * Implements mix, darken and lighten for formulas: name lookup, argument counts, usage texts,
 * reading colour arguments, and the per-channel blend that moves the first colour towards a target
 * by a share.
 */
#include "tavrin_core/metadata/formula/color.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin_core::metadata::formula::color {

std::optional<ColorFunction> color_function(std::string_view name) noexcept {
    if (name == "mix") return ColorFunction::Mix;
    if (name == "darken") return ColorFunction::Darken;
    if (name == "lighten") return ColorFunction::Lighten;
    return std::nullopt;
}

// Mix takes two colours before the share; darken and lighten take one.
std::size_t color_count(ColorFunction kind) noexcept { return kind == ColorFunction::Mix ? 2 : 1; }

std::string_view usage(ColorFunction kind) noexcept {
    switch (kind) {
        case ColorFunction::Mix: return "mix(color, color, share)";
        case ColorFunction::Darken: return "darken(color, share)";
        case ColorFunction::Lighten: return "lighten(color, share)";
    }
    return "";
}

std::optional<std::vector<settings::Rgb>> parse_colors(std::span<const ::calcmark::Value> elements) {
    std::vector<settings::Rgb> colors;
    colors.reserve(elements.size());
    // Stops at the first element that is not a text or that parse_color refuses, and discards the
    // colours read so far.
    for (const ::calcmark::Value& element : elements) {
        const auto* text = element.get_if<std::string>();
        if (!text) return std::nullopt;
        const auto rgb = settings::parse_color(*text);
        if (!rgb) return std::nullopt;
        colors.push_back(*rgb);
    }
    return colors;
}

namespace {

std::uint8_t blend_channel(double channel, double target, double share) {
    // This is a linear step from channel to target. Channel 0, target 255 and share 0.5 give
    // round(127.5) = 128. Share 0 keeps the channel, and share 1 reaches the target.
    const double v = std::round((target - channel) * share + channel);
    // A NaN share makes v NaN, which std::clamp passes through, so it is mapped to 0 here before
    // the cast.
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

settings::Rgb blend(ColorFunction kind, std::span<const settings::Rgb> colors, double share) {
    // NaN passes through both comparisons unchanged and gives black below.
    if (share < 0.0) share = 0.0;
    if (share > 1.0) share = 1.0;
    const settings::Rgb first = colors.empty() ? settings::Rgb{} : colors[0];
    settings::Rgb target;
    switch (kind) {
        // Mix with a single colour blends towards itself and returns it unchanged.
        case ColorFunction::Mix: target = colors.size() > 1 ? colors[1] : first; break;
        case ColorFunction::Darken: target = {0, 0, 0}; break;
        case ColorFunction::Lighten: target = {255, 255, 255}; break;
    }
    return {blend_channel(first.r, target.r, share), blend_channel(first.g, target.g, share),
            blend_channel(first.b, target.b, share)};
}

}  // namespace tavrin_core::metadata::formula::color
