// The built-in face's metadata block read with the run's settings as the
// built-in schema gives them.

#include "platform/log/log.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_windows/builtin_face.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tavrin_core::metadata {
namespace {

using settings::Rgb;
using settings::Settings;
using settings::SettingValue;

// Sprite ids join a row and a column with an underscore, such as hour_bit32 or minute_tens_left;
// each sprite's expected centre takes its column's x and its row's y from the arrays below,
// indexed alike.
constexpr std::array<std::string_view, 3> ROWS = {"hour", "minute", "second"};
constexpr std::array<std::string_view, 6> BITS = {"bit32", "bit16", "bit8", "bit4", "bit2", "bit1"};
constexpr std::array<std::string_view, 4> DIGITS = {"tens_left", "ones_left", "tens_right", "ones_right"};
constexpr std::array<float, 6> BIT_X = {6011.3f, 8199.94f, 10388.57f, 12577.2f, 14765.83f, 16954.46f};
constexpr std::array<float, 3> BIT_Y = {3161.89f, 5269.96f, 7378.03f};
constexpr std::array<float, 4> DIGIT_X = {2906.44f, 3325.84f, 19639.92f, 20059.32f};
constexpr std::array<float, 3> DIGIT_Y = {3142.78f, 5250.85f, 7358.93f};

// One expected sprite: its id and the centre its at marker should resolve to.
struct Marker {
    std::string sprite;
    Point centre;
};

// In the order of the sprite entries.
std::vector<Marker> markers() {
    // Eighteen bit sprites come first, row by row, then twelve digit sprites: thirty in all, the
    // element count the parse test asserts, and the split the fade check makes at index 18.
    std::vector<Marker> out;
    for (std::size_t row = 0; row < ROWS.size(); ++row) {
        for (std::size_t i = 0; i < BITS.size(); ++i) {
            // Row 0, column 0 gives hour_bit32 centred at (6011.3, 3161.89).
            out.push_back({fmt::format("{}_{}", ROWS[row], BITS[i]), {BIT_X[i], BIT_Y[row]}});
        }
    }
    for (std::size_t row = 0; row < ROWS.size(); ++row) {
        for (std::size_t i = 0; i < DIGITS.size(); ++i) {
            out.push_back({fmt::format("{}_{}", ROWS[row], DIGITS[i]), {DIGIT_X[i], DIGIT_Y[row]}});
        }
    }
    return out;
}

std::string face() { return std::string(tavrin_windows::BUILTIN_FACE_SVG); }

// The run's settings: the six keys of the built-in schema.
Settings run_settings(bool seconds = true) {
    // seconds=false lets a test hide the seconds row; size 90 is what size_share reports as 0.9.
    Settings settings;
    settings.set("backgroundcolor", SettingValue::Color{Rgb{0x20, 0x45, 0x45}});
    settings.set("hourcolor", SettingValue::Color{Rgb{0xb0, 0xcb, 0x1f}});
    settings.set("minutecolor", SettingValue::Color{Rgb{0xa8, 0xd4, 0xaf}});
    settings.set("secondcolor", SettingValue::Color{Rgb{0x66, 0xc3, 0xd0}});
    settings.set("seconds", SettingValue::Boolean{seconds});
    settings.set("size", SettingValue::Number{90});
    return settings;
}

// std::get throws std::bad_variant_access for a Rotate element, so the tests below rely on every
// element of this face being a sprite.
const ElementTransform::Sprite& sprite(const ClockElement& element) {
    return std::get<ElementTransform::Sprite>(element.transform);
}

TEST(BuiltinFace, ParsesWithoutErrorsOrWarnings) {
    // Records logged while capture lives are kept, so an empty list means parsing logged no
    // warning.
    platform::log::Capture capture;
    const auto metadata = parser::parse_metadata(face(), run_settings());
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(metadata->background, (Rgb{0x20, 0x45, 0x45}));
    EXPECT_FALSE(metadata->bounds);
    EXPECT_EQ(metadata->size_share(std::nullopt), 0.9f);
    // Neither a binding nor the size formula reads the time, so the style need not be evaluated
    // each frame.
    EXPECT_FALSE(metadata->follows_time());
    ASSERT_EQ(metadata->styles.size(), 5u);
    ASSERT_EQ(metadata->elements.size(), 30u);
}

TEST(BuiltinFace, EverySpriteSitsAtItsMarker) {
    const auto metadata = parser::parse_metadata(face(), run_settings());
    ASSERT_TRUE(metadata) << metadata.error();
    const auto expected = markers();
    // Element i is matched with markers()[i], so the parser must keep the sprites in this order.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ClockElement& element = metadata->elements[i];
        EXPECT_EQ(element.id, expected[i].sprite);
        const auto& glyphs = *sprite(element).glyphs;
        EXPECT_EQ(glyphs.marker, expected[i].sprite + "_at");
        // Bit lamps fade over 300 ms, digits over 150 ms.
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
    // Each sprite's value formula gives the frame to show: 0 or 1 for a lamp, the digit itself for
    // a digit sprite.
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
    // The seconds row is turned off, and the gold hour colour and size 60 replace the run's
    // values.
    Settings settings = run_settings(false);
    settings.set("hourcolor", SettingValue::Color{gold});
    settings.set("size", SettingValue::Number{60});
    const auto metadata = parser::parse_metadata(face(), settings);
    ASSERT_TRUE(metadata) << metadata.error();
    BindingValues values;
    // Each binding is evaluated once, at midnight, into the values that recolor_ops and
    // changed_fade read.
    for (const auto& binding : metadata->styles) values.push_back(binding.evaluate(ClockTime{}));
    const auto ops = metadata->recolor_ops(values);
    // The seconds row is hidden and its cover drawn.
    EXPECT_EQ(ops.hidden_ids.size(), 16u);
    EXPECT_EQ(ops.hidden_ids.front(), "second_bit32");
    EXPECT_EQ(std::count(ops.hidden_ids.begin(), ops.hidden_ids.end(), "seconds_cover"), 0);
    // Dropping the hidden ids takes 30 elements down to 20, so ten of the sixteen hidden ids are
    // element ids.
    EXPECT_EQ(drop_hidden_elements(metadata->elements, ops.hidden_ids).size(), 20u);
    ASSERT_EQ(ops.recolor.size(), 3u);
    // The first op tints the hour lamps and digits from the colour the face draws them in, b0cb1f,
    // to gold.
    EXPECT_EQ(ops.recolor[0], (svg::RecolorOp{{"lampsH", "digitsH"},
                                              {svg::ColorChange::Tint{Rgb{0xB0, 0xCB, 0x1F}, gold}}}));
    EXPECT_EQ(metadata->size_share(std::nullopt), 0.6f);
    // Against default-constructed values of the same count no fade results: either nothing counts
    // as changed or no changed binding carries a fade.
    EXPECT_EQ(metadata->changed_fade(values, BindingValues(values.size())), std::nullopt);
}

}  // namespace
}  // namespace tavrin_core::metadata
