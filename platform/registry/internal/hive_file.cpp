/*
 * Locates the per-user registry file, reads it with a size cap, serialises saves through an
 * exclusive flock on a sibling ".lock" file, and replaces the file so that it never exists
 * half-written. A save calls HiveLock::acquire first, keeps the returned lock alive, then calls
 * replace_file. replace_file writes a ".tmp" file beside the resolved target, fsyncs it, renames
 * it over the target, then fsyncs the folder. The only shared state is a process-wide hook
 * pointer; each of those steps calls it with its SaveStep, so a test can stop a save at a known
 * point.
 */
#include "platform/registry/internal/hive_file.hpp"

#include "platform/file/file.hpp"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry::internal {
namespace {

// Read and written atomically, so a hook set from another thread takes effect without a lock;
// nullptr means no hook.
std::atomic<SaveHook> save_hook{nullptr};

// How often a held lock is tried again.
constexpr std::chrono::milliseconds LOCK_POLL{20};

// Loads the hook once per call, so a concurrent set_save_hook cannot change it between the null
// test and the call.
void reached(SaveStep step) {
    if (const SaveHook hook = save_hook.load()) hook(step);
}

// Retries only while open is interrupted by a signal; any other failure returns -1 with errno as
// open left it, which every caller reads right after.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    // A short write is not an error: the written prefix is dropped and the rest is written again,
    // so 10 bytes written of 25 leaves 15 for the next pass. EINTR retries the same bytes; any
    // other errno ends the loop with that code.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Creates each prefix of the folder in turn with mode 0700, like mkdir -p, skipping parts that
// already exist. For a/b/c it tries a, then a/b, then a/b/c.
std::expected<void, SystemError> make_folders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(SystemError::from_errno(errno));
        }
    }
    // EEXIST is also returned for a non-folder of that name, so the final stat checks that the
    // whole path really is a folder and reports ENOTDIR otherwise.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(SystemError::from_errno(ENOTDIR));
    return {};
}

SystemError not_a_lock_file(const std::filesystem::path& lock_path) {
    return SystemError(ERROR_BADDB, fmt::format("The lock file {} is not a regular file", lock_path.string()));
}

// MAX_FILE_SIZE >> 20 gives the limit in MiB: 128 for a limit of 128 << 20 bytes.
SystemError too_large(const std::filesystem::path& path) {
    return SystemError(ERROR_FILE_TOO_LARGE, fmt::format("The registry file {} would be larger than {} MiB",
                                                         path.string(), MAX_FILE_SIZE >> 20));
}

// The file a save replaces: the path itself, or the file its link leads to.
std::expected<std::filesystem::path, SystemError> write_target(const std::filesystem::path& path) {
    struct stat status {};
    // lstat sees a link as a link rather than following it. A missing path is not an error,
    // because the first save creates it.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return path;
        return std::unexpected(SystemError::from_errno(errno));
    }
    if (!S_ISLNK(status.st_mode)) return path;
    // The link stays; the file it leads to is replaced (the settings file may
    // live in a folder of the user's own, such as a repository of dotfiles).
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        const int code = errno;
        if (code != ENOENT) return std::unexpected(SystemError::from_errno(code));
        // A link to nothing: the file it names is not made, as the link may
        // point into a folder that is missing for now (a drive not mounted).
        std::error_code ignored;
        // The error_code overload keeps a failed readlink from throwing; the message then just
        // shows an empty target.
        const auto to = std::filesystem::read_symlink(path, ignored);
        return std::unexpected(
            SystemError(ERROR_FILE_NOT_FOUND, fmt::format("The registry file {} is a link to {}, which does not exist",
                                                          path.string(), to.string())));
    }
    // realpath returned a malloc'd buffer, so it is copied into a path and then released with
    // free.
    std::filesystem::path target(resolved);
    std::free(resolved);
    return target;
}

}  // namespace

// XDG_CONFIG_HOME counts only when it is absolute; an empty or relative value falls through to
// HOME. Without HOME, the password database entry for the real user id supplies the home folder.
std::expected<std::filesystem::path, SystemError> hive_path() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        // A fixed 16 KiB buffer holds the entry's strings. A lookup that needs more makes
        // getpwuid_r fail, which is reported as an unknown home folder.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::unexpected(SystemError(ERROR_PATH_NOT_FOUND, "The home folder is not known"));
        }
        base = std::filesystem::path(found->pw_dir) / ".config";
    }
    return base / "tavrin" / "registry.reg";
}

// Maps the file library's errors onto SystemError. A missing file becomes an empty optional rather
// than an error, so a first run reads as no data at all.
std::expected<std::optional<std::string>, SystemError> read_file(const std::filesystem::path& path) {
    auto text = platform::file::read_regular_file(path, MAX_FILE_SIZE);
    if (text) return std::optional<std::string>(std::move(*text));
    const platform::file::ReadError& error = text.error();
    switch (error.kind()) {
        case platform::file::ReadError::Kind::System:
            if (error.os_error() == ENOENT) return std::optional<std::string>();
            return std::unexpected(SystemError::from_errno(error.os_error()));
        case platform::file::ReadError::Kind::NotRegular:
            return std::unexpected(
                SystemError(ERROR_BADDB, fmt::format("The registry file {} is not a regular file", path.string())));
        // TooLarge leaves the switch so that it shares replace_file's size message.
        case platform::file::ReadError::Kind::TooLarge: break;
    }
    return std::unexpected(too_large(path));
}

std::expected<HiveLock, SystemError> HiveLock::acquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds wait) {
    // The lock file lives beside the registry file, so its folder must exist before open can
    // create it.
    if (auto made = make_folders(path.parent_path()); !made) return std::unexpected(made.error());
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    // Never through a link: it would create the file it names, wherever that is.
    const int fd =
        open_retrying(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    // With O_NOFOLLOW, a link as the last component fails with ELOOP; that case is reported as a
    // bad lock file rather than as a raw errno.
    if (fd < 0 && errno == ELOOP) return std::unexpected(not_a_lock_file(lock_path));
    if (fd < 0) return std::unexpected(SystemError::from_errno(errno));
    // The descriptor is wrapped at once, so every early return below closes it.
    HiveLock lock{platform::file::Descriptor(fd)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(SystemError::from_errno(errno));
    // O_NONBLOCK keeps open from waiting on something like a FIFO; fstat then refuses anything
    // that is not a regular file.
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_lock_file(lock_path));
    // A lock held by a process that hangs must not hang this one: try for a
    // while, then give up and say why.
    const auto give_up = std::chrono::steady_clock::now() + wait;
    // A non-blocking flock is polled every LOCK_POLL: with the default 3000 ms wait that is about
    // 150 tries before ERROR_LOCK_VIOLATION. The deadline uses the steady clock, so a change of
    // wall-clock time cannot stretch or cut it.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(SystemError::from_errno(errno));
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::unexpected(SystemError(
                ERROR_LOCK_VIOLATION, fmt::format("Another process has held the lock file {} for more than {} ms",
                                                  lock_path.string(), wait.count())));
        }
        std::this_thread::sleep_for(LOCK_POLL);
    }
    reached(SaveStep::Locked);
    // The lock moves into the result and is released only when the descriptor it owns is closed.
    return lock;
}

std::expected<void, SystemError> replace_file(const std::filesystem::path& path, std::string_view text) {
    // The limit is checked before touching the disk, so a refused save leaves every file as it
    // was.
    if (text.size() > MAX_FILE_SIZE) return std::unexpected(too_large(path));
    const auto target = write_target(path);
    if (!target) return std::unexpected(target.error());
    // The temporary file sits beside the resolved target, not beside the link, so the rename stays
    // within one folder and one filesystem.
    std::filesystem::path temp = *target;
    temp += ".tmp";
    // Only the lock holder writes the temporary file; one left by a save that
    // was killed is simply replaced.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(SystemError::from_errno(errno));
    // After the unlink, O_EXCL makes open fail rather than reuse anything that appeared at that
    // name in between.
    platform::file::Descriptor fd(
        open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(SystemError::from_errno(errno));
    // Closes and removes the temporary file before reporting, so a failed save leaves only the old
    // file. The code is passed in because close and unlink may change errno.
    const auto fail = [&](int code) {
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    };
    reached(SaveStep::TempCreated);

    struct stat old {};
    // Copies the old file's mode bits (07777 keeps setuid, setgid and sticky) onto the new file.
    // With no old file, or one that is not regular, the new file keeps its creation mode: 0666
    // less the umask.
    if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        return fail(errno);
    }
    // The text is split only to give TempHalfWritten a point between two writes; for 7 bytes, 3
    // are written and then 4.
    const std::size_t half = text.size() / 2;
    if (const int code = write_all(fd.get(), text.substr(0, half)); code != 0) return fail(code);
    reached(SaveStep::TempHalfWritten);
    if (const int code = write_all(fd.get(), text.substr(half)); code != 0) return fail(code);
    reached(SaveStep::TempWritten);
    // The data must be on disk before the rename; otherwise a crash could leave the name pointing
    // at an empty or partial file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    reached(SaveStep::TempSynced);
    // A failed close can report a delayed write error, so it also aborts the save.
    if (fd.close() != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    }
    // rename swaps the target in one step, so a reader sees either the old file or the new one.
    if (::rename(temp.c_str(), target->c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    }
    reached(SaveStep::Renamed);

    // The rename is durable only once the folder is.
    platform::file::Descriptor folder(open_retrying(target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(SystemError::from_errno(errno));
    // EINVAL is ignored because some filesystems do not support fsync on a folder; by then the new
    // file is already in place.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return std::unexpected(SystemError::from_errno(errno));
    reached(SaveStep::FolderSynced);
    return {};
}

// Stored atomically, so a test may set or clear the hook while a save runs on another thread.
void set_save_hook(SaveHook hook) noexcept { save_hook.store(hook); }

}  // namespace platform::registry::internal
