// The command line as the start-up reads it: the input is the arguments after
// the program's path, separated by NUL bytes (so any other byte can stand in
// one). The mode, the preview handle, and the run's settings assembled from the
// overrides, the defaults and a fixed system hour format, over the built-in
// schema and over one that has every kind.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tavrin_windows/startup.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace {

namespace settings = tavrin_core::settings;
using tavrin_fuzz::check;

// The options of EVERY_KIND's choice entry, whose default "off" is among them.
constexpr std::array<settings::ChoiceOption, 3> NIGHT_MODES = {
    {{"off", "Off"}, {"schedule", "Schedule"}, {"on", "On"}}};

// Every kind, with a time format left to the system.
const std::array<settings::SettingDef, 5> EVERY_KIND = {{
    {"seconds", "Seconds", settings::SettingKind::Boolean{true}},
    {"hourcolor", "Hour color", settings::SettingKind::Color{{0xb0, 0xcb, 0x1f}}},
    {"hours", "Hours", settings::SettingKind::TimeFormat{settings::HourFormat::Auto}},
    {"size", "Size", settings::SettingKind::Number{90, 50, 100}},
    {"nightmode", "Night", settings::SettingKind::Choice{"off", NIGHT_MODES}},
}};

// Arguments are split on NUL bytes. Empty input gives no arguments, while "a\0" gives "a" and "",
// and "\0" gives two empty arguments.
std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    if (text.empty()) return arguments;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\0', start);
        // On the last piece end is npos, so end - start is huge and substr clamps it to the rest
        // of the text.
        arguments.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return arguments;
}

// Kinds are matched by their position in the two variants, so the check means something only while
// SettingValue and SettingKind list their alternatives in the same order.
bool same_kind(const settings::SettingDef& def, const settings::SettingValue& value) {
    return value.base().index() == static_cast<const settings::SettingKind::variant&>(def.kind).index();
}

// Checks the three stages in the order the start-up runs them: overrides parsed from the
// arguments, defaults filled in, then the hour format resolved.
void assemble(std::span<const std::string> arguments, std::span<const settings::SettingDef> schema) {
    const settings::Settings overrides = settings::from_args(arguments, schema);
    for (const auto& [key, value] : overrides) {
        const auto def = std::find_if(schema.begin(), schema.end(), [&](const auto& d) { return d.key == key; });
        // check aborts when it fails, so def is never past the end when it is dereferenced below.
        check(def != schema.end() && same_kind(*def, value), "an override is a schema key of its own kind");
        // Only a Number entry has a range. For EVERY_KIND's size entry, an override of 101 or 49
        // must never get through.
        if (const auto* number = std::get_if<settings::SettingKind::Number>(&def->kind)) {
            const auto n = std::get<settings::SettingValue::Number>(value).value;
            check(n >= number->min && n <= number->max, "a number override lies in its range");
        }
    }
    const settings::Settings filled = settings::with_defaults(overrides, schema);
    // Equal sizes mean the filled settings hold each schema key and no others.
    check(filled.size() == schema.size(), "the defaults fill every schema key");
    for (const auto& [key, value] : overrides) check(filled.get(key) == value, "an override wins over the default");

    // The system's hour format is fixed at Hours12, so an Auto entry such as EVERY_KIND's "hours"
    // must come out resolved.
    const settings::Settings resolved =
        settings::resolve_time_format(filled, [] { return settings::HourFormat::Hours12; });
    for (const auto& [key, value] : resolved) {
        const auto* format = std::get_if<settings::SettingValue::TimeFormat>(&value);
        check(!format || format->value != settings::HourFormat::Auto, "no hour format is left to the system");
        // A value that is not an hour format must pass through resolution unchanged.
        if (!format) check(filled.get(key) == value, "only hour formats are resolved");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = split_arguments(tavrin_fuzz::as_text(data, size));
    // choose_mode's existence test answers yes only for these two names, so a run never depends on
    // the files present.
    const auto exists = [](const std::string& path) { return path == "notes.txt" || path == "faces"; };
    const tavrin_windows::Mode mode = tavrin_windows::choose_mode(arguments, exists);
    if (!arguments.empty()) {
        // Feeding only the first argument must give the same mode, so later arguments never change
        // it.
        check(tavrin_windows::choose_mode(std::span(arguments).first(1), exists) == mode,
              "the first argument alone decides the mode");
        (void)tavrin_windows::error_report(arguments.front());
    }
    if (arguments.size() >= 2) {
        // The handle is looked for only in the second argument.
        if (const auto handle = tavrin_windows::parse_preview_handle(arguments[1])) {
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, *handle);
            const std::string_view shown(digits, static_cast<std::size_t>(written.ptr - digits));
            // A substring test rather than equality, so the argument may hold more than the
            // handle's digits.
            check(arguments[1].find(shown) != std::string::npos, "a preview handle is the number written");
        }
    }
    {
        // The warnings of bad overrides are formatted, and kept only for this input.
        platform::log::Capture capture;
        assemble(arguments, tavrin_windows::BUILTIN_SETTINGS);
        assemble(arguments, EVERY_KIND);
        // Each warning captured while the two schemas were assembled must begin with the option it
        // concerns.
        for (const auto& record : capture.records()) {
            check(record.message.starts_with("--"), "a warning names its option");
        }
    }
    return 0;
}
