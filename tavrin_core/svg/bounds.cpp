#include "tavrin_core/svg/bounds.hpp"

#include "calcmark/text.hpp"
#include "platform/xml/splice.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

namespace tavrin_core::svg::bounds {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Range;

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the text is a decimal number: sign, digits with an optional point
// and fraction (at least one digit), optional exponent.
bool is_plain_decimal(std::string_view t) noexcept {
    std::size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < t.size() && is_digit(t[p])) ++p, ++digits;
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && is_digit(t[p])) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        const std::size_t exponent_start = p;
        while (p < t.size() && is_digit(t[p])) ++p;
        if (p == exponent_start) return false;
    }
    return p == t.size();
}

// For a decimal number that does not fit a float: whether its magnitude is
// at least 1 (it overflows) rather than below (it underflows to zero).
bool is_large(std::string_view t) noexcept {
    const std::size_t e = t.find_first_of("eE");
    const std::string_view mantissa = t.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t p = e + 1;
        const bool negative = t[p] == '-';
        if (t[p] == '+' || t[p] == '-') ++p;
        for (; p < t.size(); ++p) exponent = std::min(exponent * 10 + (t[p] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    return place + exponent >= 0;
}

// A finite 32-bit float in plain decimal notation, rounded once to the
// nearest float; too small gives zero.
std::optional<float> read_plain_float(std::string_view text) noexcept {
    if (!is_plain_decimal(text)) return std::nullopt;
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    if (text.front() == '+') digits.remove_prefix(1);  // from_chars takes no "+"
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (is_large(text)) return std::nullopt;
        return negative ? -0.0f : 0.0f;
    }
    if (ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string format_number(float value) { return calcmark::text::float_display(value); }

namespace {

// One numeric attribute of the rectangle (0 when absent and optional). Only
// finite numbers in plain decimal notation are read; anything else is "bounds
// {} needs {} as a plain number".
std::expected<float, std::string> number_attribute(const Document& doc, const Node& element, std::string_view name,
                                                   bool optional, std::string_view quoted_id) {
    const platform::xml::Attribute* attr = doc.attribute(element, name);
    if (!attr && optional) return 0.0f;
    if (attr) {
        // Infinities and not-a-number are numbers to the reader but no
        // rectangle, so they are refused with the unreadable ones.
        if (const auto value = read_plain_float(calcmark::text::trim_white_space(attr->value))) return *value;
    }
    return std::unexpected(fmt::format("bounds {} needs {} as a plain number", quoted_id, name));
}

}  // namespace

std::expected<Bounds, std::string> find_bounds(std::string_view svg, std::string_view id) {
    auto doc = processor::parse_document(svg);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return find_bounds(*doc, id);
}

std::expected<Bounds, std::string> find_bounds(const Document& doc, std::string_view id) {
    const std::string quoted = calcmark::text::debug_quote(id);

    const Node* rect = nullptr;
    for (const Node& node : doc.nodes()) {
        const std::string* node_id = node.is_element() ? processor::element_id(doc, node) : nullptr;
        if (node_id && *node_id == id) {
            rect = &node;
            break;
        }
    }
    if (!rect) return std::unexpected(fmt::format("bounds {}: there is no element with this id", quoted));
    if (rect->local_name != "rect") return std::unexpected(fmt::format("bounds {} must be a <rect>", quoted));
    for (const Node* n = rect; n; n = n->parent == platform::xml::NO_NODE ? nullptr : &doc.node(n->parent)) {
        if (doc.attribute(*n, "transform")) {
            return std::unexpected(fmt::format("bounds {} must not be transformed", quoted));
        }
    }
    Bounds b;
    for (auto [field, name, optional] : {std::tuple{&b.x, "x", true}, std::tuple{&b.y, "y", true},
                                         std::tuple{&b.width, "width", false}, std::tuple{&b.height, "height", false}}) {
        const auto value = number_attribute(doc, *rect, name, optional, quoted);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    if (!(b.width > 0) || !(b.height > 0)) {
        return std::unexpected(fmt::format("bounds {} must have a width and a height", quoted));
    }
    return b;
}

namespace {

// The root's viewBox, width and height attributes, each with the white space
// before it, sorted.
std::vector<Range> root_size_ranges(std::string_view svg, const Document& doc) {
    std::vector<Range> ranges;
    for (const platform::xml::Attribute& a : doc.attributes(doc.node(doc.root()))) {
        if (a.local_name != "viewBox" && a.local_name != "width" && a.local_name != "height") continue;
        std::size_t start = a.range.start;
        while (start > 0 && is_xml_space(svg[start - 1])) --start;
        ranges.push_back({start, a.range.end});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    return ranges;
}

// The crop of a text of which `doc` is the document.
CropEdits crop_edits_of(std::string_view svg, const Document& doc, const Bounds& bounds) {
    const std::vector<Range> removals = root_size_ranges(svg, doc);

    const Range root = doc.node(doc.root()).range;
    std::size_t insert_at = root.start + 1;
    while (insert_at < root.end && !is_xml_space(svg[insert_at]) && svg[insert_at] != '/' && svg[insert_at] != '>') {
        ++insert_at;
    }
    const std::string width = format_number(bounds.width);
    const std::string height = format_number(bounds.height);
    return {insert_at,
            fmt::format(" viewBox=\"{} {} {} {}\" width=\"{}\" height=\"{}\"", format_number(bounds.x),
                        format_number(bounds.y), width, height, width, height),
            removals};
}

}  // namespace

std::expected<std::string, std::string> apply_bounds(std::string_view svg, const Bounds& bounds) {
    auto doc = processor::parse_document(svg);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return platform::xml::splice(svg, crop_edits_of(svg, *doc, bounds).edits());
}

std::vector<platform::xml::Edit> CropEdits::edits() const {
    // The removals start at or after the end of the root's name, so the insertion goes first.
    std::vector<platform::xml::Edit> out;
    out.reserve(removals.size() + 1);
    out.push_back({{insert_at, insert_at}, insertion});
    for (const Range& r : removals) out.push_back({r, {}});
    return out;
}

CropEdits crop_edits(const platform::xml::Reading& reading, const Bounds& bounds) {
    return crop_edits_of(reading.text(), reading.document(), bounds);
}

std::string apply_bounds(const platform::xml::Reading& reading, const Bounds& bounds) {
    return platform::xml::splice(reading.text(), crop_edits(reading, bounds).edits());
}

}  // namespace tavrin_core::svg::bounds
