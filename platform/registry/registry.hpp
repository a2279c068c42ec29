#pragma once
// The Win32 registry calls, served for HKEY_CURRENT_USER from the registry
// file (reg_file.hpp) at $XDG_CONFIG_HOME/tavrin/registry.reg.
//
// Unlike Win32, changes made through a key reach the file only when the key
// is flushed (RegFlushKey): every change since the last flush is written at
// once, atomically, and a key closed without a flush drops its changes. So a
// caller that fails half-way closes the key and the file stays as it was.
// A key opened for writing (create_key, or open_key with KEY_SET_VALUE)
// holds an exclusive lock on the file from its open until its close, and
// reads the file once at its open; a file that cannot be read or is not a
// registry file refuses the open, so it is never replaced. All keys opened
// for writing in one process share one set of changes and the one lock.
// Keys opened for reading see the file as it was at their open (and the
// unflushed changes of this process, when a key is open for writing).
//
// Key paths are separated by backslashes; paths and value names are UTF-8
// and compared without regard to ASCII case. Everything runs on one thread.

#include "platform/registry/error.hpp"
#include "platform/registry/reg_file.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace platform::registry {

// A key handle, as Win32 numbers them: the predefined root keys are the
// handles 0x80000000 and above, sign-extended to 64 bits.
enum class Hkey : std::uint64_t {};
inline constexpr Hkey HKEY_CLASSES_ROOT{0xFFFF'FFFF'8000'0000};
inline constexpr Hkey HKEY_CURRENT_USER{0xFFFF'FFFF'8000'0001};
inline constexpr Hkey HKEY_LOCAL_MACHINE{0xFFFF'FFFF'8000'0002};
inline constexpr Hkey HKEY_USERS{0xFFFF'FFFF'8000'0003};
inline constexpr Hkey HKEY_CURRENT_CONFIG{0xFFFF'FFFF'8000'0005};

// Access rights.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Options: only non-volatile keys are kept.
inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;

enum class Disposition : std::uint32_t { CreatedNewKey = 1, OpenedExistingKey = 2 };

struct CreatedKey {
    Hkey key;
    Disposition disposition;
};

// RegOpenKeyExW: the key at `sub_key` below `parent` (an empty sub_key opens
// the parent again). ERROR_FILE_NOT_FOUND when it does not exist.
std::expected<Hkey, SystemError> open_key(Hkey parent, std::string_view sub_key, std::uint32_t options,
                                          std::uint32_t access);

// RegCreateKeyExW: opens the key, or creates it and every missing key above.
std::expected<CreatedKey, SystemError> create_key(Hkey parent, std::string_view sub_key, std::uint32_t options,
                                                  std::uint32_t access);

// RegQueryValueExW: on entry `size` is the buffer's size in bytes; on return
// it is the value's size, and the type code is set. With a buffer too small
// the result is ERROR_MORE_DATA (and `size` says how much is needed); with
// `data` null only the type and size are given.
std::expected<void, SystemError> query_value(Hkey key, std::string_view name, std::uint32_t& type,
                                             std::uint8_t* data, std::uint32_t& size);

// RegSetValueExW: the value's type code and bytes, stored as given.
std::expected<void, SystemError> set_value(Hkey key, std::string_view name, std::uint32_t type,
                                           std::span<const std::uint8_t> data);

// RegDeleteValueW: ERROR_FILE_NOT_FOUND when there is no such value.
std::expected<void, SystemError> delete_value(Hkey key, std::string_view name);

// RegFlushKey: writes every change made since the last flush to the file.
std::expected<void, SystemError> flush_key(Hkey key);

// RegCloseKey: the predefined keys stay open.
std::expected<void, SystemError> close_key(Hkey key);

}  // namespace platform::registry
