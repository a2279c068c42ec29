// Cost of the built-in face's 30 sprite formulas: compiled once and evaluated
// every frame, and the one-off tokenizing and tree building at face load.
// Each figure is also shown per formula; the native baseline computes the same
// numbers in plain C++ in the same run, for a ratio.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "calcmark/calcmark.hpp"

namespace {

// The sprite formulas of the built-in face, with plain variable names.
constexpr std::array<std::string_view, 30> SPRITE_FORMULAS = {
    "hour / 32 % 2",   "hour / 16 % 2",   "hour / 8 % 2",    "hour / 4 % 2",    "hour / 2 % 2",
    "hour / 1 % 2",    "minute / 32 % 2", "minute / 16 % 2", "minute / 8 % 2",  "minute / 4 % 2",
    "minute / 2 % 2",  "minute / 1 % 2",  "second / 32 % 2", "second / 16 % 2", "second / 8 % 2",
    "second / 4 % 2",  "second / 2 % 2",  "second / 1 % 2",  "hour / 10",       "hour % 10",
    "hour / 10",       "hour % 10",       "minute / 10",     "minute % 10",     "minute / 10",
    "minute % 10",     "second / 10",     "second % 10",     "second / 10",     "second % 10",
};

// Answers the three clock names with whole numbers taken from its fields and any other name with
// nullopt. Every function call fails with unbound_function, so only formulas without calls can be
// evaluated against it.
class ClockContext final : public calcmark::Context {
public:
    // Starts at 13:37:42; the benchmarks change only second, once per iteration, and leave hour
    // and minute fixed.
    std::int64_t hour = 13, minute = 37, second = 42;

    std::optional<calcmark::Value> get_value(std::string_view name) const override {
        if (name == "hour") return calcmark::Value::integer(hour);
        if (name == "minute") return calcmark::Value::integer(minute);
        if (name == "second") return calcmark::Value::integer(second);
        return std::nullopt;
    }
    std::expected<calcmark::Value, calcmark::Error> invoke_function(std::string_view name,
                                                                     const calcmark::Value&) const override {
        return std::unexpected(calcmark::Error::unbound_function(std::string(name)));
    }
};

// Each formula is tokenized and built once, in list order. value() throws bad_expected_access if
// any formula fails to tokenize or build, so a broken formula stops the run instead of being
// timed.
std::vector<calcmark::Node> compile_all() {
    std::vector<calcmark::Node> trees;
    for (const auto formula : SPRITE_FORMULAS) {
        auto tokens = calcmark::token::tokenize(formula);
        trees.push_back(calcmark::tree::build_tree(std::move(tokens.value())).value());
    }
    return trees;
}

// Call it after the timed loop, when iterations() is final. Items are iterations times 30. The
// inverted rate gives seconds per formula: 1000 iterations in 3 ms are 30000 formulas, so 100 ns
// each.
void per_formula(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * SPRITE_FORMULAS.size()));
    state.counters["per_formula"] = benchmark::Counter(
        static_cast<double>(state.iterations() * SPRITE_FORMULAS.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EvaluateSpriteFormulas(benchmark::State& state) {
    // Compiled before the timed loop, so only evaluation is measured.
    const auto trees = compile_all();
    ClockContext context;
    std::int64_t tick = 0;
    for (auto _ : state) {
        // second runs 0, 1, ..., 59 and wraps, so results change between iterations.
        context.second = tick % 60;
        ++tick;
        for (const auto& tree : trees) {
            auto value = tree.eval_with_context(context);
            benchmark::DoNotOptimize(value);
        }
    }
    per_formula(state);
}
BENCHMARK(BM_EvaluateSpriteFormulas);

void BM_TokenizeAndBuildSpriteFormulas(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto formula : SPRITE_FORMULAS) {
            // Tokens are built into a tree and then discarded each time, as at face load.
            auto tree = calcmark::tree::build_tree(calcmark::token::tokenize(formula).value());
            benchmark::DoNotOptimize(tree);
        }
    }
    per_formula(state);
}
BENCHMARK(BM_TokenizeAndBuildSpriteFormulas);

void BM_TokenizeSpriteFormulas(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto formula : SPRITE_FORMULAS) {
            // Tokenizing alone; its difference from the benchmark above is the tree-building cost.
            auto tokens = calcmark::token::tokenize(formula);
            benchmark::DoNotOptimize(tokens);
        }
    }
    per_formula(state);
}
BENCHMARK(BM_TokenizeSpriteFormulas);

// The same 30 numbers computed in plain C++: the floor for the ratio.
void BM_NativeBaseline(benchmark::State& state) {
    ClockContext context;
    std::int64_t tick = 0;
    for (auto _ : state) {
        context.second = tick % 60;
        ++tick;
        // Each unit gives 10 numbers: 6 bits and 2 digit pairs. Three units make 30, matching the
        // formula list.
        for (const std::int64_t t : {context.hour, context.minute, context.second}) {
            for (const std::int64_t d : {32, 16, 8, 4, 2, 1}) {
                // For minute 37 the bits from 32 down to 1 are 1, 0, 0, 1, 0, 1.
                std::int64_t bit = t / d % 2;
                benchmark::DoNotOptimize(bit);
            }
            // Runs twice because each digit formula appears twice in the list. For 37, tens is 3
            // and ones is 7.
            for (int twice = 0; twice < 2; ++twice) {
                std::int64_t tens = t / 10, ones = t % 10;
                benchmark::DoNotOptimize(tens);
                benchmark::DoNotOptimize(ones);
            }
        }
    }
    per_formula(state);
}
BENCHMARK(BM_NativeBaseline);

}  // namespace
