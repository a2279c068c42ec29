#pragma once
// The parts of a drawing the check leaves out, each of a kind that names it in the
// warning ("A <noun> is left out of the drawing: <reason>").

#include "platform/xml/xml.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::svglib {

enum class LeftOutKind : std::uint8_t {
    EmbeddedImage,       // the value of an image reference, made empty
    Filter,              // everything a filter holds, so that what it filters draws nothing
    FilterStep,          // a step outside a filter the library would still read
    MaskedElement,       // an element whole, with all it holds
    FilteredElement,
    TranslucentElement,
    Pattern,
    Text,
    StrokedElement,
};

// The noun of the warning: "embedded image", "filter", ...
constexpr std::string_view noun(LeftOutKind kind) noexcept {
    switch (kind) {
        case LeftOutKind::EmbeddedImage: return "embedded image";
        case LeftOutKind::Filter: return "filter";
        case LeftOutKind::FilterStep: return "filter step";
        case LeftOutKind::MaskedElement: return "masked element";
        case LeftOutKind::FilteredElement: return "filtered element";
        case LeftOutKind::TranslucentElement: return "translucent element";
        case LeftOutKind::Pattern: return "pattern";
        case LeftOutKind::Text: return "text";
        case LeftOutKind::StrokedElement: return "stroked element";
    }
    return {};
}

struct LeftOut {
    xml::Range range;  // what is cut out of the text
    LeftOutKind kind;
    std::string reason;  // completes the warning
};

}  // namespace platform::svglib
