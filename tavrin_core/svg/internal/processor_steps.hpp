#pragma once
// The steps of cutting a face into layers that only the processor and its
// tests use.

#include "platform/xml/xml.hpp"

#include <span>
#include <string>
#include <string_view>

namespace tavrin_core::svg::processor {

// Whether id is prefix, "_" and one or more ASCII digits.
bool has_numbered_prefix(std::string_view id, std::string_view prefix) noexcept;

// Whether an id is one of `remove_ids` or one of `remove_prefixes` numbered.
bool matches_id(std::string_view id, std::span<const std::string_view> remove_ids,
                std::span<const std::string_view> remove_prefixes) noexcept;

// Whether the element's local name is one of those that put paint on the canvas.
bool is_drawn_element(std::string_view local_name) noexcept;

// The text with the ranges left out; the ranges are sorted by start, then end,
// and a range starting inside one already cut is skipped whole.
std::string cut_ranges(std::string_view text, std::span<const platform::xml::Range> sorted);

}  // namespace tavrin_core::svg::processor
