/*
 * Converts setting values between text and typed form and keeps them in Settings, a keyed map.
 * Each SettingKind alternative is handled by visiting it with an Overloaded set of lambdas, for
 * its default, its parse from text and its description in warnings. from_args builds overrides
 * from "--key value" pairs checked against a schema. with_defaults fills the keys the settings
 * lack from the schema, and resolve_time_format replaces every Auto hour format with the system's.
 */
#include "tavrin_core/settings/settings.hpp"

#include "calcmark/text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "tavrin_core/settings/system.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace tavrin_core::settings {
namespace {

constexpr std::string_view TARGET = "tavrin_core::settings";

// Merges the lambdas' call operators, so one object can be passed to std::visit with one overload
// per alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace

std::string Rgb::fmt_debug() const { return fmt::format("({}, {}, {})", r, g, b); }

// Matching is exact after trimming white space, so "24" and " 24 " parse but "Auto" does not.
std::optional<HourFormat> HourFormat::parse(std::string_view text) {
    const std::string_view trimmed = calcmark::text::trim_white_space(text);
    if (trimmed == "auto") return HourFormat(Auto);
    if (trimmed == "12") return HourFormat(Hours12);
    if (trimmed == "24") return HourFormat(Hours24);
    return std::nullopt;
}

std::string_view HourFormat::to_text() const noexcept {
    switch (value_) {
        case Auto: return "auto";
        case Hours12: return "12";
        case Hours24: return "24";
    }
    // Reached only when value_ holds none of the three enumerators.
    return "auto";
}

std::string_view HourFormat::fmt_debug() const noexcept {
    switch (value_) {
        case Auto: return "Auto";
        case Hours12: return "Hours12";
        case Hours24: return "Hours24";
    }
    return "Auto";
}

std::string SettingValue::fmt_debug() const {
    return std::visit(Overloaded{
                          [](const Boolean& v) { return fmt::format("Boolean({})", v.value); },
                          [](const Color& v) { return fmt::format("Color({})", v.value.fmt_debug()); },
                          [](const TimeFormat& v) { return fmt::format("TimeFormat({})", v.value.fmt_debug()); },
                          [](const Number& v) { return fmt::format("Number({})", v.value); },
                          [](const Choice& v) {
                              return fmt::format("Choice({})", calcmark::text::debug_quote(v.value));
                          },
                      },
                      base());
}

// Each kind's default becomes a value of the matching kind; a Choice default is copied into its
// own string.
SettingValue SettingKind::default_value() const {
    return std::visit(Overloaded{
                          [](const Boolean& k) -> SettingValue { return SettingValue::Boolean{k.default_value}; },
                          [](const Color& k) -> SettingValue { return SettingValue::Color{k.default_value}; },
                          [](const TimeFormat& k) -> SettingValue {
                              return SettingValue::TimeFormat{k.default_value};
                          },
                          [](const Number& k) -> SettingValue { return SettingValue::Number{k.default_value}; },
                          [](const Choice& k) -> SettingValue {
                              return SettingValue::Choice{std::string(k.default_value)};
                          },
                      },
                      static_cast<const variant&>(*this));
}

// Kinds differ in strictness: booleans must match exactly, colours and numbers go through
// parse_color and parse_whole_number, and hour formats and choices are trimmed first.
std::optional<SettingValue> SettingKind::parse(const SettingKind& kind, std::string_view text) {
    using Result = std::optional<SettingValue>;
    return std::visit(
        Overloaded{
            [&](const Boolean&) -> Result {
                // Deliberately untrimmed: stored booleans are exact words.
                if (text == "true") return SettingValue::Boolean{true};
                if (text == "false") return SettingValue::Boolean{false};
                return std::nullopt;
            },
            [&](const Color&) -> Result {
                if (const auto rgb = parse_color(text)) return SettingValue::Color{*rgb};
                return std::nullopt;
            },
            [&](const TimeFormat&) -> Result {
                if (const auto format = HourFormat::parse(text)) return SettingValue::TimeFormat{*format};
                return std::nullopt;
            },
            [&](const Number& k) -> Result {
                const auto n = parse_whole_number(text);
                // The bounds are inclusive: with min 0 and max 100, "100" is kept and "101" is
                // rejected.
                if (n && *n >= k.min && *n <= k.max) return SettingValue::Number{*n};
                return std::nullopt;
            },
            [&](const Choice& k) -> Result {
                const std::string_view trimmed = calcmark::text::trim_white_space(text);
                for (const ChoiceOption& option : k.options) {
                    // The stored text is the option's own value, and the first matching option
                    // wins.
                    if (option.value == trimmed) return SettingValue::Choice{std::string(option.value)};
                }
                return std::nullopt;
            },
        },
        static_cast<const variant&>(kind));
}

std::string SettingKind::describe(const SettingKind& kind) {
    return std::visit(Overloaded{
                          [](const Boolean&) -> std::string { return "true or false"; },
                          [](const Color&) -> std::string { return "a color like #rrggbb"; },
                          [](const TimeFormat&) -> std::string { return "auto, 12 or 24"; },
                          [](const Number& k) { return fmt::format("a whole number from {} to {}", k.min, k.max); },
                          [](const Choice& k) {
                              // For options a, b and c this gives "one of a, b, c"; with no
                              // options it gives just "one of ".
                              std::string text = "one of ";
                              for (std::size_t i = 0; i < k.options.size(); ++i) {
                                  if (i > 0) text += ", ";
                                  text += k.options[i].value;
                              }
                              return text;
                          },
                      },
                      static_cast<const variant&>(kind));
}

template <class T>
const T* Settings::find(std::string_view key) const {
    const auto it = values_.find(key);
    // A key holding another kind gives null, so boolean() on a colour key returns nullopt, just as
    // a missing key does.
    return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
}

std::optional<SettingValue> Settings::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// An existing key is replaced, not kept.
void Settings::set(std::string key, SettingValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }

std::optional<bool> Settings::boolean(std::string_view key) const {
    if (const auto* v = find<SettingValue::Boolean>(key)) return v->value;
    return std::nullopt;
}

std::optional<Rgb> Settings::color(std::string_view key) const {
    if (const auto* v = find<SettingValue::Color>(key)) return v->value;
    return std::nullopt;
}

std::optional<HourFormat> Settings::time_format(std::string_view key) const {
    if (const auto* v = find<SettingValue::TimeFormat>(key)) return v->value;
    return std::nullopt;
}

std::optional<std::int32_t> Settings::number(std::string_view key) const {
    if (const auto* v = find<SettingValue::Number>(key)) return v->value;
    return std::nullopt;
}

std::optional<std::string_view> Settings::text(std::string_view key) const {
    if (const auto* v = find<SettingValue::Choice>(key)) return std::string_view(v->value);
    return std::nullopt;
}

std::optional<Rgb> parse_color(std::string_view text) {
    std::string_view digits = calcmark::text::trim_white_space(text);
    while (digits.starts_with('#')) digits.remove_prefix(1);
    if (digits.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A leading sign is read as part of the number, which is then five
        // digits long with a high digit of 0.
        if (i == 0 && digits[i] == '+') continue;
        const int digit = platform::text::hex_value(digits[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // The six digits form one 24-bit number that shifts split apart: #b0cb1f gives 0xb0cb1f, so r
    // = 0xb0, g = 0xcb and b = 0x1f after truncation to 8 bits.
    return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value)};
}

// Always two lowercase digits per channel, which parse_color reads back.
std::string format_color(Rgb rgb) { return fmt::format("#{:02x}{:02x}{:02x}", rgb.r, rgb.g, rgb.b); }

std::optional<std::int32_t> parse_whole_number(std::string_view text) {
    std::string_view digits = calcmark::text::trim_white_space(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign, or empty text after trimming, is rejected.
    if (digits.empty()) return std::nullopt;
    // Accumulated as a magnitude in 64 bits and stopped as soon as it leaves
    // the range, so any number of digits is safe.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    // For example, "-2147483648" reaches the limit 2147483648 without passing it and becomes
    // INT32_MIN, while "2147483648" passes the loop but is rejected by the next check.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> parse_word(std::string_view text) {
    const std::string_view word = calcmark::text::trim_white_space(text);
    if (word.empty()) return std::nullopt;
    for (char c : word) {
        // Only lowercase ASCII letters, digits and underscore are allowed, so uppercase letters or
        // inner spaces fail.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
    }
    return std::string(word);
}

// For example, the arguments "--tone #102030 --lit maybe" set tone and log a warning for lit, when
// both keys are in the schema.
Settings from_args(std::span<const std::string> arguments, std::span<const SettingDef> schema) {
    Settings overrides;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Arguments that do not start with "--" are skipped. An unknown key is skipped too, and
        // the argument after it is then read as an argument of its own.
        if (argument.size() <= 1 || !argument.starts_with("--")) continue;
        const std::string_view key = std::string_view(argument).substr(2);
        const SettingDef* def = nullptr;
        for (const SettingDef& entry : schema) {
            if (entry.key == key) {
                def = &entry;
                break;
            }
        }
        if (def == nullptr) continue;
        // The value is consumed whatever it holds, even when it looks like an option.
        std::optional<SettingValue> value;
        // A known key given as the last argument has no value and is warned about.
        if (i + 1 < arguments.size()) {
            ++i;
            value = SettingKind::parse(def->kind, arguments[i]);
        }
        if (value) {
            overrides.set(std::string(def->key), std::move(*value));
        } else {
            platform::log::warn(TARGET, "{} needs {}", argument, SettingKind::describe(def->kind));
        }
    }
    return overrides;
}

Settings with_defaults(Settings settings, std::span<const SettingDef> schema) {
    for (const SettingDef& entry : schema) {
        // Only missing keys get defaults, so values already present, such as overrides, win.
        if (!settings.contains(entry.key)) settings.set(std::string(entry.key), entry.kind.default_value());
    }
    return settings;
}

Settings resolve_time_format(Settings settings) {
    return resolve_time_format(std::move(settings), [] { return system::time_format(); });
}

Settings resolve_time_format(Settings settings, const std::function<HourFormat()>& system_time_format) {
    // Keys are gathered first and set afterwards, so the map is not modified while it is being
    // iterated.
    std::vector<std::string> automatic;
    for (const auto& [key, value] : settings) {
        if (settings.time_format(key) == HourFormat::Auto) automatic.push_back(key);
    }
    // The system format is asked for once per automatic key.
    for (std::string& key : automatic) settings.set(std::move(key), SettingValue::TimeFormat{system_time_format()});
    return settings;
}

}  // namespace tavrin_core::settings
