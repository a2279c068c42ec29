#pragma once
// A temporary configuration folder for tests: XDG_CONFIG_HOME points into a
// new empty folder for as long as the object lives, so tests never touch the
// user's own registry file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::registry::testing {

class TempConfigHome {
public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& folder() const noexcept { return folder_; }
    // The registry file inside it.
    std::filesystem::path file() const { return folder_ / "tavrin" / "registry.reg"; }

    // Writes the registry file's bytes, creating its folder.
    void write(std::string_view bytes) const;
    // The registry file's bytes, or nothing when it does not exist.
    std::optional<std::string> read() const;

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

}  // namespace platform::registry::testing
