/*
 * Tests for face formulas, from the text a face author writes to the value it gives. translate and
 * read_name turn the dialect into the formula language. compile builds a formula whose evaluate
 * reads the time and the face's options as variables. The tests also check the author-facing error
 * texts, the mix, darken and lighten colour functions, uses_variable, FormulaValue's readings and
 * equality, and how ValueExpression wraps a compiled formula. The helpers options, at and eval
 * build settings and times, and compile and evaluate a formula in one call.
 */
#include "tavrin_core/metadata/formula/dialect.hpp"

#include "tavrin_core/metadata/formula/internal/dialect_steps.hpp"

#include "calcmark/calcmark.hpp"
#include "tavrin_core/metadata/value_expression.hpp"
#include "tavrin_core/metadata/test_print.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin_core::metadata {

namespace {

namespace fc = formula::dialect;
using settings::Rgb;
using settings::Settings;
using settings::SettingValue;

// Sets each pair in the order given, so a test writes its options inline as a braced list.
Settings options(std::initializer_list<std::pair<std::string, SettingValue>> values) {
    Settings map;
    for (const auto& [key, value] : values) map.set(key, value);
    return map;
}

// Fields left out are zero, so at(13) is 13:00:00.000 and a default ClockTime{} is midnight.
ClockTime at(std::uint32_t hour, std::uint32_t minute = 0, std::uint32_t second = 0, std::uint32_t ms = 0) {
    return ClockTime{hour, minute, second, ms};
}

// The value of a face formula, or its message.
std::expected<FormulaValue, std::string> eval(std::string_view text, std::optional<ClockTime> time = ClockTime{},
                                              const Settings& opts = {}) {
    // Only compile failures get the "does not parse: " prefix, which tells the two failure stages
    // apart: "(1" fails here, while "1 +" compiles and fails only when evaluated, so its message
    // has no prefix.
    auto compiled = fc::compile(text, opts);
    if (!compiled) return std::unexpected("does not parse: " + compiled.error());
    return (*compiled)->evaluate(time);
}

// Per the cases, "$" becomes "__" even with nothing after it. Each lowercase word operator becomes
// its symbol with a space on each side, so the spaces around it double. Words in other cases, or
// longer names such as "ltx" and "android", stay as they are. Only a six-hex-digit colour is
// lowercased and quoted. String literals are copied untouched, escapes and unterminated ones
// included.
TEST(FaceDialect, Translation) {
    const struct {
        std::string_view face;
        std::string_view language;
    } cases[] = {
        {"$second / 4 % 2", "__second / 4 % 2"},
        {"not $seconds", " !  __seconds"},
        {"$hour ge 12 and $minute lt 30", "__hour  >=  12  &&  __minute  <  30"},
        {"mix(#B0CB1F, $secondcolor, 0.5)", "mix(\"#b0cb1f\", __secondcolor, 0.5)"},
        {"2and", "2 && "},
        {"a or b gt c le d", "a  ||  b  >  c  <=  d"},
        {"AND Not ltx android math::sin true", "AND Not ltx android math::sin true"},
        {"a$b", "a__b"},
        {"$", "__"},
        {"$ x", "__ x"},
        {"#abc #ff80001 #ff80zz", "#abc #ff80001 #ff80zz"},
        {"\"#ff8000 and $x\" and $y", "\"#ff8000 and $x\"  &&  __y"},
        {"\"a\\\"b and\" or 1", "\"a\\\"b and\"  ||  1"},
        {"\"unfinished and", "\"unfinished and"},
        {"\"ends in \\", "\"ends in \\"},
        {"$größe and x", "__größe  &&  x"},
    };
    // Streaming the face text names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(fc::translate(c.face), c.language) << c.face;
}

// Reading starts at the given offset, so offset 2 skips "x " and stops at "(". An offset at or
// past the end gives an empty name, not a failure.
TEST(FaceDialect, ReadName) {
    EXPECT_EQ(fc::read_name("x math::sin_2(y)", 2), "math::sin_2");
    EXPECT_EQ(fc::read_name("abc", 3), "");
    EXPECT_EQ(fc::read_name("abc", 9), "");
}

// Packing the four fields into one number checks them all at once: 13:37:42.099 gives 13*1000000 +
// 37*10000 + 42*100 + 99 = 13374299.
TEST(FaceFormula, TimeVariables) {
    EXPECT_EQ(eval("$hour * 1000000 + $minute * 10000 + $second * 100 + $millisecond", at(13, 37, 42, 99)),
              FormulaValue::number(13374299));
    // Hours 0 and 12 both read as 12, and the afternoon hours wrap, so 13 becomes 1 and 23 becomes
    // 11.
    const std::pair<std::uint32_t, double> hour12[] = {{0, 12}, {12, 12}, {1, 1}, {13, 1}, {23, 11}, {11, 11}};
    for (const auto& [hour, expected] : hour12) {
        EXPECT_EQ(eval("$hour12", at(hour, 30)), FormulaValue::number(expected)) << hour;
    }
    // With no time, the time variables are unbound. The message turns "__hour" back into "$hour",
    // and a bare name gets a hint about the "$".
    EXPECT_EQ(eval("$hour", std::nullopt), std::unexpected(std::string("unknown variable $hour")));
    EXPECT_EQ(eval("$hourz", at(1)), std::unexpected(std::string("unknown variable $hourz")));
    EXPECT_EQ(eval("hour", at(1)),
              std::unexpected(std::string("unknown name hour: variables are written with $, such as $hour")));
}

// The time variables are looked up before the options. An option named hour is therefore hidden
// while a time is given (15) and is seen only without one (7).
TEST(FaceFormula, OptionsAndTheTime) {
    const Settings opts = options({{"hour", SettingValue::Number{7}}});
    EXPECT_EQ(eval("$hour", at(15), opts), FormulaValue::number(15));
    EXPECT_EQ(eval("$hour", std::nullopt, opts), FormulaValue::number(7));
}

TEST(FaceFormula, OptionVariables) {
    const Settings opts = options({
        {"color", SettingValue::Color{Rgb{0xB0, 0xCB, 0x1F}}},
        {"f12", SettingValue::TimeFormat{settings::HourFormat::Hours12}},
        {"f24", SettingValue::TimeFormat{settings::HourFormat::Hours24}},
        {"fauto", SettingValue::TimeFormat{settings::HourFormat::Auto}},
        {"n", SettingValue::Number{-5}},
        {"on", SettingValue::Boolean{true}},
        {"pick", SettingValue::Choice{"left"}},
    });
    // There is one variable per option, in key order, so "color" comes first and "pick" is the
    // seventh.
    const auto variables = fc::option_variables(opts);
    ASSERT_EQ(variables.size(), 7u);
    EXPECT_EQ(variables[0].first, "color");
    EXPECT_EQ(variables[6].first, "pick");
    // A colour option is the lowercase text "#b0cb1f", so a string compare is true. Yet the same
    // variable alone comes out as a Color, because a result text that reads as a colour becomes
    // one.
    EXPECT_EQ(eval("$color == \"#b0cb1f\"", at(0), opts), FormulaValue::boolean(true));
    EXPECT_EQ(eval("$color", at(0), opts), FormulaValue::color(Rgb{0xB0, 0xCB, 0x1F}));
    // Hours12 gives 12 and Hours24 gives 24, and Auto gives 24 as well: 12 + 24*100 + 24*10000 =
    // 242412.
    EXPECT_EQ(eval("$f12 + $f24 * 100 + $fauto * 10000", at(0), opts), FormulaValue::number(242412));
    EXPECT_EQ(eval("$n", at(0), opts), FormulaValue::number(-5));
    EXPECT_EQ(eval("not $on", at(0), opts), FormulaValue::boolean(false));
    EXPECT_EQ(eval("$pick", at(0), opts), FormulaValue::text("left"));
    // A name must match a key exactly, so "Color" and "colour" are unknown.
    for (const std::string_view name : {"a", "colour", "g", "zz", "Color"}) {
        EXPECT_EQ(eval(fmt::format("${}", name), at(0), opts),
                  std::unexpected(fmt::format("unknown variable ${}", name)));
    }
}

TEST(FaceFormula, Results) {
    EXPECT_EQ(eval("#FF8000"), FormulaValue::color(Rgb{255, 128, 0}));
    EXPECT_EQ(eval("#ff8000"), FormulaValue::color(Rgb{255, 128, 0}));
    // A colour inside a string literal stays text until it is the result.
    EXPECT_EQ(eval("\"#FF8000\""), FormulaValue::color(Rgb{255, 128, 0}));
    EXPECT_EQ(eval("\" #ff0000\""), FormulaValue::text(" #ff0000"));
    EXPECT_EQ(eval("\"#ff00\""), std::unexpected(std::string("gives the text \"#ff00\", not a color")));
    EXPECT_EQ(eval("\"#\\\"x\""), std::unexpected(std::string("gives the text \"#\\\"x\", not a color")));
    // Both an empty formula and a tuple give no single value.
    EXPECT_EQ(eval(""), std::unexpected(std::string("gives no value")));
    EXPECT_EQ(eval("(1, 2)"), std::unexpected(std::string("gives no value")));
    // Two integer operands divide to an integer here: 7 / 2 gives 3, not 3.5.
    EXPECT_EQ(eval("7 / 2"), FormulaValue::number(3));
    EXPECT_EQ(eval("1.5"), FormulaValue::number(1.5));
    EXPECT_EQ(eval("1 lt 2"), FormulaValue::boolean(true));
    // "#abc" and "#ff80001" are left untranslated, so the formula language reads them as names and
    // they fail as unknown names.
    EXPECT_EQ(eval("#abc"),
              std::unexpected(std::string("unknown name #abc: variables are written with $, such as $hour")));
    EXPECT_EQ(eval("#ff80001"),
              std::unexpected(std::string("unknown name #ff80001: variables are written with $, such as $hour")));
}

TEST(FaceFormula, ErrorTexts) {
    EXPECT_EQ(eval("$foo(1)"),
              std::unexpected(std::string("Function identifier is not bound to anything by context: \"$foo\".")));
    EXPECT_EQ(eval("1 +"), std::unexpected(std::string("An operator expected 2 arguments, but got 1.")));
    EXPECT_EQ(eval("(1"), std::unexpected(std::string("does not parse: Found an unmatched opening parenthesis '('.")));
    EXPECT_EQ(fc::error_text(calcmark::Error::unbound_variable("_")),
              "unknown name _: variables are written with $, such as $hour");
    EXPECT_EQ(fc::error_text(calcmark::Error::custom("a__b__")), "Error: a$b$");
}

// Traced numbers: the share is clamped to [0, 1] (1.5 gives white, -1 gives black), and a NaN
// share gives black. Channels round half up: darken(#ff8000, 0.25) gives 255*0.75 = 191.25, which
// is bf. lighten by 0.5 gives 128 + 127*0.5 = 191.5, which rounds to c0. Colours written as text
// may carry spaces and may leave out the "#".
TEST(ColorFunctions, Calls) {
    const struct {
        std::string_view formula;
        std::string_view result;
    } cases[] = {
        {"mix(#000000, #ffffff, 0.5)", "#808080"},
        {"mix(#000000, #ffffff, 1.5)", "#ffffff"},
        {"mix(#000000, #ffffff, -1)", "#000000"},
        {"mix(#102030, #ffffff, 0)", "#102030"},
        {"mix(\" #ff0000 \", \"00ff00\", 1)", "#00ff00"},
        {"mix(#ffffff, #ffffff, 0.0 / 0)", "#000000"},
        {"darken(#ff8000, 0.25)", "#bf6000"},
        {"lighten(#ff8000, 0.5)", "#ffc080"},
        {"lighten(#000000, 2)", "#ffffff"},
        {"darken(#ffffff, 0.0 / 0)", "#000000"},
    };
    for (const auto& c : cases) {
        // Each result is checked twice: as a colour, and through str::from as lowercase "#rrggbb"
        // text.
        EXPECT_EQ(eval(c.formula), FormulaValue::color(*settings::parse_color(c.result))) << c.formula;
        EXPECT_EQ(eval(fmt::format("str::from({}) == \"{}\"", c.formula, c.result)), FormulaValue::boolean(true))
            << c.formula;
    }
    // Wrong counts, a share that is text or a boolean, and an argument that is no colour all give
    // the same usage message for that function.
    const std::string mix_usage = "Error: write mix(color, color, share)";
    const std::string darken_usage = "Error: write darken(color, share)";
    const struct {
        std::string_view formula;
        std::string_view message;
    } wrong[] = {
        {"mix(#000000, #ffffff)", mix_usage},
        {"mix(#000000, #ffffff, \"0.5\")", mix_usage},
        {"mix(#000000, #ffffff, true)", mix_usage},
        {"mix(#000000, 5, 0.5)", mix_usage},
        {"mix(#000000, \"#00000g\", 0.5)", mix_usage},
        {"darken(#000000, 0.5, 1)", darken_usage},
        {"darken(#000000)", darken_usage},
        {"lighten()", "Error: write lighten(color, share)"},
    };
    for (const auto& c : wrong) EXPECT_EQ(eval(c.formula), std::unexpected(std::string(c.message))) << c.formula;
    // Other names reach the built-in functions.
    EXPECT_EQ(eval("max(1, 2)"), FormulaValue::number(2));
    EXPECT_EQ(eval("Mix(#000000, #ffffff, 0.5)"),
              std::unexpected(std::string("Function identifier is not bound to anything by context: \"Mix\".")));
}

TEST(FaceFormula, UsesVariable) {
    const auto uses = [](std::string_view text, std::string_view name) {
        // Settings{} gives no options, so only the "$" names in the text matter.
        return (*fc::compile(text, Settings{}))->uses_variable(name);
    };
    EXPECT_TRUE(uses("$millisecond * 0.36", "millisecond"));
    EXPECT_FALSE(uses("$second * 6", "millisecond"));
    EXPECT_TRUE(uses("max(1, (2, if(true, $x, 3)))", "x"));
    EXPECT_TRUE(uses("$x = 1", "x"));
    EXPECT_FALSE(uses("$xy + \"__x\"", "x"));
    EXPECT_FALSE(uses("x", "x"));
    EXPECT_FALSE(uses("__x(1)", "x"));
    // Deep trees are walked without recursion.
    std::string deep;
    // 200 unary minuses nest 200 levels deep around $x.
    for (int i = 0; i < 200; ++i) deep += "-";
    EXPECT_TRUE(uses(deep + "$x", "x"));
}

TEST(FormulaValue, ReadingsAndKindWords) {
    // as_bool accepts only the lowercase words after trimming. as_color accepts " ##abcdef", and
    // as_number reads exponents and trims tabs. Any kind not covered gives nullopt.
    EXPECT_EQ(FormulaValue::text("true").as_bool(), true);
    EXPECT_EQ(FormulaValue::text(" false ").as_bool(), false);
    EXPECT_EQ(FormulaValue::text("True").as_bool(), std::nullopt);
    EXPECT_EQ(FormulaValue::text("1").as_bool(), std::nullopt);
    EXPECT_EQ(FormulaValue::number(1).as_bool(), std::nullopt);
    EXPECT_EQ(FormulaValue::text(" ##abcdef").as_color(), (Rgb{0xab, 0xcd, 0xef}));
    EXPECT_EQ(FormulaValue::boolean(true).as_color(), std::nullopt);
    EXPECT_EQ(FormulaValue::text(" 2.5\t").as_number(), 2.5);
    EXPECT_EQ(FormulaValue::text("1e3").as_number(), 1000.0);
    EXPECT_EQ(FormulaValue::text("two").as_number(), std::nullopt);
    EXPECT_EQ(FormulaValue::boolean(true).as_number(), std::nullopt);
    EXPECT_EQ(FormulaValue::color({}).as_number(), std::nullopt);
    EXPECT_EQ(FormulaValue::number(1).kind_word(), "a number");
    EXPECT_EQ(FormulaValue::boolean(true).kind_word(), "true or false");
    EXPECT_EQ(FormulaValue::color({}).kind_word(), "a color");
    EXPECT_EQ(FormulaValue::text("").kind_word(), "a text");
}

TEST(FormulaValue, Equality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, while 0.0 equals -0.0 by IEEE rules. A number never equals a
    // boolean, and whitespace in text counts.
    EXPECT_NE(FormulaValue::number(nan), FormulaValue::number(nan));
    EXPECT_EQ(FormulaValue::number(0.0), FormulaValue::number(-0.0));
    EXPECT_NE(FormulaValue::number(1), FormulaValue::boolean(true));
    EXPECT_NE(FormulaValue::color({1, 2, 3}), FormulaValue::color({1, 2, 4}));
    EXPECT_NE(FormulaValue::text("a"), FormulaValue::text("a "));
    // The optional vectors compare element by element, so changing one entry makes them unequal.
    const std::vector<std::optional<FormulaValue>> a{std::nullopt, FormulaValue::boolean(true)};
    std::vector<std::optional<FormulaValue>> b = a;
    EXPECT_EQ(a, b);
    b[0] = FormulaValue::boolean(false);
    EXPECT_NE(a, b);
}

TEST(ValueExpression, CompileTestsAtMidnight) {
    // Compiling evaluates the formula once at midnight and frames its messages. The tests show
    // "does not parse: " for a parse error and "fails: " for an evaluation error, the source in
    // quotes either way. So "60 / $hour" is rejected when it divides by zero at hour 0.
    EXPECT_EQ(ValueExpression::compile("1 2", Settings{}).error(),
              "formula '1 2' does not parse: Tried to append a node to a leaf node.");
    EXPECT_EQ(ValueExpression::compile("$sise", Settings{}).error(), "formula '$sise' fails: unknown variable $sise");
    // 60 / $hour divides by zero at midnight only.
    EXPECT_EQ(ValueExpression::compile("60 / $hour", Settings{}).error(),
              "formula '60 / $hour' fails: Error dividing 60 / 0");
    // A formula that fails only at other times loads.
    const auto later = ValueExpression::compile("60 / ($hour - 3)", Settings{});
    ASSERT_TRUE(later);
    // At 3:00 the failing division is reported only on evaluation, and evaluate_f32 turns that
    // failure into 0. At 5:00 it gives 60 / 2 = 30.
    EXPECT_EQ(later->evaluate(at(3)).error(), "formula '60 / ($hour - 3)' fails: Error dividing 60 / 0");
    EXPECT_EQ(later->evaluate_f32(at(3)), 0.0f);
    EXPECT_EQ(later->evaluate(at(5)), FormulaValue::number(30));
}

TEST(ValueExpression, SharesItsFormulaAndPrintsItsSource) {
    // The choice value "c" is text, so + joins the two texts into a"bc. No time variable is read,
    // so evaluating with no time still works.
    const auto expression = ValueExpression::compile("\"a\\\"b\" + $x", options({{"x", SettingValue::Choice{"c"}}}));
    ASSERT_TRUE(expression);
    const ValueExpression copy = *expression;
    // A copy keeps the same formula and source. fmt_debug quotes the source again, so each quote
    // and backslash gains one more escape.
    EXPECT_EQ(copy.formula(), expression->formula());
    EXPECT_EQ(copy.source(), "\"a\\\"b\" + $x");
    EXPECT_EQ(copy.fmt_debug(), "ValueExpression(\"\\\"a\\\\\\\"b\\\" + $x\")");
    EXPECT_EQ(copy.evaluate(std::nullopt), FormulaValue::text("a\"bc"));
}

TEST(ValueExpression, EvaluateF32) {
    const auto f32 = [](std::string_view text, std::optional<ClockTime> time = ClockTime{}) {
        // Per the cases: true and false become 1 and 0, and numeric text is read after trimming.
        // Other text, colours and failed evaluations give 0. 1e300 overflows a float to infinity,
        // and 42 s * 6 = 252.
        return ValueExpression::compile(text, Settings{})->evaluate_f32(time);
    };
    EXPECT_EQ(f32("true"), 1.0f);
    EXPECT_EQ(f32("false"), 0.0f);
    EXPECT_EQ(f32("\" 2.5 \""), 2.5f);
    EXPECT_EQ(f32("\"two\""), 0.0f);
    EXPECT_EQ(f32("#ff0000"), 0.0f);
    EXPECT_EQ(f32("0.1"), 0.1f);
    EXPECT_EQ(f32("$second * 6", at(0, 0, 42)), 252.0f);
    EXPECT_EQ(f32("$hour", std::nullopt), 0.0f);
    EXPECT_TRUE(std::isinf(f32("1e300")));
}

}  // namespace
}  // namespace tavrin_core::metadata
