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

inline constexpr std::string_view SVG_NAMESPACE = "http://www.w3.org/2000/svg";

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

// Small drawings that each hold some chosen elements with everything that places
// or draws them: the text before the root, the root's start tag, the style
// sheets, and each element whole with the start tags of its ancestors, together
// with every element that it, its content or its ancestors refer to (url() and
// href to an id), in turn. librsvg measures or draws one element by walking the
// whole drawing, so thousands of elements cost thousands of walks of it; in these
// drawings each walk is short, and an element is measured and drawn as in the
// whole drawing. An element goes to `whole` when more than those could change it:
// it stands in a `switch` (which picks among siblings), its id or an id it refers
// to names several elements, or a style sheet holds an at-rule or selects by
// siblings or position.
struct SmallDrawings {
    struct Drawing {
        std::string text;
        std::vector<std::size_t> members;  // indices into the ids, measured and drawn in this drawing
    };
    std::vector<Drawing> drawings;
    std::vector<std::size_t> whole;  // indices into the ids, in order, the whole drawing must serve
};
// `text` is the text librsvg reads (metadata already cut) and `document` its
// tree; ids that name no element go to the whole drawing too.
SmallDrawings small_drawings(std::string_view text, const xml::Document& document,
                             std::span<const std::string_view> ids);

// Never fails: a text the XML reader refuses is kept as it is, with no facts, and
// the SVG library then reports its own error when it parses the text.
Scan scan(std::string_view text);
// The same for a text the XML reader has read already; `document` is that text's.
Scan scan(std::string_view text, const xml::Document& document);

}  // namespace platform::svglib::markup
