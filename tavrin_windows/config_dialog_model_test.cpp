/*
 * Tests the toolkit-free dialog model. DialogModel::build turns a schema and the current settings
 * into rows, footer, client size and first focus. describe flattens a model into one readable line
 * per row, plus the footer and client size, with every place scaled at a chosen dpi. The apply
 * tests edit rows in place through row_at, as the toolkit side would report the user's edits, then
 * check either the Settings that apply returns or its first InvalidField.
 */
#include "tavrin_windows/config_dialog_model.hpp"

#include "tavrin_windows/builtin_face.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace tavrin_windows::config_dialog {
namespace {

using tavrin_core::settings::ChoiceOption;
using tavrin_core::settings::HourFormat;
using tavrin_core::settings::SettingDef;
using tavrin_core::settings::SettingKind;
using tavrin_core::settings::Settings;
using tavrin_core::settings::SettingValue;

// Passed as the notice text. In describe's output it is the footer's second label, under the
// version.
constexpr std::string_view NOTICE = "(c) The clock's makers";

// With the default empty Settings no key holds a value, so every built-in row shows its kind's
// default.
DialogModel builtin(const Settings& current = {}) {
    return DialogModel::build(BUILTIN_FACE_ID, "2.9.0-1", NOTICE, BUILTIN_SETTINGS, current);
}

// The rows as a readable list: kind, texts and places.
std::vector<std::string> describe(const DialogModel& model, double dpi) {
    // Each box is scaled before it is formatted as "x,y widthxheight", so at 96 dpi the layout
    // units appear unchanged.
    const auto box = [dpi](const Box& b) {
        const Box s = scale(b, dpi);
        return std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.width) + "x" +
               std::to_string(s.height);
    };
    // Quotes the text so that an empty text still shows, as "".
    const auto control = [&](const Control& c) { return "\"" + c.text + "\" " + box(c.box); };
    std::vector<std::string> out;
    // Rows come out in model order with one line each; get_if picks the one alternative the
    // variant holds.
    for (const Row& row : model.rows) {
        if (const auto* check = std::get_if<CheckRow>(&row)) {
            out.push_back("check " + control(check->check_box) + (check->checked ? " on" : " off"));
        } else if (const auto* color = std::get_if<ColorRow>(&row)) {
            out.push_back("color " + control(color->label) + " | " + control(color->text_box) + " | " +
                          control(color->choose) + " | " + control(color->reset));
        } else if (const auto* choice = std::get_if<ChoiceRow>(&row)) {
            out.push_back("choice " + control(choice->label) + " | " + box(choice->list));
        } else if (const auto* number = std::get_if<NumberRow>(&row)) {
            out.push_back("number " + control(number->label) + " | " + control(number->text_box));
        }
    }
    // Only an empty schema sets this, so the label line sits between the rows (none) and the
    // footer.
    if (model.empty_label) out.push_back("label " + control(*model.empty_label));
    out.push_back("footer " + control(model.version) + " | " + control(model.notice) + " | " + control(model.ok) +
                  " | " + control(model.cancel));
    // The client size goes through the single-number overload of scale, with the same rounding as
    // the boxes.
    out.push_back("client " + std::to_string(scale(model.client_width, dpi)) + "x" +
                  std::to_string(scale(model.client_height, dpi)));
    return out;
}

// std::get throws bad_variant_access when the row holds another kind, and at() throws out_of_range
// past the end, so a wrong index ends the test with an exception.
template <class R>
R& row_at(DialogModel& model, std::size_t i) {
    return std::get<R>(model.rows.at(i));
}

TEST(ConfigDialogLayout, BuiltInSchemaAt96Dpi) {
    const DialogModel model = builtin();
    EXPECT_EQ(model.title, "Lumset Settings");
    // Each colour row takes 49 units: label at y, text box at y+19, then "Choose..." at x 131
    // (24+100+7) and "Default" at 213. The check row takes 24. The footer starts 31 below the last
    // control's bottom (263+23+31 = 317). The client is 24+332+24 = 380 wide and 332+15+24 = 371
    // tall.
    EXPECT_THAT(
        describe(model, 96),
        ::testing::ElementsAre(
            "color \"Background color:\" 24,24 332x15 | \"#204545\" 24,43 100x23 | \"Choose...\" 131,43 75x23 | "
            "\"Default\" 213,43 75x23",
            "color \"Hour color:\" 24,73 332x15 | \"#b0cb1f\" 24,92 100x23 | \"Choose...\" 131,92 75x23 | "
            "\"Default\" 213,92 75x23",
            "color \"Minute color:\" 24,122 332x15 | \"#a8d4af\" 24,141 100x23 | \"Choose...\" 131,141 75x23 | "
            "\"Default\" 213,141 75x23",
            "color \"Second ring color:\" 24,171 332x15 | \"#66c3d0\" 24,190 100x23 | \"Choose...\" 131,190 75x23 | "
            "\"Default\" 213,190 75x23",
            "check \"Seconds\" 24,220 332x17 on",
            "number \"Size, % (50 to 100):\" 24,244 332x15 | \"90\" 24,263 100x23",
            "footer \"Version 2.9.0-1\" 24,317 168x15 | \"(c) The clock's makers\" 24,332 168x15 | \"OK\" 199,317 "
            "75x23 | \"Cancel\" 281,317 75x23",
            "client 380x371"));
    // The check box has the focus although it is the fifth row.
    EXPECT_EQ(model.focus, (InitialFocus{FocusTarget::CheckBox, 4}));
}

// At 144 dpi every value is multiplied by 1.5. For example 73 becomes 109.5, rounded to 110; 15
// becomes 22.5, rounded to 23; and 131 becomes 196.5, rounded to 197.
TEST(ConfigDialogLayout, ScalesEveryPlaceBy144Over96RoundingHalvesUp) {
    const auto rows = describe(builtin(), 144);
    EXPECT_EQ(rows.at(1),
              "color \"Hour color:\" 36,110 498x23 | \"#b0cb1f\" 36,138 150x35 | \"Choose...\" 197,138 113x35 | "
              "\"Default\" 320,138 113x35");
    EXPECT_EQ(rows.at(4), "check \"Seconds\" 36,330 498x26 on");
    EXPECT_EQ(rows.at(5), "number \"Size, % (50 to 100):\" 36,366 498x23 | \"90\" 36,395 150x35");
    EXPECT_EQ(rows.at(6),
              "footer \"Version 2.9.0-1\" 36,476 252x23 | \"(c) The clock's makers\" 36,498 252x23 | \"OK\" 299,476 "
              "113x35 | \"Cancel\" 422,476 113x35");
    EXPECT_EQ(rows.at(7), "client 570x557");
}

// 12·120/96 = 15 exactly. A product past the int32 range gives INT32_MAX, and a NaN dpi gives 0.
TEST(ConfigDialogLayout, ScaleSaturatesAndIgnoresNonsense) {
    EXPECT_EQ(scale(12, 120), 15);
    EXPECT_EQ(scale(-3, 144), -5);  // -4.5 rounds away from zero
    EXPECT_EQ(scale(380, 1e300), 2147483647);
    EXPECT_EQ(scale(380, std::nan("")), 0);
}

// The title is the face name followed by " Settings". The footer sits at 24+15+31 = 70, the client
// is 70+15+15+24 = 124 tall, the focus falls back to OK, and apply with no rows gives empty
// Settings.
TEST(ConfigDialogLayout, EmptySchemaShowsOnlyTheNoticeLabelAndTheFooter) {
    const DialogModel model = DialogModel::build("Plain", "1.0", "n", {}, {});
    EXPECT_EQ(model.title, "Plain Settings");
    EXPECT_THAT(describe(model, 96),
                ::testing::ElementsAre("label \"This clock has no settings.\" 24,24 332x15",
                                       "footer \"Version 1.0\" 24,70 168x15 | \"n\" 24,85 168x15 | \"OK\" 199,70 "
                                       "75x23 | \"Cancel\" 281,70 75x23",
                                       "client 380x124"));
    EXPECT_EQ(model.focus, (InitialFocus{FocusTarget::Ok, 0}));
    EXPECT_EQ(apply(model.rows), Settings{});
}

// Stored values are the first strings and labels the second, as choice_items shows below.
constexpr std::array<ChoiceOption, 3> NIGHT_OPTIONS = {{{"off", "Never"}, {"schedule", "At night"}, {"on", "Always"}}};

// In these cases the Choose button wins over a drop-down and a number box even two rows down, and
// a drop-down wins over a number box. A number box gets the focus only when nothing else is there.
// The built-in schema shows a check box winning over Choose buttons.
TEST(ConfigDialogLayout, FirstFocusGoesByKindOfControl) {
    const SettingDef number{"n", "N", SettingKind::Number{1, 0, 9}};
    const SettingDef choice{"c", "C", SettingKind::Choice{"off", NIGHT_OPTIONS}};
    const SettingDef hours{"h", "H", SettingKind::TimeFormat{HourFormat::Auto}};
    const SettingDef color{"k", "K", SettingKind::Color{{1, 2, 3}}};
    const struct {
        std::vector<SettingDef> schema;
        InitialFocus focus;
    } cases[] = {
        {{number, choice, color}, {FocusTarget::ChooseButton, 2}},
        {{number, hours, choice}, {FocusTarget::DropDown, 1}},
        {{number, number}, {FocusTarget::NumberBox, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialogModel::build("F", "1", "", c.schema, {}).focus, c.focus);
    }
}

// A stored value of the entry's kind shows. A value of another kind ("size" as a Choice,
// "minutecolor" as a Number) shows the default, as does a missing key.
TEST(ConfigDialogRows, ShowStoredValuesAndDefaultsForMissingOrOtherKinds) {
    Settings stored;
    stored.set("hourcolor", SettingValue::Color{{0x12, 0x34, 0x56}});
    stored.set("seconds", SettingValue::Boolean{false});
    stored.set("size", SettingValue::Choice{"60"});  // another kind: the default shows
    stored.set("minutecolor", SettingValue::Number{5});
    DialogModel model = builtin(stored);
    EXPECT_EQ(row_at<ColorRow>(model, 1).text_box.text, "#123456");
    EXPECT_EQ(row_at<ColorRow>(model, 2).text_box.text, "#a8d4af");
    EXPECT_FALSE(row_at<CheckRow>(model, 4).checked);
    EXPECT_EQ(row_at<NumberRow>(model, 5).text_box.text, "90");

    // The number row's label is the entry's label with "(min to max)" appended, so negative bounds
    // and the negative default appear with their signs.
    const SettingDef negative{"offset", "Offset", SettingKind::Number{-5, -10, 10}};
    const NumberRow row = std::get<NumberRow>(DialogModel::build("F", "1", "", {&negative, 1}, {}).rows.at(0));
    EXPECT_EQ(row.label.text, "Offset (-10 to 10):");
    EXPECT_EQ(row.text_box.text, "-5");
}

TEST(ConfigDialogRows, HourFormatItemsSelectionAndResult) {
    const SettingDef entry{"hours", "Hour format", SettingKind::TimeFormat{HourFormat::Hours24}};
    // The three items are fixed, in Auto, 12-hour, 24-hour order; selection indices below refer to
    // this order.
    EXPECT_EQ(time_format_items(),
              (std::vector<ChoiceItem>{{"As in the system", SettingValue::TimeFormat{HourFormat::Auto}},
                                       {"12-hour", SettingValue::TimeFormat{HourFormat::Hours12}},
                                       {"24-hour", SettingValue::TimeFormat{HourFormat::Hours24}}}));

    Settings stored;
    stored.set("hours", SettingValue::TimeFormat{HourFormat::Auto});
    DialogModel model = DialogModel::build("F", "1", "", {&entry, 1}, stored);
    const ChoiceRow& row = row_at<ChoiceRow>(model, 0);
    EXPECT_EQ(row.label.text, "Hour format:");
    // The list box sits where a colour row's text box would: 19 below the label.
    EXPECT_EQ(row.list, (Box{24, 43, 160, 23}));
    EXPECT_EQ(row.selection, 0u);  // "As in the system"
    Settings expected;
    expected.set("hours", SettingValue::TimeFormat{HourFormat::Auto});
    EXPECT_EQ(apply(model.rows), expected);

    // Without a stored value the default Hours24 is selected, which is item 2.
    EXPECT_EQ(row_at<ChoiceRow>(model = DialogModel::build("F", "1", "", {&entry, 1}, {}), 0).selection, 2u);
}

TEST(ConfigDialogRows, ChoiceItemsAndAValueThatMatchesNoOption) {
    EXPECT_EQ(choice_items(NIGHT_OPTIONS),
              (std::vector<ChoiceItem>{{"Never", SettingValue::Choice{"off"}},
                                       {"At night", SettingValue::Choice{"schedule"}},
                                       {"Always", SettingValue::Choice{"on"}}}));
    const SettingDef entry{"nightmode", "Night mode", SettingKind::Choice{"off", NIGHT_OPTIONS}};
    // Each case gives the stored value (none means the key is missing) and the selection expected
    // for it.
    const struct {
        std::optional<SettingValue> stored;
        std::optional<std::size_t> selection;
    } cases[] = {
        {std::nullopt, 0},                          // the default, "off"
        {SettingValue::Choice{"on"}, 2},
        {SettingValue::Choice{"On"}, std::nullopt},  // matched bytewise
        {SettingValue::Boolean{true}, 0},            // another kind: the default
    };
    // Every case builds a fresh model from its own Settings, so cases cannot affect each other.
    // apply keeps "nightmode" only when a selection exists.
    for (const auto& c : cases) {
        Settings stored;
        if (c.stored) stored.set("nightmode", *c.stored);
        DialogModel model = DialogModel::build("F", "1", "", {&entry, 1}, stored);
        const ChoiceRow& row = row_at<ChoiceRow>(model, 0);
        EXPECT_EQ(row.selection, c.selection) << (c.stored ? c.stored->fmt_debug() : "nothing");
        const auto result = apply(model.rows);
        ASSERT_TRUE(result.has_value());
        // Without a selection the key is left out.
        const std::optional<SettingValue> expected =
            c.selection ? std::optional(row.items[*c.selection].value) : std::nullopt;
        EXPECT_EQ(result->get("nightmode"), expected);
    }
}

// The built-in rows after the user's edits, read by OK.
struct Edit {
    // The defaults equal what builtin() shows, so an unchanged Edit reads like pressing OK at
    // once.
    std::string hourcolor = "#b0cb1f";
    std::string backgroundcolor = "#204545";
    std::string size = "90";
    bool seconds = true;
};

// The indices follow the built-in schema order: background colour 0, hour colour 1, seconds 4,
// size 5.
std::expected<Settings, InvalidField> apply_edit(const Edit& edit) {
    DialogModel model = builtin();
    row_at<ColorRow>(model, 0).text_box.text = edit.backgroundcolor;
    row_at<ColorRow>(model, 1).text_box.text = edit.hourcolor;
    row_at<CheckRow>(model, 4).checked = edit.seconds;
    row_at<NumberRow>(model, 5).text_box.text = edit.size;
    return apply(model.rows);
}

// Builds Settings with one set() per pair, so a repeated key ends up with its last value.
Settings settings_of(std::initializer_list<std::pair<std::string, SettingValue>> pairs) {
    Settings settings;
    for (const auto& [key, value] : pairs) settings.set(key, value);
    return settings;
}

// A colour equal to its default is left out even when written without '#' and in upper case, as
// "B0CB1F" shows. A blank or space-only colour is also left out. " ##ABCDEF " is taken after
// trimming. Numbers are trimmed and take a leading '+' and zeros, and 100 is inside the range.
TEST(ConfigDialogApply, KeepsCheckBoxesNumbersAndColoursThatAreNotTheirDefault) {
    const SettingValue on = SettingValue::Boolean{true};
    const struct {
        Edit edit;
        Settings expected;
    } cases[] = {
        {{}, settings_of({{"seconds", on}, {"size", SettingValue::Number{90}}})},
        {{.seconds = false},
         settings_of({{"seconds", SettingValue::Boolean{false}}, {"size", SettingValue::Number{90}}})},
        {{.hourcolor = "B0CB1F"}, settings_of({{"seconds", on}, {"size", SettingValue::Number{90}}})},
        {{.hourcolor = ""}, settings_of({{"seconds", on}, {"size", SettingValue::Number{90}}})},
        {{.hourcolor = " \t "}, settings_of({{"seconds", on}, {"size", SettingValue::Number{90}}})},
        {{.hourcolor = " ##ABCDEF "},
         settings_of({{"hourcolor", SettingValue::Color{{0xab, 0xcd, 0xef}}},
                      {"seconds", on},
                      {"size", SettingValue::Number{90}}})},
        {{.size = " 75 "}, settings_of({{"seconds", on}, {"size", SettingValue::Number{75}}})},
        {{.size = "+050"}, settings_of({{"seconds", on}, {"size", SettingValue::Number{50}}})},
        {{.size = "100"}, settings_of({{"seconds", on}, {"size", SettingValue::Number{100}}})},
    };
    for (const auto& c : cases) {
        const auto result = apply_edit(c.edit);
        // On failure the message of the InvalidField is printed, which tells which check rejected
        // the edit.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.edit.hourcolor << " / " << c.edit.size;
    }
}

// The caption is the row's label as shown, colon included. The row index points back at the
// field's text box: 1 for the hour colour, 5 for the size.
TEST(ConfigDialogApply, FirstInvalidFieldGivesItsMessageCaptionAndRow) {
    const InvalidField hour_color{1, "Enter the color as #rrggbb, for example #202020.", "Hour color:"};
    const InvalidField size{5, "Enter a whole number from 50 to 100.", "Size, % (50 to 100):"};
    const struct {
        Edit edit;
        InvalidField expected;
    } cases[] = {
        {{.hourcolor = "#b0cb1"}, hour_color},
        {{.hourcolor = "# b0cb1f"}, hour_color},
        {{.hourcolor = "#b0cb1fff"}, hour_color},
        {{.size = "101"}, size},
        {{.size = "49"}, size},
        {{.size = "abc"}, size},
        {{.size = ""}, size},
        {{.size = "7.5"}, size},
        // Colour rows are read before number rows, and the first row wins.
        {{.hourcolor = "nope", .size = "abc"}, hour_color},
        {{.hourcolor = "nope", .backgroundcolor = "#12"},
         {0, "Enter the color as #rrggbb, for example #202020.", "Background color:"}},
    };
    // Each case must fail. The printed colour and size name the case whose outcome differs.
    for (const auto& c : cases) {
        const auto result = apply_edit(c.edit);
        ASSERT_FALSE(result.has_value()) << c.edit.hourcolor << " / " << c.edit.size;
        EXPECT_EQ(result.error(), c.expected) << c.edit.hourcolor << " / " << c.edit.size;
    }
}

// The schema order is b, n, a. values() keeps that order rather than key order and skips the
// number row. With empty Settings each box holds its entry's default.
TEST(ConfigDialogApply, CheckRowValuesInSchemaOrder) {
    const SettingDef b{"b", "B", SettingKind::Boolean{false}};
    const SettingDef a{"a", "A", SettingKind::Boolean{true}};
    const SettingDef n{"n", "N", SettingKind::Number{1, 0, 9}};
    const std::vector<SettingDef> schema = {b, n, a};
    const DialogModel model = DialogModel::build("F", "1", "", schema, {});
    const auto values = CheckRow::values(model.rows);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (KeyValue{"b", SettingValue::Boolean{false}}));
    EXPECT_EQ(values[1], (KeyValue{"a", SettingValue::Boolean{true}}));
}

}  // namespace
}  // namespace tavrin_windows::config_dialog
