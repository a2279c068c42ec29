/*
 * Checks the settings layer against a small schema with one entry of each kind. It covers the text
 * readers and writers for colours, numbers, words and hour formats, parsing and describing by
 * kind, kind defaults, the typed map, and the three assembly steps from_args, with_defaults and
 * resolve_time_format. Most tests run a table of cases through one function and stream the input
 * beside each check, so a failing row names itself. Log output is checked by holding a
 * platform::log::Capture while the code under test runs and comparing its records with the
 * expected lines.
 */
#include "tavrin_core/settings/settings.hpp"

#include "platform/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrin_core::settings {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;

// Options of the "letter" choice. Parsing matches the value ("a", "b") and never the label, so
// "Beta" is refused while " b " is read after trimming.
constexpr ChoiceOption LETTERS[] = {{"a", "Alpha"}, {"b", "Beta"}};

// One entry of each kind. The colours' hex bytes are the decimal triples the tests expect, e.g.
// 0x20, 0x45, 0x45 is (32, 69, 69). Size is Number{90, 50, 100}: default 90, inclusive range 50 to
// 100.
constexpr SettingDef SCHEMA[] = {
    {"backgroundcolor", "Background color", SettingKind::Color{{0x20, 0x45, 0x45}}},
    {"hourcolor", "Hour color", SettingKind::Color{{0xb0, 0xcb, 0x1f}}},
    {"seconds", "Seconds", SettingKind::Boolean{true}},
    {"size", "Size, %", SettingKind::Number{90, 50, 100}},
    {"clock", "Clock", SettingKind::TimeFormat{HourFormat::Auto}},
    {"letter", "Letter", SettingKind::Choice{"a", LETTERS}},
};

// Looks a key up in SCHEMA by a linear scan. An unknown key aborts the test binary rather than
// returning a reference to nothing, so a mistyped key in a case fails loudly.
const SettingKind& kind_of(std::string_view key) {
    for (const SettingDef& def : SCHEMA) {
        if (def.key == key) return def.kind;
    }
    std::abort();
}

// After trimming, all leading "#" are dropped, then exactly six hex digits in either case must
// remain. A "+" may take the first digit's place: "+abcde" reads as 0x0abcde, so (10, 188, 222). A
// "-", an inner sign, a space after "#", five or eight digits, "0x" and a lone "###" are refused.
// The tab, newline and non-ASCII white space around "#b0cb1f" are trimmed.
TEST(ParseColor, ReadsSixHexDigitsAfterTrimAndHashes) {
    const struct {
        const char* text;
        std::optional<Rgb> rgb;
    } cases[] = {
        {"#B0CB1F", Rgb{176, 203, 31}},
        {"b0cb1f", Rgb{176, 203, 31}},
        {" #b0cb1f ", Rgb{176, 203, 31}},
        {"##b0cb1f", Rgb{176, 203, 31}},
        {"\t\u00a0#b0cb1f\u3000\n", Rgb{176, 203, 31}},
        {"ABCDEF", Rgb{171, 205, 239}},
        {"+abcde", Rgb{10, 188, 222}},
        {"#000000", Rgb{0, 0, 0}},
        {"#ffffff", Rgb{255, 255, 255}},
        {"-abcde", std::nullopt},
        {"a+bcde", std::nullopt},
        {"#b0cb1", std::nullopt},
        {"# b0cb1f", std::nullopt},
        {"#b0cb1fff", std::nullopt},
        {"#b0cb1g", std::nullopt},
        {"0xabcd", std::nullopt},
        {"", std::nullopt},
        {"###", std::nullopt},
    };
    // The streamed text quotes the input beside a failure, so white space in a row stays visible.
    for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.rgb) << '"' << c.text << '"';
}

// The case (0, 10, 255) giving "#000aff" shows two zero-padded lower-case digits per byte;
// parse_color reads the written form back to the same Rgb.
TEST(FormatColor, WritesLowerCaseHexAndReadsBack) {
    EXPECT_EQ(format_color(Rgb{171, 205, 239}), "#abcdef");
    EXPECT_EQ(format_color(Rgb{0, 10, 255}), "#000aff");
    EXPECT_EQ(parse_color(format_color(Rgb{32, 69, 69})), (Rgb{32, 69, 69}));
    EXPECT_EQ(Rgb(32, 69, 69).fmt_debug(), "(32, 69, 69)");
}

// Input is trimmed, with one optional sign and ASCII decimal digits that must fit int32. Leading
// zeros of any count are fine, but 2147483648 and -2147483649, one past each end, are refused, as
// are a bare or doubled sign, inner spaces, a point and hex. The minimum is written -2147483647 -
// 1 because the literal 2147483648 is not an int.
TEST(ParseWholeNumber, ReadsSigned32BitDecimal) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"80", 80},
        {" 80 ", 80},
        {"+007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"000000000000000000000000000042", 42},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1 000", std::nullopt},
        {"1.5", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"0x10", std::nullopt},
        {"\u0661", std::nullopt},  // digits of other scripts are not read
    };
    for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.value) << '"' << c.text << '"';
}

// After trimming only 0-9, _ and lower-case a-z are allowed. One upper-case letter, a hyphen or an
// inner space refuses the whole word, and text that trims to nothing is refused.
TEST(ParseWord, AcceptsLowerCaseDigitsAndUnderscore) {
    EXPECT_EQ(parse_word("  on_1 "), "on_1");
    EXPECT_EQ(parse_word("schedule"), "schedule");
    EXPECT_EQ(parse_word("On"), std::nullopt);
    EXPECT_EQ(parse_word("night-mode"), std::nullopt);
    EXPECT_EQ(parse_word("two words"), std::nullopt);
    EXPECT_EQ(parse_word(" "), std::nullopt);
    EXPECT_EQ(parse_word(""), std::nullopt);
}

// HourFormat::parse trims (the "\n" after 24) but compares case-sensitively, so "AUTO" fails.
// to_text gives the parse form and fmt_debug the enumerator name.
TEST(HourFormatText, ParsesTrimmedAndPrintsBothForms) {
    EXPECT_EQ(HourFormat::parse(" auto "), HourFormat(HourFormat::Auto));
    EXPECT_EQ(HourFormat::parse("12"), HourFormat(HourFormat::Hours12));
    EXPECT_EQ(HourFormat::parse("24\n"), HourFormat(HourFormat::Hours24));
    EXPECT_EQ(HourFormat::parse("AUTO"), std::nullopt);
    EXPECT_EQ(HourFormat::parse("12h"), std::nullopt);
    EXPECT_EQ(HourFormat(HourFormat::Hours12).to_text(), "12");
    EXPECT_EQ(HourFormat(HourFormat::Auto).to_text(), "auto");
    EXPECT_EQ(HourFormat(HourFormat::Hours24).fmt_debug(), "Hours24");
}

TEST(SettingValueDebug, NamesTheVariantAndItsPayload) {
    EXPECT_EQ(SettingValue(SettingValue::Boolean{true}).fmt_debug(), "Boolean(true)");
    EXPECT_EQ(SettingValue(SettingValue::Color{{32, 69, 69}}).fmt_debug(), "Color((32, 69, 69))");
    EXPECT_EQ(SettingValue(SettingValue::TimeFormat{HourFormat::Auto}).fmt_debug(), "TimeFormat(Auto)");
    EXPECT_EQ(SettingValue(SettingValue::Number{-90}).fmt_debug(), "Number(-90)");
    EXPECT_EQ(SettingValue(SettingValue::Choice{"say \"hi\"\\"}).fmt_debug(), R"(Choice("say \"hi\"\\"))");
}

// Booleans are read exactly, so " true", "True" and "1" fail, while every other kind is trimmed
// first. Number bounds are inclusive: 50 and 100 pass, 49 and 101 fail. A choice matches option
// values only, not labels or another case.
TEST(SettingKindParse, TrimsEveryKindButBoolean) {
    const struct {
        const char* key;
        const char* text;
        std::optional<SettingValue> value;
    } cases[] = {
        {"seconds", "true", SettingValue::Boolean{true}},
        {"seconds", "false", SettingValue::Boolean{false}},
        {"seconds", " true", std::nullopt},
        {"seconds", "True", std::nullopt},
        {"seconds", "1", std::nullopt},
        {"hourcolor", " #ABCDEF ", SettingValue::Color{{171, 205, 239}}},
        {"hourcolor", "red", std::nullopt},
        {"clock", " 12 ", SettingValue::TimeFormat{HourFormat::Hours12}},
        {"clock", "auto", SettingValue::TimeFormat{HourFormat::Auto}},
        {"clock", "13", std::nullopt},
        {"size", " 80 ", SettingValue::Number{80}},
        {"size", "50", SettingValue::Number{50}},
        {"size", "100", SettingValue::Number{100}},
        {"size", "49", std::nullopt},
        {"size", "101", std::nullopt},
        {"size", "abc", std::nullopt},
        {"letter", " b ", SettingValue::Choice{"b"}},
        {"letter", "Beta", std::nullopt},
        {"letter", "B", std::nullopt},
    };
    // kind_of picks the schema entry by key, so each row runs against that entry's limits and
    // options.
    for (const auto& c : cases) {
        EXPECT_EQ(SettingKind::parse(kind_of(c.key), c.text), c.value) << c.key << " \"" << c.text << '"';
    }
}

// These texts are the tails of the from_args warnings ("--size needs ..."). A number kind prints
// its own min and max, even int32's largest, and a choice lists option values in display order,
// not labels.
TEST(SettingKindDescribe, SaysWhatEachKindAccepts) {
    EXPECT_EQ(SettingKind::describe(kind_of("seconds")), "true or false");
    EXPECT_EQ(SettingKind::describe(kind_of("hourcolor")), "a color like #rrggbb");
    EXPECT_EQ(SettingKind::describe(kind_of("clock")), "auto, 12 or 24");
    EXPECT_EQ(SettingKind::describe(kind_of("size")), "a whole number from 50 to 100");
    EXPECT_EQ(SettingKind::describe(SettingKind::Number{0, -5, 2147483647}),
              "a whole number from -5 to 2147483647");
    EXPECT_EQ(SettingKind::describe(kind_of("letter")), "one of a, b");
}

// default_value keeps the kind's variant: a Color kind gives a Color value, and a Choice kind
// gives a Choice holding its default text "a".
TEST(SettingKindDefault, IsTheSameVariantHoldingTheDefault) {
    EXPECT_EQ(kind_of("backgroundcolor").default_value(), SettingValue(SettingValue::Color{{32, 69, 69}}));
    EXPECT_EQ(kind_of("seconds").default_value(), SettingValue(SettingValue::Boolean{true}));
    EXPECT_EQ(kind_of("size").default_value(), SettingValue(SettingValue::Number{90}));
    EXPECT_EQ(kind_of("clock").default_value(), SettingValue(SettingValue::TimeFormat{HourFormat::Auto}));
    EXPECT_EQ(kind_of("letter").default_value(), SettingValue(SettingValue::Choice{"a"}));
}

// The map stores any variant under any key. Each typed getter answers only when the key exists and
// holds that getter's own variant, so number("seconds") on a Boolean is empty, as is any getter on
// a missing key.
TEST(SettingsMap, TypedGettersGiveNothingForAnotherVariant) {
    Settings settings;
    settings.set("size", SettingValue::Number{60});
    settings.set("seconds", SettingValue::Boolean{false});
    settings.set("hourcolor", SettingValue::Color{{1, 2, 3}});
    settings.set("clock", SettingValue::TimeFormat{HourFormat::Hours12});
    settings.set("mode", SettingValue::Choice{"on"});
    settings.set("size", SettingValue::Number{70});  // replaces

    // Five, not six: the second set of "size" replaced 60 by 70 rather than adding an entry.
    EXPECT_EQ(settings.size(), 5u);
    EXPECT_EQ(settings.number("size"), 70);
    EXPECT_EQ(settings.boolean("seconds"), false);
    EXPECT_EQ(settings.color("hourcolor"), (Rgb{1, 2, 3}));
    EXPECT_EQ(settings.time_format("clock"), HourFormat(HourFormat::Hours12));
    EXPECT_EQ(settings.text("mode"), "on");
    EXPECT_EQ(settings.get("size"), SettingValue(SettingValue::Number{70}));

    EXPECT_EQ(settings.number("seconds"), std::nullopt);
    EXPECT_EQ(settings.boolean("size"), std::nullopt);
    EXPECT_EQ(settings.text("clock"), std::nullopt);
    EXPECT_EQ(settings.color("missing"), std::nullopt);
    EXPECT_EQ(settings.get("Size"), std::nullopt);  // keys are case-sensitive

    // Iteration follows ascending byte order of the keys, not the order of the set calls.
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings) keys.push_back(key);
    EXPECT_THAT(keys, testing::ElementsAre("clock", "hourcolor", "mode", "seconds", "size"));
}

// Each option takes the next argument as its value, whatever that looks like. A bad or missing
// value logs one warning and stores nothing, keeping an earlier valid value ("--size 80 --size
// abc" leaves 80). Options must match "--key" exactly: wrong case, "=", a single dash and unknown
// keys pass silently, as do plain arguments such as "/s" or "clock.svg".
TEST(FromArgs, OverridesConsumeTheirValueAndWarnOnBadOnes) {
    const struct {
        std::vector<std::string> arguments;
        Settings::Map overrides;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"/s", "--size", "80", "--size", "abc"},
         {{"size", SettingValue::Number{80}}},
         {"--size needs a whole number from 50 to 100"}},
        // The value is consumed even when it looks like an option.
        {{"--size", "--seconds", "false"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--size"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--SIZE", "80", "--size=80", "-size", "80", "--colour", "#fff", "--", "-", ""}, {}, {}},
        // A later valid override replaces an earlier one.
        {{"--size", "60", "--size", "70"}, {{"size", SettingValue::Number{70}}}, {}},
        {{"clock.svg", "--seconds", "false", "--hourcolor", " ##AbCdEf", "--clock", "12", "--letter", "b"},
         {{"seconds", SettingValue::Boolean{false}},
          {"hourcolor", SettingValue::Color{{171, 205, 239}}},
          {"clock", SettingValue::TimeFormat{HourFormat::Hours12}},
          {"letter", SettingValue::Choice{"b"}}},
         {}},
        {{"--seconds", "yes", "--hourcolor", "red", "--clock", "13", "--letter", "c"},
         {},
         {"--seconds needs true or false", "--hourcolor needs a color like #rrggbb", "--clock needs auto, 12 or 24",
          "--letter needs one of a, b"}},
    };
    // Each case gets its own Capture, and the expected Settings are built with set from the case's
    // map. Warnings are expected at Warn level under the target "tavrin_core::settings", in
    // argument order.
    for (const auto& c : cases) {
        Capture capture;
        const Settings overrides = from_args(c.arguments, SCHEMA);
        Settings expected;
        for (const auto& [key, value] : c.overrides) expected.set(key, value);
        EXPECT_EQ(overrides, expected) << testing::PrintToString(c.arguments);
        std::vector<Record> warnings;
        for (const std::string& w : c.warnings) warnings.push_back({Level::Warn, "tavrin_core::settings", w});
        EXPECT_EQ(capture.records(), warnings) << testing::PrintToString(c.arguments);
    }
}

// Present keys are kept even when their variant disagrees with the schema (seconds holds a
// Choice), and keys outside the schema survive. Only the four missing schema keys get their kinds'
// defaults.
TEST(WithDefaults, FillsOnlyMissingKeys) {
    Settings settings;
    settings.set("size", SettingValue::Number{60});
    settings.set("seconds", SettingValue::Choice{"odd"});  // kept whatever its variant
    settings.set("other", SettingValue::Boolean{true});
    const Settings filled = with_defaults(settings, SCHEMA);

    Settings expected;
    expected.set("backgroundcolor", SettingValue::Color{{32, 69, 69}});
    expected.set("hourcolor", SettingValue::Color{{176, 203, 31}});
    expected.set("seconds", SettingValue::Choice{"odd"});
    expected.set("size", SettingValue::Number{60});
    expected.set("clock", SettingValue::TimeFormat{HourFormat::Auto});
    expected.set("letter", SettingValue::Choice{"a"});
    expected.set("other", SettingValue::Boolean{true});
    EXPECT_EQ(filled, expected);
}

// Keys are visited in order a, b, c, d. The first call answers "a" with Hours12 and the second
// answers "c" with Hours24. "b" is already fixed and "d" is a Choice whose text happens to be
// "auto", so neither triggers a call, making two calls in all.
TEST(ResolveTimeFormat, AsksTheSystemOncePerAutoValue) {
    Settings settings;
    settings.set("a", SettingValue::TimeFormat{HourFormat::Auto});
    settings.set("b", SettingValue::TimeFormat{HourFormat::Hours24});
    settings.set("c", SettingValue::TimeFormat{HourFormat::Auto});
    settings.set("d", SettingValue::Choice{"auto"});
    int asked = 0;
    const Settings resolved = resolve_time_format(settings, [&] {
        ++asked;
        return asked == 1 ? HourFormat(HourFormat::Hours12) : HourFormat(HourFormat::Hours24);
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(resolved.time_format("a"), HourFormat(HourFormat::Hours12));  // key order
    EXPECT_EQ(resolved.time_format("b"), HourFormat(HourFormat::Hours24));
    EXPECT_EQ(resolved.time_format("c"), HourFormat(HourFormat::Hours24));
    EXPECT_EQ(resolved.text("d"), "auto");

    // With no Auto value the callback must not run at all.
    Settings without_auto;
    without_auto.set("size", SettingValue::Number{90});
    resolve_time_format(without_auto, [&] {
        ADD_FAILURE() << "the system is asked only for auto values";
        return HourFormat(HourFormat::Hours24);
    });
}

// The one-argument form asks the real system, whose answer depends on the machine's locale. So the
// test checks only that Auto is gone and that exactly one record under the system target names the
// chosen hour count.
TEST(ResolveTimeFormat, UsesTheSystemAndLogsItsAnswer) {
    Settings settings;
    settings.set("clock", SettingValue::TimeFormat{HourFormat::Auto});
    Capture capture;
    const Settings resolved = resolve_time_format(settings);
    const auto format = resolved.time_format("clock");
    ASSERT_TRUE(format);
    EXPECT_NE(*format, HourFormat::Auto);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].target, "tavrin_core::settings::system");
    EXPECT_EQ(capture.records()[0].message,
              fmt::format("System time format: {} hours", *format == HourFormat::Hours12 ? 12 : 24));
}

}  // namespace
}  // namespace tavrin_core::settings
