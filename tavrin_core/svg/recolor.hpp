#pragma once
// Recolouring of parts of a face: the hexadecimal colours of the named
// subtrees (and of the gradients they use) are tinted in OKLCH or filled with
// one colour, by replacing exactly those bytes of the text.

#include "platform/xml/xml.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/oklch.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin_core::svg {

// What happens to each colour of a recoloured subtree.
struct ColorChange {
    // Every colour moves in OKLCH as `from` would move to `to`.
    struct Tint {
        settings::Rgb from;
        settings::Rgb to;
        friend bool operator==(const Tint&, const Tint&) = default;
    };
    // Every colour becomes `color`.
    struct Fill {
        settings::Rgb color;
        friend bool operator==(const Fill&, const Fill&) = default;
    };

    std::variant<Tint, Fill> change;
    friend bool operator==(const ColorChange&, const ColorChange&) = default;
};

struct RecolorOp {
    std::vector<std::string> ids;  // elements whose subtrees are recoloured, in the face's order
    ColorChange change;
    friend bool operator==(const RecolorOp&, const RecolorOp&) = default;
};

namespace recolor {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Range;

// A RecolorOp prepared for applying.
struct RecolorPlan {
    enum class Kind : std::uint8_t { Tint, Fill };

    std::span<const std::string> ids;  // borrowed from the operation
    Kind kind = Kind::Fill;
    settings::Rgb fill;  // a Fill's colour
    Oklch from;          // a Tint's colours
    Oklch to;
};

// The text with the operations applied in order (the first one to reach a
// colour decides it), or "Failed to parse SVG: {}". Targets and gradients
// that are not found are logged as warnings.
std::expected<std::string, std::string> recolor(std::string_view svg, std::span<const RecolorOp> ops);

// The operations that change anything (a Tint from a colour to itself does not).
std::vector<RecolorPlan> make_plans(std::span<const RecolorOp> ops);

// Appends the trimmed value ranges of the named properties on one element:
// attributes without a namespace and declarations of its `style`, in order.
void color_ranges(std::string_view svg, const Document& doc, const Node& element,
                  std::span<const std::string_view> properties, std::vector<Range>& out);

// The range without leading and trailing white space.
Range trimmed_range(std::string_view svg, Range range) noexcept;

// "#rgb" or "#rrggbb" in either letter case.
bool is_hex_color(std::string_view text) noexcept;

// The new colour of one old colour under a plan.
settings::Rgb recolored(const RecolorPlan& plan, settings::Rgb old) noexcept;

}  // namespace recolor
}  // namespace tavrin_core::svg
