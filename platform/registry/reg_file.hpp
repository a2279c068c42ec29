#pragma once
// The registry file: UTF-8 text in the syntax of Windows registry exports.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Tavrin\Lumset]
//   "hourcolor"="#b0cb1f"
//   "size"=dword:0000005a
//   "blob"=hex:01,02,03
//   "other"=hex(7):61,00,00,00,00,00
//
// A section per key, then its values: "text" for a REG_SZ, dword:xxxxxxxx for
// a 4-byte REG_DWORD, hex: for REG_BINARY and hex(N): for every other type
// code N (hexadecimal). Hex data may go on over several lines, each but the
// last ending in a backslash. Names and texts escape only backslash and double
// quote. A value keeps its type code and raw bytes (a REG_SZ as UTF-16LE with
// its NUL), so what is read is byte for byte what was written. Lines starting
// with ";" are comments. A later line for the same value wins; key paths and
// value names are compared without regard to ASCII case, as Windows does.
//
// Everything here is pure and linear in the size of the text, so any bytes,
// however hostile, can be given to it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::registry {

// Value type codes.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

inline constexpr std::string_view FILE_HEADER = "Windows Registry Editor Version 5.00";

struct Value {
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
    friend bool operator==(const Value&, const Value&) = default;
};

struct ParseError {
    std::size_t line = 0;  // from 1
    std::string reason;

    std::string message() const;  // "line 3: ..."
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// How a value's data is written.
enum class DataForm : std::uint8_t { Text, Dword, Hex };

// One key or value line of a file (a value's hex data may span lines).
struct Entry {
    enum class Kind : std::uint8_t { Key, Value };
    Kind kind = Kind::Key;
    std::size_t line = 0;   // the line it starts on, from 1
    std::size_t start = 0;  // from the start of its first line...
    std::size_t end = 0;    // ...to after its last line break, or the end of the text
    std::string_view path;  // Key: the path between the brackets
    std::string_view name;  // Value: between the quotes, escapes as written; empty for "@"
    DataForm form = DataForm::Text;
    std::uint32_t type = REG_NONE;
    std::string_view data;  // Value: as written after "=" and the form's prefix

    // Value: the name with its escapes resolved.
    std::string decoded_name() const;
    // Value: whether the name is this one (ASCII case ignored).
    bool name_is(std::string_view name) const noexcept;
    // Value: the type code and bytes.
    Value decoded_value() const;
};

// Reads a file's key and value lines one by one, checking each; blank lines
// and comments are passed over. An empty text is a file with no keys. A UTF-8
// byte order mark at the start is allowed.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept;

    // A reader of the lines that follow a key line, up to the next key, in a
    // text that a Reader has already read whole: only values, blanks and
    // comments. Offsets are relative to `body`.
    static Reader section_body(std::string_view body) noexcept;

    // The next entry, or nothing at the end of the text or at an error.
    std::optional<Entry> next();
    // Set once next() stopped at something that is not registry file syntax.
    const std::optional<ParseError>& error() const noexcept { return error_; }
    // "\r\n" when the file's first line ends so, else "\n".
    std::string_view line_break() const noexcept { return crlf_ ? "\r\n" : "\n"; }

private:
    std::optional<Entry> fail(std::string reason);
    std::optional<Entry> read_value(Entry entry, std::string_view content, std::size_t content_start);
    bool read_hex(std::size_t p, std::size_t end, std::size_t& data_end);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 0;  // lines read so far
    bool header_read_ = false;
    bool in_section_ = false;
    bool crlf_ = false;
    bool trusted_ = false;  // known to be UTF-8
    std::optional<ParseError> error_;
};

// Whether a key path or value name can stand in a file: valid UTF-8 without
// line breaks.
bool is_writable_name(std::string_view name) noexcept;
// Paths and names compared as Windows compares them (ASCII case ignored).
bool same_name(std::string_view a, std::string_view b) noexcept;
// The form in which names that compare the same are equal: ASCII lower case.
std::string folded_name(std::string_view name);
// Whether `key` is the key at `path` or one below it.
bool is_same_or_below(std::string_view key, std::string_view path) noexcept;

// "[path]" and a line break.
std::string format_key(std::string_view path, std::string_view line_break = "\n");
// A value's line(s) and a line break. A REG_SZ is written as "text" only
// when its bytes are exactly one UTF-16 text without line breaks and a single
// NUL at the end; any other REG_SZ is written as hex(1) so its bytes survive.
// Long hex data is wrapped at 80 columns as Windows does.
std::string format_value(std::string_view name, const Value& value, std::string_view line_break = "\n");

// A whole file read into keys, in file order, each with its value lines in
// order (nothing merged): for tests and tools that look at a file as a whole.
struct Key {
    std::string path;
    std::vector<std::pair<std::string, Value>> values;
    friend bool operator==(const Key&, const Key&) = default;
};
std::expected<std::vector<Key>, ParseError> parse(std::string_view text);

// Where one key stands in a file.
struct KeyLocation {
    bool exists = false;  // a section names the key or a key below it
    // The text after each of the key's own section lines, up to the next key.
    std::vector<std::string_view> bodies;
};
// Reads the whole text; a text that is not registry file syntax is the error.
std::expected<KeyLocation, ParseError> locate_key(std::string_view text, std::string_view path);

// The value of that name in the key's sections (the last line wins).
std::optional<Value> find_value(const KeyLocation& key, std::string_view name);

// What a save changes in one key: values set (with a value) or deleted
// (without), at most one change per name.
struct KeyEdit {
    std::string path;  // as written when the key gets its first section
    std::vector<std::pair<std::string, std::optional<Value>>> changes;
    bool created = false;  // the key is new: it gets a section even without values
};

// The text with the edits made and every other byte kept: the lines of the
// changed values are dropped from all of the key's sections and the values
// set are written at the end of its first section (or in a new section at the
// end of the file). An empty text becomes a new file.
std::expected<std::string, ParseError> apply_edits(std::string_view text, std::span<const KeyEdit> edits);

}  // namespace platform::registry
