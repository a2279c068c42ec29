#pragma once
// Reading a whole file that came from outside (a face, the settings file)
// without trusting what its path names: the open never waits (a FIFO put in
// the file's place), anything but a regular file is refused once links are
// followed (a directory, a device, /dev/zero behind a link), and so is a file
// above the caller's limit, before the read (a huge sparse file) and while it
// runs (a file that keeps growing).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace platform::file {

// An open file descriptor, closed when it goes out of scope. A move hands
// the descriptor over and leaves the source empty (-1); a move onto one that
// holds a descriptor closes that first.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over to the caller and leaves this one empty.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and gives close's result (a delayed write error shows here).
    int close() noexcept;

private:
    int fd_ = -1;
};

// Why a file could not be read.
class ReadError {
public:
    enum class Kind {
        System,      // the system refused the open or a read
        NotRegular,  // a directory, FIFO, device or socket
        TooLarge,    // more bytes than the limit
    };

    static ReadError system(int errno_value) noexcept { return ReadError(Kind::System, errno_value, 0); }
    static ReadError not_regular(std::uint32_t file_type) noexcept { return ReadError(Kind::NotRegular, 0, file_type); }
    static ReadError too_large(std::uint64_t limit) noexcept { return ReadError(Kind::TooLarge, 0, limit); }

    Kind kind() const noexcept { return kind_; }
    // The errno of a System failure; 0 for the others.
    int os_error() const noexcept { return os_error_; }

    // "No such file or directory (os error 2)", "Not a regular file: a FIFO",
    // "File too large: more than 1536 KiB".
    std::string message() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;

private:
    ReadError(Kind kind, int os_error, std::uint64_t detail) noexcept
        : kind_(kind), os_error_(os_error), detail_(detail) {}

    Kind kind_;
    int os_error_;
    std::uint64_t detail_;  // the file type bits, or the limit
};

// The bytes of the regular file at `path` (links followed), at most
// `max_bytes` of them.
std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace platform::file
