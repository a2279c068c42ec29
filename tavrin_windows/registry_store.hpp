#pragma once
// The user's settings of a face in the registry: one value per setting key
// under HKEY_CURRENT_USER\Software\Tavrin\<face id>. Reading forgives
// everything (what cannot be read counts as not stored, so the default
// applies); saving is strict and all or nothing: it reports the first error
// and then writes nothing.

#include "platform/registry/error.hpp"
#include "platform/registry/registry.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_windows::registry_store {

using SystemError = platform::registry::SystemError;

// A raw value as read: exactly the bytes the registry holds, and its type code.
struct RegistryValue {
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = platform::registry::REG_NONE;

    // The text of a REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ (its
    // strings joined by line feeds), without the NULs at its end; any other
    // type gives ERROR_BAD_FILE_TYPE.
    std::expected<std::string, SystemError> to_text() const;
};

// An owned handle of an open registry key, closed when dropped unless it is
// one of the predefined root keys.
class RegistryKey {
public:
    using Disposition = platform::registry::Disposition;

    // Takes over the handle.
    explicit RegistryKey(platform::registry::Hkey handle) noexcept : handle_(handle) {}
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    platform::registry::Hkey handle() const noexcept { return handle_; }

    std::expected<RegistryKey, SystemError> open_subkey(std::string_view path, std::uint32_t options,
                                                        std::uint32_t access) const;
    // Creates the key and any missing keys above it, or opens it.
    std::expected<std::pair<RegistryKey, Disposition>, SystemError> create_subkey(std::string_view path,
                                                                                  std::uint32_t options,
                                                                                  std::uint32_t access) const;

    // The whole value, of any size; a type code above 11 is ERROR_BAD_FILE_TYPE.
    std::expected<RegistryValue, SystemError> query_value(std::string_view name) const;
    // A REG_SZ: the text as UTF-16LE with one NUL at the end.
    std::expected<void, SystemError> set_string_value(std::string_view name, std::string_view text);
    // A REG_DWORD: 4 bytes, little-endian.
    std::expected<void, SystemError> set_dword_value(std::string_view name, std::uint32_t value);
    std::expected<void, SystemError> delete_value(std::string_view name);
    // Writes every change made through the key since it was opened, at once.
    std::expected<void, SystemError> flush();

private:
    platform::registry::Hkey handle_;
};

// "Software\Tavrin\<face id>"
std::string key_path(std::string_view face_id);

// The stored settings of the schema; whatever is missing or unreadable is
// left out.
tavrin_core::settings::Settings load_settings(std::string_view face_id,
                                              std::span<const tavrin_core::settings::SettingDef> schema);

// Writes each schema key's value in the encoding of its own variant, and
// deletes the stored value of each schema key the settings do not hold.
// Nothing is written unless every value could be handled.
std::expected<void, SystemError> save_settings(std::string_view face_id,
                                               std::span<const tavrin_core::settings::SettingDef> schema,
                                               const tavrin_core::settings::Settings& settings);

// The value of one schema entry, when it is stored with a type and content
// the entry's kind accepts.
std::optional<tavrin_core::settings::SettingValue> setting_from_value(const RegistryValue& value,
                                                                      const tavrin_core::settings::SettingDef& def);
// The same, queried from the key.
std::optional<std::pair<std::string, tavrin_core::settings::SettingValue>> read_setting(
    const RegistryKey& key, const tavrin_core::settings::SettingDef& def);

}  // namespace tavrin_windows::registry_store
