#pragma once
// The plans and colour ranges of recolouring, which only recolouring and its
// tests use.

#include "platform/xml/xml.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/oklch.hpp"
#include "tavrin_core/svg/recolor.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::svg::recolor {

// A RecolorOp prepared for applying.
struct RecolorPlan {
    enum class Kind : std::uint8_t { Tint, Fill };

    std::span<const std::string> ids;  // borrowed from the operation
    Kind kind = Kind::Fill;
    settings::Rgb fill;  // a Fill's colour
    Oklch from;          // a Tint's colours
    Oklch to;
};

// The operations that change anything (a Tint from a colour to itself does not).
std::vector<RecolorPlan> make_plans(std::span<const RecolorOp> ops);

// Appends the trimmed value ranges of the named properties on one element:
// attributes without a namespace and declarations of its `style`, in order.
void color_ranges(std::string_view svg, const platform::xml::Document& doc, const platform::xml::Node& element,
                  std::span<const std::string_view> properties, std::vector<platform::xml::Range>& out);

// The range without leading and trailing white space.
platform::xml::Range trimmed_range(std::string_view svg, platform::xml::Range range) noexcept;

// "#rgb" or "#rrggbb" in either letter case.
bool is_hex_color(std::string_view text) noexcept;

// The new colour of one old colour under a plan.
settings::Rgb recolored(const RecolorPlan& plan, settings::Rgb old) noexcept;

}  // namespace tavrin_core::svg::recolor
