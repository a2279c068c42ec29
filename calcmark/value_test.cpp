/*
 * Tests Value's equality rules, its three text forms, its checked conversions with their error
 * texts, the tuple length check, the type names and copying. Most tests are tables of cases run in
 * a loop with EXPECT_EQ, so each failing case is reported and the rest still run. The conversion
 * errors embed the debug form of the rejected value, so a change to fmt_debug also shows up in the
 * conversion tests.
 */
#include "calcmark/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calcmark/error.hpp"

namespace calcmark {
namespace {

// NaN never equals itself, even inside a tuple, and its sign is not shown in any text form.
const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueEq, FollowsVariantAndIeeeRules) {
    struct Case {
        Value a, b;
        bool equal;
    };
    const Case cases[] = {
        {Value::integer(1), Value::floating(1.0), false},
        {Value::string("1"), Value::integer(1), false},
        {Value::floating(QUIET_NAN), Value::floating(QUIET_NAN), false},
        {Value::floating(0.0), Value::floating(-0.0), true},
        {Value::tuple({}), Value::tuple({}), true},
        {Value::empty(), Value::tuple({}), false},
        {Value::empty(), Value::empty(), true},
        {Value::boolean(true), Value::boolean(true), true},
        {Value::boolean(true), Value::integer(1), false},
        {Value::string("ab"), Value::string("ab"), true},
        {Value::tuple({Value::integer(1), Value::tuple({Value::string("x")})}),
         Value::tuple({Value::integer(1), Value::tuple({Value::string("x")})}), true},
        {Value::tuple({Value::integer(1)}), Value::tuple({Value::integer(1), Value::integer(2)}), false},
        {Value::tuple({Value::floating(QUIET_NAN)}), Value::tuple({Value::floating(QUIET_NAN)}), false},
    };
    // Each case is checked both ways round, so eq is shown to be symmetric, and a failure prints
    // both values' debug forms.
    for (const auto& c : cases) {
        EXPECT_EQ(Value::eq(c.a, c.b), c.equal) << c.a.fmt_debug() << " vs " << c.b.fmt_debug();
        EXPECT_EQ(Value::eq(c.b, c.a), c.equal) << c.b.fmt_debug() << " vs " << c.a.fmt_debug();
    }
}

// The display form quotes strings without escaping, so "a\"b" shows as "a"b". The plain form
// leaves a top-level string bare but quotes strings inside tuples. Only the debug form escapes
// quotes and tabs. Whole floats lose ".0" on display (100.0 shows as "100", 1e16 in full), while
// the debug form keeps "Float(100.0)" and "Float(1e16)". Empty and the empty tuple both display as
// "()" and differ only in debug, and a one-element tuple has no trailing comma.
TEST(ValueText, DisplayPlainAndDebugForms) {
    struct Case {
        Value value;
        std::string display, plain, debug;
    };
    // The nested tuple holds every kind, so a single case covers every kind in all three forms.
    const Value nested = Value::tuple({Value::string("a"), Value::integer(1), Value::floating(2.5),
                                       Value::tuple({Value::boolean(true), Value::empty()})});
    const Case cases[] = {
        {nested, "(\"a\", 1, 2.5, (true, ()))", "(\"a\", 1, 2.5, (true, ()))",
         "Tuple([String(\"a\"), Int(1), Float(2.5), Tuple([Boolean(true), Empty])])"},
        {Value::string("a\"b"), "\"a\"b\"", "a\"b", "String(\"a\\\"b\")"},
        {Value::tuple({Value::integer(1), Value::floating(2.0)}), "(1, 2)", "(1, 2)", "Tuple([Int(1), Float(2.0)])"},
        {Value::tuple({Value::integer(7)}), "(7)", "(7)", "Tuple([Int(7)])"},
        {Value::tuple({}), "()", "()", "Tuple([])"},
        {Value::empty(), "()", "()", "Empty"},
        {Value::boolean(false), "false", "false", "Boolean(false)"},
        {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808",
         "Int(-9223372036854775808)"},
        {Value::floating(100.0), "100", "100", "Float(100.0)"},
        {Value::floating(1e16), "10000000000000000", "10000000000000000", "Float(1e16)"},
        {Value::floating(-0.0), "-0", "-0", "Float(-0.0)"},
        {Value::floating(-QUIET_NAN), "NaN", "NaN", "Float(NaN)"},
        {Value::floating(-std::numeric_limits<double>::infinity()), "-inf", "-inf", "Float(-inf)"},
        {Value::string("tab\there"), "\"tab\there\"", "tab\there", "String(\"tab\\there\")"},
        {Value::from_text(""), "\"\"", "", "String(\"\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.fmt(), c.display);
        EXPECT_EQ(c.value.to_text(), c.plain);
        EXPECT_EQ(c.value.fmt_debug(), c.debug);
    }
}

// A conversion returns an expected value. Its error reads "Expected a Value::X, but got" followed
// by the value's debug form. as_int rejects even a whole Float such as 2.0. as_number widens an
// Int to double, so 2^53 + 1 = 9007199254740993 rounds to 9007199254740992.0.
TEST(ValueConversions, AcceptTheirKindAndReportOthers) {
    EXPECT_EQ(Value::string("x").as_string().value(), "x");
    EXPECT_EQ(Value::integer(-4).as_int().value(), -4);
    EXPECT_EQ(Value::floating(2.0).as_int().error().fmt(), "Expected a Value::Int, but got Float(2.0).");
    EXPECT_EQ(Value::integer(9007199254740993).as_number().value(), 9007199254740992.0);
    EXPECT_EQ(Value::floating(0.25).as_number().value(), 0.25);
    EXPECT_EQ(Value::string("1").as_number().error().fmt(),
              "Expected a Value::Float or Value::Int, but got String(\"1\").");
    EXPECT_TRUE(Value::boolean(true).as_boolean().value());
    EXPECT_EQ(Value::integer(1).as_boolean().error().fmt(), "Expected a Value::Boolean, but got Int(1).");
    EXPECT_EQ(Value::empty().as_string().error().fmt(), "Expected a Value::String, but got Empty.");

    // An empty string, NaN and zero all pass. Only the kind is checked, never the content.
    EXPECT_TRUE(Value::string("").expect_number_or_string().has_value());
    EXPECT_TRUE(Value::floating(QUIET_NAN).expect_number_or_string().has_value());
    EXPECT_TRUE(Value::integer(0).expect_number_or_string().has_value());
    EXPECT_EQ(Value::boolean(true).expect_number_or_string().error().fmt(),
              "Expected a Value::Number or a Value::String, but got Boolean(true).");
}

// Both length bounds are inclusive: four elements fail 2 to 3 but pass 4 to 4 and 0 to 9. A value
// that is not a tuple gives the separate ExpectedTuple error rather than the range error.
TEST(ValueConversions, TupleInRange) {
    const Value four = Value::tuple({Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)});
    EXPECT_EQ(four.as_tuple_in_range(2, 3).error().fmt(),
              "Expected a Value::Tuple of length 2 to 3, but got Tuple([Int(1), Int(2), Int(3), Int(4)]).");
    EXPECT_TRUE(four.as_tuple_in_range(2, 3).error().is<Error::ExpectedTupleOfLengthRange>());
    EXPECT_EQ(four.as_tuple_in_range(4, 4).value().size(), 4u);
    EXPECT_EQ(four.as_tuple_in_range(0, 9).value()[3].as_int().value(), 4);
    EXPECT_EQ(Value::integer(7).as_tuple_in_range(2, 3).error().fmt(), "Expected a Value::Tuple, but got Int(7).");
    EXPECT_TRUE(Value::integer(7).as_tuple_in_range(2, 3).error().is<Error::ExpectedTuple>());
}

// A default-constructed Value is Empty. A span of types prints as a bracketed, comma-separated
// list, and an empty span prints as "[]".
TEST(ValueType, DebugNamesInVariantOrder) {
    EXPECT_EQ(fmt_debug(Value::string("").type()), "String");
    EXPECT_EQ(fmt_debug(Value::floating(0).type()), "Float");
    EXPECT_EQ(fmt_debug(Value::integer(0).type()), "Int");
    EXPECT_EQ(fmt_debug(Value::boolean(false).type()), "Boolean");
    EXPECT_EQ(fmt_debug(Value::tuple({}).type()), "Tuple");
    EXPECT_EQ(fmt_debug(Value().type()), "Empty");
    const ValueType list[] = {ValueType::String, ValueType::Int};
    EXPECT_EQ(fmt_debug(list), "[String, Int]");
    EXPECT_EQ(fmt_debug(std::span<const ValueType>{}), "[]");
}

// Reassigning the original after the copy must leave the copy's nested string in place.
TEST(ValueCopy, IsDeep) {
    Value original = Value::tuple({Value::string("a")});
    Value copy = original;
    original = Value::integer(3);
    EXPECT_EQ(copy.fmt(), "(\"a\")");
}

}  // namespace
}  // namespace calcmark
