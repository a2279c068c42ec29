/*
 * Tests the built-in functions through builtin_function only. call() turns each result into its
 * debug text, or "error: " and the message, and check() compares a table of cases against those
 * strings. So each value's kind and exact digits, and each error's wording, are checked together.
 * Tests cover the full name set and refused near-misses, number domains and IEEE results, integer
 * wrapping and shift masking, the min/max corner cases, tuple lookups and text functions. map_case
 * is called directly with small pieces. The last test runs whole formulas through the tokenizer,
 * tree builder and evaluator with an empty context to show the built-ins are reached from
 * formulas.
 */
#include "calcmark/function/builtin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "calcmark/calcmark.hpp"

namespace calcmark::function::builtin {
namespace {

// Named limits keep the case tables readable; each is the standard value of its type.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t MIN_I64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t MAX_I64 = std::numeric_limits<std::int64_t>::max();
// The double nearest pi, so PI / 2 and PI match what asin, acos, atan and atan2 return.
constexpr double PI = 3.141592653589793;

// One-letter constructors for each value kind keep every case on one line; T builds a tuple from
// its listed elements, and E gives Empty.
Value I(std::int64_t v) { return Value::integer(v); }
Value F(double v) { return Value::floating(v); }
Value S(std::string_view v) { return Value::from_text(v); }
Value B(bool v) { return Value::boolean(v); }
Value T(std::initializer_list<Value> elements) { return Value::tuple(Value::TupleType(elements)); }
Value E() { return Value::empty(); }

// The debug text of the result (unique per float bit pattern but for NaN's sign),
// or "error: " and the error's message.
std::string call(std::string_view name, const Value& argument) {
    // An unknown name yields a fixed text instead of calling an empty function, so a missing
    // built-in fails the comparison rather than the run.
    const auto function = builtin_function(name);
    if (!function) return "no such function";
    const auto result = (*function)(argument);
    // An error is prefixed so it can never equal the debug text of a value.
    return result ? result->fmt_debug() : "error: " + result.error().fmt();
}

// One table row: the function name, the single argument it is called with, and the expected text
// from call.
struct Case {
    std::string_view name;
    Value argument;
    std::string expected;
};

// EXPECT rather than ASSERT, so every row runs and each failure names the function and its
// argument.
void check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.argument), c.expected) << c.name << " of " << c.argument.fmt_debug();
    }
}

// The expected text for a float computed here with the same library call, for results whose last
// digits depend on the math library.
std::string debug(double v) { return F(v).fmt_debug(); }

// The names are listed in the order of the lookup switch, so a name added there is easy to add
// here.
TEST(BuiltinLookup, KnowsExactlyTheFortyNineNames) {
    const std::string_view names[] = {
        "if", "min", "max", "len", "shl", "shr", "ceil", "floor", "round", "bitor", "typeof", "bitand", "bitxor",
        "bitnot", "math::ln", "contains", "math::log", "math::exp", "math::pow", "math::cos", "math::sin",
        "math::tan", "math::abs", "str::trim", "str::from", "math::log2", "math::exp2", "math::acos", "math::cosh",
        "math::asin", "math::sinh", "math::atan", "math::tanh", "math::sqrt", "math::cbrt", "math::log10",
        "math::acosh", "math::asinh", "math::atanh", "math::atan2", "math::hypot", "math::is_nan", "contains_any",
        "str::substring", "math::is_finite", "math::is_normal", "math::is_infinite", "str::to_lowercase",
        "str::to_uppercase",
    };
    // The set's size proves the 49 listed names are distinct.
    EXPECT_EQ(std::set<std::string_view>(std::begin(names), std::end(names)).size(), 49u);
    for (const auto name : names) EXPECT_TRUE(builtin_function(name).has_value()) << name;

    // Near-misses of every kind: empty, other case, a missing or extra prefix, a trailing or
    // leading space, and a name with an embedded NUL whose length 3 reaches the three-letter case
    // without matching.
    const std::string_view unknown[] = {
        "", "Min", "MAX", "IF", "sqrt", "abs", "math::round", "math::", "str::", "str::from ", " min", "mins",
        "math::Ln", "math::is_nan2", "str::to_upper", "str::substr", "contains_all", std::string_view("if\0", 3),
    };
    for (const auto name : unknown) EXPECT_FALSE(builtin_function(name).has_value()) << name;
}

TEST(BuiltinMath, ComputesInFloatsWithIeeeResultsOutsideTheDomain) {
    // Outside a function's domain the result is NaN or an infinity, never an error; integers are
    // accepted and every result is a Float.
    check({
        {"math::ln", I(1), "Float(0.0)"},
        {"math::ln", F(0.0), "Float(-inf)"},
        {"math::ln", I(-1), "Float(NaN)"},
        {"math::log2", I(8), "Float(3.0)"},
        {"math::log10", I(1000), "Float(3.0)"},
        {"math::exp", I(0), "Float(1.0)"},
        {"math::exp", I(1), debug(std::exp(1.0))},
        {"math::exp2", I(10), "Float(1024.0)"},
        {"math::exp2", F(-1.0), "Float(0.5)"},
        {"math::sin", I(0), "Float(0.0)"},
        {"math::sin", F(-0.0), "Float(-0.0)"},
        {"math::cos", I(0), "Float(1.0)"},
        {"math::tan", F(1.0), debug(std::tan(1.0))},
        {"math::asin", I(1), debug(PI / 2)},
        {"math::acos", I(-1), debug(PI)},
        {"math::asin", I(2), "Float(NaN)"},
        {"math::atan", F(INF), debug(PI / 2)},
        {"math::sinh", I(1), debug(std::sinh(1.0))},
        {"math::cosh", I(0), "Float(1.0)"},
        {"math::tanh", I(1000), "Float(1.0)"},
        {"math::asinh", I(0), "Float(0.0)"},
        {"math::acosh", I(1), "Float(0.0)"},
        {"math::acosh", F(0.5), "Float(NaN)"},
        // Half of log1p(2x / (1 - x)); the library's atanh gives 0.15114043593646678 here.
        {"math::atanh", F(0.15), "Float(0.1511404359364668)"},
        {"math::atanh", F(-0.5), "Float(-0.5493061443340548)"},
        {"math::atanh", I(0), "Float(0.0)"},
        {"math::atanh", I(1), "Float(inf)"},
        {"math::atanh", I(-1), "Float(-inf)"},
        {"math::atanh", I(2), "Float(NaN)"},
        {"math::sqrt", I(16), "Float(4.0)"},
        {"math::sqrt", I(-1), "Float(NaN)"},
        {"math::cbrt", I(-8), "Float(-2.0)"},
        // An integer beyond 2^53 is first rounded to the nearest float.
        {"math::sqrt", I(9007199254740993), debug(std::sqrt(9007199254740992.0))},
    });
}

TEST(BuiltinMath, PairFunctions) {
    // The pair functions take a 2-tuple; log(5, 1) divides by log(1) = 0 and so gives inf.
    check({
        {"math::log", T({I(8), I(2)}), "Float(3.0)"},
        {"math::log", T({F(100.0), I(10)}), "Float(2.0)"},
        {"math::log", T({I(5), I(1)}), "Float(inf)"},
        {"math::log", T({I(0), I(2)}), "Float(-inf)"},
        {"math::pow", T({I(2), I(10)}), "Float(1024.0)"},
        {"math::pow", T({I(2), I(-1)}), "Float(0.5)"},
        {"math::pow", T({F(-8.0), F(1.0 / 3.0)}), "Float(NaN)"},
        // The first element is y.
        {"math::atan2", T({I(1), I(0)}), debug(PI / 2)},
        {"math::atan2", T({I(0), I(-1)}), debug(PI)},
        {"math::atan2", T({F(-0.0), I(-1)}), debug(-PI)},
        {"math::hypot", T({I(3), I(4)}), "Float(5.0)"},
        {"math::hypot", T({F(1e308), F(1e308)}), debug(1.4142135623730951e308)},
        {"math::hypot", T({F(INF), F(QUIET_NAN)}), "Float(inf)"},
    });
}

TEST(BuiltinMath, FloatPredicatesGiveBooleans) {
    // Integers are read as floats before testing: 0 is not normal, since normal excludes zero,
    // while -3 is; 5e-324 is subnormal and 2.2250738585072014e-308 is the smallest normal double.
    check({
        {"math::is_nan", I(1), "Boolean(false)"},
        {"math::is_nan", F(QUIET_NAN), "Boolean(true)"},
        {"math::is_finite", I(MAX_I64), "Boolean(true)"},
        {"math::is_finite", F(-INF), "Boolean(false)"},
        {"math::is_finite", F(QUIET_NAN), "Boolean(false)"},
        {"math::is_infinite", F(-INF), "Boolean(true)"},
        {"math::is_infinite", F(QUIET_NAN), "Boolean(false)"},
        {"math::is_normal", I(0), "Boolean(false)"},
        {"math::is_normal", F(5e-324), "Boolean(false)"},
        {"math::is_normal", F(2.2250738585072014e-308), "Boolean(true)"},
        {"math::is_normal", I(-3), "Boolean(true)"},
        {"math::is_normal", F(INF), "Boolean(false)"},
    });
    // The predicate travels with the function, so a copy keeps it.
    const auto is_nan = builtin_function("math::is_nan");
    const auto copy = *is_nan;
    // The copy of the std::function copies its closure, predicate pointer included, so it still
    // tests for NaN.
    EXPECT_EQ(copy(F(QUIET_NAN))->fmt_debug(), "Boolean(true)");
}

TEST(BuiltinMath, NonNumbersFailWithTheFirstOffendingValue) {
    // A numeric string is not parsed, and a one-element tuple is not unwrapped; for the pair
    // functions the tuple's shape fails before any element.
    check({
        {"math::sqrt", S("4"), "error: Expected a Value::Float or Value::Int, but got String(\"4\")."},
        {"math::sin", E(), "error: Expected a Value::Float or Value::Int, but got Empty."},
        {"math::is_nan", B(true), "error: Expected a Value::Float or Value::Int, but got Boolean(true)."},
        {"math::exp", T({I(1)}), "error: Expected a Value::Float or Value::Int, but got Tuple([Int(1)])."},
        {"math::pow", I(2), "error: Expected a Value::Tuple, but got Int(2)."},
        {"math::pow", E(), "error: Expected a Value::Tuple, but got Empty."},
        {"math::pow", T({I(1), I(2), I(3)}),
         "error: Expected a Value::Tuple of length 2, but got Tuple([Int(1), Int(2), Int(3)])."},
        {"math::hypot", T({S("a"), B(true)}), "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"math::atan2", T({I(1), B(true)}), "error: Expected a Value::Float or Value::Int, but got Boolean(true)."},
    });
}

TEST(BuiltinRounding, FloorCeilRoundAndAbs) {
    // round goes halves away from zero, so -2.5 gives -3.0; 0.49999999999999994, the largest
    // double below 0.5, gives 0.0. 2^52 + 1 is already whole and stays; ceil(-0.5) and round(-0.4)
    // keep the sign as -0.0; abs(INT64_MIN) wraps to itself.
    check({
        {"round", F(2.5), "Float(3.0)"},
        {"round", F(-2.5), "Float(-3.0)"},
        {"round", F(0.49999999999999994), "Float(0.0)"},
        {"round", F(-0.4), "Float(-0.0)"},
        {"round", F(4503599627370497.0), "Float(4503599627370497.0)"},
        {"floor", F(-0.5), "Float(-1.0)"},
        {"floor", F(INF), "Float(inf)"},
        {"ceil", F(-0.5), "Float(-0.0)"},
        {"ceil", I(7), "Float(7.0)"},
        {"round", F(QUIET_NAN), "Float(NaN)"},
        // An integer is only converted.
        {"floor", I(9007199254740993), "Float(9007199254740992.0)"},
        {"ceil", I(MIN_I64), "Float(-9.223372036854776e18)"},
        {"floor", S("1"), "error: Expected a Value::Float or Value::Int, but got String(\"1\")."},
        {"round", T({F(1.5)}), "error: Expected a Value::Float or Value::Int, but got Tuple([Float(1.5)])."},

        {"math::abs", I(-5), "Int(5)"},
        {"math::abs", I(MAX_I64), "Int(9223372036854775807)"},
        {"math::abs", I(-MAX_I64), "Int(9223372036854775807)"},
        {"math::abs", I(MIN_I64), "Int(-9223372036854775808)"},
        {"math::abs", F(-2.5), "Float(2.5)"},
        {"math::abs", F(-0.0), "Float(0.0)"},
        {"math::abs", F(-INF), "Float(inf)"},
        {"math::abs", E(), "error: Expected a Value::Float or Value::Int, but got Empty."},
    });
}

TEST(BuiltinMinMax, KeepsIntegersAndFloatsApartUntilTheEnd) {
    // min(1e19): the float 1e19 is compared with the integer start INT64_MAX, seen as 9.22e18, and
    // loses, so Int(INT64_MAX) comes back; max(1e19) has start INT64_MIN, so the float wins.
    check({
        {"min", T({I(3), F(1.5)}), "Float(1.5)"},
        {"min", T({I(1), F(2.5)}), "Int(1)"},
        {"max", T({I(1), F(2.5)}), "Float(2.5)"},
        {"max", T({I(3), I(-2), I(7)}), "Int(7)"},
        {"min", T({F(0.5), F(-3.25), F(2.0)}), "Float(-3.25)"},
        // Ties go to the float.
        {"min", T({I(1), F(1.0)}), "Float(1.0)"},
        {"max", T({I(1), F(1.0)}), "Float(1.0)"},
        // The integer is compared as a float, so 2^53 + 1 loses to 2^53.
        {"max", T({I(9007199254740993), F(9007199254740992.0)}), "Float(9007199254740992.0)"},
        // NaN gives way.
        {"min", T({F(QUIET_NAN), F(2.0)}), "Float(2.0)"},
        {"max", T({F(2.0), F(QUIET_NAN), I(1)}), "Float(2.0)"},
        {"min", T({F(QUIET_NAN), I(4)}), "Int(4)"},
        // The start values decide the corner cases.
        {"min", T({}), "Int(9223372036854775807)"},
        {"max", T({}), "Int(-9223372036854775808)"},
        {"min", T({F(QUIET_NAN)}), "Int(9223372036854775807)"},
        {"min", T({F(1e19)}), "Int(9223372036854775807)"},
        {"min", T({F(INF)}), "Int(9223372036854775807)"},
        {"max", T({F(-INF)}), "Int(-9223372036854775808)"},
        {"max", T({F(1e19)}), "Float(1e19)"},
        {"min", T({F(-1e19)}), "Float(-1e19)"},
        {"min", T({I(MIN_I64), F(-INF)}), "Float(-inf)"},
        // At the ends of the integer range the integer rounds to the float it is compared with: a tie.
        {"max", T({I(MAX_I64), F(9223372036854775808.0)}), "Float(9.223372036854776e18)"},
        {"min", T({F(-9223372036854775808.0), I(MIN_I64)}), "Float(-9.223372036854776e18)"},
        // A single argument is no tuple.
        {"min", I(5), "error: Expected a Value::Tuple, but got Int(5)."},
        {"max", E(), "error: Expected a Value::Tuple, but got Empty."},
        {"min", T({I(1), S("a"), B(true)}), "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"max", T({I(1), E()}), "error: Expected a Value::Float or Value::Int, but got Empty."},
    });
}

TEST(BuiltinIf, ChoosesWithoutConverting) {
    // The chosen value is returned untouched, Tuple or Empty included; the condition must be a
    // Boolean, and the tuple must have three elements.
    check({
        {"if", T({B(true), I(1), I(2)}), "Int(1)"},
        {"if", T({B(false), I(1), S("b")}), "String(\"b\")"},
        {"if", T({B(true), T({I(1), F(2.0)}), E()}), "Tuple([Int(1), Float(2.0)])"},
        {"if", T({B(false), I(1), E()}), "Empty"},
        {"if", T({I(1), I(2), I(3)}), "error: Expected a Value::Boolean, but got Int(1)."},
        {"if", T({B(true), I(1)}), "error: Expected a Value::Tuple of length 3, but got Tuple([Boolean(true), Int(1)])."},
        {"if", B(true), "error: Expected a Value::Tuple, but got Boolean(true)."},
    });
}

TEST(BuiltinTuples, ContainsContainsAnyLenTypeof) {
    // Equality never crosses kinds, so Int 2 is not found by Float 2.0, and NaN is found nowhere,
    // not even in a list holding NaN.
    check({
        {"contains", T({T({I(1), I(2), I(3)}), I(2)}), "Boolean(true)"},
        {"contains", T({T({I(1), I(2)}), F(2.0)}), "Boolean(false)"},
        {"contains", T({T({S("a"), S("b")}), S("b")}), "Boolean(true)"},
        {"contains", T({T({F(QUIET_NAN)}), F(QUIET_NAN)}), "Boolean(false)"},
        {"contains", T({T({}), B(true)}), "Boolean(false)"},
        {"contains", T({T({I(1), I(2)}), T({I(1), I(2)})}),
         "error: Expected one of [String, Int, Float, Boolean], but got Tuple([Int(1), Int(2)])."},
        {"contains", T({T({I(1)}), E()}), "error: Expected one of [String, Int, Float, Boolean], but got Empty."},
        // The argument is a pair, but its first element is no tuple; it is tested before the second.
        {"contains", T({I(1), I(1)}), "error: Expected a Value::Tuple, but got Int(1)."},
        {"contains", T({I(1), E()}), "error: Expected a Value::Tuple, but got Int(1)."},
        {"contains", I(1), "error: Expected a Value::Tuple, but got Int(1)."},
        {"contains", T({T({I(1)}), I(1), I(1)}),
         "error: Expected a Value::Tuple of length 2, but got Tuple([Tuple([Int(1)]), Int(1), Int(1)])."},

        {"contains_any", T({T({I(1), I(2)}), T({I(3), I(2)})}), "Boolean(true)"},
        {"contains_any", T({T({I(1), I(2)}), T({I(3), F(2.0)})}), "Boolean(false)"},
        {"contains_any", T({T({I(1), I(2)}), T({})}), "Boolean(false)"},
        // The language's equality: -0 is 0, NaN equals nothing, tuples in the list match no candidate.
        {"contains_any", T({T({F(-0.0), S("a"), B(false)}), T({F(0.0)})}), "Boolean(true)"},
        {"contains_any", T({T({F(QUIET_NAN), T({S("x")}), I(1)}), T({F(QUIET_NAN), S("x"), B(true), F(1.0)})}),
         "Boolean(false)"},
        {"contains_any", T({T({B(false), S("\xc3\x9f")}), T({B(true), S("\xc3\x9f")})}), "Boolean(true)"},
        // Every candidate is checked, also after a match.
        {"contains_any", T({T({I(1), I(2)}), T({I(1), T({I(5), I(6)})})}),
         "error: Expected one of [String, Int, Float, Boolean], but got Tuple([Int(5), Int(6)])."},
        {"contains_any", T({T({I(1)}), T({E(), T({})})}),
         "error: Expected one of [String, Int, Float, Boolean], but got Empty."},
        {"contains_any", T({I(1), I(3)}), "error: Expected a Value::Tuple, but got Int(1)."},
        {"contains_any", T({T({I(1)}), I(3)}), "error: Expected a Value::Tuple, but got Int(3)."},
        {"contains_any", E(), "error: Expected a Value::Tuple, but got Empty."},
        {"contains_any", T({T({I(1)})}), "error: Expected a Value::Tuple of length 2, but got Tuple([Tuple([Int(1)])])."},

        {"len", S("h\xc3\xa9llo"), "Int(6)"},
        {"len", S(""), "Int(0)"},
        {"len", T({I(1), I(2), I(3)}), "Int(3)"},
        {"len", T({}), "Int(0)"},
        {"len", I(5), "error: Expected one of [String, Tuple], but got Int(5)."},
        {"len", E(), "error: Expected one of [String, Tuple], but got Empty."},

        {"typeof", S("x"), "String(\"string\")"},
        {"typeof", F(7.0), "String(\"float\")"},
        {"typeof", I(7), "String(\"int\")"},
        {"typeof", B(false), "String(\"boolean\")"},
        {"typeof", T({I(1), I(2)}), "String(\"tuple\")"},
        {"typeof", E(), "String(\"empty\")"},
    });
}

TEST(BuiltinBits, MaskShiftCountsAndNeverOverflow) {
    // The count is taken mod 64: shl(1, 64) shifts by 0 and shl(1, 65) by 1. shl(3, INT64_MAX)
    // shifts by 63, keeping only the low bit, in the sign position. shr copies the sign, so
    // shr(INT64_MIN, 63) is -1.
    check({
        {"bitand", T({I(6), I(3)}), "Int(2)"},
        {"bitor", T({I(6), I(3)}), "Int(7)"},
        {"bitxor", T({I(6), I(3)}), "Int(5)"},
        {"bitand", T({I(-1), I(MIN_I64)}), "Int(-9223372036854775808)"},
        {"bitnot", I(0), "Int(-1)"},
        {"bitnot", I(MIN_I64), "Int(9223372036854775807)"},
        {"shl", T({I(1), I(64)}), "Int(1)"},
        {"shl", T({I(1), I(65)}), "Int(2)"},
        {"shl", T({I(1), I(-1)}), "Int(-9223372036854775808)"},
        {"shl", T({I(1), I(63)}), "Int(-9223372036854775808)"},
        {"shl", T({I(MAX_I64), I(1)}), "Int(-2)"},
        {"shl", T({I(-1), I(MIN_I64)}), "Int(-1)"},
        {"shl", T({I(3), I(MAX_I64)}), "Int(-9223372036854775808)"},
        {"shr", T({I(-8), I(1)}), "Int(-4)"},
        {"shr", T({I(MIN_I64), I(63)}), "Int(-1)"},
        {"shr", T({I(MAX_I64), I(62)}), "Int(1)"},
        {"shr", T({I(1), I(64)}), "Int(1)"},
        {"shr", T({I(-1), I(-1)}), "Int(-1)"},
        {"bitand", T({F(6.0), I(3)}), "error: Expected a Value::Int, but got Float(6.0)."},
        {"bitor", T({I(6), F(3.0)}), "error: Expected a Value::Int, but got Float(3.0)."},
        {"shl", T({S("1"), F(3.0)}), "error: Expected a Value::Int, but got String(\"1\")."},
        {"bitxor", I(6), "error: Expected a Value::Tuple, but got Int(6)."},
        {"shr", T({I(1), I(2), I(3)}), "error: Expected a Value::Tuple of length 2, but got Tuple([Int(1), Int(2), Int(3)])."},
        {"bitnot", F(1.0), "error: Expected a Value::Int, but got Float(1.0)."},
        {"bitnot", T({I(1)}), "error: Expected a Value::Int, but got Tuple([Int(1)])."},
    });
}

TEST(BuiltinText, FromGivesPlainTextWithFloatDisplayForms) {
    // str::from gives the value's plain text. Whole floats drop the ".0", large and small floats
    // are written out without exponent, NaN shows no sign, and inside a tuple strings keep their
    // quotes while Empty is "()".
    check({
        {"str::from", F(2.5), "String(\"2.5\")"},
        {"str::from", F(90.0), "String(\"90\")"},
        {"str::from", F(0.1 + 0.2), "String(\"0.30000000000000004\")"},
        {"str::from", F(1e21), "String(\"1000000000000000000000\")"},
        {"str::from", F(1.5e-7), "String(\"0.00000015\")"},
        {"str::from", F(-0.0), "String(\"-0\")"},
        {"str::from", F(-QUIET_NAN), "String(\"NaN\")"},
        {"str::from", F(INF), "String(\"inf\")"},
        {"str::from", F(-INF), "String(\"-inf\")"},
        {"str::from", I(MIN_I64), "String(\"-9223372036854775808\")"},
        {"str::from", B(true), "String(\"true\")"},
        {"str::from", S("a\"b"), "String(\"a\\\"b\")"},
        {"str::from", T({S("a"), I(1), T({})}), "String(\"(\\\"a\\\", 1, ())\")"},
        {"str::from", E(), "String(\"()\")"},
    });
}

TEST(BuiltinText, FullUnicodeCaseMapping) {
    // Mappings may change length: ß becomes SS and the fi ligature FI. The Greek final sigma
    // applies only after a letter of the same word, so "ΑΣ." ends in ς while a lone Σ, or a Σ
    // before a letter, gives σ.
    check({
        {"str::to_uppercase", S("stra\xc3\x9f" "e"), "String(\"STRASSE\")"},
        {"str::to_uppercase", S("\xef\xac\x81x"), "String(\"FIX\")"},                 // the fi ligature
        {"str::to_uppercase", S("\xc5\x89"), "String(\"\xca\xbcN\")"},                 // n preceded by apostrophe
        {"str::to_lowercase", S("\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x91\xce\xa3."),  // ΟΔΟΣ ΑΣ.
         "String(\"\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xce\xb1\xcf\x82.\")"},             // οδος ας.
        // A lone capital sigma has no word before it: no final form.
        {"str::to_lowercase", S("\xce\xa3"), "String(\"\xcf\x83\")"},
        {"str::to_lowercase", S("\xce\xa3\xce\x91"), "String(\"\xcf\x83\xce\xb1\")"},
        // The root locale, whatever the user's language: dotted I keeps its dot as a combining mark.
        {"str::to_lowercase", S("\xc4\xb0"), "String(\"i\\u{307}\")"},
        {"str::to_uppercase", S("i"), "String(\"I\")"},
        {"str::to_uppercase", S(""), "String(\"\")"},
        {"str::to_lowercase", S("ABC 123 xyz"), "String(\"abc 123 xyz\")"},
        {"str::to_uppercase", I(5), "error: Expected a Value::String, but got Int(5)."},
        {"str::to_lowercase", T({S("A")}), "error: Expected a Value::String, but got Tuple([String(\"A\")])."},
    });
}

TEST(BuiltinText, CaseMappingPassesBrokenUtf8Through) {
    // Invalid bytes and truncated sequences pass through unchanged while the ASCII letters around
    // them are still mapped.
    const auto upper = (*builtin_function("str::to_uppercase"))(S("a\xff\xc3(b\xe2\x82"));
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(*upper->get_if<std::string>(), "A\xff\xc3(B\xe2\x82");
}

TEST(BuiltinText, CaseMappingInPiecesMatchesTheWhole) {
    // 50 copies of a 14-byte run with characters of one to four bytes: 700 bytes in all.
    std::string text;
    for (int i = 0; i < 50; ++i) text += "a\xc3\x9f\xe2\x82\xac\xf0\x9f\x98\x80z\xc7\x86 ";  // a ß € 😀 z dž
    for (const auto to : {detail::Case::Upper, detail::Case::Lower}) {
        const auto whole = detail::map_case(text, to);
        ASSERT_TRUE(whole.has_value());
        // Pieces of 4 to 7 bytes make the boundary search back up by every distance from zero to
        // three; 64 splits the text into many ordinary pieces.
        for (std::size_t piece : {4u, 5u, 6u, 7u, 64u}) {
            EXPECT_EQ(detail::map_case(text, to, piece).value_or("failed"), *whole) << piece;
        }
    }
    // Bytes that never start a character still make progress, unchanged.
    const std::string continuation(11, '\x80');
    // With max_piece 4, each piece backs up from 4 to 1 and stops there, since only three bytes
    // may be given up: eleven one-byte pieces, each copied as it is.
    EXPECT_EQ(detail::map_case(continuation, detail::Case::Upper, 4).value_or("failed"), continuation);
}

TEST(BuiltinText, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    // Unicode white space such as the ideographic and no-break spaces is trimmed; the zero width
    // space is not white space and stays.
    check({
        {"str::trim", S(" \t\r\n a \t b \n"), "String(\"a \\t b\")"},
        {"str::trim", S("\xe3\x80\x80x\xc2\xa0"), "String(\"x\")"},  // ideographic and no-break space
        {"str::trim", S("\xe2\x80\x8bx"), "String(\"\\u{200b}x\")"},  // zero width space is no white space
        {"str::trim", S("  "), "String(\"\")"},
        {"str::trim", B(true), "error: Expected a Value::String, but got Boolean(true)."},
    });
}

TEST(BuiltinText, SubstringCountsBytesOnCharacterBoundaries) {
    const Value hello = S("hello");
    const Value e_acute = S("\xc3\xa9");  // é, two bytes
    // The single message for every offset out of range or inside a character.
    const std::string oob = "error: Tried to access a tuple or string at an invalid index";
    // Offsets count bytes: a start equal to the length gives "", an end past the length, start
    // after end, or any negative offset fails, and on "é" only 0 and 2 are valid.
    check({
        {"str::substring", T({hello, I(1), I(3)}), "String(\"el\")"},
        {"str::substring", T({hello, I(2)}), "String(\"llo\")"},
        {"str::substring", T({hello, I(5)}), "String(\"\")"},
        {"str::substring", T({hello, I(0), I(0)}), "String(\"\")"},
        {"str::substring", T({hello, I(0), I(5)}), "String(\"hello\")"},
        {"str::substring", T({hello, I(3), I(2)}), oob},
        {"str::substring", T({hello, I(-1)}), oob},
        {"str::substring", T({hello, I(0), I(6)}), oob},
        {"str::substring", T({hello, I(6)}), oob},
        {"str::substring", T({hello, I(1), I(-1)}), oob},
        {"str::substring", T({hello, I(MAX_I64)}), oob},
        {"str::substring", T({hello, I(0), I(MAX_I64)}), oob},
        // A negative start fails before the end is looked at.
        {"str::substring", T({hello, I(-1), F(2.0)}), oob},
        {"str::substring", T({e_acute, I(0), I(2)}), "String(\"\xc3\xa9\")"},
        {"str::substring", T({e_acute, I(1)}), oob},
        {"str::substring", T({e_acute, I(0), I(1)}), oob},
        {"str::substring", T({hello, F(1.0)}), "error: Expected a Value::Int, but got Float(1.0)."},
        {"str::substring", T({hello, I(1), F(2.0)}), "error: Expected a Value::Int, but got Float(2.0)."},
        {"str::substring", T({I(5), F(1.0)}), "error: Expected a Value::String, but got Int(5)."},
        {"str::substring", hello, "error: Expected a Value::Tuple, but got String(\"hello\")."},
        {"str::substring", T({hello}), "error: Expected a Value::Tuple of length 2 to 3, but got Tuple([String(\"hello\")])."},
        {"str::substring", T({hello, I(1), I(2), I(3)}),
         "error: Expected a Value::Tuple of length 2 to 3, but got Tuple([String(\"hello\"), Int(1), Int(2), Int(3)])."},
    });
}

// The whole road of a face formula: the evaluator reaches the built-ins when
// the host declines the name, and the comma operator builds their tuples.
std::string evaluate(std::string_view formula) {
    // Each stage may fail on its own; the first failing stage's error is returned and later stages
    // do not run.
    auto tokens = token::tokenize(formula);
    if (!tokens) return "error: " + tokens.error().fmt();
    const auto root = tree::build_tree(std::move(*tokens));
    if (!root) return "error: " + root.error().fmt();
    // EmptyContext binds no names, so every call in these formulas is answered by the built-ins or
    // fails as unbound.
    const auto value = root->eval_with_context(EmptyContext());
    return value ? value->fmt_debug() : "error: " + value.error().fmt();
}

TEST(BuiltinFormulas, CalledFromFormulas) {
    // Written arguments arrive as one tuple: min(5) gets a lone Int and min() gets Empty, while
    // min((1, 2)) passes the tuple itself. Names unknown to the built-ins end in the context's
    // "not bound" error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"min(3, 1.5)", "Float(1.5)"},
        {"min((1, 2))", "Int(1)"},
        {"max(1, 1.0)", "Float(1.0)"},
        {"min(5)", "error: Expected a Value::Tuple, but got Int(5)."},
        {"min()", "error: Expected a Value::Tuple, but got Empty."},
        {"min(1, \"a\")", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"if(2 > 1, \"yes\", 0)", "String(\"yes\")"},
        {"if(true, 1)", "error: Expected a Value::Tuple of length 3, but got Tuple([Boolean(true), Int(1)])."},
        {"typeof(ceil(2))", "String(\"float\")"},
        {"typeof(())", "String(\"empty\")"},
        {"contains((1, 2, 3), 2)", "Boolean(true)"},
        {"contains(1, 1)", "error: Expected a Value::Tuple, but got Int(1)."},
        {"contains_any((1, 2), (1, (5, 6)))",
         "error: Expected one of [String, Int, Float, Boolean], but got Tuple([Int(5), Int(6)])."},
        {"len(\"h\xc3\xa9llo\")", "Int(6)"},
        {"math::log(8, 2)", "Float(3.0)"},
        {"math::pow(2, 10)", "Float(1024.0)"},
        {"math::abs(-9223372036854775807 - 1)", "Int(-9223372036854775808)"},
        {"shl(1, -1)", "Int(-9223372036854775808)"},
        {"str::from(0.1 + 0.2)", "String(\"0.30000000000000004\")"},
        {"str::to_uppercase(\"stra\xc3\x9f" "e\")", "String(\"STRASSE\")"},
        {"str::substring(\"hello\", 1, 3)", "String(\"el\")"},
        {"str::substring(\"hello\", 1.0)", "error: Expected a Value::Int, but got Float(1.0)."},
        {"Min(1, 2)", "error: Function identifier is not bound to anything by context: \"Min\"."},
        {"sqrt(4)", "error: Function identifier is not bound to anything by context: \"sqrt\"."},
        {"math::round(1.5)", "error: Function identifier is not bound to anything by context: \"math::round\"."},
    };
    // Each formula runs separately; a failure names the formula.
    for (const auto& [formula, expected] : cases) EXPECT_EQ(evaluate(formula), expected) << formula;
}

}  // namespace
}  // namespace calcmark::function::builtin
