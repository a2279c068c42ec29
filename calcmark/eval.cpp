// Evaluation of operator trees.

#include <cmath>
#include <limits>
#include <optional>

#include "calcmark/context.hpp"
#include "calcmark/function.hpp"
#include "calcmark/function/builtin.hpp"
#include "calcmark/node.hpp"

namespace calcmark {
namespace {

using Result = std::expected<Value, Error>;

// Gives the fixed operand count per kind: 2 for binary operators, and 1 for negation, not and
// function calls, whose whole argument list arrives as one value. Leaves get 0. Kinds without a
// fixed count (root, tuple, chain, assignments) get std::nullopt and accept any count at this
// check.
std::optional<std::size_t> required_arguments(Operator::Kind kind) {
    switch (kind) {
        case Operator::Add: case Operator::Sub: case Operator::Mul: case Operator::Div: case Operator::Mod:
        case Operator::Exp: case Operator::Eq: case Operator::Neq: case Operator::Gt: case Operator::Lt:
        case Operator::Geq: case Operator::Leq: case Operator::And: case Operator::Or:
            return 2;
        case Operator::Neg: case Operator::Not: case Operator::FunctionIdentifier:
            return 1;
        case Operator::Const: case Operator::VariableIdentifierRead: case Operator::VariableIdentifierWrite:
            return 0;
        default:
            return std::nullopt;
    }
}

// Both operands must first be numbers or strings, so a boolean fails with ExpectedNumberOrString
// before any mixing check. Two strings concatenate, and a string with a number is a
// WrongTypeCombination listing both types in order. Two ints add with an overflow check, and
// anything else adds as floats.
Result add(const Value& a, const Value& b) {
    if (auto ok = a.expect_number_or_string(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = b.expect_number_or_string(); !ok) return std::unexpected(std::move(ok.error()));
    const auto* sa = a.get_if<std::string>();
    const auto* sb = b.get_if<std::string>();
    if (sa != nullptr && sb != nullptr) return Value::string(*sa + *sb);
    if (sa != nullptr || sb != nullptr) {
        return std::unexpected(Error::wrong_type_combination(Operator(Operator::Add), {a.type(), b.type()}));
    }
    const auto* ia = a.get_if<std::int64_t>();
    const auto* ib = b.get_if<std::int64_t>();
    if (ia != nullptr && ib != nullptr) {
        std::int64_t sum = 0;
        // __builtin_add_overflow returns true when the exact sum does not fit, e.g.
        // 9223372036854775807 + 1, which becomes AddError instead of a wrapped value.
        if (__builtin_add_overflow(*ia, *ib, &sum)) return std::unexpected(Error::add_error(*ia, *ib));
        return Value::integer(sum);
    }
    // At least one side is a float here and the int side converts, so 9223372036854775807 + 1.0
    // gives Float(9.223372036854776e18).
    return Value::floating(*a.as_number() + *b.as_number());
}

// Sub, Mul, Div, Mod: both operands numbers; integers stay integers.
Result arithmetic(Operator::Kind kind, const Value& a, const Value& b) {
    const auto* ia = a.get_if<std::int64_t>();
    const auto* ib = b.get_if<std::int64_t>();
    if (ia != nullptr && ib != nullptr) {
        const std::int64_t l = *ia, r = *ib;
        std::int64_t out = 0;
        // Computed once for both Div and Mod. A zero divisor, or the minimum int64 divided by -1
        // (whose quotient does not fit), is undefined behaviour in C++, so it is reported as an
        // error instead.
        const bool division_fails = r == 0 || (l == std::numeric_limits<std::int64_t>::min() && r == -1);
        switch (kind) {
            case Operator::Sub:
                if (__builtin_sub_overflow(l, r, &out)) return std::unexpected(Error::subtract_error(l, r));
                return Value::integer(out);
            case Operator::Mul:
                if (__builtin_mul_overflow(l, r, &out)) return std::unexpected(Error::multiply_error(l, r));
                return Value::integer(out);
            case Operator::Div:
                if (division_fails) return std::unexpected(Error::divide_error(l, r));
                // C++ integer division truncates toward zero, so -7 / 2 gives -3.
                return Value::integer(l / r);
            default:
                if (division_fails) return std::unexpected(Error::modulate_error(l, r));
                // The remainder takes the sign of the left operand: 7 % -2 gives 1 and -7 % 2
                // gives -1. The default branch stands for Mod, the only kind left.
                return Value::integer(l % r);
        }
    }
    // Mixed or float operands: as_number rejects non-numbers, so "a" - "b" fails with
    // ExpectedNumber naming the left string.
    const auto x = a.as_number();
    if (!x) return std::unexpected(x.error());
    const auto y = b.as_number();
    if (!y) return std::unexpected(y.error());
    switch (kind) {
        case Operator::Sub: return Value::floating(*x - *y);
        case Operator::Mul: return Value::floating(*x * *y);
        // IEEE division: 1.0 / 0 gives inf and 0.0 / 0 gives NaN rather than an error.
        case Operator::Div: return Value::floating(*x / *y);
        // std::fmod keeps the sign of the dividend, so -5.5 % 2 gives -1.5, and it returns NaN for
        // a zero divisor.
        default: return Value::floating(std::fmod(*x, *y));
    }
}

// Handles Gt, Lt, Geq and Leq. A string against a number passes the number-or-string checks but
// then fails in as_number, which names the string whichever side it is on.
Result compare(Operator::Kind kind, const Value& a, const Value& b) {
    if (auto ok = a.expect_number_or_string(); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = b.expect_number_or_string(); !ok) return std::unexpected(std::move(ok.error()));
    // Sign of a <=> b; nothing when unordered (NaN).
    std::optional<int> order;
    const auto* sa = a.get_if<std::string>();
    const auto* sb = b.get_if<std::string>();
    const auto* ia = a.get_if<std::int64_t>();
    const auto* ib = b.get_if<std::int64_t>();
    if (sa != nullptr && sb != nullptr) {
        // std::string compares bytes as unsigned values.
        const int c = sa->compare(*sb);
        // Folds compare's result to -1, 0 or 1.
        order = (c > 0) - (c < 0);
    } else if (ia != nullptr && ib != nullptr) {
        // Ints compare exactly without going through double, so 9007199254740993 >
        // 9007199254740992 is true although both round to the same double.
        order = (*ia > *ib) - (*ia < *ib);
    } else {
        const auto x = a.as_number();
        if (!x) return std::unexpected(x.error());
        const auto y = b.as_number();
        if (!y) return std::unexpected(y.error());
        // If either side is NaN, none of the three tests holds and order stays empty.
        if (*x < *y) order = -1;
        else if (*x > *y) order = 1;
        else if (*x == *y) order = 0;
    }
    // Unordered operands make every comparison false, so NaN >= NaN is false.
    if (!order) return Value::boolean(false);
    switch (kind) {
        case Operator::Gt: return Value::boolean(*order > 0);
        case Operator::Lt: return Value::boolean(*order < 0);
        case Operator::Geq: return Value::boolean(*order >= 0);
        // The default branch is Leq, the only kind left.
        default: return Value::boolean(*order <= 0);
    }
}

// The context is asked first, exactly once. A value, or any error other than UnboundFunction, is
// returned as is, so a host function hides a built-in of the same name and a host's own failure is
// final. Only UnboundFunction falls back to the built-ins; if no built-in matches, a new
// UnboundFunction carrying the name is returned.
Result call_function(const std::string& name, const Value& argument, const Context& context) {
    auto result = context.invoke_function(name, argument);
    if (result || !result.error().is<Error::UnboundFunction>()) return result;
    if (const auto builtin = function::builtin::builtin_function(name)) return (*builtin)(argument);
    return std::unexpected(Error::unbound_function(name));
}

}  // namespace

std::expected<Value, Error> Operator::eval(std::span<Value> arguments, const Context& context) const {
    const std::size_t count = arguments.size();
    // After this check, kinds with a fixed count can index arguments below without further bounds
    // tests.
    if (const auto required = required_arguments(kind_); required && count != *required) {
        return std::unexpected(Error::wrong_operator_argument_count(*required, count));
    }
    // Chain returns its last argument, so it needs at least one.
    if (kind_ == Chain && count == 0) return std::unexpected(Error::wrong_operator_argument_count(1, 0));

    switch (kind_) {
        // An empty formula has no children and evaluates to Empty; otherwise the first child's
        // value is moved out.
        case RootNode: return count == 0 ? Value::empty() : std::move(arguments[0]);
        case Add: return add(arguments[0], arguments[1]);
        case Sub: case Mul: case Div: case Mod: return arithmetic(kind_, arguments[0], arguments[1]);
        // Always a float via std::pow, even for two ints: 2 ^ 3 gives Float(8.0).
        case Exp: {
            const auto x = arguments[0].as_number();
            if (!x) return std::unexpected(x.error());
            const auto y = arguments[1].as_number();
            if (!y) return std::unexpected(y.error());
            return Value::floating(std::pow(*x, *y));
        }
        case Neg: {
            const Value& a = arguments[0];
            // as_number runs first only to reject non-numbers. Ints are then negated exactly and
            // floats by sign, which keeps -0.0.
            const auto x = a.as_number();
            if (!x) return std::unexpected(x.error());
            if (const auto* i = a.get_if<std::int64_t>()) {
                // The negation of the minimum int64 does not fit in int64.
                if (*i == std::numeric_limits<std::int64_t>::min()) return std::unexpected(Error::negate_error(*i));
                return Value::integer(-*i);
            }
            return Value::floating(-*x);
        }
        // Value::eq decides equality; the tests show that 1 == 1.0 is false and that NaN never
        // equals itself.
        case Eq: return Value::boolean(Value::eq(arguments[0], arguments[1]));
        case Neq: return Value::boolean(!Value::eq(arguments[0], arguments[1]));
        case Gt: case Lt: case Geq: case Leq: return compare(kind_, arguments[0], arguments[1]);
        // Both operands are already evaluated when this runs, so && and || never short-circuit,
        // and each operand must be a boolean.
        case And: case Or: {
            const auto a = arguments[0].as_boolean();
            if (!a) return std::unexpected(a.error());
            const auto b = arguments[1].as_boolean();
            if (!b) return std::unexpected(b.error());
            return Value::boolean(kind_ == And ? (*a && *b) : (*a || *b));
        }
        case Not: {
            const auto a = arguments[0].as_boolean();
            if (!a) return std::unexpected(a.error());
            return Value::boolean(!*a);
        }
        // Evaluation only holds a const Context, so every assignment fails, whatever its operands.
        case Assign: case AddAssign: case SubAssign: case MulAssign: case DivAssign: case ModAssign:
        case ExpAssign: case AndAssign: case OrAssign:
            return std::unexpected(Error::context_immutable());
        case Tuple: {
            Value::TupleType elements;
            elements.reserve(count);
            // The values are moved out of the caller's argument storage into the new tuple.
            for (auto& a : arguments) elements.push_back(std::move(a));
            return Value::tuple(std::move(elements));
        }
        case Chain: return std::move(arguments[count - 1]);
        case Const: return value();
        // A write target evaluates to its own name as a string.
        case VariableIdentifierWrite: return Value::string(identifier());
        case VariableIdentifierRead: {
            // Returns the context's value; a name the context does not know becomes
            // UnboundVariable.
            if (auto v = context.get_value(identifier())) return std::move(*v);
            return std::unexpected(Error::unbound_variable(identifier()));
        }
        // arguments[0] is the call's single argument value, which is a tuple when several
        // arguments were written.
        case FunctionIdentifier: return call_function(identifier(), arguments[0], context);
    }
    // Reached only by a kind the switch does not list.
    return Value::empty();
}

// Children are evaluated left to right, each completely, and the first error stops the rest and is
// returned; only then does the operator see all child values. Recursion depth follows tree depth.
std::expected<Value, Error> Node::eval_with_context(const Context& context) const {
    // Most nodes have at most two children: keep their values on the stack.
    switch (children_.size()) {
        case 0: return operator_.eval({}, context);
        case 1: {
            auto a = children_[0].eval_with_context(context);
            if (!a) return a;
            // The span points at a's value, which the operator may move from; a outlives the call.
            return operator_.eval(std::span<Value>(&*a, 1), context);
        }
        case 2: {
            auto a = children_[0].eval_with_context(context);
            if (!a) return a;
            auto b = children_[1].eval_with_context(context);
            if (!b) return b;
            // Moving both results avoids copying strings or tuples into the stack array.
            Value arguments[2] = {std::move(*a), std::move(*b)};
            return operator_.eval(arguments, context);
        }
        default: break;
    }
    // Three or more children, e.g. the tuple 1,,2: the values go into a vector in child order.
    std::vector<Value> arguments;
    arguments.reserve(children_.size());
    for (const Node& child : children_) {
        auto v = child.eval_with_context(context);
        if (!v) return v;
        arguments.push_back(std::move(*v));
    }
    return operator_.eval(arguments, context);
}

}  // namespace calcmark
