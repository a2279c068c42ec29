#pragma once
// The entries of a face's metadata block: show, tint and fill bindings,
// rotate and sprite elements, and the digital-clock shorthand.

#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tavrin_core::metadata::parser {

// Reads one entry (show, tint, fill, rotate, sprite, digital-clock, ...) and
// appends what it makes; its one unframed message on failure.
std::expected<void, std::string> read_entry(const platform::xml::Document& doc, std::uint32_t entry,
                                            const formula::dialect::SharedVariables& options,
                                            std::vector<ClockElement>& elements, std::vector<StyleBinding>& styles);

}  // namespace tavrin_core::metadata::parser
