#pragma once
// Result codes of the registry calls, numbered as Win32 numbers them so that
// callers can test them as they would there, and the error that carries one.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::registry {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_DRIVE = 15;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr std::uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr std::uint32_t ERROR_BAD_NET_NAME = 67;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr std::uint32_t ERROR_BUSY = 170;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_BAD_FILE_TYPE = 222;
inline constexpr std::uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_BADDB = 1009;
inline constexpr std::uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr std::uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;

// A failed registry call. Its message is the system's text for the failure,
// then " (os error N)". A failure that came from the operating system keeps
// the system's own text and number (errno); one that the registry itself
// found carries its own text and its code.
class SystemError {
public:
    // The registry's own failure, with the standard text of its code.
    explicit SystemError(std::uint32_t code);
    // The registry's own failure, with a text that says more.
    SystemError(std::uint32_t code, std::string text);
    // A failure of the operating system: the code is the nearest registry
    // code (ENOENT gives ERROR_FILE_NOT_FOUND, EACCES ERROR_ACCESS_DENIED).
    static SystemError from_errno(int errno_value);

    // The registry result code the caller tests.
    std::uint32_t code() const noexcept { return code_; }
    // The number shown after "os error": errno for the system's failures.
    std::uint32_t os_code() const noexcept { return os_code_; }
    const std::string& text() const noexcept { return text_; }
    // "No such file or directory (os error 2)"
    std::string message() const;

    friend bool operator==(const SystemError&, const SystemError&) = default;

private:
    SystemError(std::uint32_t code, std::uint32_t os_code, std::string text);

    std::uint32_t code_;
    std::uint32_t os_code_;
    std::string text_;
};

}  // namespace platform::registry

template <>
struct fmt::formatter<platform::registry::SystemError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const platform::registry::SystemError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};
