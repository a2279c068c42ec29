#pragma once
// What a face's metadata block says: the moving parts of the face, the
// bindings of its style (style.hpp), its size formula, crop bounds and
// background, and the operations that evaluate its style for a frame's time.

#include "platform/raster/transform.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/style.hpp"
#include "tavrin_core/metadata/value_expression.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/bounds.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrin_core::metadata {

// A place in the drawing's coordinates.
using Point = platform::raster::Point;

// Where a sprite's frames are drawn: at the middle of a marker element.
struct GlyphPlacement {
    std::string prefix;             // frame id prefix, the same text as the sprite's frames
    std::string marker;             // id of the `at` marker, as written
    std::optional<Point> position;  // filled by the markers pass
    std::optional<Duration> fade;   // crossfade between two frames

    std::string fmt_debug() const;
};

namespace element_transform {
// The group turns by angle_expr degrees about center.
struct Rotate {
    ValueExpression angle_expr;
    std::optional<Point> center;
    std::optional<std::string> pivot;  // the pivot marker's id, as written
};
// Frame value_expr of the frames `frames`_0, `frames`_1, ...; with glyphs
// drawn at a marker, without them where they stand.
struct Sprite {
    ValueExpression value_expr;
    std::string frames;
    std::optional<GlyphPlacement> glyphs;
};
}  // namespace element_transform

struct ElementTransform : std::variant<element_transform::Rotate, element_transform::Sprite> {
    using Rotate = element_transform::Rotate;
    using Sprite = element_transform::Sprite;
    using variant::variant;

    // Rotate { angle_expr: ..., center: None, pivot: None }
    std::string fmt_debug() const;
};

// One moving part of the face.
struct ClockElement {
    std::string id;
    ElementTransform transform;

    // ClockElement { id: "a", transform: Sprite { value_expr: ..., frames: "f", glyphs: None } }
    std::string fmt_debug() const;
};

struct ClockMetadata {
    std::vector<ClockElement> elements;  // in the document order of their anchors
    std::vector<StyleBinding> styles;    // in entry order
    std::optional<ValueExpression> size;
    std::optional<svg::Bounds> bounds;
    std::optional<settings::Rgb> background;

    // Whether some binding or the size formula reads the time, so that the
    // style must be evaluated every frame.
    bool follows_time() const;
    // The face size as a share of the window, 0.1 to 1; none without a size
    // formula or when it gives no number (the caller then uses 0.9).
    std::optional<float> size_share(std::optional<ClockTime> time) const;
    // The crossfade time of a change of style: the longest fade among the
    // bindings whose value changed; none when no changed binding has one.
    std::optional<Duration> changed_fade(std::span<const BindingValue> old_values,
                                         std::span<const BindingValue> new_values) const;
    // The hidden ids and the recolouring operations of the binding values.
    StyleOps recolor_ops(std::span<const BindingValue> values) const;
};

// The share the caller uses when size_share gives none.
inline constexpr float DEFAULT_SIZE_SHARE = 0.9f;

// The elements whose id is none of the hidden ids, in their order.
std::vector<ClockElement> drop_hidden_elements(std::vector<ClockElement> elements,
                                               std::span<const std::string> hidden_ids);

}  // namespace tavrin_core::metadata
