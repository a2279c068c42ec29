#pragma once
// What the CSS of a drawing's elements says to the check: the properties each
// element gives itself (presentation attributes and its style attribute, read once),
// and what the style sheets set, read as applying to any element (a selector may
// pick any).

#include "platform/svglib/css.hpp"
#include "platform/svglib/left_out.hpp"
#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::references {

struct SheetFacts {
    // What their url() references name.
    std::vector<std::string> ids;
    // The surface a rule's mask, filter or opacity makes an element hold, the first
    // of these that any rule sets.
    std::optional<LeftOutKind> surface;
    // The most a rule's transform stretches.
    double scale = 1;
    // The sizes their font sizes and font shorthands could give.
    std::vector<css::Length> font_sizes;
    std::vector<css::Length> stroke_widths;
};

// The properties the check reads of each element.
enum class Property : std::uint8_t { Mask, Filter, Opacity, Transform, FontSize, Font, StrokeWidth };

class Styles {
public:
    // The style attributes and style sheets of the elements the cuts leave in.
    Styles(const xml::Document& document, const xml::NodesCut& outside);

    // Each value the element gives the property: its presentation attribute's, then
    // its style attribute's declarations'.
    std::vector<css::Value> values(std::uint32_t element, Property property) const;
    const SheetFacts& sheets() const noexcept { return sheets_; }

    // The kind of surface the element holds while its content is drawn (a mask, a
    // filter or a group opacity; clip paths and patterns, measured, hold none).
    std::optional<LeftOutKind> surface(std::uint32_t element) const;

private:
    const xml::Document& doc_;
    // By node: which properties it gives by presentation attribute, a bit each.
    std::vector<std::uint8_t> attributes_;
    std::vector<std::uint32_t> style_of_;  // by node: its style attribute's declarations in styles_
    std::vector<std::vector<css::Declaration>> styles_;
    SheetFacts sheets_;
};

// An element's attribute of no namespace; as a length or a keyword as CSS reads it.
const xml::Attribute* attribute(const xml::Document& document, std::uint32_t element, std::string_view name);
std::optional<css::Length> attribute_length(const xml::Document& document, std::uint32_t element,
                                            std::string_view name);
bool attribute_is(const xml::Document& document, std::uint32_t element, std::string_view name,
                  std::string_view keyword);

}  // namespace platform::svglib::references
