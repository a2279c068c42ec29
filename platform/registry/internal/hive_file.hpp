#pragma once
// The file that holds HKEY_CURRENT_USER: where it is, reading it, the lock
// that makes one save at a time, and replacing it so that it is always either
// the old or the new file, also when the process dies or the power goes.

#include "platform/file/file.hpp"
#include "platform/registry/error.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::registry::internal {

// Files larger than this are refused (read, and written), so that a hostile
// file cannot make a load or save take the machine's memory.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{128} << 20;

// $XDG_CONFIG_HOME/tavrin/registry.reg; without that variable (or with a
// relative one) $HOME/.config/tavrin/registry.reg.
std::expected<std::filesystem::path, SystemError> hive_path();

// The whole file, or nothing when it does not exist. Only a regular file
// (links followed) of at most MAX_FILE_SIZE bytes is read, without waiting.
std::expected<std::optional<std::string>, SystemError> read_file(const std::filesystem::path& path);

// How long a save waits for a lock that another process holds.
inline constexpr std::chrono::milliseconds LOCK_WAIT{3000};

// An exclusive lock on the lock file beside the registry file (path + ".lock"),
// held until it is dropped. Creates the folders on the way. The lock file
// must be a regular file, not a link. Gives up with ERROR_LOCK_VIOLATION when
// another process holds the lock for longer than `wait`.
class HiveLock {
public:
    static std::expected<HiveLock, SystemError> acquire(const std::filesystem::path& path,
                                                        std::chrono::milliseconds wait = LOCK_WAIT);
    HiveLock(HiveLock&&) noexcept = default;
    HiveLock& operator=(HiveLock&&) noexcept = default;

private:
    explicit HiveLock(platform::file::Descriptor fd) noexcept : fd_(std::move(fd)) {}
    // Closing the last descriptor of the lock file releases the lock.
    platform::file::Descriptor fd_;
};

// Replaces the file with the text: a temporary file beside it, written and
// flushed to the disk, renamed over the old one, then the folder flushed.
// Keeps the old file's permissions. When the path is a symbolic link, the
// file it leads to is replaced and the link kept; a link to nothing is an
// error. Call with the lock held.
std::expected<void, SystemError> replace_file(const std::filesystem::path& path, std::string_view text);

// The points of a save, in order, for tests that stop a save at each.
enum class SaveStep : int {
    Locked,         // the lock is held
    TempCreated,    // the temporary file exists, empty
    TempHalfWritten,
    TempWritten,
    TempSynced,
    Renamed,        // the new file is in place
    FolderSynced,
};
// Called at each step of every save in this process; nullptr for none.
using SaveHook = void (*)(SaveStep);
void set_save_hook(SaveHook hook) noexcept;

}  // namespace platform::registry::internal
