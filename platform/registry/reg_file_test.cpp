/*
 * Tests the registry-file functions declared in the header against the syntax that header
 * describes. Values are formatted with format_value and parsed back inside a one-key file built by
 * file_with, so both the written form and every byte and type code must round-trip. Hand-written
 * files check what the reader accepts. A table of bad texts checks that parse, locate_key and
 * apply_edits all refuse them, at the same line. Edits are checked against their exact output
 * text, and a brute-force test cuts a good file at every length and damages it at every byte to
 * check that reading and editing stay consistent.
 */
#include "platform/registry/reg_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The full path of the key named by file_with's only section; the later tests look it up by this
// path, sometimes spelled in other ASCII case.
constexpr std::string_view LUMSET = "HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset";

// The UTF-16LE bytes of ASCII text, with the NUL a REG_SZ ends in.
Bytes sz(std::string_view text) {
    // Each ASCII byte becomes one UTF-16LE code unit with a zero high byte, and two zero bytes end
    // the text: "ab" gives 61 00 62 00 00 00, six bytes, while "" gives only the two NUL bytes.
    Bytes bytes;
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A whole file whose only section is the key above; `lines` is appended as it is, so the last
// value line may lack a line break, as a file's last line may.
std::string file_with(std::string_view lines) {
    return "Windows Registry Editor Version 5.00\n\n[" + std::string(LUMSET) + "]\n" + std::string(lines);
}

// Each case is formatted, compared with the exact line expected, then parsed back; the file must
// hold exactly one key with exactly that one name and value. The table shows when the short forms
// apply: "text" only for a single UTF-16 text with one final NUL, dword: only for exactly four
// bytes (three give hex(4)), hex: for REG_BINARY, and hex(N) with N in lower-case hexadecimal, so
// 11 becomes hex(b).
TEST(RegFile, EveryValueTypeIsWrittenAsWindowsWritesItAndReadBackByteForByte) {
    const struct {
        std::string name;
        Value value;
        std::string line;
    } cases[] = {
        {"hourcolor", {REG_SZ, sz("#b0cb1f")}, "\"hourcolor\"=\"#b0cb1f\"\n"},
        {"say \"hi\"\\", {REG_SZ, sz("a \"quoted\" \\path\\")}, R"("say \"hi\"\\"="a \"quoted\" \\path\\")" "\n"},
        {"", {REG_SZ, {0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}}, "@=\"\xC3\xA9\xF0\x9F\x98\x80\"\n"},
        {"empty", {REG_SZ, sz("")}, "\"empty\"=\"\"\n"},
        // A REG_SZ that is not one clean text with one NUL keeps its bytes as hex(1).
        {"no nul", {REG_SZ, {'a', 0}}, "\"no nul\"=hex(1):61,00\n"},
        {"two nuls", {REG_SZ, {'a', 0, 0, 0, 0, 0}}, "\"two nuls\"=hex(1):61,00,00,00,00,00\n"},
        {"odd", {REG_SZ, {'a', 0, 0}}, "\"odd\"=hex(1):61,00,00\n"},
        {"inner nul", {REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}}, "\"inner nul\"=hex(1):61,00,00,00,62,00,00,00\n"},
        {"surrogate", {REG_SZ, {0x3D, 0xD8, 0, 0}}, "\"surrogate\"=hex(1):3d,d8,00,00\n"},
        {"line break", {REG_SZ, sz("a\nb")}, "\"line break\"=hex(1):61,00,0a,00,62,00,00,00\n"},
        {"nothing", {REG_SZ, {}}, "\"nothing\"=hex(1):\n"},
        {"expand", {REG_EXPAND_SZ, sz("%T%")}, "\"expand\"=hex(2):25,00,54,00,25,00,00,00\n"},
        {"blob", {REG_BINARY, {0xDE, 0xAD}}, "\"blob\"=hex:de,ad\n"},
        {"no bytes", {REG_BINARY, {}}, "\"no bytes\"=hex:\n"},
        {"size", {REG_DWORD, {0x5A, 0, 0, 0}}, "\"size\"=dword:0000005a\n"},
        {"minus one", {REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}}, "\"minus one\"=dword:ffffffff\n"},
        {"short dword", {REG_DWORD, {1, 0, 0}}, "\"short dword\"=hex(4):01,00,00\n"},
        {"big", {REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0x50}}, "\"big\"=hex(5):00,00,00,50\n"},
        {"link", {REG_LINK, {}}, "\"link\"=hex(6):\n"},
        {"multi", {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
         "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"},
        {"resources", {8, {1}}, "\"resources\"=hex(8):01\n"},
        {"qword", {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n"},
        {"none", {REG_NONE, {}}, "\"none\"=hex(0):\n"},
        {"odd type", {0xFFFFFFFF, {0x7F}}, "\"odd type\"=hex(ffffffff):7f\n"},
    };
    // The empty name is written as @ and must read back as the empty name, which the pair
    // comparison checks.
    for (const auto& c : cases) {
        const std::string line = format_value(c.name, c.value);
        EXPECT_EQ(line, c.line);
        const auto keys = parse(file_with(line));
        ASSERT_TRUE(keys) << keys.error().message() << " in " << line;
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ((*keys)[0].values, (std::vector<std::pair<std::string, Value>>{{c.name, c.value}})) << line;
    }
}

TEST(RegFile, LongHexDataIsWrappedAtEightyColumnsAndReadBack) {
    Value value{REG_BINARY, {}};
    // The uint8_t cast wraps k*7 past 255: k = 40 gives 280, stored as 24.
    for (int k = 0; k < 100; ++k) value.data.push_back(static_cast<std::uint8_t>(k * 7));
    const std::string text = format_value("blob", value);
    // 22 bytes on the first line, then 25 on each further line, as Windows writes them.
    std::vector<std::string> lines;
    // format_value ends its text with a line break, so every find succeeds, and the loop stops
    // once start reaches the size.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The 100 bytes split as 22 + 25 + 25 + 25 + 3, giving five lines.
    ASSERT_EQ(lines.size(), 5u);
    // "blob"=hex: is 11 characters, 22 three-character groups add 66, and the backslash makes 78.
    EXPECT_EQ(lines[0].size(), 78u);
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_THAT(lines[k], ::testing::EndsWith(",\\")) << k;
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_THAT(lines[k], ::testing::StartsWith("  ")) << k;
    // Middle lines are two spaces, 25 groups of three (75) and the backslash: again 78. The last
    // line holds only the 3 remaining bytes and its length is not checked.
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) EXPECT_EQ(lines[k].size(), 78u) << k;

    const auto keys = parse(file_with(text));
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ((*keys)[0].values[0].second, value);
}

// A hand-written file with the loose spellings the reader accepts: a byte order mark, CRLF breaks,
// a comment, whitespace around the name and "=", a short upper-case dword, hex bytes of one digit
// or in upper case, hex data that starts on a continuation line, an upper-case HEX(B) prefix,
// non-ASCII UTF-8 text, a bracket inside a key path, and a last line with no line break.
TEST(RegFile, ReadsAFileAsWindowsAndPeopleWriteIt) {
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; saved by hand\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\r\n"
        "@=\"default\"\r\n"
        "\t\"Size\" = dword:5A  \r\n"
        "\"blob\"=hex:00,01,\\\r\n"
        "  0A,ff,\\\r\n"
        "  7\r\n"
        "\"wide\"=hex(2):\\\r\n"
        "  25,00,00,00\r\n"
        "\"cased\"=HEX(B):1,2\r\n"
        "\"caf\xC3\xA9\"=\"cr\xC3\xA8me\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Odd ]name]\r\n"
        "\"x\"=hex:";
    // HEX(B):1,2 reads as type 11 with just those two bytes, because type and raw bytes are kept
    // as written, not padded to eight; the path keeps its inner "]" and the space before it,
    // ending only at the line's final bracket.
    const auto keys = parse(text);
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_EQ(*keys, (std::vector<Key>{
                         {std::string(LUMSET),
                          {
                              {"", {REG_SZ, sz("default")}},
                              {"Size", {REG_DWORD, {0x5A, 0, 0, 0}}},
                              {"blob", {REG_BINARY, {0x00, 0x01, 0x0A, 0xFF, 0x07}}},
                              {"wide", {REG_EXPAND_SZ, {0x25, 0, 0, 0}}},
                              {"cased", {REG_QWORD, {1, 2}}},
                              {"caf\xC3\xA9", {REG_SZ, {'c', 0, 'r', 0, 0xE8, 0, 'm', 0, 'e', 0, 0, 0}}},
                          }},
                         {"HKEY_CURRENT_USER\\Software\\Tavrin\\Odd ]name", {{"x", {REG_BINARY, {}}}}},
                     }));
    // line_break is taken from the header line, so one next() call, which reads past the header,
    // is enough to set it.
    Reader reader(text);
    reader.next();
    EXPECT_EQ(reader.line_break(), "\r\n");
    // An empty text parses, while a text holding only a byte order mark does not, as the next test
    // shows.
    EXPECT_TRUE(parse(""));  // an empty file holds no keys
}

// Each bad text must fail at the line given, counting from 1. A hex continuation with nothing
// after it is reported at the value's first line, and a bad continuation line is reported at its
// own line. locate_key and apply_edits with no edits must refuse the same texts, so no caller
// reads or rewrites a file that parse refuses.
TEST(RegFile, RefusesWhatIsNotRegistryFileSyntaxAtItsLine) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    // The line-2 cases show that a section path must start at a root key, have no empty component,
    // close its bracket and not use the "[-" deletion form, and that a value cannot come before
    // any section.
    const std::string key = "[HKEY_CURRENT_USER\\Software]\n";
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"REGEDIT4\n", 1},
        {"Windows Registry Editor Version 4.00\n", 1},
        {"\xEF\xBB\xBF", 1},
        {std::string("\x00\x01\x02\xFF", 4), 1},
        {"\n" + header, 1},
        {header + "\"a\"=dword:1\n", 2},
        {header + "[Software\\Tavrin]\n", 2},
        {header + "[HKEY_CURRENT_USER\\Software\\\\Tavrin]\n", 2},
        {header + "[HKEY_CURRENT_USER\\Software\\]\n", 2},
        {header + "[-HKEY_CURRENT_USER\\Software]\n", 2},
        {header + "[HKEY_CURRENT_USER\\Software\n", 2},
        {header + "HKEY_CURRENT_USER\n", 2},
        {header + key + "\"a\"=dword:123456789\n", 3},
        {header + key + "\"a\"=dword:\n", 3},
        {header + key + "\"a\"=dword:12g\n", 3},
        {header + key + "\"a\"=-\n", 3},
        {header + key + "\"a\"\n", 3},
        {header + key + "\"a\"=\"x\n", 3},
        {header + key + "\"a\\q\"=\"x\"\n", 3},
        {header + key + "\"a\"=\"x\" y\n", 3},
        {header + key + "\"a\"=\"caf\xE9\"\n", 3},
        {header + key + "\"a\"=hex:1,,2\n", 3},
        {header + key + "\"a\"=hex:123\n", 3},
        {header + key + "\"a\"=hex:01 02\n", 3},
        {header + key + "\"a\"=hex:01,\n", 3},
        {header + key + "\"a\"=hex(:01\n", 3},
        {header + key + "\"a\"=hex(123456789):01\n", 3},
        {header + key + "\"a\"=hex:01,\\", 3},
        {header + key + "\"a\"=hex:01,\\ x\n", 3},
        {header + key + "\"a\"=hex:01,\\\n", 3},
        {header + key + "\"a\"=hex:01,\\\n  zz\n", 4},
        {header + key + "\"a\"=hex:01,\\\n  02\n\"b\"=x\n", 5},
    };
    // The line-3 cases cover value syntax: dword takes up to eight hex digits and no fewer than
    // one, "=-" deletion is refused, names and texts allow only the backslash and quote escapes
    // and must be valid UTF-8, hex bytes are at most two digits joined by single commas, and the
    // hex(N) code is at most eight digits.
    for (const auto& c : cases) {
        const auto keys = parse(c.text);
        ASSERT_FALSE(keys) << c.text;
        EXPECT_EQ(keys.error().line, c.line) << c.text << "\n" << keys.error().message();
        EXPECT_FALSE(locate_key(c.text, LUMSET)) << c.text;
        EXPECT_FALSE(apply_edits(c.text, {})) << c.text;
    }
}

// Section paths that differ only in ASCII case are the same key, so this key has two bodies; the
// subkey's section between them is not one of them.
TEST(RegFile, LocatesAKeyAndItsValuesWithoutRegardToCase) {
    const std::string text = file_with(
        "\"hourcolor\"=\"#000000\"\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
        "\"Size\"=dword:00000001\n"
        "[hkey_current_user\\software\\tavrin\\LUMSET]\n"
        "\"HourColor\"=\"#111111\"\n"
        "\"Size\"=dword:00000002\n");
    const auto lumset = locate_key(text, "HKEY_CURRENT_USER\\SOFTWARE\\Tavrin\\Lumset");
    ASSERT_TRUE(lumset);
    EXPECT_TRUE(lumset->exists);
    EXPECT_EQ(lumset->bodies.size(), 2u);
    EXPECT_EQ(find_value(*lumset, "hourcolor"), (Value{REG_SZ, sz("#111111")}));  // the later line wins
    EXPECT_EQ(find_value(*lumset, "SIZE"), (Value{REG_DWORD, {2, 0, 0, 0}}));     // not the subkey's
    EXPECT_EQ(find_value(*lumset, "minutecolor"), std::nullopt);

    const auto tavrin = locate_key(text, "HKEY_CURRENT_USER\\Software\\Tavrin");  // only below it
    ASSERT_TRUE(tavrin);
    EXPECT_TRUE(tavrin->exists);
    // A key that exists only through sections of keys below it has no bodies of its own.
    EXPECT_TRUE(tavrin->bodies.empty());
    // A path that is a string prefix of a section's path but ends inside a component names no key.
    const auto other = locate_key(text, "HKEY_CURRENT_USER\\Software\\Tav");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->exists);
}

// The HourColor and indented seconds lines are dropped from the first section despite their case
// and indent, and so is the #333333 line from the second section. The set values are written in
// the first section after its kept value, before its trailing comment and blank line. The subkey's
// hourcolor and the other key's are left alone. The file's last line has no line break, so one is
// added before the blank line and the new sections.
TEST(RegFile, EditsChangeOnlyTheirValuesAndKeepEveryOtherByte) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; kept as it is\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"hourcolor\"=\"#000000\"\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n"
        "\"unknown\"=hex:01,\\\n"
        "  02\n"
        "\"HourColor\"=\"#111111\"\n"
        "  \"seconds\"=dword:1\n"
        "; a comment after the values\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
        "\"hourcolor\"=\"#222222\"\n"
        "\n"
        "[hkey_current_user\\software\\tavrin\\LUMSET]\n"
        "\"hourcolor\"=\"#333333\"\n"
        "\"later\"=dword:00000002";
    // New is created and gets a section holding its set value, while deleting gone there writes
    // nothing. Empty is created with no values and still gets a section. Untouched is not created
    // and has no section, so its deletion changes nothing.
    const std::vector<KeyEdit> edits = {
        {std::string(LUMSET),
         {{"hourcolor", Value{REG_SZ, sz("#b0cb1f")}},
          {"seconds", std::nullopt},
          {"size", Value{REG_DWORD, {90, 0, 0, 0}}}},
         false},
        {"HKEY_CURRENT_USER\\Software\\Tavrin\\New", {{"a", Value{REG_BINARY, {1}}}, {"gone", std::nullopt}}, true},
        {"HKEY_CURRENT_USER\\Software\\Tavrin\\Empty", {}, true},
        {"HKEY_CURRENT_USER\\Software\\Tavrin\\Untouched", {{"gone", std::nullopt}}, false},
    };
    const auto edited = apply_edits(text, edits);
    ASSERT_TRUE(edited) << edited.error().message();
    // The written value lines use the name as given in the edit, here lower-case hourcolor, not
    // the spelling of the dropped line.
    EXPECT_EQ(*edited,
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "; kept as it is\n"
              "[HKEY_CURRENT_USER\\Software\\Other]\n"
              "\"hourcolor\"=\"#000000\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n"
              "\"unknown\"=hex:01,\\\n"
              "  02\n"
              "\"hourcolor\"=\"#b0cb1f\"\n"
              "\"size\"=dword:0000005a\n"
              "; a comment after the values\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
              "\"hourcolor\"=\"#222222\"\n"
              "\n"
              "[hkey_current_user\\software\\tavrin\\LUMSET]\n"
              "\"later\"=dword:00000002\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Tavrin\\New]\n"
              "\"a\"=hex:01\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Tavrin\\Empty]\n");
}

// An empty text becomes the header, a blank line and the key's section. In a CRLF file every
// written line ends in CRLF, and the unterminated last line gets one before the new value. The key
// exists there, so created adds no second section.
TEST(RegFile, EditsOfANewFileAndOfOneWithWindowsLineBreaks) {
    const std::vector<KeyEdit> edits = {{std::string(LUMSET), {{"a", Value{REG_DWORD, {1, 0, 0, 0}}}}, true}};
    EXPECT_EQ(apply_edits("", edits),
              "Windows Registry Editor Version 5.00\n\n[" + std::string(LUMSET) + "]\n\"a\"=dword:00000001\n");
    EXPECT_EQ(apply_edits("Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(LUMSET) + "]\r\n\"b\"=\"x\"",
                          edits),
              "Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(LUMSET) +
                  "]\r\n\"b\"=\"x\"\r\n\"a\"=dword:00000001\r\n");
}

// Every prefix of a file (as a crash or a full disk may leave it) and every
// file one byte away from it either reads or is refused; and an edit of what
// reads always gives a file that reads back with the edit made.
TEST(RegFile, DamagedFilesAreReadOrRefusedAndEditsAlwaysReadBack) {
    // The good file uses every value form, escaped quotes and backslashes, a continuation line, a
    // comment and a subkey whose hourcolor must not be taken for the key's.
    const std::string good = file_with(
        "@=\"default\"\n"
        "\"hourcolor\"=\"#b0cb1f\"\n"
        "\"quote \\\"\\\\\"=\"a\\\\b\\\"\"\n"
        "\"size\"=dword:0000005a\n"
        "\"blob\"=hex(7):61,00,00,00,\\\n"
        "  00,00\n"
        "; comment\n"
        "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
        "\"hourcolor\"=hex:01\n");
    const std::vector<KeyEdit> edits = {
        {std::string(LUMSET), {{"hourcolor", Value{REG_SZ, sz("#ffffff")}}, {"size", std::nullopt}}, false}};
    // parse and apply_edits must agree on whether a text reads. When it reads, the edited text
    // must parse and show hourcolor set and size gone, even for a prefix that holds no section of
    // the key yet, where the set value must land in a new section.
    const auto check = [&](const std::string& text) {
        const auto keys = parse(text);
        const auto edited = apply_edits(text, edits);
        ASSERT_EQ(keys.has_value(), edited.has_value()) << text;
        if (!edited) return;
        ASSERT_TRUE(parse(*edited)) << *edited;
        const auto lumset = locate_key(*edited, LUMSET);
        ASSERT_TRUE(lumset);
        EXPECT_EQ(find_value(*lumset, "hourcolor"), (Value{REG_SZ, sz("#ffffff")})) << *edited;
        EXPECT_EQ(find_value(*lumset, "size"), std::nullopt) << *edited;
    };
    // Every length from 0, the empty text that becomes a new file, up to the whole file.
    for (std::size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
    for (std::size_t k = 0; k < good.size(); ++k) {
        // The explicit length 14 keeps the leading NUL, where a plain C string would end; each
        // byte of the file is replaced by each of these characters in turn.
        for (char c : std::string("\0\\\"\n\r,[]=@;:\xFF", 14)) {
            std::string damaged = good;
            damaged[k] = c;
            check(damaged);
        }
    }
}

}  // namespace
}  // namespace platform::registry
