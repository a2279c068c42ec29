#pragma once
// The settings dialog: one row of native controls per schema entry, OK and
// Cancel. It only edits values; saving them is the caller's.

#include "tavrin_core/settings/settings.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin_windows::config_dialog {

// Shows the dialog "{face_name} Settings" with the current settings (stored
// values; missing keys show their defaults) and waits, running the toolkit's
// loop on the calling thread, until the user closes it. Gives the new
// settings after OK, nothing after Cancel, Esc or closing the window, and the
// toolkit's error when it cannot start (no display) or a control cannot be
// made.
std::expected<std::optional<tavrin_core::settings::Settings>, std::string> show_settings_dialog(
    std::string_view face_name, std::string_view version, std::string_view notice,
    std::span<const tavrin_core::settings::SettingDef> schema, const tavrin_core::settings::Settings& current);

}  // namespace tavrin_windows::config_dialog
