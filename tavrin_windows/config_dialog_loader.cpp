#include "tavrin_windows/config_dialog.hpp"

#include "platform/log/log.hpp"
#include "tavrin_windows/config_dialog_build.hpp"
#include "tavrin_windows/internal/config_dialog_loader.hpp"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace tavrin_windows::config_dialog {
namespace internal {

std::expected<const Module*, std::string> load_module(const std::filesystem::path& file) {
    // A module taken stays loaded for the rest of the process (the toolkit is
    // never unloaded); one refused is closed again.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The system's reason names the file: "...: cannot open shared object
    // file: No such file or directory" when there is none.
    if (handle == nullptr) return std::unexpected(std::string(::dlerror()));
    const auto not_the_dialog = [&] {
        return std::unexpected(fmt::format("{} is not the settings dialog of this program", file.string()));
    };
    auto* entry = reinterpret_cast<ModuleEntry*>(::dlsym(handle, MODULE_ENTRY));
    if (entry == nullptr) {
        ::dlclose(handle);
        return not_the_dialog();
    }
    // Nothing of the module is used until it is known to be of this build: a
    // module of another one would read this program's types as other types.
    // One without an identity is older than identities.
    static constexpr char BUILD[] = TAVRIN_CONFIG_DIALOG_BUILD;
    const auto* build = static_cast<const char*>(::dlsym(handle, MODULE_BUILD));
    if (build == nullptr || std::strncmp(build, BUILD, sizeof BUILD) != 0) {
        ::dlclose(handle);
        return std::unexpected(
            fmt::format("{} is the settings dialog of another build of this program", file.string()));
    }
    const Module* module = entry(platform::log::sink());
    if (module == nullptr || module->show_settings_dialog == nullptr) return not_the_dialog();
    return module;
}

}  // namespace internal

std::expected<const Module*, std::string> load_module() {
    // The program's own file, links resolved; its folder holds the module.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(fmt::format("Cannot find the program's folder: {}", error.message()));
    return internal::load_module(program.parent_path() / CONFIG_DIALOG_FILE);
}

}  // namespace tavrin_windows::config_dialog
