/*
 * Reads the night-mode keys from the settings into a NightSettings and works out, for an hour of
 * the day, how bright the clock picture should be. from_settings keeps each default unless its key
 * yields a usable value. target_brightness only reads the filled struct.
 */
#include "tavrin_core/night/night.hpp"

#include "calcmark/text.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <optional>

namespace tavrin_core::night {
namespace {

constexpr std::string_view TARGET = "tavrin_core::night";

// A number, or the hour count of a resolved 12/24-hour value.
std::optional<std::int32_t> number_of(const settings::Settings& settings, std::string_view key) {
    if (const auto n = settings.number(key)) return n;
    if (const auto format = settings.time_format(key)) {
        if (*format == settings::HourFormat::Hours12) return 12;
        if (*format == settings::HourFormat::Hours24) return 24;
    }
    return std::nullopt;
}

// A value outside 0 to 23 takes the fallback: any negative, and 24, which a Hours24 format gives.
// A Hours12 format passes as hour 12.
std::uint32_t hour_of(const settings::Settings& settings, std::string_view key, std::uint32_t fallback) {
    const auto n = number_of(settings, key);
    return n && *n >= 0 && *n < 24 ? static_cast<std::uint32_t>(*n) : fallback;
}

}  // namespace

std::string_view NightMode::to_text() const noexcept {
    switch (value_) {
        case Off: return "off";
        case Schedule: return "schedule";
        case On: return "on";
    }
    return "off";
}

NightSettings NightSettings::from_settings(const settings::Settings& settings) {
    NightSettings night;
    if (const auto mode = settings.text("nightmode")) {
        if (*mode == "off") {
            night.mode = NightMode::Off;
        } else if (*mode == "schedule") {
            night.mode = NightMode::Schedule;
        } else if (*mode == "on") {
            night.mode = NightMode::On;
        } else {
            // The mode keeps its Off default. A missing key, or a value text() does not answer,
            // also leaves Off, without any log.
            platform::log::warn(TARGET, "Night mode {} is unknown, the clock does not dim",
                                calcmark::text::debug_quote(*mode));
        }
    }
    night.start_hour = hour_of(settings, "nightstart", 21);
    night.end_hour = hour_of(settings, "nightend", 7);
    if (const auto percent = number_of(settings, "nightbrightness")) {
        // Percent to fraction, then clamped: 45 gives 0.45, 150 gives 1, -5 gives 0, and a Hours12
        // format gives 12 / 100 = 0.12.
        night.brightness = std::clamp(static_cast<float>(*percent) / 100.0f, 0.0f, 1.0f);
    }
    return night;
}

float NightSettings::target_brightness(std::uint32_t hour) const noexcept {
    bool dimmed = false;
    switch (mode) {
        case NightMode::Off: dimmed = false; break;
        case NightMode::On: dimmed = true; break;
        case NightMode::Schedule:
            // Across midnight from 22 to 6: hour 23 dims by hour >= 22 and hour 3 by hour < 6,
            // while hours 6 and 12 stay bright. Equal start and end take the first branch, whose
            // range is then empty.
            dimmed = start_hour <= end_hour ? start_hour <= hour && hour < end_hour
                                            : hour >= start_hour || hour < end_hour;
            break;
    }
    return dimmed ? brightness : 1.0f;
}

}  // namespace tavrin_core::night
