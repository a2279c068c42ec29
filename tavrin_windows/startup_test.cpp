/*
 * Table-driven tests for start-up: each table pairs an input with its expected result. Each loop
 * streams the input into the failure message so a failing row can be found.
 */
#include "tavrin_windows/startup.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tavrin_windows {
namespace {

// Covers each switch in both spellings and cases, with and without a ':' suffix, keys of other
// lengths, suffix-only and file-only face files, and bytes that are not UTF-8.
TEST(ChooseMode, SwitchesFaceFilesAndEverythingElse) {
    // The only files `exists` knows of. They alone make an argument without a lower-case .svg or
    // .swf suffix a face file.
    const std::set<std::string> existing = {"clock.SVG", "notes.txt", "faces", "anim.json"};
    // Compares the whole argument exactly, so "clock.SVG" exists but "missing.SVG" does not.
    const auto exists = [&](const std::string& path) { return existing.contains(path); };
    const struct {
        std::vector<std::string> arguments;
        Mode mode;
    } cases[] = {
        {{}, Mode::BuiltinFace},
        {{"/s"}, Mode::BuiltinFace},
        {{"/S"}, Mode::BuiltinFace},
        {{"-s"}, Mode::BuiltinFace},
        {{"/s:123"}, Mode::BuiltinFace},
        {{"/c"}, Mode::Dialog},
        {{"/C:1234"}, Mode::Dialog},
        {{"-c"}, Mode::Dialog},
        {{"/p", "4242"}, Mode::Preview},
        {{"/p:4242"}, Mode::Preview},
        {{"-P"}, Mode::Preview},
        // A two-byte key that is no switch, and keys of other lengths.
        {{"/x"}, Mode::BuiltinFace},
        {{"/ss"}, Mode::BuiltinFace},
        {{"--size", "80"}, Mode::BuiltinFace},
        // The suffix decides without the file; an upper-case one needs the file.
        {{"clock.svg"}, Mode::FaceFile},
        {{"movie.swf"}, Mode::FaceFile},
        {{".svg"}, Mode::FaceFile},
        {{"missing.SVG"}, Mode::BuiltinFace},
        {{"clock.SVG"}, Mode::FaceFile},
        {{"notes.txt"}, Mode::FaceFile},
        {{"faces"}, Mode::FaceFile},
        {{"anim.json"}, Mode::FaceFile},
        {{"missing.json"}, Mode::BuiltinFace},
        // The face-file test takes the whole argument, colon and all.
        {{"c:clock.svg"}, Mode::FaceFile},
        // Bytes that are not UTF-8 are no switch and no face.
        {{"/\xff"}, Mode::BuiltinFace},
        {{"\xc3\x28.svg"}, Mode::FaceFile},
    };
    for (const auto& c : cases) {
        // An empty argument list prints nothing, since arguments[0] would be out of range.
        EXPECT_EQ(choose_mode(c.arguments, exists), c.mode) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
}

// The limits are 2^64 - 1, which parses, and 2^64, which from_chars reports as out of range.
TEST(PreviewHandle, DecimalWithAnOptionalPlusAndBlanksAround) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> handle;
    } cases[] = {
        {"4242", 4242},
        {"+4242", 4242},
        {"  4242\t", 4242},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1000000000000000000000000000000", std::nullopt},
        {"-4242", std::nullopt},
        {"1234:", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {"0x10", std::nullopt},
        {"4 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_preview_handle(c.text), c.handle) << c.text;
}

// The message comes back wrapped in double quotes between "Error: " and a newline.
TEST(ErrorReport, QuotesTheMessage) {
    EXPECT_EQ(error_report("Unsupported file format: notes.txt. Supported: .svg, .swf, .json"),
              "Error: \"Unsupported file format: notes.txt. Supported: .svg, .swf, .json\"\n");
}

}  // namespace
}  // namespace tavrin_windows
