/*
 * Owns file descriptors and turns read failures into messages, and reads a file whole under a byte
 * limit. read_regular_file opens without blocking and runs fstat on the open descriptor, so the
 * type and size it checks belong to the file actually opened after links are followed. It refuses
 * non-regular files and oversize ones before reading, then reads in 64 KiB chunks and checks the
 * limit again before each append. Every early return closes the descriptor through Descriptor's
 * destructor.
 */
#include "platform/file/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::file {
namespace {

// Only non-regular types reach this through read_regular_file, so there is no case for S_IFREG.
std::string_view type_name(std::uint64_t type) {
    switch (type) {
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "of an unknown kind";
    }
}

// 1572864 gives "1536 KiB" and 4194304 gives "4 MiB", while 100 gives "100 bytes". Zero is
// excluded so that it reads "0 bytes", not "0 MiB".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024, MIB = KIB * KIB;
    if (bytes != 0 && bytes % MIB == 0) return fmt::format("{} MiB", bytes / MIB);
    if (bytes != 0 && bytes % KIB == 0) return fmt::format("{} KiB", bytes / KIB);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken. A self-move skips all
        // of this and keeps the descriptor.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// fd_ is set to -1 before close runs, so the destructor never closes it a second time, even when
// close fails.
int Descriptor::close() noexcept { return ::close(std::exchange(fd_, -1)); }

std::string ReadError::message() const {
    switch (kind_) {
        case Kind::System:
            // Gives text such as "No such file or directory (os error 2)".
            return fmt::format("{} (os error {})", std::system_category().message(os_error_), os_error_);
        case Kind::NotRegular: return fmt::format("Not a regular file: {}", type_name(detail_));
        case Kind::TooLarge: return fmt::format("File too large: more than {}", size_text(detail_));
    }
    return {};
}

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    // Regular files ignore it.
    int raw;
    // An open interrupted by a signal is retried rather than reported.
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    // The descriptor is wrapped at once, even when it is -1, so every return below closes it.
    const Descriptor fd(raw);
    if (fd.get() < 0) return std::unexpected(ReadError::system(errno));
    struct stat status {};
    // fstat runs on the descriptor, not the path, so a file swapped in after the open cannot
    // change the answer.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(ReadError::system(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(ReadError::not_regular(status.st_mode & S_IFMT));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // A file exactly at the limit passes. A sparse 1 GiB file under a limit of 100 is refused here
    // without a byte being read.
    if (size > max_bytes) return std::unexpected(ReadError::too_large(max_bytes));

    std::string text;
    // The reserve comes after the limit check, so it never asks for more than max_bytes.
    text.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadError::system(errno));
        }
        if (got == 0) break;
        // The size seen at the open is no promise: the file may grow, and
        // files such as those of /proc say 0.
        if (text.size() + static_cast<std::uint64_t>(got) > max_bytes) {
            return std::unexpected(ReadError::too_large(max_bytes));
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace platform::file
