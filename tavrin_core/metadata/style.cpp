// The face style of a frame: evaluated silently, since a formula that fails
// while the clock runs must never disturb it.

#include "tavrin_core/metadata/style.hpp"

#include "tavrin_core/metadata/clock_metadata.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin_core::metadata {

// Only the style bindings and the size formula are checked, so a face whose time-reading formulas
// all belong to elements answers false.
bool ClockMetadata::follows_time() const {
    // Every formula ran at midnight when the face was read, so failing
    // without a time means reading a time variable.
    for (const auto& binding : styles) {
        if (!binding.value.formula()->evaluate(std::nullopt)) return true;
    }
    return size && !size->formula()->evaluate(std::nullopt);
}

// Narrows the formula's result to the kind the binding needs: Show takes a boolean through
// as_bool, and Tint and Fill take a colour through as_color. Anything that does not convert, or a
// failed evaluation, gives none.
BindingValue StyleBinding::evaluate(std::optional<ClockTime> time) const {
    const auto result = value.formula()->evaluate(time);
    if (!result) return std::nullopt;
    if (std::holds_alternative<StyleKind::Show>(kind)) {
        if (const auto shown = result->as_bool()) return FormulaValue::boolean(*shown);
        return std::nullopt;
    }
    if (const auto color = result->as_color()) return FormulaValue::color(*color);
    return std::nullopt;
}

// Clamps the number to 10..100 and divides by 100, so 5 gives 0.1, 150 gives 1.0 and 33.3 gives
// 0.333. No size, a failure or a non-number gives none.
std::optional<float> ClockMetadata::size_share(std::optional<ClockTime> time) const {
    if (!size) return std::nullopt;
    const auto result = size->formula()->evaluate(time);
    if (!result) return std::nullopt;
    const auto number = result->as_number();
    // NaN would never equal the cached share and restyle every frame.
    if (!number || std::isnan(*number)) return std::nullopt;
    const double clamped = std::min(std::max(*number, 10.0), 100.0);
    return static_cast<float>(clamped) / 100.0f;
}

std::optional<Duration> ClockMetadata::changed_fade(std::span<const BindingValue> old_values,
                                                    std::span<const BindingValue> new_values) const {
    // Only indices held by both lists and by styles are compared; extra entries are ignored.
    const std::size_t n = std::min({old_values.size(), new_values.size(), styles.size()});
    std::optional<Duration> longest;
    for (std::size_t k = 0; k < n; ++k) {
        // A changed binding without a fade adds nothing, but a fade of 0 still counts, giving
        // Duration(0) rather than none.
        if (old_values[k] == new_values[k] || !styles[k].fade) continue;
        if (!longest || *styles[k].fade > *longest) longest = styles[k].fade;
    }
    return longest;
}

StyleOps ClockMetadata::recolor_ops(std::span<const BindingValue> values) const {
    StyleOps ops;
    const std::size_t n = std::min(values.size(), styles.size());
    for (std::size_t k = 0; k < n; ++k) {
        const StyleBinding& binding = styles[k];
        if (!values[k]) continue;
        const FormulaValue& value = *values[k];
        const auto* color = std::get_if<settings::Rgb>(&value.data());
        // The binding's kind picks the branch first, so a Tint or Fill whose value is not a colour
        // adds nothing.
        if (const auto* tint = std::get_if<StyleKind::Tint>(&binding.kind)) {
            if (color) ops.recolor.push_back({binding.ids, {svg::ColorChange::Tint{tint->from, *color}}});
        } else if (std::holds_alternative<StyleKind::Fill>(binding.kind)) {
            if (color) ops.recolor.push_back({binding.ids, {svg::ColorChange::Fill{*color}}});
        } else if (const auto* shown = std::get_if<bool>(&value.data()); shown && !*shown) {
            ops.hidden_ids.insert(ops.hidden_ids.end(), binding.ids.begin(), binding.ids.end());
        }
    }
    return ops;
}

}  // namespace tavrin_core::metadata
