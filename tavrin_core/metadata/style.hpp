#pragma once
// The style bindings of a face (show, tint and fill entries), their fades and
// what their values mean for the drawing.

#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/formula/formula.hpp"
#include "tavrin_core/metadata/value_expression.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/recolor.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin_core::metadata {

// Fades are whole milliseconds; any unsigned 64-bit count is accepted.
using Duration = std::chrono::duration<std::uint64_t, std::milli>;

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

}  // namespace tavrin_core::metadata
