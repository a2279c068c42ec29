/*
 * Checks build_tree by tokenizing a formula and comparing either the tree's compact shape or the
 * error text with one expected string. The cases cover precedence and associativity, when an
 * identifier becomes a call, how tuples and chains nest, parenthesis and leaf errors, and the
 * depth bound. They also cover close_sequences on a stack holding a lone root.
 */
#include "calcmark/tree/tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "calcmark/token/token.hpp"

namespace calcmark::tree {
namespace {

// A compact picture of a tree: "Root(Add(1, x))"; constants by their display
// text, reads by name, writes as "=name", calls as "name()".
std::string shape(const Node& node) {
    const Operator& op = node.op();
    std::string out;
    switch (op.kind()) {
        case Operator::RootNode: out = "Root"; break;
        case Operator::Const: out = op.value().fmt(); break;
        case Operator::VariableIdentifierRead: out = op.identifier(); break;
        case Operator::VariableIdentifierWrite: out = "=" + op.identifier(); break;
        case Operator::FunctionIdentifier: out = op.identifier() + "()"; break;
        // Every other operator prints its debug name, such as Add or Tuple.
        default: out = op.fmt_debug();
    }
    // A childless node prints bare, so an empty group shows as "Root" rather than "Root()".
    if (!node.children().empty()) {
        out += '(';
        for (std::size_t i = 0; i < node.children().size(); ++i) {
            if (i > 0) out += ", ";
            out += shape(node.children()[i]);
        }
        out += ')';
    }
    return out;
}

// Lexer and tree errors come back as prefixed text, so each case compares one string whether
// building succeeds or fails.
std::string build(std::string_view formula) {
    auto tokens = token::tokenize(formula);
    if (!tokens) return "lex error: " + tokens.error().fmt();
    const auto tree = build_tree(std::move(*tokens));
    if (!tree) return "error: " + tree.error().fmt();
    return shape(*tree);
}

struct Case {
    std::string_view formula;
    std::string_view shape;
};

// Besides ordinary precedence, the cases fix that "^" groups from the left and that a leading "-"
// covers the whole power.
TEST(BuildTree, PrecedenceAndGrouping) {
    const Case cases[] = {
        {"", "Root"},
        {"()", "Root(Root)"},
        {"1 + 2", "Root(Add(1, 2))"},
        {"1 + 2 * 3", "Root(Add(1, Mul(2, 3)))"},
        {"(1 + 2) * 3", "Root(Mul(Root(Add(1, 2)), 3))"},
        {"8 - 3 - 2", "Root(Sub(Sub(8, 3), 2))"},
        {"2 ^ 3 ^ 2", "Root(Exp(Exp(2, 3), 2))"},
        {"-2 ^ 2", "Root(Neg(Exp(2, 2)))"},
        {"2 * -3", "Root(Mul(2, Neg(3)))"},
        {"1 - -1", "Root(Sub(1, Neg(1)))"},
        {"(1) - 2", "Root(Sub(Root(1), 2))"},
        {"- x - 1", "Root(Sub(Neg(x), 1))"},
        {"!true || true", "Root(Or(Not(true), true))"},
        {"!a && b", "Root(And(Not(a), b))"},
        {"1 < 2 == true", "Root(Eq(Lt(1, 2), true))"},
        {"a || b && c", "Root(Or(a, And(b, c)))"},
        {"a = b = 1", "Root(Assign(=a, Assign(=b, 1)))"},
        {"a += 1", "Root(AddAssign(=a, 1))"},
        {"hour / 32 % 2", "Root(Mod(Div(hour, 32), 2))"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.formula), c.shape) << "formula: " << c.formula;
}

// A name followed by "(" or by a value token is a call with one argument; before "-" it stays a
// read, so "f - 1" subtracts.
TEST(BuildTree, FunctionCallDetection) {
    const Case cases[] = {
        {"f(1, 2)", "Root(f()(Root(Tuple(Root(1), Root(2)))))"},
        {"f x", "Root(f()(x))"},
        {"f g x", "Root(f()(g()(x)))"},
        {"f (1) + 2", "Root(Add(f()(Root(1)), 2))"},
        {"f x + 1", "Root(Add(f()(x), 1))"},
        {"f \"s\"", "Root(f()(\"s\"))"},
        {"f true", "Root(f()(true))"},
        {"f 1.5", "Root(f()(1.5))"},
        {"f()", "Root(f()(Root))"},
        {"f - 1", "Root(Sub(f, 1))"},
        {"f", "Root(f)"},
        {"-f(2)", "Root(Neg(f()(Root(2))))"},
        {"2 * f(3)", "Root(Mul(2, f()(Root(3))))"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.formula), c.shape) << "formula: " << c.formula;
}

// Sequence elements are wrapped in RootNode groups, except a tuple directly following a ";", which
// sits in the chain unwrapped.
TEST(BuildTree, SequencesAndTuples) {
    const Case cases[] = {
        {"a, b; c", "Root(Chain(Root(Tuple(Root(a), Root(b))), Root(c)))"},
        {"(a, b); c", "Root(Chain(Root(Root(Tuple(Root(a), Root(b)))), Root(c)))"},
        {"a; b, c; d", "Root(Chain(Root(a), Tuple(Root(b), Root(c)), Root(d)))"},
        {"a; b, c", "Root(Chain(Root(a), Tuple(Root(b), Root(c))))"},
        {"a, b; c, d", "Root(Chain(Root(Tuple(Root(a), Root(b))), Tuple(Root(c), Root(d))))"},
        {"a, b, c", "Root(Tuple(Root(a), Root(b), Root(c)))"},
        {"1,", "Root(Tuple(Root(1), Root))"},
        {"1,,2", "Root(Tuple(Root(1), Root, Root(2)))"},
        {"a;", "Root(Chain(Root(a), Root))"},
        {"1, (2)", "Root(Tuple(Root(1), Root(Root(2))))"},
        {"((1))", "Root(Root(Root(1)))"},
        {"(())", "Root(Root(Root))"},
        {"f(a, (b, c))", "Root(f()(Root(Tuple(Root(a), Root(Root(Tuple(Root(b), Root(c))))))))"},
        {"1 + 2, 3", "Root(Tuple(Root(Add(1, 2)), Root(3)))"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.formula), c.shape) << "formula: " << c.formula;
}

// Incomplete operators such as "a -" or "-" are not errors here: the tree keeps the operands it
// got.
TEST(BuildTree, Errors) {
    const std::string misplaced =
        "error: Found an opening parenthesis that is preceded by something that does not take any arguments on the "
        "right, or found a closing parenthesis that is succeeded by something that does not take any arguments on "
        "the left.";
    const std::string leaf = "error: Tried to append a node to a leaf node.";
    const std::string closing = "error: Found an unmatched closing parenthesis ')'.";
    const std::string opening = "error: Found an unmatched opening parenthesis '('.";
    const struct {
        std::string_view formula;
        std::string message;
    } cases[] = {
        {"1)", closing},        {")", closing},       {"a, b)", closing},   {"(1))", closing},
        {"(1", opening},        {"((1)", opening},    {"(a, b", opening},   {"2(3)", misplaced},
        {"1(2)", misplaced},    {"(1)(2)", misplaced}, {"f(1)(2)", misplaced}, {"x + 1 (2)", misplaced},
        {"1 2", leaf},          {"(1) 2", leaf},      {"a !b", leaf},       {"a -", "Root(Sub(a))"},
        // Empty parentheses take over a plain operand, but never a parenthesised one.
        {"1 + 2 ()", "Root(Add(1, Root(2)))"}, {"1 + (2) ()", misplaced}, {"1 ()", misplaced},
        {"1 +", "Root(Add(1))"}, {"-", "Root(Neg)"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.formula), c.message) << "formula: " << c.formula;
}

TEST(BuildTree, NestingIsBoundedAndFailsFast) {
    // The doubled prefix comes from build's "error: " followed by the error's own formatted text.
    const std::string too_deep = "error: Error: formula nests too deeply";
    // Right at the bound still builds.
    EXPECT_EQ(build(std::string(255, '(') + "1" + std::string(255, ')')).substr(0, 10), "Root(Root(");
    EXPECT_EQ(build(std::string(255, '-') + "1").substr(0, 9), "Root(Neg(");
    EXPECT_EQ(build(std::string(256, '(') + "1" + std::string(256, ')')), too_deep);
    EXPECT_EQ(build(std::string(256, '!') + "true"), too_deep);

    std::string sum = "1";
    for (int i = 0; i < 300; ++i) sum += "+1";
    // A sum of 301 ones nests one Add per "+", so 300 Adds exceed the bound without any
    // parentheses.
    EXPECT_EQ(build(sum), too_deep);   // left-deep chains count too
    std::string calls;
    for (int i = 0; i < 300; ++i) calls += "f ";
    // Each "f " becomes a call on what follows, giving 300 nested calls.
    EXPECT_EQ(build(calls + "x"), too_deep);
    std::string nested_tuples = "1";
    // Each round adds a group, a Tuple and an element group, so 200 rounds exceed the bound.
    for (int i = 0; i < 200; ++i) nested_tuples = "(" + nested_tuples + ", 1)";
    EXPECT_EQ(build(nested_tuples), too_deep);

    // Fails at the bound, without building further or recursing.
    for (const char c : {'(', '-', '!'}) EXPECT_EQ(build(std::string(100000, c)), too_deep) << c;
    // Wide formulas are not deep.
    std::string wide = "0";
    // 20000 elements sit side by side under one Tuple, so the depth stays small.
    for (int i = 0; i < 20000; ++i) wide += ",1";
    EXPECT_EQ(build(wide).substr(0, 16), "Root(Tuple(Root(");
}

TEST(BuildTree, CloseSequencesFoldsIntoTheRootBelow) {
    std::vector<Node> stack;
    auto tokens = token::tokenize("(a, b").value();
    // The unclosed "(" makes build_tree fail.
    const auto full = build_tree(tokens);
    EXPECT_FALSE(full.has_value());
    stack.emplace_back(Operator(Operator::RootNode));
    // A lone RootNode is not a sequence, so close pops it and pushes it back unchanged.
    ASSERT_TRUE(close_sequences(stack).has_value());
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(shape(stack[0]), "Root");
}

}  // namespace
}  // namespace calcmark::tree
