#pragma once
// The settings dialog: one row of native controls per schema entry, OK and
// Cancel. It only edits values; storing them is the caller's.
//
// The dialog is a module of its own beside the program (CONFIG_DIALOG_FILE),
// which only the "/c" run loads, so the running clock never maps the toolkit.

#include "platform/log/log.hpp"
#include "tavrin_core/settings/settings.hpp"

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

// What the module hands over.
struct Module {
    ShowSettingsDialog* show_settings_dialog;
};

// The module's file, in the program's own folder, and the two names it
// exports: MODULE_BUILD, the identity of the build it came from (a text
// ending in NUL), and MODULE_ENTRY, its entry point, which from then on sends
// the module's log records to the program's logger.
//
// Program and module are linked apart, yet C++ types cross between them, so a
// module serves only the program of its own build. The build makes the
// identity (tavrin_windows/config_dialog_build.hpp) from this header as the
// compiler reads it, every header it includes down to the standard library's,
// and the compiler and flags of both sides, and builds both with it; the
// loader compares it before it uses anything else of the module.
inline constexpr std::string_view CONFIG_DIALOG_FILE = "tavrin_config_dialog.so";
inline constexpr char MODULE_BUILD[] = "tavrin_config_dialog_build";
inline constexpr char MODULE_ENTRY[] = "tavrin_config_dialog_module";
using ModuleEntry = const Module*(const platform::log::Sink& program_log);

// Loads the module from the folder of the running program, never from a
// search path. The error says why it cannot be: there is no such file, the
// system cannot load it, it is no settings dialog (no entry point), or it is
// the settings dialog of another build.
std::expected<const Module*, std::string> load_module();

}  // namespace tavrin_windows::config_dialog
