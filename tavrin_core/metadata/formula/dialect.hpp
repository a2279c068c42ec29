#pragma once
// Face formulas over the formula language: the face dialect ($variables, word
// operators, bare colours) translated, compiled once, and evaluated with the
// time and the face's options as variables.

#include "calcmark/node.hpp"
#include "calcmark/value.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/formula/formula.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_core::metadata::formula::dialect {

// Option variables: name (the option key) and value, in key order.
using Variables = std::vector<std::pair<std::string, calcmark::Value>>;
// The option variables of one face, converted once and shared by all its
// formulas: a copy per formula would cost options times formulas.
using SharedVariables = std::shared_ptr<const Variables>;

// Each option value as a formula value (colours as their "#rrggbb" text, hour
// formats as 12 or 24), in key order.
SharedVariables shared_option_variables(const settings::Settings& options);

class CompiledFormula final : public Formula {
public:
    // The variables must be in key order, as option_variables makes them.
    CompiledFormula(calcmark::Node root, SharedVariables variables)
        : root_(std::move(root)), variables_(std::move(variables)) {}

    std::expected<FormulaValue, std::string> evaluate(std::optional<ClockTime> time) const override;
    bool uses_variable(std::string_view name) const override;

    const calcmark::Node& root() const noexcept { return root_; }
    const Variables& variables() const noexcept { return *variables_; }

private:
    calcmark::Node root_;
    SharedVariables variables_;
};

// Translates, tokenizes and builds the tree; a failure gives the error text.
std::expected<std::unique_ptr<CompiledFormula>, std::string> compile(std::string_view text,
                                                                     const settings::Settings& options);
std::expected<std::unique_ptr<CompiledFormula>, std::string> compile(std::string_view text,
                                                                     SharedVariables variables);

}  // namespace tavrin_core::metadata::formula::dialect
