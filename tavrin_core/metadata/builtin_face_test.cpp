// The built-in face's metadata block, in a minimal drawing that holds its
// markers, read with the run's settings as the built-in schema gives them.

#include "platform/log/log.hpp"
#include "tavrin_core/metadata/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tavrin_core::metadata {
namespace {

using settings::Rgb;
using settings::Settings;
using settings::SettingValue;

constexpr std::string_view metadata_block = R"(<metadata>
  <tavrin size="$size">
    <option name="size" value="90"/>
    <option name="hourcolor" value="#B0CB1F"/>
    <option name="minutecolor" value="#A8D4AF"/>
    <option name="secondcolor" value="#66C3D0"/>
    <option name="backgroundcolor" value="#101416"/>
    <option name="seconds" value="true"/>
    <show id="second_bit32 second_bit16 second_bit8 second_bit4 second_bit2 second_bit1 second_tens_left second_ones_left second_tens_right second_ones_right seconds_strip seconds_label_left seconds_label_right seconds_connectors seconds_tick_left seconds_tick_right" value="$seconds"/>
    <show id="seconds_cover" value="not $seconds"/>
    <tint id="lampsH digitsH" from="#B0CB1F" value="$hourcolor"/>
    <tint id="lampsM digitsM" from="#A8D4AF" value="$minutecolor"/>
    <tint id="lampsS digitsS" from="#66C3D0" value="$secondcolor"/>
    <sprite id="hour_bit32" value="$hour / 32 % 2" glyphs="bitH" at="hour_bit32_at" fade="300"/>
    <sprite id="hour_bit16" value="$hour / 16 % 2" glyphs="bitH" at="hour_bit16_at" fade="300"/>
    <sprite id="hour_bit8" value="$hour / 8 % 2" glyphs="bitH" at="hour_bit8_at" fade="300"/>
    <sprite id="hour_bit4" value="$hour / 4 % 2" glyphs="bitH" at="hour_bit4_at" fade="300"/>
    <sprite id="hour_bit2" value="$hour / 2 % 2" glyphs="bitH" at="hour_bit2_at" fade="300"/>
    <sprite id="hour_bit1" value="$hour / 1 % 2" glyphs="bitH" at="hour_bit1_at" fade="300"/>
    <sprite id="minute_bit32" value="$minute / 32 % 2" glyphs="bitM" at="minute_bit32_at" fade="300"/>
    <sprite id="minute_bit16" value="$minute / 16 % 2" glyphs="bitM" at="minute_bit16_at" fade="300"/>
    <sprite id="minute_bit8" value="$minute / 8 % 2" glyphs="bitM" at="minute_bit8_at" fade="300"/>
    <sprite id="minute_bit4" value="$minute / 4 % 2" glyphs="bitM" at="minute_bit4_at" fade="300"/>
    <sprite id="minute_bit2" value="$minute / 2 % 2" glyphs="bitM" at="minute_bit2_at" fade="300"/>
    <sprite id="minute_bit1" value="$minute / 1 % 2" glyphs="bitM" at="minute_bit1_at" fade="300"/>
    <sprite id="second_bit32" value="$second / 32 % 2" glyphs="bitS" at="second_bit32_at" fade="300"/>
    <sprite id="second_bit16" value="$second / 16 % 2" glyphs="bitS" at="second_bit16_at" fade="300"/>
    <sprite id="second_bit8" value="$second / 8 % 2" glyphs="bitS" at="second_bit8_at" fade="300"/>
    <sprite id="second_bit4" value="$second / 4 % 2" glyphs="bitS" at="second_bit4_at" fade="300"/>
    <sprite id="second_bit2" value="$second / 2 % 2" glyphs="bitS" at="second_bit2_at" fade="300"/>
    <sprite id="second_bit1" value="$second / 1 % 2" glyphs="bitS" at="second_bit1_at" fade="300"/>
    <sprite id="hour_tens_left" value="$hour / 10" glyphs="digitH" at="hour_tens_left_at" fade="150"/>
    <sprite id="hour_ones_left" value="$hour % 10" glyphs="digitH" at="hour_ones_left_at" fade="150"/>
    <sprite id="hour_tens_right" value="$hour / 10" glyphs="digitH" at="hour_tens_right_at" fade="150"/>
    <sprite id="hour_ones_right" value="$hour % 10" glyphs="digitH" at="hour_ones_right_at" fade="150"/>
    <sprite id="minute_tens_left" value="$minute / 10" glyphs="digitM" at="minute_tens_left_at" fade="150"/>
    <sprite id="minute_ones_left" value="$minute % 10" glyphs="digitM" at="minute_ones_left_at" fade="150"/>
    <sprite id="minute_tens_right" value="$minute / 10" glyphs="digitM" at="minute_tens_right_at" fade="150"/>
    <sprite id="minute_ones_right" value="$minute % 10" glyphs="digitM" at="minute_ones_right_at" fade="150"/>
    <sprite id="second_tens_left" value="$second / 10" glyphs="digitS" at="second_tens_left_at" fade="150"/>
    <sprite id="second_ones_left" value="$second % 10" glyphs="digitS" at="second_ones_left_at" fade="150"/>
    <sprite id="second_tens_right" value="$second / 10" glyphs="digitS" at="second_tens_right_at" fade="150"/>
    <sprite id="second_ones_right" value="$second % 10" glyphs="digitS" at="second_ones_right_at" fade="150"/>
  </tavrin>
</metadata>)";

constexpr std::array<std::string_view, 3> rows = {"hour", "minute", "second"};
constexpr std::array<std::string_view, 6> bits = {"bit32", "bit16", "bit8", "bit4", "bit2", "bit1"};
constexpr std::array<std::string_view, 4> digits = {"tens_left", "ones_left", "tens_right", "ones_right"};
constexpr std::array<float, 6> bit_x = {6011.3f, 8199.94f, 10388.57f, 12577.2f, 14765.83f, 16954.46f};
constexpr std::array<float, 3> bit_y = {3161.89f, 5269.96f, 7378.03f};
constexpr std::array<float, 4> digit_x = {2906.44f, 3325.84f, 19639.92f, 20059.32f};
constexpr std::array<float, 3> digit_y = {3142.78f, 5250.85f, 7358.93f};

struct Marker {
    std::string sprite;
    Point centre;
};

// In the order of the sprite entries.
std::vector<Marker> markers() {
    std::vector<Marker> out;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t i = 0; i < bits.size(); ++i) {
            out.push_back({fmt::format("{}_{}", rows[row], bits[i]), {bit_x[i], bit_y[row]}});
        }
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t i = 0; i < digits.size(); ++i) {
            out.push_back({fmt::format("{}_{}", rows[row], digits[i]), {digit_x[i], digit_y[row]}});
        }
    }
    return out;
}

std::string face() {
    std::string marker_group;
    for (const Marker& m : markers()) {
        marker_group += fmt::format("<circle id=\"{}_at\" cx=\"{}\" cy=\"{}\" r=\"1\" fill=\"lime\"/>", m.sprite,
                                    m.centre.x, m.centre.y);
    }
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"22965.77\" height=\"10539.91\" viewBox=\"0 0 22965.77 10539.91\">"
        "<rect id=\"glass\" x=\"873.96\" y=\"917.36\" width=\"21217.84\" height=\"8705.18\" fill=\"#204545\"/>"
        "<rect id=\"seconds_cover\" x=\"700\" y=\"6630\" width=\"21560\" height=\"1450\" fill=\"#2B2A29\"/>"
        "<g id=\"lumset_markers\">{}</g>{}</svg>",
        marker_group, metadata_block);
}

// The run's settings: the six keys of the built-in schema.
Settings run_settings(bool seconds = true) {
    Settings settings;
    settings.set("backgroundcolor", SettingValue::Color{Rgb{0x20, 0x45, 0x45}});
    settings.set("hourcolor", SettingValue::Color{Rgb{0xb0, 0xcb, 0x1f}});
    settings.set("minutecolor", SettingValue::Color{Rgb{0xa8, 0xd4, 0xaf}});
    settings.set("secondcolor", SettingValue::Color{Rgb{0x66, 0xc3, 0xd0}});
    settings.set("seconds", SettingValue::Boolean{seconds});
    settings.set("size", SettingValue::Number{90});
    return settings;
}

const ElementTransform::Sprite& sprite(const ClockElement& element) {
    return std::get<ElementTransform::Sprite>(element.transform);
}

TEST(BuiltinFace, ParsesWithoutErrorsOrWarnings) {
    platform::log::Capture capture;
    const auto metadata = parser::parse_metadata(face(), run_settings());
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(metadata->background, (Rgb{0x20, 0x45, 0x45}));
    EXPECT_FALSE(metadata->bounds);
    EXPECT_EQ(metadata->size_share(std::nullopt), 0.9f);
    EXPECT_FALSE(metadata->follows_time());
    ASSERT_EQ(metadata->styles.size(), 5u);
    ASSERT_EQ(metadata->elements.size(), 30u);
}

TEST(BuiltinFace, EverySpriteSitsAtItsMarker) {
    const auto metadata = parser::parse_metadata(face(), run_settings());
    ASSERT_TRUE(metadata) << metadata.error();
    const auto expected = markers();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ClockElement& element = metadata->elements[i];
        EXPECT_EQ(element.id, expected[i].sprite);
        const auto& glyphs = *sprite(element).glyphs;
        EXPECT_EQ(glyphs.marker, expected[i].sprite + "_at");
        EXPECT_EQ(glyphs.fade, Duration(i < 18 ? 300 : 150));
        ASSERT_TRUE(glyphs.position);
        EXPECT_NEAR(glyphs.position->x, expected[i].centre.x, 0.01) << element.id;
        EXPECT_NEAR(glyphs.position->y, expected[i].centre.y, 0.01) << element.id;
    }
}

TEST(BuiltinFace, LampsAndDigitsAt133742) {
    const auto metadata = parser::parse_metadata(face(), run_settings());
    ASSERT_TRUE(metadata) << metadata.error();
    const ClockTime time{13, 37, 42, 0};
    std::vector<float> values;
    for (const auto& element : metadata->elements) values.push_back(sprite(element).value_expr.evaluate_f32(time));
    EXPECT_EQ(values, (std::vector<float>{
                          0, 0, 1, 1, 0, 1,  // hour: 8, 4 and 1 lit
                          1, 0, 0, 1, 0, 1,  // minute: 32, 4 and 1
                          1, 0, 1, 0, 1, 0,  // second: 32, 8 and 2
                          1, 3, 1, 3,        // 13 on both sides
                          3, 7, 3, 7,        // 37
                          4, 2, 4, 2,        // 42
                      }));
}

TEST(BuiltinFace, SettingsReachTheStyle) {
    const Rgb gold{0xff, 0xd7, 0x00};
    Settings settings = run_settings(false);
    settings.set("hourcolor", SettingValue::Color{gold});
    settings.set("size", SettingValue::Number{60});
    const auto metadata = parser::parse_metadata(face(), settings);
    ASSERT_TRUE(metadata) << metadata.error();
    BindingValues values;
    for (const auto& binding : metadata->styles) values.push_back(binding.evaluate(ClockTime{}));
    const auto ops = metadata->recolor_ops(values);
    // The seconds row is hidden and its cover drawn.
    EXPECT_EQ(ops.hidden_ids.size(), 16u);
    EXPECT_EQ(ops.hidden_ids.front(), "second_bit32");
    EXPECT_EQ(std::count(ops.hidden_ids.begin(), ops.hidden_ids.end(), "seconds_cover"), 0);
    EXPECT_EQ(drop_hidden_elements(metadata->elements, ops.hidden_ids).size(), 20u);
    ASSERT_EQ(ops.recolor.size(), 3u);
    EXPECT_EQ(ops.recolor[0], (svg::RecolorOp{{"lampsH", "digitsH"},
                                              {svg::ColorChange::Tint{Rgb{0xB0, 0xCB, 0x1F}, gold}}}));
    EXPECT_EQ(metadata->size_share(std::nullopt), 0.6f);
    EXPECT_EQ(metadata->changed_fade(values, BindingValues(values.size())), std::nullopt);
}

}  // namespace
}  // namespace tavrin_core::metadata
