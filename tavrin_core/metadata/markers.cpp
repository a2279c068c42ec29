// Marker positions and centres in the drawing's coordinates, and the order of
// the clock elements by the place of their anchors in the document.

#include "tavrin_core/metadata/internal/markers.hpp"

#include "platform/svglib/svglib.hpp"
#include "tavrin_core/metadata/internal/parse_helpers.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tavrin_core::metadata::parser {

using platform::xml::Document;

namespace {

// Drawing viewBox coordinates to the SVG library's: the viewBox scaled
// uniformly to fit the drawing's size and centred, as viewers place it.
struct ViewBoxMapping {
    // The defaults are the identity mapping, which view_box_mapping returns when the document has
    // no root or the root has no viewBox.
    float scale = 1;
    float tx = 0;
    float ty = 0;

    // Scales about the origin, then shifts: with scale 2 and tx 50, x 10 maps to 70.
    Point map(Point p) const noexcept { return {p.x * scale + tx, p.y * scale + ty}; }
};

// Reads the root's viewBox as four numbers split only at white space, so a comma-separated list is
// one unreadable piece. For a 200 by 100 drawing and viewBox "0 0 100 100": s = min(2, 1) = 1, tx
// = (200 - 100) / 2 = 50 and ty = 0, so the viewBox is centred horizontally.
std::expected<ViewBoxMapping, std::string> view_box_mapping(const Document& doc, platform::svglib::Size size) {
    if (doc.root() == platform::xml::NO_NODE) return ViewBoxMapping{};
    const platform::xml::Attribute* attr = doc.attribute(doc.node(doc.root()), "viewBox");
    if (!attr) return ViewBoxMapping{};
    const std::string_view text = attr->value;
    std::vector<float> numbers;
    bool readable = true;
    for (const std::string_view piece : split_at_white_space(text)) {
        const auto value = read_f32(piece);
        // Every piece is still read after a failure. The flag alone decides, and the message
        // quotes the whole attribute.
        readable = readable && value.has_value();
        if (value) numbers.push_back(*value);
    }
    if (!readable || numbers.size() != 4) {
        return std::unexpected(fmt::format("viewBox must be four numbers, got '{}'", text));
    }
    const float vx = numbers[0], vy = numbers[1], vw = numbers[2], vh = numbers[3];
    // The smaller ratio keeps the whole viewBox inside the drawing; the offsets below split the
    // leftover room on the other axis evenly.
    const float s = std::fmin(size.width / vw, size.height / vh);
    return ViewBoxMapping{s, (size.width - vw * s) * 0.5f - vx * s, (size.height - vh * s) * 0.5f - vy * s};
}

// The centre of a measured box, or nothing when the marker was not found, which the caller turns
// into an error.
std::optional<Point> middle(const std::optional<platform::svglib::Rect>& box) {
    if (!box) return std::nullopt;
    return Point{box->left + (box->right - box->left) * 0.5f, box->top + (box->bottom - box->top) * 0.5f};
}

// The marker each element looks up, if any: a pivot (unless a centre is given
// too, which fails first) or a sprite's `at`.
const std::string* marker_of(const ClockElement& element) {
    if (const auto* rotate = std::get_if<ElementTransform::Rotate>(&element.transform)) {
        return rotate->pivot && !rotate->center ? &*rotate->pivot : nullptr;
    }
    // Any transform that is not a Rotate is read as a Sprite here. A sprite without glyphs looks
    // up no marker.
    const auto& glyphs = std::get<ElementTransform::Sprite>(element.transform).glyphs;
    return glyphs ? &glyphs->marker : nullptr;
}

}  // namespace

// Measures all markers in one call, then walks the elements again in the same order, taking the
// boxes one by one through next_box. Both walks must pick the same elements (a pivot without a
// centre, or sprite glyphs), or boxes would go to the wrong elements. Explicit centres are mapped
// from viewBox coordinates; box middles come from the library tree and are used as they come.
std::expected<void, std::string> resolve_markers(const svg::raster::TextReading& face,
                                                 std::vector<ClockElement>& elements) {
    const Document* parsed = face.document_if_read();
    if (!parsed) return std::unexpected(svg::processor::parse_failure(face.reading.error()));
    const std::string_view svg = face.text();
    // The face's own check: the drawing is not checked again when it is shown.
    const auto& checked = face.checked();
    if (!checked) return std::unexpected(fmt::format("Failed to parse SVG for markers: {}", checked.error()));
    auto tree = platform::svglib::Tree::parse(*checked);
    if (!tree) return std::unexpected(fmt::format("Failed to parse SVG for markers: {}", tree.error().message()));
    const auto mapping = view_box_mapping(*parsed, tree->size());
    if (!mapping) return std::unexpected(mapping.error());

    // Every marker measured at once: one by one, each would walk the whole drawing.
    std::vector<std::string_view> markers;
    for (const ClockElement& element : elements) {
        if (const std::string* marker = marker_of(element)) markers.push_back(*marker);
    }
    // The cap depends on the text's byte size. When it is exceeded, node_boxes reports the count
    // of markers that need the whole drawing; otherwise its error is a memory failure.
    const std::size_t max_whole = platform::svglib::Tree::max_whole_lookups(svg.size());
    const auto boxes = tree->node_boxes(markers, max_whole);
    if (!boxes) {
        if (const auto* failure = std::get_if<platform::memory::Failure>(&boxes.error())) {
            return std::unexpected(fmt::format("Failed to place the markers: {}", failure->message()));
        }
        return std::unexpected(fmt::format(
            "Too many markers to place: {} of them can only be measured in the whole drawing of {} bytes, and at "
            "most {} can (a marker in a switch, one whose id or references name several elements, and every marker "
            "when a style sheet has at-rules or selects by position)",
            std::get<std::size_t>(boxes.error()), svg.size(), max_whole));
    }
    std::size_t next_box = 0;

    for (ClockElement& element : elements) {
        if (auto* rotate = std::get_if<ElementTransform::Rotate>(&element.transform)) {
            if (rotate->center) rotate->center = mapping->map(*rotate->center);
            if (!rotate->pivot) continue;
            // Checked after mapping but before any box is taken, since marker_of gave this element
            // no box.
            if (rotate->center) {
                return std::unexpected(fmt::format(
                    "Element '{}' has both pivot and center-x/center-y, use one of them", element.id));
            }
            rotate->center = middle((*boxes)[next_box++]);
            if (!rotate->center) {
                return std::unexpected(
                    fmt::format("Pivot marker '{}' of element '{}' not found", *rotate->pivot, element.id));
            }
        } else if (auto& glyphs = std::get<ElementTransform::Sprite>(element.transform).glyphs) {
            glyphs->position = middle((*boxes)[next_box++]);
            if (!glyphs->position) {
                return std::unexpected(
                    fmt::format("Marker '{}' of element '{}' not found", glyphs->marker, element.id));
            }
        }
    }
    return {};
}

// Pairs each element's anchor offset in the text with its index. The anchor is the element's id,
// or for a sprite its glyph marker's id or its frames' prefix. An anchor that is not found gets
// the largest offset, so it sorts last, and the index breaks ties: unfound elements at indices 3
// and 1 sort as (max, 1), (max, 3).
std::vector<std::pair<std::uint64_t, std::size_t>> element_positions(std::span<const ClockElement> elements,
                                                                     const Document& doc) {
    std::vector<svg::ElementSelector> anchors;
    anchors.reserve(elements.size());
    for (const ClockElement& element : elements) {
        svg::ElementSelector anchor = svg::ElementSelector::id(element.id);
        if (const auto* sprite = std::get_if<ElementTransform::Sprite>(&element.transform)) {
            anchor = sprite->glyphs ? svg::ElementSelector::id(sprite->glyphs->marker)
                                    : svg::ElementSelector::prefix(sprite->frames);
        }
        anchors.push_back(anchor);
    }
    const std::vector<const platform::xml::Node*> found = svg::processor::find_elements(doc, anchors);
    std::vector<std::pair<std::uint64_t, std::size_t>> positions;
    positions.reserve(elements.size());
    for (std::size_t index = 0; index < elements.size(); ++index) {
        positions.emplace_back(found[index] ? found[index]->range.start : std::numeric_limits<std::uint64_t>::max(),
                               index);
    }
    return positions;
}

}  // namespace tavrin_core::metadata::parser
