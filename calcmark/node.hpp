#pragma once
// One node of a compiled formula's operator tree.

#include <cstdint>
#include <expected>
#include <vector>

#include "calcmark/error.hpp"
#include "calcmark/operator.hpp"
#include "calcmark/value.hpp"

namespace calcmark {

class Context;

namespace tree::detail {
struct Builder;
}

class Node {
public:
    explicit Node(Operator op) : operator_(std::move(op)) {}

    // Children in evaluation order.
    const std::vector<Node>& children() const noexcept { return children_; }
    const Operator& op() const noexcept { return operator_; }
    // Nodes on the longest path from this node down to a leaf, this one included.
    std::uint32_t height() const noexcept { return height_; }

    // Evaluates every child left to right, then applies the operator. The
    // first failing child ends the evaluation; nothing short-circuits.
    std::expected<Value, Error> eval_with_context(const Context& context) const;

    // Inserts a new node along the rightmost path under this node, by
    // precedence: it goes below the last operand or takes it over.
    std::expected<void, Error> insert_by_precedence(Node node);

private:
    friend struct tree::detail::Builder;

    void append_child(Node child);

    std::vector<Node> children_;
    Operator operator_;
    std::uint32_t height_ = 1;
};

}  // namespace calcmark
