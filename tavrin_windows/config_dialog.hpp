#pragma once
// The settings dialog: one row of native controls per schema entry, OK and
// Cancel. It only edits values; storing them is the caller's.
//
// The dialog is a module of its own beside the program (CONFIG_DIALOG_FILE),
// which only the "/c" run loads, so the running clock never maps the toolkit.

#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin_windows::config_dialog {

// Stores the settings of an OK; gives the reason when they cannot be stored.
using SaveSettings = std::function<std::expected<void, std::string>(const tavrin_core::settings::Settings&)>;

// Shows the dialog "{face_name} Settings" with the current settings (stored
// values; missing keys show their defaults) and waits, running the toolkit's
// loop on the calling thread, until the user closes it. An OK with valid
// fields hands the settings to `save` while the dialog is still up; when that
// fails, the message "Cannot save settings" with the reason is shown over the
// dialog until the user closes it. Gives the new settings after OK, nothing
// after Cancel, Esc or closing the window, and the toolkit's error when it
// cannot start (no display) or a control cannot be made.
using ShowSettingsDialog = std::expected<std::optional<tavrin_core::settings::Settings>, std::string>(
    std::string_view face_name, std::string_view version, std::string_view notice,
    std::span<const tavrin_core::settings::SettingDef> schema, const tavrin_core::settings::Settings& current,
    const SaveSettings& save);

// What the module hands over. Program and module are built together; the
// version refuses a module left from a build whose interface was another.
struct Module {
    std::uint32_t version;
    ShowSettingsDialog* show_settings_dialog;
};
inline constexpr std::uint32_t MODULE_VERSION = 1;

// The module's file, in the program's own folder, and its one entry point.
inline constexpr std::string_view CONFIG_DIALOG_FILE = "tavrin_config_dialog.so";
inline constexpr char MODULE_ENTRY[] = "tavrin_config_dialog_module";
using ModuleEntry = const Module*();

// Loads the module from the folder of the running program, never from a
// search path. The error says why it cannot be loaded.
std::expected<const Module*, std::string> load_module();

}  // namespace tavrin_windows::config_dialog
