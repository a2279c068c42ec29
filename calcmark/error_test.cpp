/*
 * Checks the exact English text Error::fmt produces for each kind of error, the debug names
 * Operator::fmt_debug gives, and that is and get_if report the held alternative. Messages are
 * compared as whole strings, so any change in wording, punctuation or escaping fails these tests.
 */
#include "calcmark/error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace calcmark {
namespace {

// Boundary operands for the overflow messages; the expected texts show they are printed in full,
// sign included.
constexpr std::int64_t MIN_I64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t MAX_I64 = std::numeric_limits<std::int64_t>::max();

TEST(ErrorText, EveryVariantHasItsExactMessage) {
    // Pairs an error with the message it must format to.
    struct Case {
        Error error;
        std::string text;
    };
    // Every factory appears at least once. unbound_function with a quote and a newline shows that
    // the name is escaped inside the quotes. stray_partial_token is tried with whitespace, a
    // literal, a string token and nothing as the follower. Some messages end without a period, and
    // the table records that exactly.
    const Case cases[] = {
        {Error::wrong_operator_argument_count(2, 1), "An operator expected 2 arguments, but got 1."},
        {Error::expected_string(Value::integer(1)), "Expected a Value::String, but got Int(1)."},
        {Error::expected_int(Value::floating(1.5)), "Expected a Value::Int, but got Float(1.5)."},
        {Error::expected_number(Value::string("a")), "Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {Error::expected_number_or_string(Value::boolean(true)),
         "Expected a Value::Number or a Value::String, but got Boolean(true)."},
        {Error::expected_boolean(Value::integer(1)), "Expected a Value::Boolean, but got Int(1)."},
        {Error::expected_tuple(Value::empty()), "Expected a Value::Tuple, but got Empty."},
        {Error::expected_tuple_of_length(3, Value::tuple({Value::integer(1)})),
         "Expected a Value::Tuple of length 3, but got Tuple([Int(1)])."},
        {Error::expected_tuple_of_length_range(2, 3, Value::integer(7)),
         "Expected a Value::Tuple of length 2 to 3, but got Int(7)."},
        {Error::append_to_leaf_node(), "Tried to append a node to a leaf node."},
        {Error::unbound_variable("x"), "Variable identifier is not bound to anything by context: \"x\"."},
        {Error::unbound_function("foo"), "Function identifier is not bound to anything by context: \"foo\"."},
        {Error::unbound_function("a\"b\n"),
         "Function identifier is not bound to anything by context: \"a\\\"b\\n\"."},
        {Error::expected_one_of({ValueType::String, ValueType::Tuple}, Value::floating(1e-5)),
         "Expected one of [String, Tuple], but got Float(1e-5)."},
        {Error::wrong_type_combination(Operator(Operator::Add), {ValueType::String, ValueType::Int}),
         "The operator Add was called with a wrong combination of types: [String, Int]"},
        {Error::unmatched_opening_parenthesis(), "Found an unmatched opening parenthesis '('."},
        {Error::unmatched_closing_parenthesis(), "Found an unmatched closing parenthesis ')'."},
        {Error::unmatched_double_quote(), "Found an unmatched double quote '\"'"},
        {Error::misplaced_parenthesis(),
         "Found an opening parenthesis that is preceded by something that does not take any arguments on the "
         "right, or found a closing parenthesis that is succeeded by something that does not take any arguments "
         "on the left."},
        {Error::stray_partial_token(PartialToken(PartialToken::Ampersand), PartialToken(PartialToken::Whitespace)),
         "Found a partial token '&' that should not be followed by ' '."},
        {Error::stray_partial_token(PartialToken(PartialToken::Bar), PartialToken::literal("x1")),
         "Found a partial token '|' that should not be followed by 'x1'."},
        {Error::stray_partial_token(PartialToken(PartialToken::Ampersand),
                                    PartialToken::token(Token::string("q"))),
         "Found a partial token '&' that should not be followed by '\"q\"'."},
        {Error::stray_partial_token(PartialToken(PartialToken::Bar), std::nullopt),
         "Found a partial token '|' that should be followed by another partial token."},
        {Error::add_error(MAX_I64, 1), "Error adding 9223372036854775807 + 1"},
        {Error::subtract_error(MIN_I64, 1), "Error subtracting -9223372036854775808 - 1"},
        {Error::negate_error(MIN_I64), "Error negating --9223372036854775808"},
        {Error::multiply_error(MAX_I64, 2), "Error multiplying 9223372036854775807 * 2"},
        {Error::divide_error(1, 0), "Error dividing 1 / 0"},
        {Error::modulate_error(MIN_I64, -1), "Error modulating -9223372036854775808 % -1"},
        {Error::context_immutable(), "Cannot manipulate context"},
        {Error::illegal_escape_sequence("\\n"), "Illegal escape sequence: \\n"},
        {Error::out_of_bounds(), "Tried to access a tuple or string at an invalid index"},
        {Error::custom("unmatched inline comment"), "Error: unmatched inline comment"},
    };
    // EXPECT_EQ keeps going after a mismatch, so one run reports every wrong message, not just the
    // first.
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

// Operators with a payload print like a struct with one named field, e.g. Const { value: Int(1) },
// with identifiers in quotes; plain kinds print just their name.
TEST(ErrorText, OperatorDebugNamesWithPayloads) {
    EXPECT_EQ(Operator::constant(Value::integer(1)).fmt_debug(), "Const { value: Int(1) }");
    EXPECT_EQ(Operator::variable_identifier_read("x").fmt_debug(), "VariableIdentifierRead { identifier: \"x\" }");
    EXPECT_EQ(Operator::variable_identifier_write("y").fmt_debug(), "VariableIdentifierWrite { identifier: \"y\" }");
    EXPECT_EQ(Operator::function_identifier("f").fmt_debug(), "FunctionIdentifier { identifier: \"f\" }");
    EXPECT_EQ(Operator(Operator::OrAssign).fmt_debug(), "OrAssign");
    EXPECT_EQ(Operator(Operator::Chain).fmt_debug(), "Chain");
}

// get_if yields nullptr for any alternative other than the held one; the ASSERT stops the test
// before that pointer would be dereferenced.
TEST(ErrorKind, IsAndGetIfSeeTheVariant) {
    const Error e = Error::unbound_function("g");
    EXPECT_TRUE(e.is<Error::UnboundFunction>());
    EXPECT_FALSE(e.is<Error::UnboundVariable>());
    ASSERT_NE(e.get_if<Error::UnboundFunction>(), nullptr);
    EXPECT_EQ(e.get_if<Error::UnboundFunction>()->name, "g");
    // A copied Error must format to the same text as its source.
    const Error copy = e;
    EXPECT_EQ(copy.fmt(), e.fmt());
}

}  // namespace
}  // namespace calcmark
