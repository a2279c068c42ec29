#pragma once
// The reader of a face's metadata block: its options merged with the user's
// settings, its size, bounds and background, and its entries (style bindings
// and clock elements), with every error framed and collected into one message.

#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/settings/settings.hpp"

#include "tavrin_core/svg/raster.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin_core::metadata::parser {

// The metadata of a face text for the run's settings, or one message: a
// document or option failure alone, "Errors in the clock metadata:\n" with
// one line per failing entry, or a failure of the crop or the markers pass.
std::expected<ClockMetadata, std::string> parse_metadata(std::string_view svg, const settings::Settings& settings);
// The same for a text read already. `drawn`, when given, gets the reading of the
// text as cropped to its bounds (the same reading when it has none), which the
// markers pass has checked for the SVG library already.
std::expected<ClockMetadata, std::string> parse_metadata(
    const std::shared_ptr<const svg::raster::TextReading>& face, const settings::Settings& settings,
    std::shared_ptr<const svg::raster::TextReading>* drawn = nullptr);

}  // namespace tavrin_core::metadata::parser
