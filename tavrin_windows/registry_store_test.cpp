/*
 * Exercises the registry store against a temporary home whose HKEY_CURRENT_USER lives in one
 * .reg-style text file. Each test writes that file with home.write, calls load_settings,
 * save_settings or RegistryKey methods, and then compares the decoded settings, or the file read
 * back through home.read, with what is expected. The cases cover how each setting kind accepts or
 * rejects stored types and contents, the text rules of RegistryValue::to_text, queries of large
 * and unknown values, the encoding used on save, round trips, deletions, unusual neighbouring keys
 * and very large files. They also cover saves that fail and must leave the file byte for byte as
 * it was.
 */
#include "tavrin_windows/registry_store.hpp"

#include "platform/registry/testing/temp_home.hpp"
#include "tavrin_windows/builtin_face.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin_windows::registry_store {
namespace {

namespace reg = platform::registry;
using tavrin_core::settings::HourFormat;
using tavrin_core::settings::Rgb;
using tavrin_core::settings::SettingDef;
using tavrin_core::settings::SettingKind;
using tavrin_core::settings::Settings;
using tavrin_core::settings::SettingValue;
using Bytes = std::vector<std::uint8_t>;

// The first line of every file; expected contents begin with it.
constexpr std::string_view HEADER = "Windows Registry Editor Version 5.00\n";
// The key line for the built-in face, the key that load_settings and save_settings address.
constexpr std::string_view LUMSET_LINE = "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n";

// The two options of the Choice kind below; a stored value must equal an option's first text
// exactly.
constexpr std::array<tavrin_core::settings::ChoiceOption, 2> MODES = {{{"off", "Off"}, {"on", "On"}}};
// Kinds the built-in schema lacks.
const std::array<SettingDef, 2> OTHER_KINDS = {{
    {"format", "Format", SettingKind::TimeFormat{HourFormat::Auto}},
    {"mode", "Mode", SettingKind::Choice{"off", MODES}},
}};

// A file whose Lumset key holds these value lines.
std::string lumset_file(std::string_view lines) {
    // A blank line separates the header from the key, matching what a save writes back.
    return std::string(HEADER) + "\n" + std::string(LUMSET_LINE) + std::string(lines);
}

// Hex data of the UTF-16LE units of ASCII text with its NULs as written: "61,00,..."
std::string utf16_hex(std::string_view text) {
    // Each ASCII character becomes "xx,00,", and the final comma is removed. For example, "ab"
    // gives "61,00,62,00". No NUL is added, so callers append ",00,00" where they want one.
    std::string out;
    for (char c : text) out += fmt::format("{:02x},00,", static_cast<unsigned char>(c));
    out.pop_back();
    return out;
}

// Builds expected or input Settings from key and value pairs, in order.
Settings settings_of(std::initializer_list<std::pair<const char*, SettingValue>> values) {
    Settings settings;
    for (const auto& [key, value] : values) settings.set(key, value);
    return settings;
}

// Each test gets its own TempConfigHome, so files written by one test do not reach another.
class RegistryStore : public ::testing::Test {
protected:
    reg::testing::TempConfigHome home;
};

TEST_F(RegistryStore, LoadsWhatEachKindAcceptsAndSkipsTheRest) {
    // 1500 spaces plus 7 characters plus a NUL is 1508 UTF-16 units, or 3016 bytes, more than the
    // first 2048-byte buffer.
    const std::string padded_color = std::string(1500, ' ') + "#b0cb1f";
    // Each case is one value line and the settings it must load, where an empty expectation means
    // the value is skipped. hex(2) is REG_EXPAND_SZ, hex(7) REG_MULTI_SZ, hex(5) a big-endian
    // DWORD, hex(b) a QWORD and hex(4) a DWORD. The two-string multi value becomes
    // "#a8d4af\n#000000", which is no color.
    const struct {
        std::string line;
        Settings expected;
    } cases[] = {
        {"\"hourcolor\"=\" #B0CB1F \"", settings_of({{"hourcolor", SettingValue::Color{{176, 203, 31}}}})},
        {"\"HourColor\"=\"#010203\"", settings_of({{"hourcolor", SettingValue::Color{{1, 2, 3}}}})},
        {"\"hourcolor\"=dword:00b0cb1f", {}},
        {"\"hourcolor\"=\"#b0cb1\"", {}},
        {"\"hourcolor\"=hex(c):" + utf16_hex("#b0cb1f"), {}},  // a type code above 11
        // A value larger than the first 2048-byte buffer is read whole.
        {"\"hourcolor\"=\"" + padded_color + "\"", settings_of({{"hourcolor", SettingValue::Color{{176, 203, 31}}}})},
        {"\"backgroundcolor\"=hex(2):" + utf16_hex("%BG%") + ",00,00", {}},  // not expanded
        {"\"backgroundcolor\"=hex(2):" + utf16_hex("#101416") + ",00,00",
         settings_of({{"backgroundcolor", SettingValue::Color{{0x10, 0x14, 0x16}}}})},
        {"\"backgroundcolor\"=hex(1):" + utf16_hex("#101416"),  // no NUL at all
         settings_of({{"backgroundcolor", SettingValue::Color{{0x10, 0x14, 0x16}}}})},
        {"\"backgroundcolor\"=hex(1):" + utf16_hex("#10141") + ",00,d8,00,00", {}},  // an unpaired surrogate
        {"\"backgroundcolor\"=hex:" + utf16_hex("#101416") + ",00,00", {}},           // REG_BINARY
        {"\"minutecolor\"=hex(7):" + utf16_hex("#a8d4af") + ",00,00,00,00",
         settings_of({{"minutecolor", SettingValue::Color{{0xa8, 0xd4, 0xaf}}}})},
        {"\"minutecolor\"=hex(7):" + utf16_hex("#a8d4af") + ",00,00," + utf16_hex("#000000") + ",00,00,00,00", {}},
        {"\"size\"=dword:00000065", {}},  // 101, above the maximum
        {"\"size\"=dword:00000032", settings_of({{"size", SettingValue::Number{50}}})},
        {"\"size\"=dword:ffffffff", {}},  // -1, below the minimum
        {"\"size\"=\"80\"", {}},
        {"\"size\"=hex(5):00,00,00,50", settings_of({{"size", SettingValue::Number{80}}})},
        {"\"seconds\"=dword:00000007", settings_of({{"seconds", SettingValue::Boolean{true}}})},
        {"\"seconds\"=dword:00000000", settings_of({{"seconds", SettingValue::Boolean{false}}})},
        {"\"seconds\"=hex(5):00,00,01,00", settings_of({{"seconds", SettingValue::Boolean{true}}})},
        {"\"seconds\"=hex(b):01,00,00,00,00,00,00,00", {}},
        {"\"seconds\"=hex(4):01,00,00", {}},
        {"\"seconds\"=\"true\"", {}},
    };
    for (const auto& c : cases) {
        // The whole file is rewritten for each case, so no value from an earlier case remains.
        home.write(lumset_file(c.line + "\n"));
        // Streaming the line names the failing case in the test output.
        EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), c.expected) << c.line;
    }

    // Covers the kinds the built-in schema lacks: surrounding spaces are trimmed, but case
    // matters, and a DWORD is not accepted where text is expected.
    const struct {
        std::string line;
        Settings expected;
    } other_cases[] = {
        {"\"format\"=\" 12 \"", settings_of({{"format", SettingValue::TimeFormat{HourFormat::Hours12}}})},
        {"\"format\"=\"auto\"", settings_of({{"format", SettingValue::TimeFormat{HourFormat::Auto}}})},
        {"\"format\"=\"AUTO\"", {}},
        {"\"mode\"=\" on \"", settings_of({{"mode", SettingValue::Choice{"on"}}})},
        {"\"mode\"=\"On\"", {}},
        {"\"mode\"=dword:00000001", {}},
    };
    for (const auto& c : other_cases) {
        home.write(lumset_file(c.line + "\n"));
        EXPECT_EQ(load_settings(BUILTIN_FACE_ID, OTHER_KINDS), c.expected) << c.line;
    }
}

// No file, a key for another face, and a file cut off inside a quote all load nothing. In the last
// case even the complete size line before the cut is ignored.
TEST_F(RegistryStore, LoadsNothingWithoutTheKeyOrFromAFileThatDoesNotParse) {
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), Settings{});  // no file
    home.write(std::string(HEADER) + "[HKEY_CURRENT_USER\\Software\\Tavrin\\Other]\n\"size\"=dword:00000050\n");
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), Settings{});
    home.write(lumset_file("\"size\"=dword:00000050\n\"hourcolor\"=\"#b0c"));  // cut off
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), Settings{});
}

// Works on values built in memory, with no registry file involved.
TEST(RegistryValue, TextFollowsTheTypesRules) {
    const struct {
        std::uint32_t type;
        Bytes bytes;
        std::optional<std::string> text;
    } cases[] = {
        {reg::REG_SZ, {'a', 0, 'b', 0, 0, 0}, "ab"},
        {reg::REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0, 0, 0}, std::string("a\0b", 3)},  // inner NUL kept
        {reg::REG_SZ, {'a', 0, 'b'}, "a"},                                                   // odd byte ignored
        {reg::REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}, "%X%"},
        {reg::REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, "a\nb"},
        {reg::REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0}, "a\n\nb"},
        {reg::REG_SZ, {0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {reg::REG_SZ, {}, ""},
        {reg::REG_DWORD, {'a', 0, 0, 0}, std::nullopt},
        {reg::REG_BINARY, {'a', 0}, std::nullopt},
        {reg::REG_NONE, {}, std::nullopt},
    };
    // Every case with a text type expects success; the non-text ones must fail with
    // ERROR_BAD_FILE_TYPE specifically.
    for (const auto& c : cases) {
        const auto text = RegistryValue{c.bytes, c.type}.to_text();
        if (c.text) {
            EXPECT_EQ(text, *c.text);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().code(), reg::ERROR_BAD_FILE_TYPE);
        }
    }
}

TEST_F(RegistryStore, QueryReadsAnyValueWholeAndRefusesUnknownTypes) {
    // 3000 characters force a second query round, and hex(c) carries type code 12.
    home.write(lumset_file("\"big\"=\"" + std::string(3000, 'x') + "\"\n\"odd\"=hex(c):01\n"));
    // A key over the predefined root handle, which the destructor leaves open.
    const RegistryKey root(reg::HKEY_CURRENT_USER);
    const auto key = root.open_subkey(key_path(BUILTIN_FACE_ID), reg::REG_OPTION_NON_VOLATILE, reg::KEY_READ);
    ASSERT_TRUE(key);
    const auto big = key->query_value("big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->type, reg::REG_SZ);
    // 3000 characters plus the terminating NUL make 3001 UTF-16 units, or 6002 bytes; the NUL
    // stays in the raw bytes.
    EXPECT_EQ(big->bytes.size(), 6002u);
    EXPECT_EQ(key->query_value("odd").error().code(), reg::ERROR_BAD_FILE_TYPE);
    // A missing name surfaces as ERROR_FILE_NOT_FOUND, which read_setting turns into absence.
    EXPECT_EQ(key->query_value("missing").error().code(), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, SavesEachValueInTheEncodingOfItsOwnVariant) {
    // minutecolor holds a TimeFormat under a Color entry, size holds -1 outside its range, and
    // extra is not in the schema; each checks that save writes whatever it is given, by variant.
    const Settings settings = settings_of({
        {"backgroundcolor", SettingValue::Color{{0x20, 0x45, 0x45}}},
        {"hourcolor", SettingValue::Color{{0xb0, 0xcb, 0x1f}}},
        {"minutecolor", SettingValue::TimeFormat{HourFormat::Hours12}},  // whatever the entry's kind
        {"seconds", SettingValue::Boolean{false}},
        {"size", SettingValue::Number{-1}},
        {"extra", SettingValue::Number{5}},  // not in the schema: not written
    });
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings));
    // Colors come out lowercase, -1 as dword:ffffffff, and extra is absent.
    EXPECT_EQ(home.read(), std::string(HEADER) + "\n" + std::string(LUMSET_LINE) +
                               "\"backgroundcolor\"=\"#204545\"\n"
                               "\"hourcolor\"=\"#b0cb1f\"\n"
                               "\"minutecolor\"=\"12\"\n"
                               "\"seconds\"=dword:00000000\n"
                               "\"size\"=dword:ffffffff\n");

    const RegistryKey root(reg::HKEY_CURRENT_USER);
    const auto key = root.open_subkey(key_path(BUILTIN_FACE_ID), reg::REG_OPTION_NON_VOLATILE, reg::KEY_READ);
    ASSERT_TRUE(key);
    // The raw bytes of -1, as set_dword_value lays them out in little-endian order.
    EXPECT_EQ(key->query_value("size")->bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(key->query_value("seconds")->bytes, (Bytes{0, 0, 0, 0}));
    const auto color = key->query_value("hourcolor");
    EXPECT_EQ(color->type, reg::REG_SZ);
    // Seven characters and one NUL make 16 bytes, with no second NUL.
    EXPECT_EQ(color->bytes, (Bytes{'#', 0, 'b', 0, '0', 0, 'c', 0, 'b', 0, '1', 0, 'f', 0, 0, 0}));
}

TEST_F(RegistryStore, WhatIsSavedLoadsBack) {
    const Settings settings = settings_of({
        {"backgroundcolor", SettingValue::Color{{1, 2, 3}}},
        {"hourcolor", SettingValue::Color{{0xff, 0xfe, 0xfd}}},
        {"minutecolor", SettingValue::Color{{0, 0, 0}}},
        {"secondcolor", SettingValue::Color{{0x66, 0xc3, 0xd0}}},
        {"seconds", SettingValue::Boolean{true}},
        {"size", SettingValue::Number{100}},
    });
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings));
    // Loading yields exactly the saved settings, including the bounds 100 and the all-zero color.
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), settings);

    const Settings others = settings_of({{"format", SettingValue::TimeFormat{HourFormat::Auto}},
                                         {"mode", SettingValue::Choice{"on"}}});
    // Saving another face under its own key must leave the first face's values loadable and
    // unchanged.
    ASSERT_TRUE(save_settings("Other", OTHER_KINDS, others));
    EXPECT_EQ(load_settings("Other", OTHER_KINDS), others);
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), settings);
}

TEST_F(RegistryStore, ASettingLeftOutIsDeletedAndEverythingElseKept) {
    // The file has a comment, another key with a matching value name, an unknown QWORD and a
    // subkey of the face's key; only the face key's own hourcolor and size may change.
    const std::string before = std::string(HEADER) +
                               "\n"
                               "; the user's own note\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\n"
                               "\"hourcolor\"=\"#000000\"\n"
                               "\n" +
                               std::string(LUMSET_LINE) +
                               "\"unknown\"=hex(b):01,00,00,00,00,00,00,00\n"
                               "\"hourcolor\"=\"#111111\"\n"
                               "\"size\"=dword:00000050\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
                               "\"hourcolor\"=\"#222222\"\n";
    home.write(before);
    const Settings settings = settings_of({{"size", SettingValue::Number{60}}});
    // hourcolor is left out of the settings, so its line is deleted, and size 60 is written as
    // 0x3c.
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings));
    const std::string after = std::string(HEADER) +
                              "\n"
                              "; the user's own note\n"
                              "[HKEY_CURRENT_USER\\Software\\Other]\n"
                              "\"hourcolor\"=\"#000000\"\n"
                              "\n" +
                              std::string(LUMSET_LINE) +
                              "\"unknown\"=hex(b):01,00,00,00,00,00,00,00\n"
                              "\"size\"=dword:0000003c\n"
                              "\n"
                              "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\Sub]\n"
                              "\"hourcolor\"=\"#222222\"\n";
    EXPECT_EQ(home.read(), after);
    // Deleting what is already gone is no error.
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings));
    // This second save deletes a value that is already absent, which takes the is_absent path in
    // save_settings.
    EXPECT_EQ(home.read(), after);
}

TEST_F(RegistryStore, DeepAndOddKeysAroundTheFacesKeyLoadAndSurviveASave) {
    // Builds a key 10,000 levels deep to check that nesting does not disturb parsing.
    std::string deep = "[HKEY_CURRENT_USER";
    for (int k = 0; k < 10000; ++k) deep += "\\k";
    // The neighbours include names with brackets, quotes, non-ASCII text and escaped value names,
    // a prefix of the face id and a subkey named "]". Only the exact Lumset key may be read or
    // changed.
    const std::string before = std::string(HEADER) + "\n" + deep + "]\n\"hourcolor\"=\"#000000\"\n\n" +
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\[Lumset]]\n"
                               "\"hourcolor\"=\"#010101\"\n"
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset \"quoted\" \xC3\xA9\xF0\x9F\x98\x80]\n"
                               "\"\\\"\\\\\"=\"\\\\\\\"\"\n"
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumse]\n"
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n"
                               "\"size\"=dword:00000050\n"
                               "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset\\]]\n"
                               "\"size\"=dword:00000051\n";
    home.write(before);
    // Only the Lumset key's dword 0x50 = 80 loads; 0x51 belongs to a subkey.
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), settings_of({{"size", SettingValue::Number{80}}}));
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings_of({{"size", SettingValue::Number{70}}})));
    std::string after = before;
    // 21 is the length of the line "size"=dword:00000050; 70 is written as 0x46.
    after.replace(after.find("\"size\"=dword:00000050"), 21, "\"size\"=dword:00000046");
    EXPECT_EQ(home.read(), after);
}

// A file of a million value lines loads by the same rules as a small one: the
// last line of a name wins, and a save keeps every other line.
TEST_F(RegistryStore, AMillionValuesLoadByTheRules) {
    std::string lines;
    // Even k writes "other" and odd k writes size 0x41, making 500,000 of each, before a final
    // size of 0x50 = 80, which loads because it comes last.
    for (int k = 0; k < 1'000'000; ++k) lines += k % 2 ? "\"size\"=dword:00000041\n" : "\"other\"=dword:00000001\n";
    lines += "\"size\"=dword:00000050\n";
    home.write(lumset_file(lines));
    EXPECT_EQ(load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS), settings_of({{"size", SettingValue::Number{80}}}));
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings_of({{"size", SettingValue::Number{70}}})));
    // An unreadable file gives an empty string, so the checks below fail instead of crashing.
    const std::string after = home.read().value_or("");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 500'004);  // header, blank, key, the others, one size
    // The save leaves a single size line, placed at the end.
    EXPECT_THAT(after, ::testing::EndsWith("\"size\"=dword:00000046\n"));
}

TEST_F(RegistryStore, AFileThatDoesNotParseIsNeverOverwritten) {
    const std::string broken = lumset_file("\"size\"=dword:00000050\n\"hourcolor\"=\"#b0c");
    home.write(broken);
    const auto saved =
        save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings_of({{"size", SettingValue::Number{60}}}));
    ASSERT_FALSE(saved);
    // ERROR_BADDB is os error 1009, as the message says, and the file stays byte for byte the
    // same.
    EXPECT_EQ(saved.error().code(), reg::ERROR_BADDB);
    EXPECT_EQ(saved.error().message(),
              fmt::format("The registry file {} cannot be read (line 5: a quoted text has no closing quote), so it is "
                          "left as it is (os error 1009)",
                          home.file().string()));
    EXPECT_EQ(home.read(), broken);
}

// Tests two ways the save can fail before any value is written, and checks the error each one
// reports.
TEST_F(RegistryStore, ASaveThatCannotCreateTheKeyReturnsTheErrorAndWritesNothing) {
    const std::string before = lumset_file("\"size\"=dword:00000050\n");
    home.write(before);
    std::filesystem::path lock = home.file();
    lock += ".lock";
    std::filesystem::create_directory(lock);  // the lock cannot be taken
    const auto saved =
        save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, settings_of({{"size", SettingValue::Number{60}}}));
    ASSERT_FALSE(saved);
    // The code is ERROR_ACCESS_DENIED, while its text comes from the underlying error 21 on the
    // lock directory.
    EXPECT_EQ(saved.error().code(), reg::ERROR_ACCESS_DENIED);
    EXPECT_EQ(fmt::format("Cannot save settings: {}", saved.error()),
              "Cannot save settings: Is a directory (os error 21)");
    EXPECT_EQ(home.read(), before);

    // Removes the registry folder and puts an ordinary file where it belongs, so the key's parent
    // path cannot be created.
    std::filesystem::remove_all(home.file().parent_path());
    { std::ofstream(home.file().parent_path()) << "a file where the folder belongs"; }
    const auto blocked = save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, {});
    ASSERT_FALSE(blocked);
    // The path error is returned, and the file standing in for the folder is left as a file.
    EXPECT_EQ(blocked.error().code(), reg::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::is_regular_file(home.file().parent_path()));
}

TEST_F(RegistryStore, ASaveThatFailsPartWayWritesNothing) {
    const std::string before = lumset_file("\"hourcolor\"=\"#111111\"\n\"size\"=dword:00000050\n");
    home.write(before);
    // The second entry's name cannot be stored, after the first was handled.
    const std::array<SettingDef, 3> schema = {{
        {"hourcolor", "Hour color", SettingKind::Color{{0, 0, 0}}},
        {"two\nlines", "Broken", SettingKind::Color{{0, 0, 0}}},
        {"size", "Size", SettingKind::Number{90, 50, 100}},
    }};
    const auto saved = save_settings(BUILTIN_FACE_ID, schema,
                                     settings_of({{"hourcolor", SettingValue::Color{{1, 2, 3}}},
                                                  {"two\nlines", SettingValue::Color{{1, 2, 3}}}}));
    ASSERT_FALSE(saved);
    // The newline name is reported as ERROR_INVALID_PARAMETER, and the file keeps its old
    // hourcolor and size.
    EXPECT_EQ(saved.error().code(), reg::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(home.read(), before);
    // The lock went with the failed save's key.
    ASSERT_TRUE(save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, {}));
    EXPECT_EQ(home.read(), std::string(HEADER) + "\n" + std::string(LUMSET_LINE));
}

}  // namespace
}  // namespace tavrin_windows::registry_store
