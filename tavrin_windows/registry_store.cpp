/*
 * Stores one face's settings as registry values under HKEY_CURRENT_USER, with RegistryKey wrapping
 * an owned handle around the platform::registry calls and RegistryValue holding the raw bytes and
 * type code of one value. load_settings opens the face's key read-only, and for each schema entry
 * read_setting queries the value and setting_from_value decodes it by the entry's kind. Anything
 * of the wrong type, content or range is dropped, so the default applies. save_settings creates or
 * opens the key, then writes each setting it holds in the encoding of that setting's own variant
 * or deletes the stored value. Only the final flush commits, so any error returns before anything
 * reaches the file.
 */
#include "tavrin_windows/registry_store.hpp"

#include "platform/registry/utf16.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tavrin_windows::registry_store {
namespace {

namespace reg = platform::registry;
namespace settings = tavrin_core::settings;

// The first buffer of a query; a larger value makes it grow.
constexpr std::uint32_t QUERY_BUFFER_SIZE = 2048;

// Merges several lambdas into one visitor, so std::visit picks the lambda whose parameter matches
// the active alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// REG_EXPAND_SZ counts as text, but it is never expanded, so "%BG%" stays literal and then fails
// to parse as a color.
bool is_text_type(std::uint32_t type) {
    return type == reg::REG_SZ || type == reg::REG_EXPAND_SZ || type == reg::REG_MULTI_SZ;
}

// A REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly 4 bytes, as a signed number.
std::optional<std::int32_t> dword_of(const RegistryValue& value) {
    // The size check comes before indexing b[0..3]; a 3-byte REG_DWORD or an 8-byte REG_QWORD
    // gives nullopt rather than a partial read.
    if (value.bytes.size() != 4) return std::nullopt;
    const auto& b = value.bytes;
    std::uint32_t bits;
    if (value.type == reg::REG_DWORD) {
        // Little-endian: bytes 1f,cb,b0,00 give 0x00b0cb1f.
        bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    } else if (value.type == reg::REG_DWORD_BIG_ENDIAN) {
        // Big-endian, the same bytes in reverse order: 00,00,00,50 give 0x50 = 80.
        bits = std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
    } else {
        return std::nullopt;
    }
    // Reinterpreted as signed, so dword:ffffffff becomes -1, which the Number range check can then
    // reject.
    return static_cast<std::int32_t>(bits);
}

// Only a non-text type yields nullopt here; the error from to_text is dropped, so callers see
// plain absence.
std::optional<std::string> text_of(const RegistryValue& value) {
    if (!is_text_type(value.type)) return std::nullopt;
    auto text = value.to_text();
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Results of deleting a value that mean it is not there.
bool is_absent(std::uint32_t code) {
    // save_settings uses this list so that deleting a value that is already missing is not treated
    // as a failure.
    constexpr std::array<std::uint32_t, 5> ABSENT = {reg::ERROR_FILE_NOT_FOUND, reg::ERROR_PATH_NOT_FOUND,
                                                     reg::ERROR_INVALID_DRIVE, reg::ERROR_BAD_NETPATH,
                                                     reg::ERROR_BAD_NET_NAME};
    return std::ranges::find(ABSENT, code) != ABSENT.end();
}

// The encoding follows the value's own variant, not the schema entry's kind: a TimeFormat stored
// under a Color entry is still written as text such as "12".
std::expected<void, SystemError> write_value(RegistryKey& key, std::string_view name,
                                             const settings::SettingValue& value) {
    return std::visit(
        Overloaded{
            [&](const settings::SettingValue::Boolean& v) { return key.set_dword_value(name, v.value ? 1 : 0); },
            [&](const settings::SettingValue::Number& v) {
                // Negative numbers wrap: -1 is written as 0xFFFFFFFF, and dword_of reads it back
                // as -1.
                return key.set_dword_value(name, static_cast<std::uint32_t>(v.value));
            },
            [&](const settings::SettingValue::Color& v) {
                // format_color yields lowercase hex, for example "#204545".
                return key.set_string_value(name, settings::format_color(v.value));
            },
            [&](const settings::SettingValue::TimeFormat& v) { return key.set_string_value(name, v.value.to_text()); },
            [&](const settings::SettingValue::Choice& v) { return key.set_string_value(name, v.value); },
        },
        value.base());
}

// Wraps the predefined root, which the destructor never closes, so this temporary can go out of
// scope freely.
RegistryKey current_user() { return RegistryKey(reg::HKEY_CURRENT_USER); }

}  // namespace

std::expected<std::string, SystemError> RegistryValue::to_text() const {
    if (!is_text_type(type)) return std::unexpected(SystemError(reg::ERROR_BAD_FILE_TYPE));
    // Conversion works in 2-byte units; a trailing odd byte is ignored.
    std::string text = reg::utf16le_to_utf8(bytes);
    // Strips every trailing NUL, not just one, while inner NULs are kept. An empty or all-NUL
    // value gives npos and so an empty string.
    const std::size_t end = text.find_last_not_of('\0');
    text.resize(end == std::string::npos ? 0 : end + 1);
    // Each separator NUL becomes a line feed: "a\0\0b" (an empty string between the two) gives
    // "a\n\nb".
    if (type == reg::REG_MULTI_SZ) std::ranges::replace(text, '\0', '\n');
    return text;
}

// A moved-from key holds a predefined key, which is never closed.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, reg::HKEY_CURRENT_USER)) {}

// The old handle moves into a temporary whose destructor closes it at the end of the block. The
// source is left holding HKEY_CURRENT_USER, so its own destructor closes nothing.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        RegistryKey old(std::exchange(handle_, std::exchange(other.handle_, reg::HKEY_CURRENT_USER)));
    }
    return *this;
}

// A failure from close_key is discarded, since a destructor has no way to report it.
RegistryKey::~RegistryKey() {
    // The predefined root keys (0x80000000 and above, sign-extended) are never closed.
    if (static_cast<std::uint64_t>(handle_) < static_cast<std::uint64_t>(reg::HKEY_CLASSES_ROOT)) {
        (void)reg::close_key(handle_);
    }
}

// The new RegistryKey owns the opened handle; errors from open_key pass through unchanged.
std::expected<RegistryKey, SystemError> RegistryKey::open_subkey(std::string_view path, std::uint32_t options,
                                                                 std::uint32_t access) const {
    auto key = reg::open_key(handle_, path, options, access);
    if (!key) return std::unexpected(key.error());
    return RegistryKey(*key);
}

// The disposition reported by create_key is passed along as is, next to the owning key.
std::expected<std::pair<RegistryKey, RegistryKey::Disposition>, SystemError> RegistryKey::create_subkey(
    std::string_view path, std::uint32_t options, std::uint32_t access) const {
    auto created = reg::create_key(handle_, path, options, access);
    if (!created) return std::unexpected(created.error());
    return std::pair(RegistryKey(created->key), created->disposition);
}

std::expected<RegistryValue, SystemError> RegistryKey::query_value(std::string_view name) const {
    // Starts with a 2048-byte buffer. A larger value makes query_value report ERROR_MORE_DATA with
    // the needed size, and the loop retries. It keeps retrying if the value grows between calls.
    std::vector<std::uint8_t> buffer(QUERY_BUFFER_SIZE);
    std::uint32_t size = QUERY_BUFFER_SIZE;
    std::uint32_t type = reg::REG_NONE;
    for (;;) {
        auto queried = reg::query_value(handle_, name, type, buffer.data(), size);
        if (queried) break;
        // Any other error, such as ERROR_FILE_NOT_FOUND for a missing name, ends the query.
        if (queried.error().code() != reg::ERROR_MORE_DATA) return std::unexpected(queried.error());
        // `size` now says how large the value is.
        buffer.resize(size);
    }
    // Shrinks the buffer to the bytes actually returned, so a 6002-byte value is not padded to the
    // buffer size.
    buffer.resize(size);
    // REG_QWORD is 11, the highest type accepted; hex(c), code 12, is refused even if its bytes
    // look like text.
    if (type > reg::REG_QWORD) return std::unexpected(SystemError(reg::ERROR_BAD_FILE_TYPE));
    return RegistryValue{std::move(buffer), type};
}

// Appends two zero bytes, which form one UTF-16 NUL: "#b0cb1f" is stored as 16 bytes.
std::expected<void, SystemError> RegistryKey::set_string_value(std::string_view name, std::string_view text) {
    std::vector<std::uint8_t> bytes = reg::utf8_to_utf16le(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return reg::set_value(handle_, name, reg::REG_SZ, bytes);
}

// For example, 60 becomes 3c,00,00,00, which the file shows as dword:0000003c.
std::expected<void, SystemError> RegistryKey::set_dword_value(std::string_view name, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return reg::set_value(handle_, name, reg::REG_DWORD, bytes);
}

// Errors pass through unchanged; save_settings decides which of them mean "already absent".
std::expected<void, SystemError> RegistryKey::delete_value(std::string_view name) {
    return reg::delete_value(handle_, name);
}

std::expected<void, SystemError> RegistryKey::flush() { return reg::flush_key(handle_); }

// The path is relative to HKEY_CURRENT_USER; a face id of "Lumset" gives "Software\Tavrin\Lumset".
std::string key_path(std::string_view face_id) { return fmt::format("{}\\{}", "Software\\Tavrin", face_id); }

// The value's type must fit the kind: Color, TimeFormat and Choice need one of the text types,
// while Number and Boolean need a 4-byte DWORD of either byte order.
std::optional<settings::SettingValue> setting_from_value(const RegistryValue& value, const settings::SettingDef& def) {
    return std::visit(
        Overloaded{
            [&](const settings::SettingKind::Color&) -> std::optional<settings::SettingValue> {
                const auto text = text_of(value);
                if (!text) return std::nullopt;
                // The tests show that surrounding spaces and uppercase hex are accepted here,
                // while a 5-digit color is not.
                const auto rgb = settings::parse_color(*text);
                if (!rgb) return std::nullopt;
                return settings::SettingValue::Color{*rgb};
            },
            [&](const settings::SettingKind::TimeFormat&) -> std::optional<settings::SettingValue> {
                const auto text = text_of(value);
                if (!text) return std::nullopt;
                const auto format = settings::HourFormat::parse(*text);
                if (!format) return std::nullopt;
                return settings::SettingValue::TimeFormat{*format};
            },
            [&](const settings::SettingKind::Choice&) -> std::optional<settings::SettingValue> {
                const auto text = text_of(value);
                if (!text) return std::nullopt;
                // Parses against the whole kind, so only the text of one of its options is
                // accepted; "on" matches, "On" does not.
                return settings::SettingKind::parse(def.kind, *text);
            },
            [&](const settings::SettingKind::Number& kind) -> std::optional<settings::SettingValue> {
                const auto number = dword_of(value);
                // Both bounds are inclusive; a value outside them is dropped rather than clamped.
                if (!number || *number < kind.min || *number > kind.max) return std::nullopt;
                return settings::SettingValue::Number{*number};
            },
            [&](const settings::SettingKind::Boolean&) -> std::optional<settings::SettingValue> {
                const auto number = dword_of(value);
                if (!number) return std::nullopt;
                // Any nonzero value is true, so dword:00000007 loads as true.
                return settings::SettingValue::Boolean{*number != 0};
            },
        },
        static_cast<const settings::SettingKind::variant&>(def.kind));
}

std::optional<std::pair<std::string, settings::SettingValue>> read_setting(const RegistryKey& key,
                                                                          const settings::SettingDef& def) {
    // Lookup is by the schema's key, and the registry matches names without regard to case, so
    // "HourColor" in the file loads as "hourcolor".
    const auto value = key.query_value(def.key);
    if (!value) return std::nullopt;
    auto setting = setting_from_value(*value, def);
    if (!setting) return std::nullopt;
    return std::pair(std::string(def.key), std::move(*setting));
}

settings::Settings load_settings(std::string_view face_id, std::span<const settings::SettingDef> schema) {
    settings::Settings stored;
    // A key that cannot be opened (missing, or a file that cannot be read) holds nothing.
    const auto key = current_user().open_subkey(key_path(face_id), reg::REG_OPTION_NON_VOLATILE, reg::KEY_READ);
    // A key that cannot be opened gives empty settings, so every default applies.
    if (!key) return stored;
    for (const settings::SettingDef& def : schema) {
        // An entry that fails to read is skipped alone; the others still load.
        if (auto setting = read_setting(*key, def)) stored.set(std::move(setting->first), std::move(setting->second));
    }
    return stored;
}

std::expected<void, SystemError> save_settings(std::string_view face_id,
                                               std::span<const settings::SettingDef> schema,
                                               const settings::Settings& settings) {
    // KEY_ALL_ACCESS covers the writes, deletes and flush below; the key and any missing parents
    // are created.
    auto created =
        current_user().create_subkey(key_path(face_id), reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS);
    if (!created) return std::unexpected(created.error());
    // The key lives inside created, so it is closed when the function returns, whether that is
    // early or after the flush.
    RegistryKey& key = created->first;
    // A failure returns before the flush, and closing the key drops every
    // change made so far: the file stays as it was.
    for (const settings::SettingDef& def : schema) {
        // Only schema keys are visited, so settings outside the schema are never written.
        const auto value = settings.get(def.key);
        if (!value) {
            // Tolerating absence lets a second identical save succeed after the first has already
            // deleted the value.
            if (auto deleted = key.delete_value(def.key); !deleted && !is_absent(deleted.error().code())) {
                return std::unexpected(deleted.error());
            }
        } else if (auto written = write_value(key, def.key, *value); !written) {
            return std::unexpected(written.error());
        }
    }
    // The flush result is the result of the whole save.
    return key.flush();
}

}  // namespace tavrin_windows::registry_store
