#pragma once
// What the SVG text says before librsvg reads it, read with the project's XML
// reader: every `metadata` element is cut out (a face's metadata entries reuse the
// ids of drawing groups, and librsvg would find them first), and for each id it notes
// what librsvg's API does not tell: whether its first element is an SVG group and
// whether filters draw inside it.

#include "platform/xml/xml.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::svglib::markup {

inline constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

struct ElementFacts {
    // `g` in the SVG namespace.
    bool group = false;
    // The element or one inside it names a filter (a `filter` attribute other than
    // "none", or one in its `style`), or holds a `use`, whose target may be filtered.
    bool filtered = false;
    friend bool operator==(const ElementFacts&, const ElementFacts&) = default;
};

struct Scan {
    // The input with every element whose local name is `metadata` cut out, from its
    // "<" to the end of its end tag (or of its "/>"); everything else byte for byte.
    std::string text;
    // For each id outside `metadata`: the facts of its first element in document order.
    std::unordered_map<std::string, ElementFacts> elements;
    // Offsets in `text` of each word "filter" that applies a filter: `filter` attribute
    // names, and the word inside `style` attributes and `style` elements, in order.
    // Renaming them gives the same drawing without filter effects.
    std::vector<std::size_t> filter_words;
};

// The text with every filter word renamed (to "fi-ter", the same length, which librsvg ignores).
std::string without_filters(std::string_view text, std::span<const std::size_t> filter_words);

// Never fails: a text the XML reader refuses is kept as it is, with no facts, and
// the SVG library then reports its own error when it parses the text.
Scan scan(std::string_view text);
// The same for a text the XML reader has read already; `document` is that text's.
Scan scan(std::string_view text, const xml::Document& document);

}  // namespace platform::svglib::markup
