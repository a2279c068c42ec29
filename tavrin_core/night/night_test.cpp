/*
 * Tests that from_settings reads each night key with its default and range, and that it logs
 * unknown mode texts in quotes. Also tests that target_brightness dims by mode and schedule. Each
 * settings case runs inside its own log Capture, so the records logged by that one call can be
 * checked.
 */
#include "tavrin_core/night/night.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin_core::night {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using settings::HourFormat;
using settings::Settings;
using settings::SettingValue;

// An empty list gives Settings with no keys, which is the all-defaults case.
Settings make(std::initializer_list<std::pair<const char*, SettingValue>> values) {
    Settings settings;
    for (const auto& [key, value] : values) settings.set(key, value);
    return settings;
}

TEST(NightSettings, ReadsEachKeyWithItsDefaultAndLimit) {
    // Each row exercises one path. The hours 24, -1 and the lowest int32 fall back to their
    // defaults, and a Hours24 end hour is 24, so it falls back to 7. Brightness goes through the
    // same percent clamp for 150, -5 and the largest int32.
    const struct {
        Settings settings;
        NightMode::Value mode;
        std::uint32_t start;
        std::uint32_t end;
        float brightness;
    } cases[] = {
        {make({}), NightMode::Off, 21, 7, 0.3f},
        {make({{"nightmode", SettingValue::Choice{"schedule"}},
               {"nightstart", SettingValue::Number{22}},
               {"nightend", SettingValue::Number{0}},
               {"nightbrightness", SettingValue::Number{45}}}),
         NightMode::Schedule, 22, 0, 0.45f},
        {make({{"nightmode", SettingValue::Choice{"on"}}}), NightMode::On, 21, 7, 0.3f},
        {make({{"nightmode", SettingValue::Choice{"off"}}}), NightMode::Off, 21, 7, 0.3f},
        // Another variant under the mode key is no mode.
        {make({{"nightmode", SettingValue::Boolean{true}}}), NightMode::Off, 21, 7, 0.3f},
        {make({{"nightstart", SettingValue::Number{24}}, {"nightend", SettingValue::Number{-1}}}), NightMode::Off, 21,
         7, 0.3f},
        {make({{"nightstart", SettingValue::Number{23}}, {"nightend", SettingValue::Number{-2147483647 - 1}}}),
         NightMode::Off, 23, 7, 0.3f},
        // Resolved hour formats read as 12 and 24; Auto and other variants as nothing.
        {make({{"nightstart", SettingValue::TimeFormat{HourFormat::Hours12}},
               {"nightend", SettingValue::TimeFormat{HourFormat::Hours24}}}),
         NightMode::Off, 12, 7, 0.3f},
        {make({{"nightstart", SettingValue::TimeFormat{HourFormat::Auto}}, {"nightend", SettingValue::Choice{"3"}}}),
         NightMode::Off, 21, 7, 0.3f},
        {make({{"nightbrightness", SettingValue::Number{150}}}), NightMode::Off, 21, 7, 1.0f},
        {make({{"nightbrightness", SettingValue::Number{-5}}}), NightMode::Off, 21, 7, 0.0f},
        {make({{"nightbrightness", SettingValue::TimeFormat{HourFormat::Hours12}}}), NightMode::Off, 21, 7, 0.12f},
        {make({{"nightbrightness", SettingValue::Number{2147483647}}}), NightMode::Off, 21, 7, 1.0f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // A fresh Capture per case means the empty-records check sees only what this call logged.
        // None of these cases may log, not even the Boolean mode.
        Capture capture;
        const NightSettings night = NightSettings::from_settings(c.settings);
        EXPECT_EQ(night.mode, c.mode) << i;
        EXPECT_EQ(night.start_hour, c.start) << i;
        EXPECT_EQ(night.end_hour, c.end) << i;
        EXPECT_FLOAT_EQ(night.brightness, c.brightness) << i;
        EXPECT_TRUE(capture.records().empty()) << i;
    }
}

// The expected messages show the quoting: the text sits in double quotes, an inner quote becomes
// \", a newline becomes \n, and the empty text becomes a bare pair of quotes.
TEST(NightSettings, UnknownModeTextIsLoggedInQuotesAndDimsNothing) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"On", R"(Night mode "On" is unknown, the clock does not dim)"},
        {" on", R"(Night mode " on" is unknown, the clock does not dim)"},
        {"", R"(Night mode "" is unknown, the clock does not dim)"},
        {"say \"no\"\n", R"(Night mode "say \"no\"\n" is unknown, the clock does not dim)"},
    };
    for (const auto& c : cases) {
        Capture capture;
        const NightSettings night = NightSettings::from_settings(make({{"nightmode", SettingValue::Choice{c.text}}}));
        EXPECT_EQ(night.mode, NightMode::Off);
        // Exactly one record is expected: Warn level, the night target and the quoted message. The
        // mode stays Off.
        EXPECT_EQ(capture.records(), (std::vector<Record>{{Level::Warn, "tavrin_core::night", c.message}})) << c.text;
    }
}

TEST(NightMode, HasItsTexts) {
    EXPECT_EQ(NightMode(NightMode::Off).to_text(), "off");
    EXPECT_EQ(NightMode(NightMode::Schedule).to_text(), "schedule");
    EXPECT_EQ(NightMode(NightMode::On).to_text(), "on");
}

TEST(NightSettings, TargetBrightnessDimsByModeAndSchedule) {
    // The braces fill the fields in order: start_hour, end_hour, brightness 0.25, mode.
    const auto night = [](NightMode mode, std::uint32_t start, std::uint32_t end) {
        return NightSettings{start, end, 0.25f, mode};
    };
    const struct {
        NightSettings night;
        std::vector<std::uint32_t> dimmed;
        std::vector<std::uint32_t> bright;
    } cases[] = {
        // Across midnight.
        {night(NightMode::Schedule, 22, 6), {22, 23, 0, 5}, {6, 12, 21}},
        // Within a day: the end hour is no longer dimmed.
        {night(NightMode::Schedule, 1, 5), {1, 4}, {0, 5, 23}},
        // From an hour to itself never dims.
        {night(NightMode::Schedule, 6, 6), {}, {0, 6, 23}},
        {night(NightMode::On, 22, 6), {0, 12, 23}, {}},
        {night(NightMode::Off, 22, 6), {}, {0, 23}},
    };
    for (const auto& c : cases) {
        // Exact equality holds because target_brightness returns the stored brightness or the
        // literal 1, with no arithmetic.
        for (const auto hour : c.dimmed) EXPECT_EQ(c.night.target_brightness(hour), 0.25f) << hour;
        for (const auto hour : c.bright) EXPECT_EQ(c.night.target_brightness(hour), 1.0f) << hour;
    }
}

}  // namespace
}  // namespace tavrin_core::night
