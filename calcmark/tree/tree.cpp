/*
 * Turns a token list into an operator tree using a stack of open entries. The bottom entry is the
 * formula's root. Each '(' pushes an empty RootNode, and each ',' or ';' pushes a Tuple or Chain
 * whose last child is the element still being filled. Every other token becomes a node that
 * Builder::insert places into the top entry, where Node::insert_by_precedence either descends into
 * the last operand or lets the new node take that operand over. A ')' folds the open sequences
 * into their group and inserts the finished group below it, and every push checks the depth bound.
 */
#include "calcmark/tree/tree.hpp"

#include <algorithm>

namespace calcmark {

// height_ only grows: it becomes at least one more than each appended child's height, which the
// depth check in Builder::push relies on.
void Node::append_child(Node child) {
    height_ = std::max(height_, child.height_ + 1);
    children_.push_back(std::move(child));
}

// With room left, node becomes the next operand; a null max_argument_amount means no limit. When
// full, either the last operand absorbs node recursively or node adopts that operand and takes its
// slot.
std::expected<void, Error> Node::insert_by_precedence(Node node) {
    if (operator_.is_leaf()) return std::unexpected(Error::append_to_leaf_node());
    const auto max_children = operator_.max_argument_amount();
    if (!max_children || children_.size() < *max_children) {
        append_child(std::move(node));
        return {};
    }
    Node& last = children_.back();
    const Operator& last_op = last.operator_;
    const Operator& new_op = node.operator_;
    // Descend when the new operator binds tighter, is unary, or both are right-to-left at equal
    // precedence; "a = b = 1" descends and gives Assign(=a, Assign(=b, 1)), while in "8 - 3 - 2"
    // the second Sub takes Sub(8, 3) over.
    if (last_op.precedence() < new_op.precedence() || new_op.is_unary() ||
        (last_op.precedence() == new_op.precedence() && last_op.is_right_to_left() && new_op.is_right_to_left())) {
        auto inserted = last.insert_by_precedence(std::move(node));
        // The last child's height may have grown, so this node's height is refreshed, even when
        // the insertion failed.
        height_ = std::max(height_, last.height_ + 1);
        return inserted;
    }
    // The new node takes the last operand over.
    if (new_op.is_leaf()) return std::unexpected(Error::append_to_leaf_node());
    // A RootNode here is a parenthesised group: it is refused after a full root ("1(2)"), when it
    // has contents ("x + 1 (2)") or when the operand is itself a group ("1 + (2) ()"), so only "1
    // + 2 ()" style takes over.
    if (new_op.kind() == Operator::RootNode &&
        (operator_.kind() == Operator::RootNode || !node.children_.empty() || last_op.kind() == Operator::RootNode)) {
        // A parenthesis directly after a complete operand. Only a parenthesis
        // is refused here: an operator after "(1 + 2)" takes it over.
        return std::unexpected(Error::misplaced_parenthesis());
    }
    // The new node adopts the old operand as its first child and then replaces it in place, so the
    // parent's child order is kept.
    node.append_child(std::move(last));
    last = std::move(node);
    height_ = std::max(height_, last.height_ + 1);
    return {};
}

namespace tree {
namespace detail {

// Works on build_tree's stack by reference; each entry is a RootNode group or a sequence node, and
// the top one receives the next node.
struct Builder {
    std::vector<Node>& stack;

    // stack.size() counts the entries the node will sit under, so 255 nested "(" around 1 build
    // and 256 fail; checking on each push stops a long run of "(" at the bound.
    static std::expected<void, Error> push(std::vector<Node>& stack, Node node) {
        // Every entry ends up at least one level below the entry under it.
        if (stack.size() + node.height() - 1 > MAX_DEPTH) {
            return std::unexpected(Error::custom("formula nests too deeply"));
        }
        stack.push_back(std::move(node));
        return {};
    }

    static Node pop(std::vector<Node>& stack) {
        Node top = std::move(stack.back());
        stack.pop_back();
        return top;
    }

    // top has already been popped, and each successful path pushes it back, either alone, inside a
    // sequence or inside the entry below.
    std::expected<void, Error> handle_sequence(Node top, Node sequence) {
        const auto kind = sequence.op().kind();
        for (;;) {
            const auto top_kind = top.op().kind();
            if (top_kind == kind) {
                // The next element of a repeated separator.
                top.append_child(Node(Operator(Operator::RootNode)));
                return push(stack, std::move(top));
            }
            // A plain group becomes the first element, and an empty RootNode is pushed under the
            // sequence so close has a group to fold it into, e.g. "a, b" ends as
            // Root(Tuple(Root(a), Root(b))).
            if (top_kind == Operator::RootNode) {
                sequence.append_child(std::move(top));
                sequence.append_child(Node(Operator(Operator::RootNode)));
                if (auto r = push(stack, Node(Operator(Operator::RootNode))); !r) return r;
                return push(stack, std::move(sequence));
            }
            // In "a; b, c" the Chain's open Root(b) moves into the Tuple, and the Chain stays
            // below so a later ";" can return to it.
            if (top_kind == Operator::Chain) {
                // A tuple inside a chain takes over the chain's open element.
                Node open = std::move(top.children_.back());
                top.children_.pop_back();
                sequence.append_child(std::move(open));
                sequence.append_child(Node(Operator(Operator::RootNode)));
                if (auto r = push(stack, std::move(top)); !r) return r;
                return push(stack, std::move(sequence));
            }
            // A chain after a tuple ends the tuple; a tuple always has a root below it.
            if (stack.empty()) return std::unexpected(Error::unmatched_closing_parenthesis());
            // Folding goes on until a matching sequence or a root is found; in "a; b, c; d" the
            // Tuple is appended to the Chain, which then gets a new open element.
            Node below = pop(stack);
            below.append_child(std::move(top));
            top = std::move(below);
        }
    }

    // The empty-stack case occurs when a ")" has just popped the last entry, as in "a, b)".
    std::expected<void, Error> insert(Node node) {
        if (stack.empty()) return std::unexpected(Error::unmatched_closing_parenthesis());
        Node top = pop(stack);
        if (node.op().is_sequence()) return handle_sequence(std::move(top), std::move(node));
        if (top.op().is_sequence()) {
            Node& open = top.children_.back();
            auto inserted = open.insert_by_precedence(std::move(node));
            top.height_ = std::max(top.height_, open.height_ + 1);
            if (!inserted) return inserted;
        } else if (auto inserted = top.insert_by_precedence(std::move(node)); !inserted) {
            return inserted;
        }
        return push(stack, std::move(top));
    }

    // Folds sequences downward until a non-sequence is popped or the stack empties; a top RootNode
    // is popped and pushed back unchanged, which re-runs the depth check.
    static std::expected<void, Error> close(std::vector<Node>& stack) {
        Node node = pop(stack);
        while (node.op().is_sequence() && !stack.empty()) {
            Node below = pop(stack);
            below.append_child(std::move(node));
            node = std::move(below);
        }
        return push(stack, std::move(node));
    }
};

// after_value picks Sub over Neg for "-". An identifier is a write before an assignment token and
// a call before "(" or a token kind ordered at or after Identifier (the tests show names, strings,
// booleans and floats); otherwise it is a read, so "f - 1" is Sub(f, 1).
Operator operator_for(const Token& token, const Token* next, bool after_value) {
    switch (token.kind()) {
        case Token::Plus: return Operator(Operator::Add);
        case Token::Minus: return Operator(after_value ? Operator::Sub : Operator::Neg);
        case Token::Asterisk: return Operator(Operator::Mul);
        case Token::Slash: return Operator(Operator::Div);
        case Token::Percent: return Operator(Operator::Mod);
        case Token::Caret: return Operator(Operator::Exp);
        case Token::EqualEqual: return Operator(Operator::Eq);
        case Token::NotEqual: return Operator(Operator::Neq);
        case Token::Greater: return Operator(Operator::Gt);
        case Token::Less: return Operator(Operator::Lt);
        case Token::GreaterEqual: return Operator(Operator::Geq);
        case Token::LessEqual: return Operator(Operator::Leq);
        case Token::AndAnd: return Operator(Operator::And);
        case Token::OrOr: return Operator(Operator::Or);
        case Token::Bang: return Operator(Operator::Not);
        case Token::Equal: return Operator(Operator::Assign);
        case Token::PlusEqual: return Operator(Operator::AddAssign);
        case Token::MinusEqual: return Operator(Operator::SubAssign);
        case Token::AsteriskEqual: return Operator(Operator::MulAssign);
        case Token::SlashEqual: return Operator(Operator::DivAssign);
        case Token::PercentEqual: return Operator(Operator::ModAssign);
        case Token::CaretEqual: return Operator(Operator::ExpAssign);
        case Token::AndAndEqual: return Operator(Operator::AndAssign);
        case Token::OrOrEqual: return Operator(Operator::OrAssign);
        case Token::Comma: return Operator(Operator::Tuple);
        case Token::Semicolon: return Operator(Operator::Chain);
        case Token::Identifier:
            if (next != nullptr && next->is_assignment()) return Operator::variable_identifier_write(token.text());
            if (next != nullptr && (next->kind() == Token::LeftParen || next->kind() >= Token::Identifier)) {
                return Operator::function_identifier(token.text());
            }
            return Operator::variable_identifier_read(token.text());
        case Token::Float: return Operator::constant(Value::floating(token.float_value()));
        case Token::Int: return Operator::constant(Value::integer(token.int_value()));
        case Token::Boolean: return Operator::constant(Value::boolean(token.boolean_value()));
        case Token::String: return Operator::constant(Value::string(token.text()));
        // build_tree handles parentheses itself; here they fall through to RootNode.
        case Token::LeftParen:
        case Token::RightParen:
            break;
    }
    return Operator(Operator::RootNode);
}

}  // namespace detail

std::expected<void, Error> close_sequences(std::vector<Node>& stack) {
    if (stack.empty()) return {};
    return detail::Builder::close(stack);
}

std::expected<Node, Error> build_tree(std::vector<Token> tokens) {
    std::vector<Node> stack;
    stack.emplace_back(Operator(Operator::RootNode));
    detail::Builder builder{stack};
    // Set from the previous token, so "1 - -1" reads as Sub(1, Neg(1)).
    bool after_value = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        std::expected<void, Error> step;
        if (token.kind() == Token::LeftParen) {
            step = detail::Builder::push(stack, Node(Operator(Operator::RootNode)));
        } else if (token.kind() == Token::RightParen) {
            // Only the bottom root is left, so there is no "(" to close, e.g. "1)".
            if (stack.size() < 2) return std::unexpected(Error::unmatched_closing_parenthesis());
            step = close_sequences(stack);
            // The finished group is popped and inserted into the entry below, as an operand or as
            // a call argument in "f(1)".
            if (step) step = builder.insert(detail::Builder::pop(stack));
        } else {
            step = builder.insert(Node(detail::operator_for(token, next, after_value)));
        }
        if (!step) return std::unexpected(std::move(step.error()));
        after_value = token.closes_value();
    }
    if (auto closed = close_sequences(stack); !closed) return std::unexpected(std::move(closed.error()));
    // An extra entry is a group whose ")" never came, as in "(1".
    if (stack.size() > 1) return std::unexpected(Error::unmatched_opening_parenthesis());
    return std::move(stack.front());
}

}  // namespace tree
}  // namespace calcmark
