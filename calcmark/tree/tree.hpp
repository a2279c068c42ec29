#pragma once
// Builds the operator tree of a formula from its tokens.

#include <cstddef>
#include <expected>
#include <vector>

#include "calcmark/error.hpp"
#include "calcmark/node.hpp"
#include "calcmark/token/token.hpp"

namespace calcmark::tree {

// No node may lie more than this many levels below the formula's root, so
// evaluating, walking and destroying a tree never exhausts the stack.
inline constexpr std::size_t MAX_DEPTH = 256;

// The root node (Operator::RootNode) of the formula, or the first error.
// A formula nested deeper than MAX_DEPTH fails with
// Error::custom("formula nests too deeply").
std::expected<Node, Error> build_tree(std::vector<Token> tokens);

// Folds the open sequences on top of the root stack into the root below them.
std::expected<void, Error> close_sequences(std::vector<Node>& stack);

}  // namespace calcmark::tree
