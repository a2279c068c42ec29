#include "tavrin_core/renderer/svg_clock/style_check.hpp"

#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/svg/recolor.hpp"

namespace tavrin_core::renderer::svg_clock {

std::expected<std::optional<Restyle>, std::string> restyle_if_changed(FaceState& face, const ClockTime& time) {
    const metadata::ClockMetadata& meta = face.metadata;
    // A style that reads no time cannot have changed since it was drawn.
    if (face.last_style && !meta.follows_time()) return std::nullopt;

    DrawnStyle style;
    style.values.reserve(meta.styles.size());
    for (const auto& binding : meta.styles) style.values.push_back(binding.evaluate(time));
    style.size_share = meta.size_share(time).value_or(metadata::DEFAULT_SIZE_SHARE);

    std::optional<metadata::Duration> fade;
    if (face.last_style) {
        // FormulaValue equality is the change rule: a NaN number never equals itself.
        if (style.size_share == face.last_style->size_share && style.values == face.last_style->values)
            return std::nullopt;
        fade = meta.changed_fade(face.last_style->values, style.values);
    }
    const DrawnStyle& drawn = face.last_style.emplace(std::move(style));

    const auto ops = meta.recolor_ops(drawn.values);
    const std::string& original = face.face->text();
    const auto& reading = face.face->reading;
    auto recolored =
        reading ? svg::recolor::recolor(**reading, ops.recolor) : svg::recolor::recolor(original, ops.recolor);
    if (!recolored) return std::unexpected(std::move(recolored.error()));

    Restyle restyle;
    // A face the recolouring left as it was is the face as read.
    restyle.face = *recolored == original ? face.face : FaceText::read(std::move(*recolored));
    restyle.layer_texts = layers::split_layers(*restyle.face, meta.elements, ops.hidden_ids);
    restyle.clock_elements = metadata::drop_hidden_elements(meta.elements, ops.hidden_ids);
    restyle.fade = fade;
    restyle.size_share = drawn.size_share;
    return restyle;
}

}  // namespace tavrin_core::renderer::svg_clock
