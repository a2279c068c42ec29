#pragma once
// How an id names a frame of a set: the parts of the frame sets' reading that their
// tests check directly.

#include "platform/xml/xml.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

// The frame numbers of the set's elements in document order, with repeats.
std::vector<std::uint32_t> collect_frame_numbers(const platform::xml::Document& document, std::string_view prefix);

// The number of an id of the form prefix, "_", one or more ASCII digits (leading
// zeros allowed); nothing for any other id or a number above 4294967295.
std::optional<std::uint32_t> frame_number(std::string_view id, std::string_view prefix);

}  // namespace tavrin_core::renderer::svg_clock::element
