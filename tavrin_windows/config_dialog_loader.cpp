#include "tavrin_windows/config_dialog.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace tavrin_windows::config_dialog {

std::expected<const Module*, std::string> load_module() {
    // The program's own file, links resolved; its folder holds the module.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(fmt::format("Cannot find the program's folder: {}", error.message()));
    const std::filesystem::path path = program.parent_path() / CONFIG_DIALOG_FILE;
    // Loaded for the rest of the process: the toolkit is never unloaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(std::string(::dlerror()));
    auto* entry = reinterpret_cast<ModuleEntry*>(::dlsym(handle, MODULE_ENTRY));
    const Module* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != MODULE_VERSION || module->show_settings_dialog == nullptr) {
        return std::unexpected(fmt::format("{} is not the settings dialog of this program", path.string()));
    }
    return module;
}

}  // namespace tavrin_windows::config_dialog
