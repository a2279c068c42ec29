// Raw formulas of the formula language: tokenised, built into a tree and
// evaluated, with every value and error turned into its texts.

#include "calcmark/context.hpp"
#include "calcmark/token/token.hpp"
#include "calcmark/tree/tree.hpp"
#include "fuzz/common.hpp"

namespace {

using calcmark::Value;

// Binds one variable of each kind, so reads and their type errors are reached;
// functions are left to the built-in ones.
class FuzzContext final : public calcmark::Context {
public:
    std::optional<Value> get_value(std::string_view name) const override {
        if (name == "i") return Value::integer(-7);
        if (name == "f") return Value::floating(2.5);
        if (name == "s") return Value::string("Ab ß");
        if (name == "b") return Value::boolean(true);
        if (name == "t") return Value::tuple({Value::integer(1), Value::string("x"), Value::empty()});
        return std::nullopt;
    }
    std::expected<Value, calcmark::Error> invoke_function(std::string_view name, const Value&) const override {
        return std::unexpected(calcmark::Error::unbound_function(std::string(name)));
    }
};

void use(const std::expected<Value, calcmark::Error>& result) {
    if (!result) {
        (void)result.error().fmt();
        return;
    }
    (void)result->fmt();
    (void)result->to_text();
    (void)result->fmt_debug();
}

void walk(const calcmark::Node& node) {
    (void)node.op().fmt_debug();
    for (const calcmark::Node& child : node.children()) walk(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tokens = calcmark::token::tokenize(tavrin_fuzz::as_text(data, size));
    if (!tokens) {
        (void)tokens.error().fmt();
        return 0;
    }
    for (const calcmark::Token& token : *tokens) (void)token.fmt();
    auto root = calcmark::tree::build_tree(std::move(*tokens));
    if (!root) {
        (void)root.error().fmt();
        return 0;
    }
    tavrin_fuzz::check(root->height() <= calcmark::tree::MAX_DEPTH + 1, "a tree deeper than its bound was built");
    walk(*root);
    use(root->eval_with_context(FuzzContext{}));
    use(root->eval_with_context(calcmark::EmptyContext{}));
    return 0;
}
