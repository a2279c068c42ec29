/*
 * Turns each kind of calcmark::Error into a readable English message by visiting the error's
 * variant data_ with one lambda per alternative. Values, tokens and operators are printed through
 * their own fmt or fmt_debug, and unbound names are quoted with text::debug_quote. The overload
 * set needs a lambda for every alternative in the variant, or the visit does not compile.
 */
#include "calcmark/error.hpp"

#include <fmt/core.h>

#include "calcmark/text.hpp"

namespace calcmark {
namespace {

// Inheriting every lambda's call operator into one type lets std::visit pick the lambda that
// matches the active alternative's type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// std::visit needs every lambda to return the same type, which is why the fixed messages are
// wrapped in std::string rather than returned as literals.
std::string Error::fmt() const {
    return std::visit(
        Overloaded{
            [](const WrongOperatorArgumentCount& e) {
                // The counts are printed in the order expected, then actual.
                return fmt::format("An operator expected {} arguments, but got {}.", e.expected, e.actual);
            },
            [](const ExpectedString& e) {
                // The offending value is shown with fmt_debug, so its kind is visible next to the
                // expected one.
                return fmt::format("Expected a Value::String, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedInt& e) {
                return fmt::format("Expected a Value::Int, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedNumber& e) {
                return fmt::format("Expected a Value::Float or Value::Int, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedNumberOrString& e) {
                return fmt::format("Expected a Value::Number or a Value::String, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedBoolean& e) {
                return fmt::format("Expected a Value::Boolean, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedTuple& e) {
                return fmt::format("Expected a Value::Tuple, but got {}.", e.actual.fmt_debug());
            },
            [](const ExpectedTupleOfLength& e) {
                // The expected length comes before the actual value.
                return fmt::format("Expected a Value::Tuple of length {}, but got {}.", e.expected_length,
                                   e.actual.fmt_debug());
            },
            [](const ExpectedTupleOfLengthRange& e) {
                // The range bounds are printed as given, min_length before max_length.
                return fmt::format("Expected a Value::Tuple of length {} to {}, but got {}.", e.min_length,
                                   e.max_length, e.actual.fmt_debug());
            },
            [](const AppendToLeafNode&) { return std::string("Tried to append a node to a leaf node."); },
            [](const UnboundVariable& e) {
                // The name is quoted with debug_quote rather than printed raw.
                return fmt::format("Variable identifier is not bound to anything by context: {}.",
                                   text::debug_quote(e.name));
            },
            [](const UnboundFunction& e) {
                return fmt::format("Function identifier is not bound to anything by context: {}.",
                                   text::debug_quote(e.name));
            },
            [](const ExpectedOneOf& e) {
                // The list of expected values goes through the free calcmark::fmt_debug.
                return fmt::format("Expected one of {}, but got {}.", calcmark::fmt_debug(e.expected),
                                   e.actual.fmt_debug());
            },
            [](const WrongTypeCombination& e) {
                // The operator and the list of argument values are both shown in debug form.
                return fmt::format("The operator {} was called with a wrong combination of types: {}",
                                   e.op.fmt_debug(), calcmark::fmt_debug(e.actual));
            },
            [](const UnmatchedOpeningParenthesis&) {
                return std::string("Found an unmatched opening parenthesis '('.");
            },
            [](const UnmatchedClosingParenthesis&) {
                return std::string("Found an unmatched closing parenthesis ')'.");
            },
            [](const UnmatchedDoubleQuote&) { return std::string("Found an unmatched double quote '\"'"); },
            [](const MisplacedParenthesis&) {
                // One message covers both directions of misplacement, because the error carries no
                // side.
                return std::string(
                    "Found an opening parenthesis that is preceded by something that does not take any arguments "
                    "on the right, or found a closing parenthesis that is succeeded by something that does not take "
                    "any arguments on the left.");
            },
            [](const StrayPartialToken& e) {
                // When a following token is present, it is named as the one that may not follow.
                // Without one, the message says a partner token is missing.
                if (e.second) {
                    return fmt::format("Found a partial token '{}' that should not be followed by '{}'.",
                                       e.first.fmt(), e.second->fmt());
                }
                return fmt::format("Found a partial token '{}' that should be followed by another partial token.",
                                   e.first.fmt());
            },
            [](const AddError& e) { return fmt::format("Error adding {} + {}", e.left.fmt(), e.right.fmt()); },
            [](const SubtractError& e) {
                // The arithmetic messages show their operands with fmt, not fmt_debug.
                return fmt::format("Error subtracting {} - {}", e.left.fmt(), e.right.fmt());
            },
            [](const NegateError& e) { return fmt::format("Error negating -{}", e.operand.fmt()); },
            [](const MultiplyError& e) {
                return fmt::format("Error multiplying {} * {}", e.left.fmt(), e.right.fmt());
            },
            [](const DivideError& e) { return fmt::format("Error dividing {} / {}", e.left.fmt(), e.right.fmt()); },
            [](const ModulateError& e) {
                // The message keeps the word "modulating" for the % operator.
                return fmt::format("Error modulating {} % {}", e.left.fmt(), e.right.fmt());
            },
            [](const ContextImmutable&) { return std::string("Cannot manipulate context"); },
            [](const IllegalEscapeSequence& e) { return fmt::format("Illegal escape sequence: {}", e.text); },
            [](const OutOfBounds&) { return std::string("Tried to access a tuple or string at an invalid index"); },
            [](const Custom& e) { return fmt::format("Error: {}", e.text); },
        },
        data_);
}

}  // namespace calcmark
