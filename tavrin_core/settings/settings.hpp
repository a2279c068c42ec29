#pragma once
// Typed settings of a clock face: the value kinds, their text forms, the
// schema entries, the settings map and the assembly steps of a run
// (command-line overrides, defaults, the system's 12/24-hour preference).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin_core::settings {

// An 8-bit sRGB colour; text form "#rrggbb" (format_color).
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;

    // "(32, 69, 69)"
    std::string fmt_debug() const;
};

// The 12/24-hour choice. `Auto` means the operating system decides; a run
// replaces it before the face sees it.
class HourFormat {
public:
    enum Value : std::uint8_t { Auto = 0, Hours12 = 1, Hours24 = 2 };

    constexpr HourFormat(Value value = Auto) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Trimmed "auto", "12" or "24".
    static std::optional<HourFormat> parse(std::string_view text);

    std::string_view to_text() const noexcept;    // "auto", "12", "24"
    std::string_view fmt_debug() const noexcept;  // "Auto", "Hours12", "Hours24"

private:
    Value value_;
};

namespace setting_value {
struct Boolean {
    bool value = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
};
struct Color {
    Rgb value;
    friend bool operator==(const Color&, const Color&) = default;
};
struct TimeFormat {
    HourFormat value;
    friend bool operator==(const TimeFormat& a, const TimeFormat& b) { return a.value == b.value; }
};
struct Number {
    std::int32_t value = 0;
    friend bool operator==(const Number&, const Number&) = default;
};
struct Choice {
    std::string value;
    friend bool operator==(const Choice&, const Choice&) = default;
};
}  // namespace setting_value

// One setting or face-option value. A std::variant, so std::visit,
// std::get_if and std::holds_alternative work on it directly:
//   SettingValue v = SettingValue::Number{90};
//   if (auto* n = std::get_if<SettingValue::Number>(&v)) ...
struct SettingValue
    : std::variant<setting_value::Boolean, setting_value::Color, setting_value::TimeFormat, setting_value::Number,
                   setting_value::Choice> {
    using Boolean = setting_value::Boolean;
    using Color = setting_value::Color;
    using TimeFormat = setting_value::TimeFormat;
    using Number = setting_value::Number;
    using Choice = setting_value::Choice;
    using variant::variant;

    const variant& base() const noexcept { return *this; }
    friend bool operator==(const SettingValue& a, const SettingValue& b) { return a.base() == b.base(); }

    // "Boolean(true)", "Color((32, 69, 69))", "TimeFormat(Auto)", "Number(90)",
    // "Choice(\"on\")" (the text in debug quotes).
    std::string fmt_debug() const;
};

// One option of a choice: the value stored and matched, and its dialog label.
struct ChoiceOption {
    std::string_view value;
    std::string_view label;
};

namespace setting_kind {
struct Boolean {
    bool default_value = false;
};
struct Color {
    Rgb default_value;
};
struct TimeFormat {
    HourFormat default_value;
};
struct Number {
    std::int32_t default_value = 0;
    std::int32_t min = 0;  // inclusive
    std::int32_t max = 0;  // inclusive
};
struct Choice {
    std::string_view default_value;
    std::span<const ChoiceOption> options;  // in display order
};
}  // namespace setting_kind

// The kind of a setting with its default (and limits); schemas are static
// data, so texts are views into it.
struct SettingKind : std::variant<setting_kind::Boolean, setting_kind::Color, setting_kind::TimeFormat,
                                  setting_kind::Number, setting_kind::Choice> {
    using Boolean = setting_kind::Boolean;
    using Color = setting_kind::Color;
    using TimeFormat = setting_kind::TimeFormat;
    using Number = setting_kind::Number;
    using Choice = setting_kind::Choice;
    using variant::variant;

    // The value of the same variant holding the default.
    SettingValue default_value() const;

    // The text read as a value of this kind, or nothing. Booleans are not
    // trimmed; every other kind is.
    static std::optional<SettingValue> parse(const SettingKind& kind, std::string_view text);

    // What the kind accepts, for messages: "a whole number from 50 to 100".
    static std::string describe(const SettingKind& kind);
};

// One schema entry; schemas live in static data for the life of the program.
struct SettingDef {
    std::string_view key;    // registry value, command-line option and formula name
    std::string_view label;  // shown in the settings dialog
    SettingKind kind;
};

// Setting key to value, keys compared bytewise and iterated in ascending byte
// order. Any variant may stand under any key; the typed getters give nothing
// for an absent key or another variant.
class Settings {
public:
    using Map = std::map<std::string, SettingValue, std::less<>>;

    std::optional<SettingValue> get(std::string_view key) const;
    void set(std::string key, SettingValue value);

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<Rgb> color(std::string_view key) const;
    std::optional<HourFormat> time_format(std::string_view key) const;
    std::optional<std::int32_t> number(std::string_view key) const;
    // The text of a Choice value, borrowed from the map.
    std::optional<std::string_view> text(std::string_view key) const;

    bool contains(std::string_view key) const { return values_.contains(key); }
    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    Map::const_iterator begin() const noexcept { return values_.begin(); }
    Map::const_iterator end() const noexcept { return values_.end(); }

    friend bool operator==(const Settings&, const Settings&) = default;

private:
    template <class T>
    const T* find(std::string_view key) const;

    Map values_;
};

// Trimmed, every leading "#" dropped, then six hexadecimal digits (the first
// may be a "+" sign instead).
std::optional<Rgb> parse_color(std::string_view text);
// "#rrggbb", lower case.
std::string format_color(Rgb rgb);
// Trimmed, an optional sign and decimal digits within the signed 32-bit range.
std::optional<std::int32_t> parse_whole_number(std::string_view text);
// Trimmed, one or more of 0-9, _ and a-z.
std::optional<std::string> parse_word(std::string_view text);

// The overrides of the command line: "--key value" for each key of the
// schema; `arguments` are all arguments after the program's path. A missing
// or unreadable value is logged as "--key needs ..." and stores nothing.
Settings from_args(std::span<const std::string> arguments, std::span<const SettingDef> schema);

// Fills every schema key still missing with its kind's default.
Settings with_defaults(Settings settings, std::span<const SettingDef> schema);

// Replaces every Auto hour format by the system's (asked once per such value).
Settings resolve_time_format(Settings settings);
Settings resolve_time_format(Settings settings, const std::function<HourFormat()>& system_time_format);

}  // namespace tavrin_core::settings
