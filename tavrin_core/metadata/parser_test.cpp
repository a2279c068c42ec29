/*
 * Checks the metadata reader end to end through parse_metadata, and its helpers one by one. face()
 * wraps entries in a 100 by 100 SVG with one metadata block. Capture gathers log records so each
 * case can compare its warnings exactly, and the error cases compare whole collected messages,
 * line for line. Case tables run one parse per row, each under its own Capture.
 */
#include "tavrin_core/metadata/parser.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/metadata/internal/parse_helpers.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavrin_core::metadata::parser {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using settings::Rgb;
using settings::Settings;
using settings::SettingValue;
using ::testing::StartsWith;

// User settings built from name and value pairs, set in the order given.
Settings settings_of(std::initializer_list<std::pair<std::string, SettingValue>> values) {
    Settings map;
    for (const auto& [key, value] : values) map.set(key, value);
    return map;
}

// The drawing goes before the metadata block, and tavrin_attributes goes straight after the tag
// name, so it needs a leading space, as in face(" size='10'", "").
std::string face(std::string_view tavrin_attributes, std::string_view entries, std::string_view drawing = "") {
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">{}"
        "<metadata><tavrin{}>{}</tavrin></metadata></svg>",
        drawing, tavrin_attributes, entries);
}

// A warning as the reader logs it, under its target.
Record warning(std::string message) { return Record{Level::Warn, std::string(LOG_TARGET), std::move(message)}; }

// The face size at midnight, which the tests bind to an option.
double option_number(const ClockMetadata& metadata) {
    // Assumes the face has a size that evaluates to a number; used where the size is bound to an
    // option.
    return *metadata.size->evaluate(ClockTime{})->as_number();
}

TEST(MetadataDocument, RefusesTextThatIsNotXml) {
    // An unclosed element and an empty text both fail while the document is read, before any
    // option.
    EXPECT_THAT(parse_metadata("<svg><metadata></svg>", {}).error(), StartsWith("Failed to parse SVG: "));
    EXPECT_THAT(parse_metadata("", {}).error(), StartsWith("Failed to parse SVG: "));
}

TEST(MetadataDocument, WithoutBlock) {
    // Without a tavrin element there are no entries, size or bounds, but the background still
    // comes from the settings.
    const auto metadata = parse_metadata("<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"a\"/></svg>",
                                         settings_of({{"backgroundcolor", SettingValue::Color{Rgb{1, 2, 3}}}}));
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_TRUE(metadata->elements.empty());
    EXPECT_TRUE(metadata->styles.empty());
    EXPECT_FALSE(metadata->size);
    EXPECT_FALSE(metadata->bounds);
    EXPECT_EQ(metadata->background, (Rgb{1, 2, 3}));
    // A background setting of another kind is no colour.
    EXPECT_EQ(parse_metadata("<svg/>", settings_of({{"backgroundcolor", SettingValue::Choice{"red"}}}))->background,
              std::nullopt);
}

TEST(MetadataDocument, FindsBlocksAndEntries) {
    // The first block is namespaced and still found by its local name; its text and comment are
    // not entries. The second block, nested in a g, adds its child after the first block's
    // children.
    const auto doc = *svg::processor::parse_document(
        "<svg xmlns:c=\"urn:c\"><c:tavrin id=\"1\"><a/>text<!-- c --><b/></c:tavrin>"
        "<g><tavrin id=\"2\"><c/></tavrin></g></svg>");
    ASSERT_TRUE(find_metadata_element(doc));
    EXPECT_EQ(doc.attribute(doc.node(*find_metadata_element(doc)), "id")->value, "1");
    std::vector<std::string> names;
    for (const auto entry : metadata_entries(doc)) names.push_back(doc.node(entry).local_name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    // A metadata element with no tavrin inside gives none.
    EXPECT_FALSE(find_metadata_element(*svg::processor::parse_document("<svg><metadata/></svg>")));
}

TEST(MetadataOptions, ReadsEachForm) {
    // The root itself is the tavrin element here. Values are trimmed (" #B0CB1F ", " -7 "), the
    // name " odd name" is kept as written, and "##a8d4af" still reads as a colour.
    const auto doc = *svg::processor::parse_document(
        "<tavrin><option name='b' value='true'/><option name='f' value='false'/>"
        "<option name='c' value=' #B0CB1F '/><option name='c2' value='##a8d4af'/>"
        "<option name='n' value='12'/><option name='m' value=' -7 '/><option name='w' value='left_2'/>"
        "<option name=' odd name' value='x'/></tavrin>");
    const auto options = parse_options(doc);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(*options, (std::vector<FaceOption>{
                            {"b", SettingValue::Boolean{true}},
                            {"f", SettingValue::Boolean{false}},
                            {"c", SettingValue::Color{Rgb{0xB0, 0xCB, 0x1F}}},
                            {"c2", SettingValue::Color{Rgb{0xA8, 0xD4, 0xAF}}},
                            {"n", SettingValue::Number{12}},
                            {"m", SettingValue::Number{-7}},
                            {"w", SettingValue::Choice{"left_2"}},
                            {" odd name", SettingValue::Choice{"x"}},
                        }));
}

TEST(MetadataOptions, CollectsEveryFailure) {
    // The nameless option's message has no name to show. 'ok' and the sprite add nothing, since
    // option failures return before entries are read. ' ' trims to empty and fits no form, and the
    // 'f' value shows how quotes and backslashes are quoted.
    const std::string entries =
        "<option value='1'/><option name='a'/><option name='b' value='True'/><option name='c' value='#abc'/>"
        "<option name='d' value='big word'/><option name='e' value=' '/><option name='f' value='a\"b\\'/>"
        "<option name='ok' value='1'/><sprite/>";
    EXPECT_EQ(parse_metadata(face("", entries), {}).error(),
              "Errors in the clock metadata:\n"
              "<option> has no name\n"
              "<option name=\"a\"> has no value\n"
              "<option name=\"b\">: value \"True\" must be true, false, #rrggbb, a whole number or a word\n"
              "<option name=\"c\">: value \"#abc\" must be true, false, #rrggbb, a whole number or a word\n"
              "<option name=\"d\">: value \"big word\" must be true, false, #rrggbb, a whole number or a word\n"
              "<option name=\"e\">: value \" \" must be true, false, #rrggbb, a whole number or a word\n"
              "<option name=\"f\">: value \"a\\\"b\\\\\" must be true, false, #rrggbb, a whole number or a word");
    // With the options fixed, the entry errors show.
    EXPECT_EQ(parse_metadata(face("", "<option name='ok' value='1'/><sprite/>"), {}).error(),
              "Errors in the clock metadata:\n<sprite>: it needs id");
}

TEST(MetadataOptions, MergeWithTheSettings) {
    const Rgb red{255, 0, 0};
    // Each row gives the face's option, the user's setting if any, the resulting value and the
    // expected warning.
    const struct {
        SettingValue option;
        std::optional<SettingValue> user;
        SettingValue result;
        std::optional<std::string> warning;
    } cases[] = {
        {SettingValue::Boolean{true}, std::nullopt, SettingValue::Boolean{true}, std::nullopt},
        {SettingValue::Boolean{true}, SettingValue::Boolean{false}, SettingValue::Boolean{false}, std::nullopt},
        {SettingValue::Color{}, SettingValue::Color{red}, SettingValue::Color{red}, std::nullopt},
        {SettingValue::Number{1}, SettingValue::Number{2}, SettingValue::Number{2}, std::nullopt},
        {SettingValue::Number{24}, SettingValue::TimeFormat{settings::HourFormat::Hours12},
         SettingValue::TimeFormat{settings::HourFormat::Hours12}, std::nullopt},
        {SettingValue::Number{24}, SettingValue::TimeFormat{settings::HourFormat::Auto}, SettingValue::Number{24},
         "Setting s = auto ignored: the settings give the time format of the system in its place"},
        {SettingValue::Boolean{true}, SettingValue::TimeFormat{settings::HourFormat::Auto},
         SettingValue::Boolean{true},
         "Setting s = auto ignored: the settings give the time format of the system in its place"},
        {SettingValue::Boolean{true}, SettingValue::Choice{"x"}, SettingValue::Choice{"x"}, std::nullopt},
        {SettingValue::Choice{"a"}, SettingValue::Choice{"b"}, SettingValue::Choice{"b"}, std::nullopt},
        {SettingValue::Boolean{true}, SettingValue::Color{Rgb{32, 69, 69}}, SettingValue::Boolean{true},
         "Setting s = Color((32, 69, 69)) ignored: the clock declares it as Boolean(true)"},
        {SettingValue::Choice{"a"}, SettingValue::Number{3}, SettingValue::Choice{"a"},
         "Setting s = Number(3) ignored: the clock declares it as Choice(\"a\")"},
        {SettingValue::Boolean{false}, SettingValue::TimeFormat{settings::HourFormat::Hours24},
         SettingValue::Boolean{false},
         "Setting s = TimeFormat(Hours24) ignored: the clock declares it as Boolean(false)"},
    };
    // A fresh Capture per row keeps warnings from leaking across rows, and the unrelated 'other'
    // setting must not change the outcome.
    for (const auto& c : cases) {
        Capture capture;
        Settings user;
        if (c.user) user.set("s", *c.user);
        user.set("other", SettingValue::Number{1});
        const auto [name, value] = apply_setting({"s", c.option}, user);
        EXPECT_EQ(name, "s");
        EXPECT_EQ(value, c.result) << value.fmt_debug();
        std::vector<Record> expected;
        if (c.warning) expected.push_back(warning(*c.warning));
        EXPECT_EQ(capture.records(), expected);
    }
}

TEST(MetadataOptions, OptionMapFeedsTheFormulas) {
    // Options from a later block count, the later of two equal names wins, a
    // matching setting replaces the face's value, and settings the face does
    // not declare never reach the formulas.
    const std::string svg = fmt::format(
        "<svg><tavrin size='$size'><option name='size' value='20'/></tavrin>"
        "<tavrin size='10'><option name='size' value='30'/><option name='on' value='true'/>"
        "<show id='a' value='$on'/></tavrin></svg>");
    // The 30 comes from the second block's option, read through the first block's size formula;
    // the second block's size='10' is ignored, and a user setting of 60 replaces the option.
    EXPECT_EQ(option_number(*parse_metadata(svg, {})), 30);
    EXPECT_EQ(option_number(*parse_metadata(svg, settings_of({{"size", SettingValue::Number{60}}}))), 60);
    const auto hidden = parse_metadata(svg, settings_of({{"on", SettingValue::Boolean{false}}}));
    // The user's false replaces the option's true, so the show entry's formula gives false.
    EXPECT_EQ(hidden->styles.at(0).evaluate(ClockTime{}), FormulaValue::boolean(false));
    // All formulas of a face read one list of option variables: a copy each
    // would cost options times formulas.
    using formula::dialect::CompiledFormula;
    EXPECT_EQ(&dynamic_cast<const CompiledFormula&>(*hidden->size->formula()).variables(),
              &dynamic_cast<const CompiledFormula&>(*hidden->styles.at(0).value.formula()).variables());
    // A user setting whose name the face does not declare is no variable, so the formula fails.
    EXPECT_EQ(parse_metadata(face(" size='$undeclared'", ""), settings_of({{"undeclared", SettingValue::Number{50}}}))
                  .error(),
              "Errors in the clock metadata:\nsize: formula '$undeclared' fails: unknown variable $undeclared");
}

TEST(MetadataSize, Forms) {
    // Each row pairs an attribute with the formula source left after trimming and cutting one '%'.
    const struct {
        std::string_view attribute;
        std::string_view source;
    } cases[] = {{"90%", "90"}, {" 90 ", "90"}, {"90 %", "90 "}, {"90%%", "90%"}, {" \"75\" ", "\"75\""}};
    for (const auto& c : cases) {
        Capture capture;
        const auto metadata = parse_metadata(face(fmt::format(" size='{}'", c.attribute), ""), {});
        // "90%%" leaves "90%", which the formula refuses; every other form compiles without a
        // warning.
        if (c.source == "90%") {
            EXPECT_EQ(metadata.error(), "Errors in the clock metadata:\n"
                                        "size: formula '90%' fails: An operator expected 2 arguments, but got 1.");
            continue;
        }
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->size->source(), c.source);
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST(MetadataSize, WarnsOutsideTheRange) {
    // Each size lies outside 10 to 100 at midnight: $size reads the option 5, 0.0 / 0 is NaN, and
    // -1e21 is far below. Each gives exactly one warning, and the size is still kept.
    const struct {
        std::string_view size;
        std::string_view warning;
    } cases[] = {
        {"$size", "Size 5% at midnight is taken as the nearest of 10% and 100%"},
        {"150.5", "Size 150.5% at midnight is taken as the nearest of 10% and 100%"},
        {"0.0 / 0", "Size NaN% at midnight is taken as the nearest of 10% and 100%"},
        {"-1e21", "Size -1000000000000000000000% at midnight is taken as the nearest of 10% and 100%"},
    };
    for (const auto& c : cases) {
        Capture capture;
        const auto metadata = parse_metadata(
            face(fmt::format(" size='{}'", c.size), "<option name='size' value='5'/>"), {});
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_TRUE(metadata->size);
        EXPECT_EQ(capture.records(), std::vector<Record>{warning(std::string(c.warning))});
    }
    Capture capture;
    // The ends of the range are inclusive, so 10 and 100 give no warning.
    EXPECT_TRUE(parse_metadata(face(" size='10'", ""), {}));
    EXPECT_TRUE(parse_metadata(face(" size='100'", ""), {}));
    EXPECT_TRUE(capture.records().empty());
}

TEST(MetadataSize, Errors) {
    // The kind word in each message names what the formula gave: a boolean, a colour, or text that
    // is no number. Formula failures keep the formula's own message.
    const struct {
        std::string_view size;
        std::string_view error;
    } cases[] = {
        {"true", "size 'true' must give a number of percent, it gives true or false"},
        {" #ff0000 ", "size ' #ff0000 ' must give a number of percent, it gives a color"},
        {"\"big\"", "size '\"big\"' must give a number of percent, it gives a text"},
        {"$sise", "formula '$sise' fails: unknown variable $sise"},
        {"(", "formula '(' does not parse: Found an unmatched opening parenthesis '('."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_metadata(face(fmt::format(" size='{}'", c.size), ""), {}).error(),
                  fmt::format("Errors in the clock metadata:\nsize: {}", c.error));
    }
}

TEST(MetadataBounds, ReadsTheRectangle) {
    const std::string drawing = "<rect id='r' x='10' y='20' width='30' height='40'/>";
    // bounds is a formula, so the id is quoted as a text literal. The rect's x, y, width and
    // height come back in that order.
    const auto metadata = parse_metadata(face(" bounds='\"r\"'", "", drawing), {});
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->bounds, (svg::Bounds{10, 20, 30, 40}));
    // From an option, and only from the first block.
    const auto by_option = parse_metadata(
        fmt::format("<svg>{}<tavrin bounds='$crop'><option name='crop' value='r'/></tavrin>"
                    "<tavrin bounds='1'/></svg>",
                    drawing),
        {});
    // The second block's bounds='1' would fail if it were read, so success shows that only the
    // first block counts. The option value 'r' is a word, which gives the text id.
    ASSERT_TRUE(by_option) << by_option.error();
    EXPECT_EQ(by_option->bounds, (svg::Bounds{10, 20, 30, 40}));
}

TEST(MetadataBounds, Errors) {
    // Each bounds formula runs against a drawing whose only element is the circle 'c':
    // time-dependent formulas, non-text results, a missing id and a non-rect are all refused.
    const struct {
        std::string_view bounds;
        std::string_view error;
    } cases[] = {
        {"$hour", "'$hour' must not follow the time"},
        {"if($second == 0, \"r\", \"r\")", "'if($second == 0, \"r\", \"r\")' must not follow the time"},
        {"5", "'5' must give the id of a <rect>, it gives a number"},
        {"\"#ff0000\"", "'\"#ff0000\"' must give the id of a <rect>, it gives a color"},
        {"\"q\"", "bounds \"q\": there is no element with this id"},
        {"\"c\"", "bounds \"c\" must be a <rect>"},
        {"$x", "formula '$x' fails: unknown variable $x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_metadata(face(fmt::format(" bounds='{}'", c.bounds), "", "<circle id='c'/>"), {}).error(),
                  fmt::format("Errors in the clock metadata:\nbounds: {}", c.error));
    }
}

TEST(MetadataBackground, OptionOrSetting) {
    const Rgb face_color{0x10, 0x14, 0x16};
    const Rgb user_color{0x20, 0x45, 0x45};
    // With no user setting, the face's colour option is the background; a user colour replaces it.
    const std::string declared = face("", "<option name='backgroundcolor' value='#101416'/>");
    EXPECT_EQ(parse_metadata(declared, {})->background, face_color);
    EXPECT_EQ(parse_metadata(declared, settings_of({{"backgroundcolor", SettingValue::Color{user_color}}}))->background,
              user_color);
    // An option of another kind keeps its value and gives way to the user's colour.
    const std::string other_kind = face("", "<option name='backgroundcolor' value='dark'/>");
    // The option 'dark' is a word, so no colour comes from the face.
    EXPECT_EQ(parse_metadata(other_kind, {})->background, std::nullopt);
    Capture capture;
    EXPECT_EQ(
        parse_metadata(other_kind, settings_of({{"backgroundcolor", SettingValue::Color{user_color}}}))->background,
        user_color);
    // The one record is apply_setting's warning that the user's colour does not fit the declared
    // word.
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST(MetadataErrors, CollectedInOrder) {
    // Size comes first, then bounds, then entries in document order, each framed with its tag and
    // id as written.
    EXPECT_EQ(parse_metadata(face(" size='true' bounds='1'", "<sprite/><wobble id='w'/><show id='a b' value='1'/>"),
                             {})
                  .error(),
              "Errors in the clock metadata:\n"
              "size: size 'true' must give a number of percent, it gives true or false\n"
              "bounds: '1' must give the id of a <rect>, it gives a number\n"
              "<sprite>: it needs id\n"
              "<wobble id=\"w\">: unknown tag\n"
              "<show id=\"a b\">: value must be true or false, it is a number");
}

// The attribute readers on a single element.
template <class Reader>
auto read(std::string_view element, Reader reader) {
    // Parses the single element as the whole document and hands its root to the reader.
    const auto doc = *svg::processor::parse_document(element);
    return reader(doc, doc.root());
}

TEST(MetadataAttributes, Ids) {
    const auto ids = [](std::string_view element) { return read(element, parse_ids); };
    EXPECT_EQ(*ids("<x id='a'/>"), std::vector<std::string>{"a"});
    // Tabs and multi-byte Unicode white space split ids just as spaces do.
    EXPECT_EQ(*ids("<x id=' a \t b\xC2\xA0\xE3\x80\x80 c '/>"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids("<x id=' '/>").error(), "it needs id");
    EXPECT_EQ(ids("<x/>").error(), "it needs id");
    // A namespaced id attribute does not count as the id.
    EXPECT_EQ(ids("<x xmlns:n='urn:n' n:id='a'/>").error(), "it needs id");
}

TEST(MetadataAttributes, Fade) {
    const auto fade = [](std::string_view element) { return read(element, parse_fade); };
    EXPECT_EQ(*fade("<x/>"), std::nullopt);
    EXPECT_EQ(*fade("<x fade='300'/>"), Duration(300));
    EXPECT_EQ(*fade("<x fade=' +300 '/>"), Duration(300));
    EXPECT_EQ(*fade("<x fade='0'/>"), Duration(0));
    // The largest 64-bit value is accepted; one more overflows and is refused below.
    EXPECT_EQ(*fade("<x fade='18446744073709551615'/>"), Duration(18446744073709551615u));
    // Each bad text comes back in the message as written, untrimmed.
    for (const std::string_view bad : {"", "+", "-5", "1.5", "300ms", "18446744073709551616", "+-1", "3 0"}) {
        EXPECT_EQ(fade(fmt::format("<x fade='{}'/>", bad)).error(),
                  fmt::format("fade must be a whole number of milliseconds, got '{}'", bad));
    }
}

TEST(MetadataAttributes, Glyphs) {
    // Spaces around the prefix survive; only a missing attribute fails.
    EXPECT_EQ(*read("<x glyphs=' bit '/>", parse_glyphs), " bit ");
    EXPECT_EQ(*read("<x glyphs=''/>", parse_glyphs), "");
    EXPECT_EQ(read("<x/>", parse_glyphs).error(), "glyphs, the prefix of the frames, is missing");
}

TEST(MetadataAttributes, Center) {
    const auto center = [](std::string_view element) { return read(element, parse_center); };
    EXPECT_EQ(*center("<x/>"), std::nullopt);
    EXPECT_EQ(*center("<x center-x=' 1.5 ' center-y='-2e1'/>"), (Point{1.5f, -20}));
    // A leading '+' and a bare fraction are read, and INF in any case gives infinity.
    EXPECT_EQ(*center("<x center-x='+.5' center-y='INF'/>"), (Point{0.5f, INFINITY}));
    // NaN never compares equal, so isnan checks it instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(center("<x center-x='nan' center-y='0'/>")->value().x));
    EXPECT_EQ(center("<x center-x='1'/>").error(), "center-x and center-y must be given together");
    EXPECT_EQ(center("<x center-y='1'/>").error(), "center-x and center-y must be given together");
    EXPECT_EQ(center("<x center-x='1px'/>").error(), "center-x must be a number, got '1px'");
    // A value of white space alone trims to empty and is no number.
    EXPECT_EQ(center("<x center-x='1' center-y=' '/>").error(), "center-y must be a number, got ' '");
}

TEST(MetadataAttributes, Float32Reading) {
    // 0.1 rounds to the nearest float, the same value as the literal 0.1f.
    EXPECT_EQ(read_f32("0.1"), 0.1f);
    // Beyond the float range, overflow gives signed infinity and underflow gives zero.
    EXPECT_EQ(read_f32("1e39"), INFINITY);
    EXPECT_EQ(read_f32("-1e39"), -INFINITY);
    EXPECT_EQ(read_f32("1e-50"), 0.0f);
    EXPECT_EQ(read_f32("5."), 5.0f);
    // Rounded once from the digits, not through a double.
    EXPECT_EQ(read_f32("1.00000005960464477539062500001"), 1.00000012f);
    // Empty text, a lone point, a comma, hex, a leading space, a bare exponent and an exponent
    // without digits are all refused.
    for (const std::string_view bad : {"", ".", "1,5", "0x10", " 1", "e5", "1e"}) EXPECT_EQ(read_f32(bad), std::nullopt);
}

}  // namespace
}  // namespace tavrin_core::metadata::parser
