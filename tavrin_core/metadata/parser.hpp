#pragma once
// The reader of a face's metadata block: its options merged with the user's
// settings, its size, bounds and background, and its entries (style bindings
// and clock elements), with every error framed and collected into one message.

#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_core::metadata::parser {

using platform::xml::Document;

inline constexpr std::string_view log_target = "tavrin_core::metadata::parser";

// One `option` entry: its name as written and its value (never a TimeFormat).
struct FaceOption {
    std::string name;
    settings::SettingValue value;
    friend bool operator==(const FaceOption&, const FaceOption&) = default;
};

// The metadata of a face text for the run's settings, or one message: a
// document or option failure alone, "Errors in the clock metadata:\n" with
// one line per failing entry, or a failure of the crop or the markers pass.
std::expected<ClockMetadata, std::string> parse_metadata(std::string_view svg, const settings::Settings& settings);

// The index of the first `tavrin` element in document order.
std::optional<std::uint32_t> find_metadata_element(const Document& doc);

// The element children of every `tavrin` element, in document order.
std::vector<std::uint32_t> metadata_entries(const Document& doc);

// Every `option` entry, or "Errors in the clock metadata:\n" with the
// messages of all failed options.
std::expected<std::vector<FaceOption>, std::string> parse_options(const Document& doc);
std::expected<FaceOption, std::string> parse_option(const Document& doc, std::uint32_t element);

// The option with the user's setting of the same name applied, when its kind
// fits; otherwise the option's own value and a warning.
std::pair<std::string, settings::SettingValue> apply_setting(FaceOption option, const settings::Settings& settings);

// The attribute readers that several entries share.
std::expected<std::vector<std::string>, std::string> parse_ids(const Document& doc, std::uint32_t element);
std::expected<std::optional<Duration>, std::string> parse_fade(const Document& doc, std::uint32_t element);
std::expected<std::string, std::string> parse_glyphs(const Document& doc, std::uint32_t element);
std::expected<std::optional<Point>, std::string> parse_center(const Document& doc, std::uint32_t element);

// "<{}{}>: {}": an entry's message framed with its tag and id as written.
std::string frame_error(const Document& doc, std::uint32_t element, std::string_view message);

// Reads one entry (show, tint, fill, rotate, sprite, digital-clock, ...) and
// appends what it makes; its one unframed message on failure.
std::expected<void, std::string> read_entry(const Document& doc, std::uint32_t entry,
                                            const formula::dialect::SharedVariables& options,
                                            std::vector<ClockElement>& elements, std::vector<StyleBinding>& styles);

// Fills marker positions and maps centres into the drawing's coordinates;
// `svg` is the face text as cropped to its bounds, `parsed` its XML tree when
// the caller has it already (else it is parsed here).
std::expected<void, std::string> resolve_markers(std::string_view svg, const Document* parsed,
                                                 std::vector<ClockElement>& elements);

// (byte offset of the element's anchor in the text, entry index) per element;
// the largest offset for an anchor that is not found.
std::vector<std::pair<std::uint64_t, std::size_t>> element_positions(std::span<const ClockElement> elements,
                                                                     const Document& doc);

// The value of an element's attribute of this name without a namespace.
const std::string* attribute_text(const Document& doc, std::uint32_t element, std::string_view name) noexcept;

// The pieces of a text between runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// A 32-bit float in decimal notation (sign, fraction, exponent) or
// inf/infinity/nan in any case.
std::optional<float> read_f32(std::string_view text) noexcept;

}  // namespace tavrin_core::metadata::parser
