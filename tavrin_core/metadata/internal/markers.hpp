#pragma once
// Marker positions and centres in the drawing's coordinates, and the places of
// the clock elements' anchors in the document.

#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include "tavrin_core/svg/raster.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_core::metadata::parser {

// Fills marker positions and maps centres into the drawing's coordinates;
// `face` is the face text as cropped to its bounds.
std::expected<void, std::string> resolve_markers(const svg::raster::TextReading& face,
                                                 std::vector<ClockElement>& elements);

// (byte offset of the element's anchor in the text, entry index) per element;
// the largest offset for an anchor that is not found.
std::vector<std::pair<std::uint64_t, std::size_t>> element_positions(std::span<const ClockElement> elements,
                                                                     const platform::xml::Document& doc);

}  // namespace tavrin_core::metadata::parser
