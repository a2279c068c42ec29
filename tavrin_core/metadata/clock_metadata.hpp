#pragma once
// What a face's metadata block says: the moving parts of the face, the
// bindings of its style, its size formula, crop bounds and background, and
// the operations that evaluate its style for a frame's time.

#include "platform/raster/transform.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/formula/formula.hpp"
#include "tavrin_core/metadata/value_expression.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/recolor.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrin_core::metadata {

// Fades are whole milliseconds; any unsigned 64-bit count is accepted.
using Duration = std::chrono::duration<std::uint64_t, std::milli>;
// A place in the drawing's coordinates.
using Point = platform::raster::Point;

// Where a sprite's frames are drawn: at the middle of a marker element.
struct GlyphPlacement {
    std::string prefix;             // frame id prefix, the same text as the sprite's frames
    std::string marker;             // id of the `at` marker, as written
    std::optional<Point> position;  // filled by the markers pass
    std::optional<Duration> fade;   // crossfade between two frames

    std::string debug() const;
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
    std::string debug() const;
};

// One moving part of the face.
struct ClockElement {
    std::string id;
    ElementTransform transform;

    // ClockElement { id: "a", transform: Sprite { value_expr: ..., frames: "f", glyphs: None } }
    std::string debug() const;
};

namespace style_kind {
struct Show {
    friend bool operator==(const Show&, const Show&) = default;
};
struct Tint {
    settings::Rgb from;  // the colour the parts are drawn in
    friend bool operator==(const Tint&, const Tint&) = default;
};
struct Fill {
    friend bool operator==(const Fill&, const Fill&) = default;
};
}  // namespace style_kind

struct StyleKind : std::variant<style_kind::Show, style_kind::Tint, style_kind::Fill> {
    using Show = style_kind::Show;
    using Tint = style_kind::Tint;
    using Fill = style_kind::Fill;
    using variant::variant;
};

// The value of one style binding at a time: Bool for Show, Color for Tint
// and Fill; absent when the formula gives nothing usable.
using BindingValue = std::optional<FormulaValue>;
using BindingValues = std::vector<BindingValue>;

// One show, tint or fill entry.
struct StyleBinding {
    std::vector<std::string> ids;  // at least one, in the order written
    ValueExpression value;
    std::optional<Duration> fade;
    StyleKind kind;

    // The binding's value at the time; silent: a failure or a value of the
    // wrong kind gives none.
    BindingValue evaluate(std::optional<ClockTime> time) const;
};

// What the style of a frame means for the drawing.
struct StyleOps {
    std::vector<std::string> hidden_ids;  // ids of Show bindings that are false
    std::vector<svg::RecolorOp> recolor;  // one per Tint or Fill with a colour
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
inline constexpr float default_size_share = 0.9f;

// The elements whose id is none of the hidden ids, in their order.
std::vector<ClockElement> drop_hidden_elements(std::vector<ClockElement> elements,
                                               std::span<const std::string> hidden_ids);

}  // namespace tavrin_core::metadata
