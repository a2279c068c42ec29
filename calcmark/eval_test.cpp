/*
 * Runs whole formulas through tokenize, build_tree and eval_with_context, then compares the
 * result's debug text, or "error: " plus the message, with an expected string. A TestContext
 * supplies variables and host functions and counts lookups, which lets tests prove the order and
 * number of context calls. The cases pin down arithmetic semantics, overflow errors, comparison
 * rules, the lack of short-circuiting, tuple and sequence shapes, host-before-built-in function
 * lookup, tree reuse, deep nesting and random input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "calcmark/calcmark.hpp"

namespace calcmark {
namespace {

// Binds a few variables and host functions, and counts what it is asked.
class TestContext final : public Context {
public:
    // std::less<> lets find take the string_view name directly, without building a std::string.
    std::map<std::string, Value, std::less<>> variables{
        {"x", Value::integer(3)}, {"hour", Value::integer(13)}, {"name", Value::string("tavrin")},
        {"yes", Value::boolean(true)}, {"half", Value::floating(0.5)},
    };
    // These counters are mutable because the Context methods are const; tests read them after a
    // run to count lookups.
    mutable int reads = 0;
    mutable int calls = 0;

    std::optional<Value> get_value(std::string_view name) const override {
        ++reads;
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }

    std::expected<Value, Error> invoke_function(std::string_view name, const Value& argument) const override {
        ++calls;
        // twice accepts only ints and passes as_int's error on, so twice 1.5 reports "Expected a
        // Value::Int".
        if (name == "twice") {
            const auto n = argument.as_int();
            if (!n) return std::unexpected(n.error());
            return Value::integer(*n * 2);
        }
        if (name == "show") return Value::string(argument.fmt_debug());
        if (name == "broken") return std::unexpected(Error::custom("host failure"));
        if (name == "len") return Value::integer(-1);                        // hides the built-in
        if (name == "max") return std::unexpected(Error::custom("declined"));  // final, not passed on
        // Any other name is reported as unbound, which is what makes eval fall back to built-ins
        // such as min and if.
        return std::unexpected(Error::unbound_function(std::string(name)));
    }
};

// Stops at the first failing stage and prefixes its message with "error: ", so a test compares one
// string either way.
std::string run(std::string_view formula, const Context& context) {
    auto tokens = token::tokenize(formula);
    if (!tokens) return "error: " + tokens.error().fmt();
    const auto tree = tree::build_tree(std::move(*tokens));
    if (!tree) return "error: " + tree.error().fmt();
    const auto value = tree->eval_with_context(context);
    if (!value) return "error: " + value.error().fmt();
    return value->fmt_debug();
}

struct Case {
    std::string_view formula;
    std::string_view result;
};

// All cases in one call share a fresh TestContext; the formula is streamed into each failure so
// the broken case is named.
void check(std::span<const Case> cases) {
    const TestContext context;
    for (const auto& c : cases) EXPECT_EQ(run(c.formula, context), c.result) << "formula: " << c.formula;
}

// The expected values show the grammar: ^ groups left to right, so 2 ^ 3 ^ 2 is (2^3)^2 = 64, and
// negation applies after ^, so -2 ^ 2 is -(2^2) = -4. With hour 13, hour / 32 % 2 is 0 % 2 = 0.
TEST(Eval, IntegerAndFloatArithmetic) {
    const Case cases[] = {
        {"1 + 2 * 3", "Int(7)"},
        {"(1 + 2) * 3", "Int(9)"},
        {"8 - 3 - 2", "Int(3)"},
        {"2 ^ 3 ^ 2", "Float(64.0)"},
        {"-2 ^ 2", "Float(-4.0)"},
        {"2 * -3", "Int(-6)"},
        {"2 ^ 3", "Float(8.0)"},
        {"2 ^ -1", "Float(0.5)"},
        {"7 / 2", "Int(3)"},
        {"-7 / 2", "Int(-3)"},
        {"7 % -2", "Int(1)"},
        {"-7 % 2", "Int(-1)"},
        {"7.0 / 2", "Float(3.5)"},
        {"5.5 % 2", "Float(1.5)"},
        {"-5.5 % 2", "Float(-1.5)"},
        {"1.0 / 0", "Float(inf)"},
        {"-1 / 0.0", "Float(-inf)"},
        {"0.0 / 0", "Float(NaN)"},
        {"1 % 0.0", "Float(NaN)"},
        {"9223372036854775807 + 1.0", "Float(9.223372036854776e18)"},
        {"0.1 + 0.2", "Float(0.30000000000000004)"},
        {"-0.0", "Float(-0.0)"},
        {"-(0.0)", "Float(-0.0)"},
        {"3 - 0.5", "Float(2.5)"},
        {"hour / 32 % 2", "Int(0)"},
        {"hour % 10", "Int(3)"},
        {"-9223372036854775807 - 1", "Int(-9223372036854775808)"},
    };
    check(cases);
}

// Each integer failure names the operation and both operands. The minimum int64 is built as
// -9223372036854775807 - 1 and then fed to division, remainder and negation.
TEST(Eval, IntegerOverflowAndDivisionErrors) {
    const Case cases[] = {
        {"1 / 0", "error: Error dividing 1 / 0"},
        {"1 % 0", "error: Error modulating 1 % 0"},
        {"9223372036854775807 + 1", "error: Error adding 9223372036854775807 + 1"},
        {"-9223372036854775807 - 2", "error: Error subtracting -9223372036854775807 - 2"},
        {"9223372036854775807 * 2", "error: Error multiplying 9223372036854775807 * 2"},
        {"(-9223372036854775807 - 1) / -1", "error: Error dividing -9223372036854775808 / -1"},
        {"(-9223372036854775807 - 1) % -1", "error: Error modulating -9223372036854775808 % -1"},
        {"-(-9223372036854775807 - 1)", "error: Error negating --9223372036854775808"},
    };
    check(cases);
}

// Int and float compare through double while two ints compare exactly, and NaN makes every
// ordering false. Strings compare only with strings, and booleans are rejected before any
// ordering.
TEST(Eval, TextsComparisonsAndLogic) {
    const Case cases[] = {
        {"\"a\" + \"b\"", "String(\"ab\")"},
        {"name + \"!\"", "String(\"tavrin!\")"},
        {"\"a\" + 1", "error: The operator Add was called with a wrong combination of types: [String, Int]"},
        {"1.5 + \"a\"", "error: The operator Add was called with a wrong combination of types: [Float, String]"},
        {"1 + true", "error: Expected a Value::Number or a Value::String, but got Boolean(true)."},
        {"\"a\" - \"b\"", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"\"Z\" < \"a\"", "Boolean(true)"},
        {"\"ab\" < \"abc\"", "Boolean(true)"},
        {"\"\u00e9\" > \"z\"", "Boolean(true)"},   // bytes compare unsigned
        {"\"a\" < 1", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"1 < \"a\"", "error: Expected a Value::Float or Value::Int, but got String(\"a\")."},
        {"true < 1", "error: Expected a Value::Number or a Value::String, but got Boolean(true)."},
        {"1 < 1.5", "Boolean(true)"},
        {"2 >= 2.0", "Boolean(true)"},
        {"9007199254740993 > 9007199254740992", "Boolean(true)"},   // integers compare exactly
        {"0.0 / 0 < 1", "Boolean(false)"},
        {"0.0 / 0 >= 0.0 / 0", "Boolean(false)"},
        {"1 == 1.0", "Boolean(false)"},
        {"1 != 1.0", "Boolean(true)"},
        {"(1, \"a\") == (1, \"a\")", "Boolean(true)"},
        {"0.0 / 0 == 0.0 / 0", "Boolean(false)"},
        {"1 < 2 == true", "Boolean(true)"},
        {"!true || true", "Boolean(true)"},
        {"true && 1", "error: Expected a Value::Boolean, but got Int(1)."},
        {"1 && true", "error: Expected a Value::Boolean, but got Int(1)."},
        {"false && true", "Boolean(false)"},
        {"!yes", "Boolean(false)"},
        {"!1", "error: Expected a Value::Boolean, but got Int(1)."},
    };
    check(cases);
}

// Operands are evaluated before && or ||, so an unbound name or 1 / 0 on the right still fails, as
// does an error in any part of a ; chain.
TEST(Eval, NoShortCircuit) {
    const Case cases[] = {
        {"false && nowhere", "error: Variable identifier is not bound to anything by context: \"nowhere\"."},
        {"true || nowhere", "error: Variable identifier is not bound to anything by context: \"nowhere\"."},
        {"true || 1 / 0", "error: Error dividing 1 / 0"},
        {"1; nowhere; 2", "error: Variable identifier is not bound to anything by context: \"nowhere\"."},
    };
    check(cases);
    // Every operand is read once, left to right.
    const TestContext context;
    // x == x reads x twice and && still evaluates that side, which gives exactly two reads.
    EXPECT_EQ(run("false && x == x", context), "Boolean(false)");
    EXPECT_EQ(context.reads, 2);
}

// Comma binds tighter than semicolon, so 1; 2, 3 yields the tuple (2, 3), and an empty slot such
// as 1,,2 becomes Empty.
TEST(Eval, SequencesTuplesAndEmpty) {
    const Case cases[] = {
        {"", "Empty"},
        {"()", "Empty"},
        {"(())", "Empty"},
        {"((1))", "Int(1)"},
        {"1, 2", "Tuple([Int(1), Int(2)])"},
        {"1; 2", "Int(2)"},
        {"1,", "Tuple([Int(1), Empty])"},
        {"1,,2", "Tuple([Int(1), Empty, Int(2)])"},
        {"1, (2)", "Tuple([Int(1), Int(2)])"},
        {"(1, 2), 3", "Tuple([Tuple([Int(1), Int(2)]), Int(3)])"},
        {"x, half; name", "String(\"tavrin\")"},
        {"1; 2, 3; 4", "Int(4)"},
        {"1; 2, 3", "Tuple([Int(2), Int(3)])"},
        {"1;", "Empty"},
    };
    check(cases);
}

// Missing operands fail the count check in Operator::eval, and every assignment, chained or
// compound, fails with context_immutable.
TEST(Eval, ArgumentCountsAndAssignments) {
    const Case cases[] = {
        {"1 +", "error: An operator expected 2 arguments, but got 1."},
        {"-", "error: An operator expected 1 arguments, but got 0."},
        {"!", "error: An operator expected 1 arguments, but got 0."},
        {"x = 1", "error: Cannot manipulate context"},
        {"x += 1", "error: Cannot manipulate context"},
        {"a = b = 1", "error: Cannot manipulate context"},
        {"x ||= true", "error: Cannot manipulate context"},
    };
    check(cases);
}

// The context answers first. min and if fall back to built-ins, and if still evaluates all its
// arguments, so an unbound third argument fails even though the condition is true. show() receives
// Empty.
TEST(Eval, VariablesAndFunctionCalls) {
    const Case cases[] = {
        {"x", "Int(3)"},
        {"g", "error: Variable identifier is not bound to anything by context: \"g\"."},
        {"g(1)", "error: Function identifier is not bound to anything by context: \"g\"."},
        {"twice x", "Int(6)"},
        {"twice(x) + 1", "Int(7)"},
        {"twice twice 2", "Int(8)"},
        {"show(1, 2)", "String(\"Tuple([Int(1), Int(2)])\")"},
        {"show()", "String(\"Empty\")"},
        {"show \"q\"", "String(\"String(\\\"q\\\")\")"},
        {"twice 1.5", "error: Expected a Value::Int, but got Float(1.5)."},
        {"broken(1)", "error: Error: host failure"},
        {"min(4, 2, 9)", "Int(2)"},                      // the context declines: built-in
        {"if(yes, 1, nowhere)", "error: Variable identifier is not bound to anything by context: \"nowhere\"."},
        {"if(yes, 1, 2)", "Int(1)"},
        {"len \"abc\"", "Int(-1)"},                      // the host function hides the built-in
        {"max(1, 2)", "error: Error: declined"},
    };
    check(cases);
}

// missing(x) asks the context once and then tries the built-ins, which raises calls from 2 to 3,
// not 4.
TEST(Eval, FunctionCallAsksTheContextOncePerCall) {
    const TestContext context;
    EXPECT_EQ(run("twice(1) + twice(2)", context), "Int(6)");
    EXPECT_EQ(context.calls, 2);
    EXPECT_EQ(run("missing(x)", context), "error: Function identifier is not bound to anything by context: \"missing\".");
    EXPECT_EQ(context.calls, 3);
}

// The same tree uses whatever the context holds at each call: hour 13 gives (1, 3), 7 gives (0,
// 7), an erased hour gives an error, and then 23 gives (2, 3).
TEST(Eval, TreeIsReusableAndKeepsNoState) {
    TestContext context;
    const auto tree = tree::build_tree(token::tokenize("hour / 10, hour % 10").value()).value();
    EXPECT_EQ(tree.eval_with_context(context).value().fmt(), "(1, 3)");
    context.variables["hour"] = Value::integer(7);
    EXPECT_EQ(tree.eval_with_context(context).value().fmt(), "(0, 7)");
    context.variables.erase("hour");
    EXPECT_FALSE(tree.eval_with_context(context).has_value());
    context.variables["hour"] = Value::integer(23);
    EXPECT_EQ(tree.eval_with_context(context).value().fmt(), "(2, 3)");
}

// 254 nested parentheses and 254 minus signs still evaluate; an even count of negations gives back
// 1, and 255 nots on true give false.
TEST(Eval, DeepestAllowedTreeEvaluates) {
    const EmptyContext context;
    EXPECT_EQ(run(std::string(254, '(') + "1" + std::string(254, ')'), context), "Int(1)");
    EXPECT_EQ(run(std::string(254, '-') + "1", context), "Int(1)");
    EXPECT_EQ(run(std::string(255, '!') + "true", context), "Boolean(false)");
}

// Hostile face files: any mix of pieces gives a value or an error with a
// message, never a crash.
TEST(Eval, RandomFormulasNeverCrash) {
    // The pieces include malformed numbers, lone quotes and backslashes, comment markers, raw
    // bytes and multi-byte text, so the tokenizer, tree builder and evaluator all meet bad input.
    const std::string_view pieces[] = {
        "(", ")", ",", ";", "-", "!", "+", "*", "/", "%", "^", "=", "==", "<", ">=", "&", "|", "&&", "||",
        "1", "0x1F", "2.5", "1e", "e", "x", "f", "if", "min", "len", "str::substring", "\"a\"", "\"\\\"",
        "\\", " ", "\n", "/*", "*/", "//", "true", "9223372036854775807", "\xff", "\xc3", "\u00e9", "typeof",
    };
    // A fixed seed makes every run try the same 20000 formulas, so a failing formula can be
    // reproduced.
    std::mt19937 random(2024);
    const TestContext context;
    for (int round = 0; round < 20000; ++round) {
        std::string formula;
        // Each formula has 0 to 23 pieces, so the empty formula can occur too.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) formula += pieces[random() % std::size(pieces)];
        const std::string result = run(formula, context);
        // A bare "error: " would mean an error that formatted to an empty message.
        ASSERT_FALSE(result.empty() || result == "error: ") << formula;
    }
}

}  // namespace
}  // namespace calcmark
