#pragma once
// The steps of the metadata reader that its entries, its markers pass and its
// tests share: finding the entries, reading options and the attributes that
// several entries have, and framing an entry's message.

#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_core::metadata::parser {

inline constexpr std::string_view LOG_TARGET = "tavrin_core::metadata::parser";

// One `option` entry: its name as written and its value (never a TimeFormat).
struct FaceOption {
    std::string name;
    settings::SettingValue value;
    friend bool operator==(const FaceOption&, const FaceOption&) = default;
};

// The index of the first `tavrin` element in document order.
std::optional<std::uint32_t> find_metadata_element(const platform::xml::Document& doc);

// The element children of every `tavrin` element, in document order.
std::vector<std::uint32_t> metadata_entries(const platform::xml::Document& doc);

// Every `option` entry, or "Errors in the clock metadata:\n" with the
// messages of all failed options.
std::expected<std::vector<FaceOption>, std::string> parse_options(const platform::xml::Document& doc);
std::expected<FaceOption, std::string> parse_option(const platform::xml::Document& doc, std::uint32_t element);

// The option with the user's setting of the same name applied, when its kind
// fits; otherwise the option's own value and a warning.
std::pair<std::string, settings::SettingValue> apply_setting(FaceOption option, const settings::Settings& settings);

// The attribute readers that several entries share.
std::expected<std::vector<std::string>, std::string> parse_ids(const platform::xml::Document& doc,
                                                               std::uint32_t element);
std::expected<std::optional<Duration>, std::string> parse_fade(const platform::xml::Document& doc,
                                                               std::uint32_t element);
std::expected<std::string, std::string> parse_glyphs(const platform::xml::Document& doc, std::uint32_t element);
std::expected<std::optional<Point>, std::string> parse_center(const platform::xml::Document& doc,
                                                              std::uint32_t element);

// "<{}{}>: {}": an entry's message framed with its tag and id as written.
std::string frame_error(const platform::xml::Document& doc, std::uint32_t element, std::string_view message);

// The value of an element's attribute of this name without a namespace.
const std::string* attribute_text(const platform::xml::Document& doc, std::uint32_t element,
                                  std::string_view name) noexcept;

// The pieces of a text between runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// A 32-bit float in decimal notation (sign, fraction, exponent) or
// inf/infinity/nan in any case.
std::optional<float> read_f32(std::string_view text) noexcept;

}  // namespace tavrin_core::metadata::parser
