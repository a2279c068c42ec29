#pragma once
// The crop of a face to the rectangle it names as its visible area: the root
// element is re-sized to the rectangle by splicing its start tag.

#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::svg {

// The crop rectangle, in the user units of the face SVG.
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

namespace bounds {

// The bounds of the `rect` whose `id` is id, or a message for the face author.
std::expected<Bounds, std::string> find_bounds(std::string_view svg, std::string_view id);
// The same in a document the XML reader has read already.
std::expected<Bounds, std::string> find_bounds(const platform::xml::Document& doc, std::string_view id);

// The text with the root element's viewBox, width and height replaced by the
// bounds, or "Failed to parse SVG: {}".
std::expected<std::string, std::string> apply_bounds(std::string_view svg, const Bounds& bounds);
// The same for a text the XML reader has read already.
std::string apply_bounds(const platform::xml::Reading& reading, const Bounds& bounds);

// The edits of the root's start tag that apply_bounds splices in: its viewBox, width
// and height removed and new ones written after its name.
struct CropEdits {
    std::size_t insert_at = 0;
    std::string insertion;
    std::vector<platform::xml::Range> removals;

    // In text order, as splice takes them; they point into `insertion`.
    std::vector<platform::xml::Edit> edits() const;
};
CropEdits crop_edits(const platform::xml::Reading& reading, const Bounds& bounds);

// A 32-bit float in its shortest positional form: "700", "700.5", "-0.001".
std::string format_number(float value);

}  // namespace bounds
}  // namespace tavrin_core::svg
