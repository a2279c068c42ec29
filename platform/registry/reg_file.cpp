/*
 * Reads and writes the .reg text format used for the registry file. Reader walks the text one
 * entry at a time, yielding key lines and value lines as views into the text with their byte range
 * and line number; it stops at the first error and records it. parse builds whole keys from those
 * entries, while locate_key and find_value look up a single value without decoding the rest.
 * apply_edits copies the text unchanged, dropping edited values' lines and writing new ones at the
 * end of their section, or as new sections at the end of the file. format_key and format_value
 * produce the lines that are written.
 */
#include "platform/registry/reg_file.hpp"

#include "platform/registry/utf16.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <array>

namespace platform::registry {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The only names a key path may start with, compared without regard to ASCII case.
constexpr std::array<std::string_view, 5> ROOT_KEYS = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_CURRENT_CONFIG",
};
// Hex data is wrapped once a line is longer than this, as Windows does.
constexpr std::size_t WRAP_COLUMN = 76;

using text::ascii_istarts_with;
using text::hex_value;
constexpr auto fold = text::ascii_lower;

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The physical line at `start`: its text without the line break, and where
// the next line starts.
struct Line {
    std::string_view content;
    std::size_t next = 0;
    bool crlf = false;
};
// A line ends at the next '\n' or at the end of the text. A '\r' before '\n' is dropped and noted
// in crlf, but a '\r' on a last line without '\n' stays in the content. For "a\r\nb" this gives
// "a" with next 3 and crlf set, then "b" with next 4.
Line line_at(std::string_view text, std::size_t start) noexcept {
    const std::size_t eol = text.find('\n', start);
    Line line;
    line.next = eol == std::string_view::npos ? text.size() : eol + 1;
    line.content = text.substr(start, (eol == std::string_view::npos ? text.size() : eol) - start);
    if (!line.content.empty() && line.content.back() == '\r' && eol != std::string_view::npos) {
        line.content.remove_suffix(1);
        line.crlf = true;
    }
    return line;
}

// The length of a quoted name or text that starts after its opening quote
// (escapes \\ and \" only), or nothing when it is not closed or has another
// escape.
std::optional<std::size_t> quoted_length(std::string_view text, std::string& why) {
    // memchr for both characters keeps this fast on hostile lines of any length.
    std::size_t quote = text.find('"');
    // Jumps from escape to escape instead of scanning every character. An escaped quote moves the
    // search for the closing quote past it, and a backslash with nothing after it fails. For the
    // text a\"b" followed by x, the quote at 2 is escaped, so the search restarts at 3 and finds
    // the closing quote at 4, giving length 4.
    std::size_t backslash = text.find('\\');
    while (backslash < quote) {
        if (backslash + 1 >= text.size() || (text[backslash + 1] != '\\' && text[backslash + 1] != '"')) {
            why = "only \\\\ and \\\" may follow a backslash in a quoted text";
            return std::nullopt;
        }
        if (text[backslash + 1] == '"') quote = text.find('"', backslash + 2);
        backslash = text.find('\\', backslash + 2);
    }
    if (quote == std::string_view::npos) {
        why = "a quoted text has no closing quote";
        return std::nullopt;
    }
    return quote;
}

// Drops each backslash and keeps the character after it, so a doubled backslash becomes one and \"
// becomes a quote; a lone backslash at the very end is kept.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The inverse of unescape: a backslash goes before each backslash and each quote, the only two
// escapes quoted_length accepts.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

bool is_valid_path(std::string_view path) noexcept {
    const std::size_t root_end = path.find('\\');
    const std::string_view root = path.substr(0, root_end);
    bool known_root = false;
    for (std::string_view name : ROOT_KEYS) known_root = known_root || same_name(root, name);
    if (!known_root) return false;
    if (root_end == std::string_view::npos) return true;
    // No empty key names: no "\\", no "\" at the end.
    return path.back() != '\\' && path.find("\\\\") == std::string_view::npos;
}

// The bytes of a REG_SZ as one text, when they are exactly one clean
// UTF-16 text with a single NUL at the end and no line breaks.
std::optional<std::string> clean_text(const Value& value) {
    const auto& data = value.data;
    // Requires an even byte count ending in a two-byte UTF-16 NUL, and text with no NUL, CR or LF
    // inside. Otherwise format_value writes the value as hex instead of as a quoted text.
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
        return std::nullopt;
    }
    auto text = utf16le_to_utf8_exact(std::span(data).first(data.size() - 2));
    if (!text || text->find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return std::nullopt;
    return text;
}

}  // namespace

std::string ParseError::message() const { return fmt::format("line {}: {}", line, reason); }

bool same_name(std::string_view a, std::string_view b) noexcept { return text::ascii_iequals(a, b); }

std::string folded_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = fold(c);
    return out;
}

// True for the key itself and for any key below it, because the path must be followed by a
// backslash in the key. Path HKEY_USERS\Ab matches key HKEY_USERS\Ab\C, but not HKEY_USERS\Abc,
// whose character after the prefix is 'c'.
bool is_same_or_below(std::string_view key, std::string_view path) noexcept {
    return same_name(key, path) ||
           (key.size() > path.size() && key[path.size()] == '\\' && same_name(key.substr(0, path.size()), path));
}

// Refuses a name with a line break, or one that is not valid UTF-8, since the name is written
// quoted on a single line.
bool is_writable_name(std::string_view name) noexcept {
    return name.find_first_of("\r\n") == std::string_view::npos && platform::text::is_valid_utf8(name);
}

std::string Entry::decoded_name() const { return unescape(name); }

// Compares the still-escaped name with a plain one without building an unescaped copy. Each
// backslash is skipped and the character after it is compared, with both sides folded, so the
// stored x\"y matches the wanted x"y.
bool Entry::name_is(std::string_view wanted) const noexcept {
    std::size_t j = 0;
    for (std::size_t i = 0; i < name.size(); ++i, ++j) {
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        if (j >= wanted.size() || fold(name[i]) != fold(wanted[j])) return false;
    }
    return j == wanted.size();
}

Value Entry::decoded_value() const {
    Value value{.type = type, .data = {}};
    switch (form) {
        case DataForm::Text:
            // Text becomes UTF-16LE plus a two-byte NUL. Two bytes per UTF-8 byte is an upper
            // bound on the result, and unescaping is skipped when there is no backslash.
            value.data.reserve(2 * data.size() + 2);
            if (data.find('\\') == std::string_view::npos) {
                append_utf16le(value.data, data);
            } else {
                append_utf16le(value.data, unescape(data));
            }
            value.data.push_back(0);
            value.data.push_back(0);
            break;
        case DataForm::Dword: {
            std::uint32_t number = 0;
            // The reader allowed at most 8 digits, so the shifts fit in 32 bits. The bytes go out
            // little-endian: dword:1234 gives 34 12 00 00.
            for (char c : data) number = (number << 4) | static_cast<std::uint32_t>(hex_value(c));
            for (int k = 0; k < 4; ++k) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * k)));
            break;
        }
        case DataForm::Hex: {
            value.data.reserve(data.size() / 3 + 1);
            unsigned byte = 0;
            bool digits = false;
            for (char c : data) {
                if (const int v = hex_value(c); v >= 0) {
                    byte = (byte << 4) | static_cast<unsigned>(v);
                    digits = true;
                } else if (c == ',') {
                    value.data.push_back(static_cast<std::uint8_t>(byte));
                    byte = 0;
                    digits = false;
                }
            }
            if (digits) value.data.push_back(static_cast<std::uint8_t>(byte));
            break;
        }
    }
    return value;
}

Reader::Reader(std::string_view text) noexcept : text_(text) {}

// A reader over one section's body, as cut out by locate_key. It expects no header line, allows
// values at once, and skips the per-line UTF-8 check; its line numbers count from the body's
// start.
Reader Reader::section_body(std::string_view body) noexcept {
    Reader reader(body);
    reader.header_read_ = true;
    reader.in_section_ = true;
    reader.trusted_ = true;
    return reader;
}

// Records the error with the current line number. next returns nothing once an error is set, so
// callers test error() after their loop to tell an error from the end of the text.
std::optional<Entry> Reader::fail(std::string reason) {
    error_ = ParseError{line_, std::move(reason)};
    return std::nullopt;
}

std::optional<Entry> Reader::next() {
    if (error_) return std::nullopt;
    // The header is checked once, on the first call. An empty text is an empty file with no error;
    // any other text must begin, after an optional byte order mark, with FILE_HEADER on its own
    // line, blanks around it allowed. crlf_ records whether that line ends in CR LF.
    if (!header_read_) {
        header_read_ = true;
        if (text_.empty()) return std::nullopt;
        if (text_.starts_with(BYTE_ORDER_MARK)) pos_ = BYTE_ORDER_MARK.size();
        const Line line = line_at(text_, pos_);
        ++line_;
        crlf_ = line.crlf;
        if (trim_blanks(line.content) != FILE_HEADER) {
            return fail(fmt::format("the first line is not \"{}\"", FILE_HEADER));
        }
        pos_ = line.next;
    }
    while (pos_ < text_.size()) {
        const std::size_t start = pos_;
        const Line line = line_at(text_, pos_);
        ++line_;
        pos_ = line.next;
        // Every line is checked as UTF-8 unless the reader was made by section_body.
        if (!trusted_ && !platform::text::is_valid_utf8(line.content)) return fail("the line is not UTF-8 text");
        const std::string_view content = trim_blanks(line.content);
        if (content.empty() || content.front() == ';') continue;

        Entry entry;
        entry.line = line_;
        // start and end cover the whole physical line including its break; read_value moves end
        // past any continued hex lines.
        entry.start = start;
        entry.end = pos_;
        if (content.front() == '[') {
            if (content.back() != ']') return fail("a key line must end with \"]\"");
            entry.kind = Entry::Kind::Key;
            // The path is taken exactly as written between the brackets, blanks inside included.
            entry.path = content.substr(1, content.size() - 2);
            if (!is_valid_path(entry.path)) {
                return fail("a key path must start with a root key such as HKEY_CURRENT_USER and have no empty key "
                            "names");
            }
            in_section_ = true;
            return entry;
        }
        if (content.front() == '"' || content.front() == '@') {
            if (!in_section_) return fail("a value comes before any key");
            entry.kind = Entry::Kind::Value;
            // Where `content` starts in the text, so hex data can reach into the next lines.
            const std::size_t content_start = static_cast<std::size_t>(content.data() - text_.data());
            return read_value(entry, content, content_start);
        }
        return fail("the line is not a key, a value or a comment");
    }
    return std::nullopt;
}

// Parses name, '=' and data. '@' leaves the name empty for the default value, while a quoted
// name's length plus both quotes moves i past it, and blanks around '=' are allowed. The data
// picks the form: a quoted text that must end the line, dword: with 1 to 8 digits, or hex: or
// hex(type): followed by bytes that may go on over lines.
std::optional<Entry> Reader::read_value(Entry entry, std::string_view content, std::size_t content_start) {
    std::size_t i = 1;
    if (content.front() == '"') {
        std::string why;
        const auto length = quoted_length(content.substr(1), why);
        if (!length) return fail(why);
        entry.name = content.substr(1, *length);
        i = *length + 2;
    }
    while (i < content.size() && is_blank(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') return fail("a value name must be followed by \"=\"");
    ++i;
    while (i < content.size() && is_blank(content[i])) ++i;
    const std::string_view data = content.substr(i);

    if (data.starts_with('"')) {
        std::string why;
        const auto length = quoted_length(data.substr(1), why);
        if (!length) return fail(why);
        if (*length + 2 != data.size()) return fail("nothing may follow a quoted text");
        entry.form = DataForm::Text;
        entry.type = REG_SZ;
        entry.data = data.substr(1, *length);
        return entry;
    }
    if (ascii_istarts_with(data, "dword:")) {
        const std::string_view digits = data.substr(6);
        bool hex = !digits.empty() && digits.size() <= 8;
        for (char c : digits) hex = hex && hex_value(c) >= 0;
        if (!hex) return fail("dword: must be followed by 1 to 8 hexadecimal digits");
        entry.form = DataForm::Dword;
        entry.type = REG_DWORD;
        entry.data = digits;
        return entry;
    }
    std::size_t prefix = 0;
    if (ascii_istarts_with(data, "hex:")) {
        entry.type = REG_BINARY;
        prefix = 4;
    } else if (ascii_istarts_with(data, "hex(")) {
        // The type must close within the first 14 characters: close > 4 needs at least one digit
        // and close <= 12 allows at most 8. hex(7): gives type 7, and its data starts 7 characters
        // in.
        const std::size_t close = data.substr(0, 14).find("):");
        bool hex = close != std::string_view::npos && close > 4 && close <= 12;
        std::uint32_t type = 0;
        for (std::size_t k = 4; hex && k < close; ++k) {
            hex = hex_value(data[k]) >= 0;
            type = (type << 4) | static_cast<std::uint32_t>(hex ? hex_value(data[k]) : 0);
        }
        if (!hex) return fail("hex( must be followed by 1 to 8 hexadecimal digits and \"):\"");
        entry.type = type;
        prefix = close + 2;
    } else {
        return fail("a value must be a quoted text, dword: or hex data");
    }
    entry.form = DataForm::Hex;
    // Offsets are into the whole text rather than content, so read_hex can follow the data onto
    // later lines.
    const std::size_t data_start = content_start + i + prefix;
    std::size_t data_end = 0;
    // read_hex has already recorded the error whenever it returns false.
    if (!read_hex(data_start, content_start + content.size(), data_end)) return std::nullopt;
    entry.data = text_.substr(data_start, data_end - data_start);
    // pos_ has moved past any continuation lines, so the entry's end covers them too.
    entry.end = pos_;
    return entry;
}

// Checks hex bytes from `p` to the end of the line's text at `end`, going on
// over lines that end in a backslash; `data_end` is where the data stops.
bool Reader::read_hex(std::size_t p, std::size_t end, std::size_t& data_end) {
    enum class Want : std::uint8_t { ByteOrEnd, Byte, CommaOrEnd } want = Want::ByteOrEnd;
    for (;;) {
        while (p < end && is_blank(text_[p])) ++p;
        if (p == end) {
            if (want == Want::Byte) {
                fail("a hexadecimal byte must follow \",\"");
                return false;
            }
            data_end = end;
            return true;
        }
        const char c = text_[p];
        if (c == '\\' && want != Want::CommaOrEnd) {
            if (p + 1 != end) {
                fail("only a line break may follow the backslash that continues hex data");
                return false;
            }
            if (pos_ >= text_.size()) {
                fail("the hex data goes on past the end of the file");
                return false;
            }
            // A continuation moves p and end onto the trimmed next line and advances pos_ and
            // line_, so next later resumes after that line.
            const Line line = line_at(text_, pos_);
            const std::string_view content = trim_blanks(line.content);
            ++line_;
            p = static_cast<std::size_t>(content.data() - text_.data());
            end = p + content.size();
            pos_ = line.next;
            continue;
        }
        if (want == Want::CommaOrEnd) {
            if (c != ',') {
                fail("hexadecimal bytes must be separated by \",\"");
                return false;
            }
            want = Want::Byte;
            ++p;
            continue;
        }
        // A byte is one or two digits: a and 0a pass, 0aa fails.
        std::size_t digits = 0;
        while (p + digits < end && hex_value(text_[p + digits]) >= 0) ++digits;
        if (digits == 0 || digits > 2) {
            fail("hex data must be bytes of one or two hexadecimal digits");
            return false;
        }
        p += digits;
        want = Want::CommaOrEnd;
    }
}

// The path is written exactly as given, with no escaping, followed by the chosen line break.
std::string format_key(std::string_view path, std::string_view line_break) {
    std::string out;
    out.reserve(path.size() + 4);
    out += '[';
    out += path;
    out += ']';
    out += line_break;
    return out;
}

// A quoted text is used only for a clean REG_SZ, and dword: only for a four-byte REG_DWORD.
// Anything else is written as hex: for REG_BINARY, or as hex(type): with the type in lowercase
// hex. An empty name is written as @.
std::string format_value(std::string_view name, const Value& value, std::string_view line_break) {
    std::string out = name.empty() ? std::string("@") : "\"" + escape(name) + "\"";
    out += '=';
    if (value.type == REG_SZ) {
        if (auto text = clean_text(value)) {
            out += '"';
            out += escape(*text);
            out += '"';
            out += line_break;
            return out;
        }
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const auto& d = value.data;
        // Assembles the bytes little-endian and prints eight lowercase digits: 34 12 00 00 gives
        // dword:00001234.
        out += fmt::format("dword:{:08x}", std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 |
                                               std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24);
        out += line_break;
        return out;
    }
    out += value.type == REG_BINARY ? std::string("hex:") : fmt::format("hex({:x}):", value.type);
    // Reserves three characters per byte, plus room for a break and an indent about every 24
    // bytes.
    out.reserve(out.size() + value.data.size() * 3 + value.data.size() / 24 * (line_break.size() + 3));
    std::size_t line_start = 0;
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (std::size_t k = 0; k < value.data.size(); ++k) {
        out += DIGITS[value.data[k] >> 4];
        out += DIGITS[value.data[k] & 0xF];
        // No comma follows the last byte, since read_hex would refuse a comma at the end of the
        // data.
        if (k + 1 == value.data.size()) break;
        out += ',';
        // Wraps after a comma once the current line passes WRAP_COLUMN, ending the line with a
        // backslash. The next line starts with a two-blank indent, and line_start is set before
        // the indent, so the indent counts toward that line's length.
        if (out.size() - line_start > WRAP_COLUMN) {
            out += '\\';
            out += line_break;
            line_start = out.size();
            out += "  ";
        }
    }
    out += line_break;
    return out;
}

// Each value goes to the last key read; the reader refuses a value before any key, so keys is not
// empty there. A path that appears twice gives two Key entries.
std::expected<std::vector<Key>, ParseError> parse(std::string_view text) {
    std::vector<Key> keys;
    Reader reader(text);
    while (auto entry = reader.next()) {
        if (entry->kind == Entry::Kind::Key) {
            keys.push_back(Key{std::string(entry->path), {}});
        } else {
            keys.back().values.emplace_back(entry->decoded_name(), entry->decoded_value());
        }
    }
    if (reader.error()) return std::unexpected(*reader.error());
    return keys;
}

// Collects the body of every section whose path matches in any case, from after its key line to
// the next key line or the end of the text, so a key written twice yields two bodies. exists is
// also true when only a key below path appears.
std::expected<KeyLocation, ParseError> locate_key(std::string_view text, std::string_view path) {
    KeyLocation location;
    std::optional<std::size_t> body_start;
    Reader reader(text);
    while (auto entry = reader.next()) {
        if (entry->kind != Entry::Kind::Key) continue;
        if (body_start) location.bodies.push_back(text.substr(*body_start, entry->start - *body_start));
        body_start.reset();
        // entry->end already includes the key line's break, so the body starts on the following
        // line.
        if (same_name(entry->path, path)) body_start = entry->end;
        location.exists = location.exists || is_same_or_below(entry->path, path);
    }
    if (reader.error()) return std::unexpected(*reader.error());
    if (body_start) location.bodies.push_back(text.substr(*body_start));
    return location;
}

// Returns the last match across all bodies, in text order.
std::optional<Value> find_value(const KeyLocation& key, std::string_view name) {
    std::optional<Entry> found;
    for (std::string_view body : key.bodies) {
        Reader reader = Reader::section_body(body);
        while (auto entry = reader.next()) {
            if (entry->name_is(name)) found = entry;
        }
    }
    if (!found) return std::nullopt;
    return found->decoded_value();
}

std::expected<std::string, ParseError> apply_edits(std::string_view text, std::span<const KeyEdit> edits) {
    std::string out;
    out.reserve(text.size() + 1024);
    Reader reader(text);
    std::size_t copied = 0;
    // written[k] marks an edit whose values were already inserted into an existing section, so
    // each edit is written once even when its key appears several times.
    std::vector<bool> written(edits.size(), false);
    const KeyEdit* section = nullptr;  // the edit of the section being read, if any
    std::size_t insert_at = 0;         // after the section's last key or value line

    // A change without a value writes nothing here, so its only effect is to drop the lines with
    // that name.
    const auto write_values = [&](const KeyEdit& edit) {
        for (const auto& [name, value] : edit.changes) {
            if (value) out += format_value(name, *value, reader.line_break());
        }
    };
    // At the end of a matched section, copies the text up to its last key or value line and
    // inserts the edit's set values there, so later comments and blank lines stay after them. A
    // line break is added first if the copied text does not end in one.
    const auto end_section = [&] {
        if (section == nullptr) return;
        const std::size_t index = static_cast<std::size_t>(section - edits.data());
        if (!written[index]) {
            out.append(text, copied, insert_at - copied);
            copied = insert_at;
            if (!out.empty() && out.back() != '\n') out += reader.line_break();
            write_values(*section);
            written[index] = true;
        }
        section = nullptr;
    };

    while (auto entry = reader.next()) {
        if (entry->kind == Entry::Kind::Key) {
            end_section();
            // The first edit whose path matches in any case owns the section.
            for (const KeyEdit& edit : edits) {
                if (same_name(edit.path, entry->path)) {
                    section = &edit;
                    break;
                }
            }
            insert_at = entry->end;
            continue;
        }
        if (section == nullptr) continue;
        // Drops a value line named by a change: the text up to its start is copied, then copied
        // jumps past its end, continued hex lines included. Set values are written again by
        // end_section, so a changed value moves to the end of its section.
        for (const auto& change : section->changes) {
            if (entry->name_is(change.first)) {
                out.append(text, copied, entry->start - copied);
                copied = entry->end;
                break;
            }
        }
        // Kept value lines move the insertion point; comments and blank lines do not.
        insert_at = entry->end;
    }
    if (reader.error()) return std::unexpected(*reader.error());
    end_section();
    out.append(text, copied);

    // An edit whose key never appeared becomes a new section at the end of the text, after a blank
    // line. This happens only when the edit sets a value or edit.created is true, so deleting a
    // value from a missing key adds nothing. An empty text first gets the header line.
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const KeyEdit& edit = edits[k];
        bool sets = false;
        for (const auto& change : edit.changes) sets = sets || change.second.has_value();
        if (written[k] || (!sets && !edit.created)) continue;
        if (out.empty()) {
            out += FILE_HEADER;
            out += reader.line_break();
        } else if (out.back() != '\n') {
            out += reader.line_break();
        }
        out += reader.line_break();
        out += format_key(edit.path, reader.line_break());
        write_values(edit);
    }
    return out;
}

}  // namespace platform::registry
