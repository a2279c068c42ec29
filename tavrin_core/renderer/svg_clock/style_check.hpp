#pragma once
// The renderer's face and its style check: whether the face's style (its
// binding values and size) differs at a time from the style last drawn, and
// if so the new drawing's texts, ready to be rasterised.

#include "tavrin_core/clock_time.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/svg_clock/face_text.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_core::renderer::svg_clock {

// The style of the last drawing made.
struct DrawnStyle {
    metadata::BindingValues values;  // one per style binding, in binding order
    float size_share = metadata::DEFAULT_SIZE_SHARE;
};

// What the renderer keeps of its face.
struct FaceState {
    std::shared_ptr<const FaceText> face;  // after the bounds crop, never recoloured; read once
    metadata::ClockMetadata metadata;
    // Absent before the first drawing and after a resize.
    std::optional<DrawnStyle> last_style;
};

// The drawing of a changed style.
struct Restyle {
    std::shared_ptr<const FaceText> face;             // recoloured for the new style, and read
    svg::LayerList layer_texts;        // visible elements + 1 entries
    std::vector<metadata::ClockElement> clock_elements;  // the visible ones, in element order
    std::optional<metadata::Duration> fade;           // how long the old style fades out
    float size_share = metadata::DEFAULT_SIZE_SHARE;  // of the window, for the face box
};

// A Restyle when the style at the time differs from the last one drawn (always
// for the first drawing), nothing when it is the same, or the recolouring's
// failure. Every evaluation is stored as the last style, before recolouring,
// so a style whose drawing failed is not tried again until it changes. A style
// that changes no colour draws the face's own reading.
std::expected<std::optional<Restyle>, std::string> restyle_if_changed(FaceState& face, const ClockTime& time);

}  // namespace tavrin_core::renderer::svg_clock
