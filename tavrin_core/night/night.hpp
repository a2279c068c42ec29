#pragma once
// The night-mode settings the view dims the clock by.

#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <string_view>

namespace tavrin_core::night {

class NightMode {
public:
    enum Value : std::uint8_t { Off = 0, Schedule = 1, On = 2 };

    constexpr NightMode(Value value = Off) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    std::string_view to_text() const noexcept;  // "off", "schedule", "on"

private:
    Value value_;
};

struct NightSettings {
    std::uint32_t start_hour = 21;  // 0 to 23
    std::uint32_t end_hour = 7;     // 0 to 23
    float brightness = 0.3f;        // of the picture while dimmed, 0 to 1
    NightMode mode = NightMode::Off;

    // Reads nightmode, nightstart, nightend and nightbrightness; anything
    // missing or out of range takes its default. An unknown mode text is
    // logged and dims nothing.
    static NightSettings from_settings(const settings::Settings& settings);

    // The brightness the picture should have at this hour of the day: the
    // night brightness while dimmed, else 1. A schedule from s to e dims
    // s <= hour < e, or across midnight hour >= s or hour < e when s > e;
    // from s to s it never dims.
    float target_brightness(std::uint32_t hour) const noexcept;
};

}  // namespace tavrin_core::night
