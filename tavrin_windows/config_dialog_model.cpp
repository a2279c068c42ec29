/*
 * Turns a settings schema and the current values into a laid-out dialog model, and turns the
 * edited rows back into Settings. DialogModel::build walks the schema, has build_row make one row
 * per entry at a running y, then places the version, notice, OK and Cancel below the rows and
 * picks the initial focus. Layout is in 96-dpi units, which scale converts to pixels. apply reads
 * the rows in passes by kind (check boxes, colors, choices, numbers) and stops at the first
 * invalid field, giving its row index, message and label.
 */
#include "tavrin_windows/config_dialog_model.hpp"

#include "calcmark/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin_windows::config_dialog {
namespace {

using tavrin_core::settings::HourFormat;
using tavrin_core::settings::SettingDef;
using tavrin_core::settings::SettingKind;
using tavrin_core::settings::Settings;
using tavrin_core::settings::SettingValue;

constexpr std::int32_t LEFT = 24;
constexpr std::int32_t FULL_WIDTH = 332;
constexpr std::int32_t LABEL_HEIGHT = 15;
constexpr std::int32_t FIELD_OFFSET = 19;  // from a row's label down to its field
constexpr std::int32_t FIELD_HEIGHT = 23;
constexpr std::int32_t BUTTON_WIDTH = 75;
constexpr std::int32_t CHECK_STEP = 24;
// Vertical advance per row: a check box is one line, while other rows are a label with a field 19
// below it and 23 high, plus a gap, so 19 + 23 + 7 = 49.
constexpr std::int32_t FIELD_STEP = 49;

Control label_at(std::string text, std::int32_t y) { return {std::move(text), {LEFT, y, FULL_WIDTH, LABEL_HEIGHT}}; }

Control text_box_at(std::string text, std::int32_t y) {
    return {std::move(text), {LEFT, y + FIELD_OFFSET, 100, FIELD_HEIGHT}};
}

// Builds one row at `y` and gives the row with its height step.
std::pair<Row, std::int32_t> build_row(const SettingDef& entry, const Settings& current, std::int32_t y) {
    std::string key(entry.key);
    if (const auto* kind = std::get_if<SettingKind::Boolean>(&entry.kind)) {
        // Each kind reads its stored value and falls back to the schema's default when the key is
        // missing.
        const bool value = current.boolean(entry.key).value_or(kind->default_value);
        return {CheckRow{std::move(key), {std::string(entry.label), {LEFT, y, FULL_WIDTH, 17}}, value}, CHECK_STEP};
    }
    if (const auto* kind = std::get_if<SettingKind::Color>(&entry.kind)) {
        const auto value = current.color(entry.key).value_or(kind->default_value);
        const std::int32_t field_y = y + FIELD_OFFSET;
        // The buttons share the text box's line: the box spans x 24 to 124, Choose starts at 131
        // and Default at 213, each 7 units after the control before it.
        return {ColorRow{std::move(key),
                         label_at(fmt::format("{}:", entry.label), y),
                         text_box_at(tavrin_core::settings::format_color(value), y),
                         {"Choose...", {131, field_y, BUTTON_WIDTH, FIELD_HEIGHT}},
                         {"Default", {213, field_y, BUTTON_WIDTH, FIELD_HEIGHT}},
                         kind->default_value},
                FIELD_STEP};
    }
    if (const auto* kind = std::get_if<SettingKind::TimeFormat>(&entry.kind)) {
        const HourFormat value = current.time_format(entry.key).value_or(kind->default_value);
        return {ChoiceRow::build(entry, time_format_items(), SettingValue::TimeFormat{value}, y), FIELD_STEP};
    }
    if (const auto* kind = std::get_if<SettingKind::Number>(&entry.kind)) {
        const std::int32_t value = current.number(entry.key).value_or(kind->default_value);
        return {NumberRow{std::move(key), label_at(fmt::format("{} ({} to {}):", entry.label, kind->min, kind->max), y),
                          text_box_at(std::to_string(value), y), kind->min, kind->max},
                FIELD_STEP};
    }
    // Choice is taken as the remaining kind; if the variant holds any other alternative, std::get
    // throws std::bad_variant_access.
    const auto& kind = std::get<SettingKind::Choice>(entry.kind);
    // Wrapping the stored text as a Choice lets ChoiceRow::build match it by value; text that no
    // option carries leaves the row without a selection.
    const SettingValue value = SettingValue::Choice{std::string(current.text(entry.key).value_or(kind.default_value))};
    return {ChoiceRow::build(entry, choice_items(kind.options), value, y), FIELD_STEP};
}

template <class R>
std::optional<std::size_t> first_row(std::span<const Row> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::holds_alternative<R>(rows[i])) return i;
    }
    return std::nullopt;
}

// First match wins, by kind of control rather than by row order.
InitialFocus initial_focus(std::span<const Row> rows) {
    // A check box gets focus whenever one exists, even if a color row comes earlier; with no rows,
    // OK gets focus and the index 0 is unused.
    if (auto i = first_row<CheckRow>(rows)) return {FocusTarget::CheckBox, *i};
    if (auto i = first_row<ColorRow>(rows)) return {FocusTarget::ChooseButton, *i};
    if (auto i = first_row<ChoiceRow>(rows)) return {FocusTarget::DropDown, *i};
    if (auto i = first_row<NumberRow>(rows)) return {FocusTarget::NumberBox, *i};
    return {FocusTarget::Ok, 0};
}

}  // namespace

// Rounds to the nearest pixel, so 24 units at 144 dpi give 36. NaN gives 0, and results beyond the
// int32 range are clamped so the cast stays defined.
std::int32_t scale(std::int32_t units, double dpi) {
    const double pixels = std::round(static_cast<double>(units) * dpi / 96.0);
    if (std::isnan(pixels)) return 0;
    return static_cast<std::int32_t>(std::clamp(pixels, double{std::numeric_limits<std::int32_t>::min()},
                                                double{std::numeric_limits<std::int32_t>::max()}));
}

Box scale(Box box, double dpi) {
    return {scale(box.x, dpi), scale(box.y, dpi), scale(box.width, dpi), scale(box.height, dpi)};
}

std::vector<ChoiceItem> choice_items(std::span<const tavrin_core::settings::ChoiceOption> options) {
    std::vector<ChoiceItem> items;
    items.reserve(options.size());
    for (const auto& option : options) {
        items.push_back({std::string(option.label), SettingValue::Choice{std::string(option.value)}});
    }
    return items;
}

std::vector<ChoiceItem> time_format_items() {
    return {
        {"As in the system", SettingValue::TimeFormat{HourFormat::Auto}},
        {"12-hour", SettingValue::TimeFormat{HourFormat::Hours12}},
        {"24-hour", SettingValue::TimeFormat{HourFormat::Hours24}},
    };
}

std::vector<KeyValue> CheckRow::values(std::span<const Row> rows) {
    std::vector<KeyValue> values;
    for (const Row& row : rows) {
        if (const auto* check = std::get_if<CheckRow>(&row)) {
            values.emplace_back(check->key, SettingValue::Boolean{check->checked});
        }
    }
    return values;
}

ChoiceRow ChoiceRow::build(const SettingDef& entry, std::vector<ChoiceItem> items, const SettingValue& value,
                           std::int32_t y) {
    ChoiceRow row{std::string(entry.key), label_at(fmt::format("{}:", entry.label), y),
                  Box{LEFT, y + FIELD_OFFSET, 160, FIELD_HEIGHT}, std::move(items), std::nullopt};
    // The first item whose value equals the current one is selected; if none matches, the
    // selection stays empty and apply stores nothing for this key.
    for (std::size_t i = 0; i < row.items.size(); ++i) {
        if (row.items[i].value == value) {
            row.selection = i;
            break;
        }
    }
    return row;
}

std::optional<KeyValue> ChoiceRow::selected() const {
    // A selection past the end of the item list counts as no selection.
    if (!selection || *selection >= items.size()) return std::nullopt;
    return KeyValue{key, items[*selection].value};
}

DialogModel DialogModel::build(std::string_view face_name, std::string_view version, std::string_view notice,
                               std::span<const SettingDef> schema, const Settings& current) {
    DialogModel model;
    model.title = fmt::format("{} Settings", face_name);
    std::int32_t y = 24;
    for (const SettingDef& entry : schema) {
        auto [row, step] = build_row(entry, current, y);
        model.rows.push_back(std::move(row));
        y += step;
    }
    // With no entries, y is still 24, so the placeholder sits there; y then becomes 46, and the
    // footer starts as if the placeholder had taken a 22-unit line.
    if (schema.empty()) {
        model.empty_label = label_at("This clock has no settings.", y);
        y = 46;
    }
    // The footer hangs off y: for one check row y is 48, so OK and Cancel sit at 72 and the client
    // height is 126. Cancel ends at 356, leaving the same 24-unit margin as LEFT.
    model.version = {fmt::format("Version {}", version), {LEFT, y + 24, 168, LABEL_HEIGHT}};
    model.notice = {std::string(notice), {LEFT, y + 39, 168, LABEL_HEIGHT}};
    model.ok = {"OK", {199, y + 24, BUTTON_WIDTH, FIELD_HEIGHT}};
    model.cancel = {"Cancel", {281, y + 24, BUTTON_WIDTH, FIELD_HEIGHT}};
    model.client_width = 380;
    model.client_height = y + 78;
    model.focus = initial_focus(model.rows);
    return model;
}

std::expected<Settings, InvalidField> apply(std::span<const Row> rows) {
    Settings result;
    // Every check box is stored, even when it equals its default, unlike colors.
    for (auto& [key, value] : CheckRow::values(rows)) result.set(std::move(key), std::move(value));

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* row = std::get_if<ColorRow>(&rows[i]);
        // A blank or white-space-only color stores nothing, so the key falls back to its default;
        // a color equal to the default is also left out.
        if (row == nullptr || calcmark::text::trim_white_space(row->text_box.text).empty()) continue;
        const auto color = tavrin_core::settings::parse_color(row->text_box.text);
        if (!color) {
            return std::unexpected(
                InvalidField{i, "Enter the color as #rrggbb, for example #202020.", row->label.text});
        }
        if (*color != row->default_color) result.set(row->key, SettingValue::Color{*color});
    }

    for (const Row& row : rows) {
        if (const auto* choice = std::get_if<ChoiceRow>(&row)) {
            if (auto pair = choice->selected()) result.set(std::move(pair->first), std::move(pair->second));
        }
    }

    // Numbers are checked in the last pass, so an invalid color is reported before an invalid
    // number even when the number row comes first.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* row = std::get_if<NumberRow>(&rows[i]);
        if (row == nullptr) continue;
        const auto number = tavrin_core::settings::parse_whole_number(row->text_box.text);
        // The range includes both ends, and a text that does not parse gets the same message as
        // one out of range.
        if (!number || *number < row->min || *number > row->max) {
            std::string message = fmt::format("Enter a whole number from {} to {}.", row->min, row->max);
            return std::unexpected(InvalidField{i, std::move(message), row->label.text});
        }
        result.set(row->key, SettingValue::Number{*number});
    }
    return result;
}

}  // namespace tavrin_windows::config_dialog
