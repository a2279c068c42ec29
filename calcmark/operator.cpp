/*
 * Gives each operator kind its tree-building properties and its debug text. Each property is a
 * switch or test over kind_. is_leaf is derived from max_argument_amount, while is_assignment and
 * fmt_debug both depend on the declaration order of Kind.
 */
#include "calcmark/operator.hpp"

#include "calcmark/text.hpp"

namespace calcmark {

// Out of line: g++ 12 warns falsely about moving a payload it has just seen built.
Operator::Operator(Kind kind) noexcept : kind_(kind) {}
unsigned Operator::precedence() const noexcept {
    // RootNode shares the top value 200 with the leaf kinds. Chain, at 0, binds loosest, below
    // Tuple (40) and the assignments (50).
    switch (kind_) {
        case RootNode: return 200;
        case Add: case Sub: return 95;
        // Negation binds tighter than Mul, Div and Mod but looser than Exp.
        case Neg: return 110;
        case Mul: case Div: case Mod: return 100;
        case Exp: return 120;
        case Eq: case Neq: case Gt: case Lt: case Geq: case Leq: return 80;
        case And: return 75;
        case Or: return 70;
        case Not: return 110;
        case Assign: case AddAssign: case SubAssign: case MulAssign: case DivAssign: case ModAssign:
        case ExpAssign: case AndAssign: case OrAssign:
            return 50;
        case Tuple: return 40;
        case Chain: return 0;
        case Const: case VariableIdentifierWrite: case VariableIdentifierRead: return 200;
        case FunctionIdentifier: return 190;
    }
    // Reached only if kind_ holds a value that is not one of the enumerators.
    return 0;
}

std::optional<std::size_t> Operator::max_argument_amount() const noexcept {
    switch (kind_) {
        case Tuple: case Chain: return std::nullopt;
        case Const: case VariableIdentifierWrite: case VariableIdentifierRead: return 0;
        case RootNode: case Neg: case Not: case FunctionIdentifier: return 1;
        // Every other kind takes two children: arithmetic, comparisons, And, Or and the
        // assignments.
        default: return 2;
    }
}

// An empty optional never equals 0, so Tuple and Chain are not leaves.
bool Operator::is_leaf() const noexcept { return max_argument_amount() == std::size_t{0}; }

bool Operator::is_unary() const noexcept { return kind_ == Neg || kind_ == Not || kind_ == FunctionIdentifier; }

bool Operator::is_right_to_left() const noexcept { return kind_ == Assign || kind_ == FunctionIdentifier; }

bool Operator::is_sequence() const noexcept { return kind_ == Tuple || kind_ == Chain; }

// A range test that holds only while Assign through OrAssign stay consecutive in Kind.
bool Operator::is_assignment() const noexcept { return kind_ >= Assign && kind_ <= OrAssign; }

std::string Operator::fmt_debug() const {
    // Indexed by kind_, so the entries must follow Kind from RootNode to Chain. The four payload
    // kinds after Chain have no entry and are caught by the cases above the default.
    static constexpr const char* names[] = {
        "RootNode",  "Add",       "Sub",       "Neg",       "Mul",       "Div",       "Mod",
        "Exp",       "Eq",        "Neq",       "Gt",        "Lt",        "Geq",       "Leq",
        "And",       "Or",        "Not",       "Assign",    "AddAssign", "SubAssign", "MulAssign",
        "DivAssign", "ModAssign", "ExpAssign", "AndAssign", "OrAssign",  "Tuple",     "Chain",
    };
    switch (kind_) {
        case Const: return "Const { value: " + value().fmt_debug() + " }";
        case VariableIdentifierWrite:
            return "VariableIdentifierWrite { identifier: " + text::debug_quote(identifier()) + " }";
        case VariableIdentifierRead:
            return "VariableIdentifierRead { identifier: " + text::debug_quote(identifier()) + " }";
        case FunctionIdentifier:
            return "FunctionIdentifier { identifier: " + text::debug_quote(identifier()) + " }";
        default: return names[kind_];
    }
}

}  // namespace calcmark
