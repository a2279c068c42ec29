#pragma once
// The loader of the settings dialog's module, for its tests.

#include "tavrin_windows/config_dialog.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin_windows::config_dialog::internal {

// Loads the module at `file` as load_module() loads the one beside the program.
std::expected<const Module*, std::string> load_module(const std::filesystem::path& file);

}  // namespace tavrin_windows::config_dialog::internal
