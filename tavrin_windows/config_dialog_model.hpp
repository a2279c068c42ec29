#pragma once
// What the settings dialog shows and how its OK reads it, apart from the
// toolkit: one row per schema entry with its texts, places and first values,
// the footer, the first focus, and the checks of OK with their messages. The
// toolkit side only makes controls from this and reports what the user did.

#include "tavrin_core/settings/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin_windows::config_dialog {

// The dialog's font: a character height in 1/96 inch, scaled like the layout.
inline constexpr std::string_view FONT_FAMILY = "Segoe UI";
inline constexpr std::int32_t FONT_HEIGHT = 12;

// A control's place in the window's client area, in 1/96 inch.
struct Box {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// 1/96 inch to pixels at `dpi` dots per inch, rounded half away from zero.
std::int32_t scale(std::int32_t units, double dpi);
Box scale(Box box, double dpi);

// A label, button, check box or text box: its text (for a text box, what it
// holds) and its place.
struct Control {
    std::string text;
    Box box;
};

// One item of a drop-down list: what it shows and the value it stands for.
struct ChoiceItem {
    std::string label;
    tavrin_core::settings::SettingValue value;
    friend bool operator==(const ChoiceItem&, const ChoiceItem&) = default;
};

// The items of a Choice setting, one per option in option order.
std::vector<ChoiceItem> choice_items(std::span<const tavrin_core::settings::ChoiceOption> options);
// The items of a 12/24-hour setting: "As in the system", "12-hour", "24-hour".
std::vector<ChoiceItem> time_format_items();

struct CheckRow;
struct ColorRow;
struct ChoiceRow;
struct NumberRow;
// The rows in schema order, which is also the order of creation and of Tab.
using Row = std::variant<CheckRow, ColorRow, ChoiceRow, NumberRow>;

using KeyValue = std::pair<std::string, tavrin_core::settings::SettingValue>;

struct CheckRow {
    std::string key;
    Control check_box;  // the entry's label
    bool checked = false;

    // (key, Boolean) of every check row, in schema order.
    static std::vector<KeyValue> values(std::span<const Row> rows);
};

struct ColorRow {
    std::string key;
    Control label;     // "Hour color:"
    Control text_box;  // "#rrggbb"
    Control choose;    // "Choose..."
    Control reset;     // "Default"
    tavrin_core::settings::Rgb default_color;
};

struct ChoiceRow {
    std::string key;
    Control label;  // "Hour format:"
    Box list;
    std::vector<ChoiceItem> items;
    // The first item whose value equals the row's value; none when no item does.
    std::optional<std::size_t> selection;

    static ChoiceRow build(const tavrin_core::settings::SettingDef& entry, std::vector<ChoiceItem> items,
                           const tavrin_core::settings::SettingValue& value, std::int32_t y);
    // (key, the selected item's value), or nothing without a selection.
    std::optional<KeyValue> selected() const;
};

struct NumberRow {
    std::string key;
    Control label;     // "Size, % (50 to 100):"
    Control text_box;  // the number in decimal
    std::int32_t min = 0;
    std::int32_t max = 0;
};

// Which control has the keyboard focus when the dialog opens.
enum class FocusTarget { CheckBox, ChooseButton, DropDown, NumberBox, Ok };

struct InitialFocus {
    FocusTarget target = FocusTarget::Ok;
    std::size_t row = 0;  // index into the rows; unused for Ok
    friend bool operator==(const InitialFocus&, const InitialFocus&) = default;
};

struct DialogModel {
    std::string title;  // "Lumset Settings"
    std::vector<Row> rows;
    std::optional<Control> empty_label;  // only when the schema is empty
    Control version;                     // "Version 2.9.0-1"
    Control notice;
    Control ok;
    Control cancel;
    std::int32_t client_width = 0;   // 1/96 inch
    std::int32_t client_height = 0;  // 1/96 inch
    InitialFocus focus;

    // The rows show the current setting of each key, read as the entry's
    // kind, or the kind's default when the key holds nothing of that kind.
    static DialogModel build(std::string_view face_name, std::string_view version, std::string_view notice,
                             std::span<const tavrin_core::settings::SettingDef> schema,
                             const tavrin_core::settings::Settings& current);
};

// Why OK did not take the fields: the message, its caption (the row's label
// as shown) and the row whose text box gets the focus back.
struct InvalidField {
    std::size_t row = 0;
    std::string message;
    std::string caption;
    friend bool operator==(const InvalidField&, const InvalidField&) = default;
};

// Reads the rows as the user left them (check boxes, text boxes, selections):
// every check box; every colour that is valid and not its default (an empty
// field is left out); every selection; every number. The first invalid field,
// colour rows before number rows, stops it.
std::expected<tavrin_core::settings::Settings, InvalidField> apply(std::span<const Row> rows);

}  // namespace tavrin_windows::config_dialog
