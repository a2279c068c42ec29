#pragma once
// Recolouring of parts of a face: the hexadecimal colours of the named
// subtrees (and of the gradients they use) are tinted in OKLCH or filled with
// one colour, by replacing exactly those bytes of the text.

#include "platform/xml/xml.hpp"
#include "tavrin_core/settings/settings.hpp"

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

// The text with the operations applied in order (the first one to reach a
// colour decides it), or "Failed to parse SVG: {}". Targets and gradients
// that are not found are logged as warnings.
std::expected<std::string, std::string> recolor(std::string_view svg, std::span<const RecolorOp> ops);
// The same for a text the XML reader has read already.
std::expected<std::string, std::string> recolor(const platform::xml::Reading& reading,
                                                std::span<const RecolorOp> ops);

}  // namespace recolor
}  // namespace tavrin_core::svg
