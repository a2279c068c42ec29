/*
 * Makes a fresh temporary folder the XDG_CONFIG_HOME for one test, with helpers to write and read
 * the registry file inside it, and at destruction restores the variable and removes the folder.
 */
#include "platform/registry/testing/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::registry::testing {

TempConfigHome::TempConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-config-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and makes the folder owner-only.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    // Remembered so the destructor can restore it; a variable that was unset is unset again.
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_ = previous;
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
    if (previous_) {
        ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(folder_, ignored);
}

void TempConfigHome::write(std::string_view bytes) const {
    // The file's folder may not exist yet, since the folder itself starts empty.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file().string());
}

std::optional<std::string> TempConfigHome::read() const {
    std::ifstream in(file(), std::ios::binary);
    // nullopt when the file cannot be opened for reading, as when it is absent.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform::registry::testing
