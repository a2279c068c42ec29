#include "platform/registry/internal/hive_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry::internal {
namespace {

std::atomic<SaveHook> save_hook{nullptr};

void reached(SaveStep step) {
    if (const SaveHook hook = save_hook.load()) hook(step);
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now and reports the result (a delayed write error shows here).
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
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

std::expected<void, SystemError> make_folders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(SystemError::from_errno(errno));
        }
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(SystemError::from_errno(ENOTDIR));
    return {};
}

SystemError too_large(const std::filesystem::path& path) {
    return SystemError(ERROR_FILE_TOO_LARGE, fmt::format("The registry file {} would be larger than {} MiB",
                                                         path.string(), MAX_FILE_SIZE >> 20));
}

}  // namespace

std::expected<std::filesystem::path, SystemError> hive_path() {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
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

std::expected<std::optional<std::string>, SystemError> read_file(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO put in the file's place cannot hang the open.
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(SystemError::from_errno(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(
            SystemError(ERROR_BADDB, fmt::format("The registry file {} is not a regular file", path.string())));
    }
    if (static_cast<std::uint64_t>(status.st_size) > MAX_FILE_SIZE) return std::unexpected(too_large(path));
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::from_errno(errno));
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(got) > MAX_FILE_SIZE) return std::unexpected(too_large(path));
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<HiveLock, SystemError> HiveLock::acquire(const std::filesystem::path& path) {
    if (auto made = make_folders(path.parent_path()); !made) return std::unexpected(made.error());
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    const int fd = open_retrying(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return std::unexpected(SystemError::from_errno(errno));
    HiveLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(SystemError::from_errno(errno));
    }
    reached(SaveStep::Locked);
    return lock;
}

HiveLock::HiveLock(HiveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HiveLock& HiveLock::operator=(HiveLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HiveLock::~HiveLock() {
    // Closing the last descriptor of the lock file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, SystemError> replace_file(const std::filesystem::path& path, std::string_view text) {
    if (text.size() > MAX_FILE_SIZE) return std::unexpected(too_large(path));
    std::filesystem::path temp = path;
    temp += ".tmp";
    // Only the lock holder writes the temporary file; one left by a save that
    // was killed is simply replaced.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(SystemError::from_errno(errno));
    Fd fd(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(SystemError::from_errno(errno));
    const auto fail = [&](int code) {
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    };
    reached(SaveStep::TempCreated);

    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0) {
        return fail(errno);
    }
    const std::size_t half = text.size() / 2;
    if (const int code = write_all(fd.get(), text.substr(0, half)); code != 0) return fail(code);
    reached(SaveStep::TempHalfWritten);
    if (const int code = write_all(fd.get(), text.substr(half)); code != 0) return fail(code);
    reached(SaveStep::TempWritten);
    if (::fsync(fd.get()) != 0) return fail(errno);
    reached(SaveStep::TempSynced);
    if (fd.close() != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(SystemError::from_errno(code));
    }
    reached(SaveStep::Renamed);

    // The rename is durable only once the folder is.
    Fd folder(open_retrying(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(SystemError::from_errno(errno));
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return std::unexpected(SystemError::from_errno(errno));
    reached(SaveStep::FolderSynced);
    return {};
}

void set_save_hook(SaveHook hook) noexcept { save_hook.store(hook); }

}  // namespace platform::registry::internal
