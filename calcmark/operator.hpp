#pragma once
// The operator of a node of a formula's operator tree.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "calcmark/value.hpp"

namespace calcmark {

class Context;
class Error;

class Operator {
public:
    // In this order; `Operator::Add` names the kind.
    enum Kind : std::uint8_t {
        RootNode,
        Add,
        Sub,
        Neg,
        Mul,
        Div,
        Mod,
        Exp,
        Eq,
        Neq,
        Gt,
        Lt,
        Geq,
        Leq,
        And,
        Or,
        Not,
        Assign,
        AddAssign,
        SubAssign,
        MulAssign,
        DivAssign,
        ModAssign,
        ExpAssign,
        AndAssign,
        OrAssign,
        Tuple,
        Chain,
        Const,
        VariableIdentifierWrite,
        VariableIdentifierRead,
        FunctionIdentifier,
    };

    // An operator without payload; Const and the identifier kinds are made
    // through their factories below.
    explicit Operator(Kind kind) noexcept;
    static Operator constant(Value value) { return Operator(Const, std::move(value)); }
    static Operator variable_identifier_write(std::string identifier) {
        return Operator(VariableIdentifierWrite, std::move(identifier));
    }
    static Operator variable_identifier_read(std::string identifier) {
        return Operator(VariableIdentifierRead, std::move(identifier));
    }
    static Operator function_identifier(std::string identifier) {
        return Operator(FunctionIdentifier, std::move(identifier));
    }

    Kind kind() const noexcept { return kind_; }
    // The constant of a Const operator (Empty for every other kind).
    const Value& value() const noexcept { return value_; }
    // The name of an identifier operator (empty for every other kind).
    const std::string& identifier() const noexcept { return identifier_; }

    // Higher binds tighter.
    unsigned precedence() const noexcept;
    // The largest number of children; nothing for the sequences (any number).
    std::optional<std::size_t> max_argument_amount() const noexcept;
    // Takes no children: Const and the variable operators.
    bool is_leaf() const noexcept;
    // Takes exactly one child and is not RootNode: Neg, Not, FunctionIdentifier.
    bool is_unary() const noexcept;
    // Groups right to left: Assign and FunctionIdentifier.
    bool is_right_to_left() const noexcept;
    // Tuple or Chain.
    bool is_sequence() const noexcept;
    // One of the nine assignment operators.
    bool is_assignment() const noexcept;

    // "Add", "Const { value: Int(1) }", "FunctionIdentifier { identifier: \"f\" }".
    std::string fmt_debug() const;

    // Applies the operator to its children's values. The values may be moved
    // from.
    std::expected<Value, Error> eval(std::span<Value> arguments, const Context& context) const;

private:
    Operator(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}
    Operator(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}

    Kind kind_;
    Value value_;
    std::string identifier_;
};

}  // namespace calcmark
