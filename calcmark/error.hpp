/*
 * Gathers the failure kinds of the formula language into one value type. Each kind is a small
 * struct that carries only the data its message needs. Error holds exactly one of them in a
 * std::variant, and because the constructor is private, only the static factories can build one.
 * Callers create errors through those factories, inspect them with is, get_if or data, and turn
 * them into English text with fmt. The arithmetic factories take raw 64-bit integers and wrap them
 * with Value::integer, so their operands are stored as values.
 */
#pragma once
// Every parse and evaluation error of the formula language.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "calcmark/operator.hpp"
#include "calcmark/token/token.hpp"
#include "calcmark/value.hpp"

namespace calcmark {

// There is no default or empty Error: the only constructor takes a Variant, so every instance
// names one concrete failure.
class Error {
public:
    // The variants, in this order. Arithmetic errors hold their operands as Value::Int.
    struct WrongOperatorArgumentCount { std::size_t expected; std::size_t actual; };
    // ExpectedString through ExpectedTuple keep the offending value itself, so the message can
    // show it in debug form, e.g. "but got Int(1)."
    struct ExpectedString { Value actual; };
    struct ExpectedInt { Value actual; };
    struct ExpectedNumber { Value actual; };
    struct ExpectedNumberOrString { Value actual; };
    struct ExpectedBoolean { Value actual; };
    struct ExpectedTuple { Value actual; };
    // expected_length is the one length accepted; actual is the whole value received, which need
    // not be a tuple at all.
    struct ExpectedTupleOfLength { std::size_t expected_length; Value actual; };
    // The message prints the bounds as "of length 2 to 3"; actual may again be a non-tuple such as
    // Int(7).
    struct ExpectedTupleOfLengthRange { std::size_t min_length; std::size_t max_length; Value actual; };
    struct AppendToLeafNode {};
    struct UnboundVariable { std::string name; };
    struct UnboundFunction { std::string name; };
    // expected lists the acceptable types in the order the message prints them, e.g. [String,
    // Tuple].
    struct ExpectedOneOf { std::vector<ValueType> expected; Value actual; };
    // actual holds the operand types in operand order, so Add on a string and an int gives
    // [String, Int].
    struct WrongTypeCombination { Operator op; std::vector<ValueType> actual; };
    struct UnmatchedOpeningParenthesis {};
    struct UnmatchedClosingParenthesis {};
    struct UnmatchedDoubleQuote {};
    struct MisplacedParenthesis {};
    // second is the piece that followed first; std::nullopt means nothing followed, which selects
    // the "should be followed by another partial token" wording.
    struct StrayPartialToken { PartialToken first; std::optional<PartialToken> second; };
    // AddError through ModulateError keep the operands of the failed integer operation, so the
    // message can repeat the expression, e.g. "Error adding 9223372036854775807 + 1".
    struct AddError { Value left; Value right; };
    struct SubtractError { Value left; Value right; };
    struct NegateError { Value operand; };
    struct MultiplyError { Value left; Value right; };
    struct DivideError { Value left; Value right; };
    struct ModulateError { Value left; Value right; };
    // Operator::eval returns this for every assignment kind, since evaluation only receives a
    // const Context.
    struct ContextImmutable {};
    struct IllegalEscapeSequence { std::string text; };
    struct OutOfBounds {};
    struct Custom { std::string text; };

    using Variant = std::variant<WrongOperatorArgumentCount, ExpectedString, ExpectedInt, ExpectedNumber,
                                 ExpectedNumberOrString, ExpectedBoolean, ExpectedTuple, ExpectedTupleOfLength,
                                 ExpectedTupleOfLengthRange, AppendToLeafNode, UnboundVariable, UnboundFunction,
                                 ExpectedOneOf, WrongTypeCombination, UnmatchedOpeningParenthesis,
                                 UnmatchedClosingParenthesis, UnmatchedDoubleQuote, MisplacedParenthesis,
                                 StrayPartialToken, AddError, SubtractError, NegateError, MultiplyError, DivideError,
                                 ModulateError, ContextImmutable, IllegalEscapeSequence, OutOfBounds, Custom>;

    // Each factory wraps its arguments in the matching alternative; the private constructor makes
    // these the only way to build an Error.
    static Error wrong_operator_argument_count(std::size_t expected, std::size_t actual) {
        return Error(WrongOperatorArgumentCount{expected, actual});
    }
    static Error expected_string(Value actual) { return Error(ExpectedString{std::move(actual)}); }
    static Error expected_int(Value actual) { return Error(ExpectedInt{std::move(actual)}); }
    static Error expected_number(Value actual) { return Error(ExpectedNumber{std::move(actual)}); }
    static Error expected_number_or_string(Value actual) { return Error(ExpectedNumberOrString{std::move(actual)}); }
    static Error expected_boolean(Value actual) { return Error(ExpectedBoolean{std::move(actual)}); }
    static Error expected_tuple(Value actual) { return Error(ExpectedTuple{std::move(actual)}); }
    static Error expected_tuple_of_length(std::size_t expected_length, Value actual) {
        return Error(ExpectedTupleOfLength{expected_length, std::move(actual)});
    }
    static Error expected_tuple_of_length_range(std::size_t min_length, std::size_t max_length, Value actual) {
        return Error(ExpectedTupleOfLengthRange{min_length, max_length, std::move(actual)});
    }
    static Error append_to_leaf_node() { return Error(AppendToLeafNode{}); }
    static Error unbound_variable(std::string name) { return Error(UnboundVariable{std::move(name)}); }
    static Error unbound_function(std::string name) { return Error(UnboundFunction{std::move(name)}); }
    static Error expected_one_of(std::vector<ValueType> expected, Value actual) {
        return Error(ExpectedOneOf{std::move(expected), std::move(actual)});
    }
    static Error wrong_type_combination(Operator op, std::vector<ValueType> actual) {
        return Error(WrongTypeCombination{std::move(op), std::move(actual)});
    }
    static Error unmatched_opening_parenthesis() { return Error(UnmatchedOpeningParenthesis{}); }
    static Error unmatched_closing_parenthesis() { return Error(UnmatchedClosingParenthesis{}); }
    static Error unmatched_double_quote() { return Error(UnmatchedDoubleQuote{}); }
    static Error misplaced_parenthesis() { return Error(MisplacedParenthesis{}); }
    static Error stray_partial_token(PartialToken first, std::optional<PartialToken> second) {
        return Error(StrayPartialToken{std::move(first), std::move(second)});
    }
    // The arithmetic factories take raw int64 operands and wrap them with Value::integer; the
    // messages print them as plain numbers, e.g. "Error dividing 1 / 0".
    static Error add_error(std::int64_t left, std::int64_t right) {
        return Error(AddError{Value::integer(left), Value::integer(right)});
    }
    static Error subtract_error(std::int64_t left, std::int64_t right) {
        return Error(SubtractError{Value::integer(left), Value::integer(right)});
    }
    // Only one operand; the message puts a minus sign before it, so the minimum int64 prints as
    // --9223372036854775808.
    static Error negate_error(std::int64_t operand) { return Error(NegateError{Value::integer(operand)}); }
    static Error multiply_error(std::int64_t left, std::int64_t right) {
        return Error(MultiplyError{Value::integer(left), Value::integer(right)});
    }
    static Error divide_error(std::int64_t left, std::int64_t right) {
        return Error(DivideError{Value::integer(left), Value::integer(right)});
    }
    static Error modulate_error(std::int64_t left, std::int64_t right) {
        return Error(ModulateError{Value::integer(left), Value::integer(right)});
    }
    static Error context_immutable() { return Error(ContextImmutable{}); }
    static Error illegal_escape_sequence(std::string text) { return Error(IllegalEscapeSequence{std::move(text)}); }
    static Error out_of_bounds() { return Error(OutOfBounds{}); }
    static Error custom(std::string text) { return Error(Custom{std::move(text)}); }

    // Exposes the whole variant, e.g. for std::visit over all alternatives; the reference is valid
    // only while this Error lives.
    const Variant& data() const noexcept { return data_; }
    // Whether the error is the variant T, e.g. error.is<Error::UnboundFunction>().
    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(data_); }
    // Returns a pointer into this Error's own storage when it holds T, and nullptr otherwise; the
    // pointer dies with the Error.
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&data_); }

    // The English message of the error.
    std::string fmt() const;

private:
    // Private, so callers must go through the named factories above.
    explicit Error(Variant data) : data_(std::move(data)) {}

    // The single piece of state; is, get_if, data and fmt all read from it.
    Variant data_;
};

}  // namespace calcmark
