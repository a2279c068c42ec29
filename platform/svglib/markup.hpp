#pragma once
// What the SVG text says before librsvg reads it, read with the project's XML
// reader: for each id what librsvg's API does not tell (whether its first element
// is an SVG group and whether filters draw inside it), and how to write the same
// drawing without filter effects.

#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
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
    // "none", or the name in its `style`), or holds a `use`, whose target may be filtered.
    bool filtered = false;
    friend bool operator==(const ElementFacts&, const ElementFacts&) = default;
};

// An edit that takes a filter out of the drawing: the name "filter" renamed (to
// "fi-ter", which librsvg ignores) in a `filter` attribute's name or where a `style`
// attribute or a style sheet names it however it is spelled (css.hpp), or such a
// value or text written anew as the XML reader read it, with the name renamed:
// never inside an entity or character reference, which could stand for anything.
struct Unfilter {
    xml::Range range;
    std::string replacement;
};

struct Scan {
    // For each id: the facts of its first element in document order.
    std::unordered_map<std::string, ElementFacts> elements;
    // In text order and apart: applied, they give the same drawing without filter effects.
    std::vector<Unfilter> unfilters;
};

// What the text the reader read into `document` says, passing over the nodes that
// are `outside` the drawing (cut before the library reads it).
Scan scan(std::string_view text, const xml::Document& document, const xml::NodesCut& outside);

// The text of a style element as librsvg reads it: its character data joined
// across comments and CDATA sections.
std::string style_text(const xml::Document& document, std::uint32_t style);

// Where the start tag of the element written at `element` of the text ends (after
// its ">"); quoted values may hold ">".
std::size_t start_tag_end(std::string_view text, xml::Range element) noexcept;

// Everything between the start and end tags of the element written at `element`;
// an empty range at its end for an empty-element tag.
xml::Range content_range(std::string_view text, xml::Range element) noexcept;

// The text with the unfilter edits applied.
std::string without_filters(std::string_view text, std::span<const Unfilter> unfilters);

// The edits that move with a text's ranges: those inside [start, end) of `from`,
// at their place in a text that starts there at `to`.
void move_unfilters(std::span<const Unfilter> from, std::size_t start, std::size_t end, std::size_t to,
                    std::vector<Unfilter>& out);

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
// siblings or position; and when the images its drawing would decode take the
// images of all drawings past their limit.
struct SmallDrawings {
    struct Drawing {
        std::string text;
        std::vector<std::size_t> members;        // indices into the ids, measured and drawn in this drawing
        std::vector<Unfilter> unfilters;         // as Scan's, in `text`
        std::uint64_t image_pixels = 0;          // what the images it holds cost to decode
    };
    std::vector<Drawing> drawings;
    std::vector<std::size_t> whole;  // indices into the ids, in order, the whole drawing must serve
};

// The drawing the small ones are cut from.
struct Source {
    // The text librsvg reads, made from the text the reader read into `document` by
    // cuts of whole elements or contents (metadata, what the check left out) and of
    // values inside start tags;
    // `shift` maps the document's offsets into it.
    std::string_view text;
    const xml::Document& document;
    const xml::Shift& shift;
    std::span<const Unfilter> unfilters;  // in `text`
    // Each element holding an embedded image, by node index in order, with its pixels.
    std::span<const std::pair<std::uint32_t, std::uint64_t>> images;
    // What the images of all drawings together may cost.
    std::uint64_t image_pixels = 0;
};
// Ids that name no element, or one inside `metadata`, go to the whole drawing too.
SmallDrawings small_drawings(const Source& source, std::span<const std::string_view> ids);

}  // namespace platform::svglib::markup
