/*
 * Reads once what each element's CSS gives the check and what every style sheet in the drawing
 * sets. The constructor walks the elements left in by the cuts: it records a bit per known
 * presentation attribute, parses each style attribute into `styles_`, and folds every `style`
 * element's rules into `sheets_`. `values` then serves an element's own values for one property,
 * presentation attribute first, and `surface` adds the sheets' verdict, since a sheet's selector
 * may reach any element.
 */
#include "platform/svglib/styles.hpp"

#include "platform/svglib/markup.hpp"
#include "platform/svglib/sizes.hpp"

#include <algorithm>

namespace platform::svglib::references {
namespace {

// A group opacity below 1, or one that does not read, holds a surface.
bool translucent(const css::Value& value) {
    // A value that is not a length, such as a keyword, counts as translucent. For example, ".5"
    // gives 0.5, which is below 1, and so does "none".
    const auto opacity = css::length(value);
    return !opacity || opacity->value < 1;
}

// Kept in the order of `Property`: an enumerator's number is both its index here and its bit in
// `attributes_`. Seven names fit in the `std::uint8_t` mask.
constexpr std::string_view NAMES[] = {"mask", "filter", "opacity", "transform", "font-size", "font", "stroke-width"};

std::string_view name_of(Property property) { return NAMES[static_cast<std::size_t>(property)]; }

}  // namespace

const xml::Attribute* attribute(const xml::Document& doc, std::uint32_t e, std::string_view name) {
    return doc.attribute(doc.node(e), name);
}

std::optional<css::Length> attribute_length(const xml::Document& doc, std::uint32_t e, std::string_view name) {
    const xml::Attribute* a = attribute(doc, e, name);
    return a ? css::length(a->value) : std::nullopt;
}

bool attribute_is(const xml::Document& doc, std::uint32_t e, std::string_view name, std::string_view keyword) {
    const xml::Attribute* a = attribute(doc, e, name);
    return a && css::is_keyword(css::value(a->value), keyword);
}

Styles::Styles(const xml::Document& doc, const xml::NodesCut& outside) : doc_(doc) {
    // `NO_NODE` marks a node without a style attribute. Nodes that are not elements, or are cut,
    // keep it and have a zero attribute mask.
    style_of_.assign(doc.size(), xml::NO_NODE);
    attributes_.assign(doc.size(), 0);
    bool masks = false, filters = false, translucent_groups = false;
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const xml::Node& node = doc.node(i);
        if (!node.is_element() || outside[i]) continue;
        for (const xml::Attribute& a : doc.attributes(node)) {
            // Only attributes of no namespace are presentation attributes. Names with a prefix are
            // not counted.
            if (!a.namespace_uri.empty()) continue;
            const auto known = std::find(std::begin(NAMES), std::end(NAMES), a.local_name);
            if (known != std::end(NAMES))
                attributes_[i] |= static_cast<std::uint8_t>(1u << (known - std::begin(NAMES)));
        }
        if (const xml::Attribute* style = doc.attribute(node, "style")) {
            style_of_[i] = static_cast<std::uint32_t>(styles_.size());
            styles_.push_back(css::declarations(style->value));
        }
        if (node.local_name != "style") continue;
        // A sheet is read as applying to any element. Its declarations only widen the bounds: the
        // largest transform stretch, and every font size and stroke width it could give.
        const css::StyleSheet sheet = css::style_sheet(markup::style_text(doc, i));
        css::add_url_ids(sheet.tokens, sheets_.ids);
        for (const auto& rule : sheet.rules) {
            for (const css::Declaration& d : rule.declarations) {
                const std::string& name = d.name;
                if (name == "mask" && !css::is_keyword(d.value, "none")) masks = true;
                if (name == "filter" && !css::is_keyword(d.value, "none")) filters = true;
                if (name == "opacity" && translucent(d.value)) translucent_groups = true;
                if (name == "transform") sheets_.scale = std::max(sheets_.scale, transform_scale(d.value));
                if (name == "stroke-width") {
                    if (const auto width = css::length(d.value)) sheets_.stroke_widths.push_back(*width);
                }
                if (name == "font-size") {
                    if (const auto size = css::font_size(d.value)) sheets_.font_sizes.push_back(*size);
                }
                if (name == "font") {
                    const auto sizes = css::shorthand_font_sizes(d.value);
                    sheets_.font_sizes.insert(sheets_.font_sizes.end(), sizes.begin(), sizes.end());
                }
            }
        }
    }
    // The later assignments win, so a mask in any rule outranks a filter, and a filter outranks a
    // translucent opacity. This is the same order `surface` checks an element's own values in.
    if (translucent_groups) sheets_.surface = LeftOutKind::TranslucentElement;
    if (filters) sheets_.surface = LeftOutKind::FilteredElement;
    if (masks) sheets_.surface = LeftOutKind::MaskedElement;
}

std::vector<css::Value> Styles::values(std::uint32_t e, Property property) const {
    std::vector<css::Value> out;
    // An index past the document gives no values instead of reading out of range.
    if (e >= doc_.size()) return out;
    const std::string_view name = name_of(property);
    // The attribute is known to exist when its bit is set, so the pointer is not checked.
    if (attributes_[e] & (1u << static_cast<unsigned>(property))) {
        out.push_back(css::value(doc_.attribute(doc_.node(e), name)->value));
    }
    if (style_of_[e] != xml::NO_NODE) {
        for (const css::Declaration& d : styles_[style_of_[e]])
            if (d.name == name) out.push_back(d.value);
    }
    return out;
}

std::optional<LeftOutKind> Styles::surface(std::uint32_t e) const {
    for (const css::Value& v : values(e, Property::Mask))
        if (!css::is_keyword(v, "none")) return LeftOutKind::MaskedElement;
    for (const css::Value& v : values(e, Property::Filter))
        if (!css::is_keyword(v, "none")) return LeftOutKind::FilteredElement;
    for (const css::Value& v : values(e, Property::Opacity))
        if (translucent(v)) return LeftOutKind::TranslucentElement;
    // With no mask, filter or translucent opacity of its own, the element takes whatever surface a
    // style sheet rule could give it.
    return sheets_.surface;
}

}  // namespace platform::svglib::references
