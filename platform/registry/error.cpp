/*
 * Maps registry result codes to fixed English texts and errno values to the nearest registry
 * codes, and builds SystemError from either. A failure the registry found itself uses its code as
 * the os code. A failure from errno keeps the errno value and the system's message, with the
 * registry code chosen by code_of_errno.
 */
#include "platform/registry/error.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform::registry {
namespace {

std::string_view standard_text(std::uint32_t code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return "The registry key or value does not exist";
        case ERROR_PATH_NOT_FOUND: return "The registry path does not exist";
        case ERROR_ACCESS_DENIED: return "Access is denied";
        case ERROR_INVALID_HANDLE: return "The registry key handle is invalid";
        case ERROR_INVALID_PARAMETER: return "The parameter is incorrect";
        case ERROR_BAD_PATHNAME: return "The registry key path is not valid";
        case ERROR_BUSY: return "The registry is busy";
        case ERROR_LOCK_VIOLATION: return "The registry file is locked by another process";
        case ERROR_BAD_FILE_TYPE: return "The registry value is not text";
        case ERROR_FILE_TOO_LARGE: return "The registry file is too large";
        case ERROR_MORE_DATA: return "More data is available";
        case ERROR_BADDB: return "The registry file is corrupt";
        // Codes without a text of their own fall back to this one. These include some that
        // code_of_errno returns, such as ERROR_DISK_FULL.
        default: return "The registry call failed";
    }
}

std::uint32_t code_of_errno(int value) {
    // Several errno values collapse into one code, so only os_code keeps the original errno.
    switch (value) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY: return ERROR_BUSY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case EIO: return ERROR_IO_DEVICE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

// The os code repeats the registry code, so SystemError(ERROR_BUSY) has the message "The registry
// is busy (os error 170)".
SystemError::SystemError(std::uint32_t code) : SystemError(code, code, std::string(standard_text(code))) {}

SystemError::SystemError(std::uint32_t code, std::string text) : SystemError(code, code, std::move(text)) {}

SystemError::SystemError(std::uint32_t code, std::uint32_t os_code, std::string text)
    : code_(code), os_code_(os_code), text_(std::move(text)) {}

SystemError SystemError::from_errno(int errno_value) {
    // The text is the system category's message for the errno value, not the text from
    // standard_text.
    return SystemError(code_of_errno(errno_value), static_cast<std::uint32_t>(errno_value),
                       std::system_category().message(errno_value));
}

std::string SystemError::message() const { return fmt::format("{} (os error {})", text_, os_code_); }

}  // namespace platform::registry
