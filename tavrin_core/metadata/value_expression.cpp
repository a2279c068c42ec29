/*
 * Wraps a compiled formula with its source text. Both compile overloads funnel into the one that
 * compiles the text and then runs it once at ClockTime{}, so a formula that cannot run is rejected
 * at load. evaluate adds the source to error messages, while evaluate_f32 turns any outcome into a
 * float.
 */
#include "tavrin_core/metadata/value_expression.hpp"

#include "calcmark/text.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"

#include <fmt/format.h>

namespace tavrin_core::metadata {

std::expected<ValueExpression, std::string> ValueExpression::compile(std::string_view text,
                                                                     const settings::Settings& options) {
    // Converts the settings into shared option variables, then delegates.
    return compile(text, formula::dialect::shared_option_variables(options));
}

std::expected<ValueExpression, std::string> ValueExpression::compile(std::string_view text,
                                                                     formula::dialect::SharedVariables options) {
    auto compiled = formula::dialect::compile(text, std::move(options));
    if (!compiled) return std::unexpected(fmt::format("formula '{}' does not parse: {}", text, compiled.error()));
    ValueExpression expression(std::string(text), std::shared_ptr<const Formula>(std::move(*compiled)));
    // A failure here rejects the formula even if it would succeed at other times.
    auto tested = expression.formula_->evaluate(ClockTime{});
    if (!tested) return std::unexpected(fmt::format("formula '{}' fails: {}", text, tested.error()));
    return expression;
}

std::expected<FormulaValue, std::string> ValueExpression::evaluate(std::optional<ClockTime> time) const {
    auto value = formula_->evaluate(time);
    if (!value) return std::unexpected(fmt::format("formula '{}' fails: {}", source_, value.error()));
    return value;
}

float ValueExpression::evaluate_f32(std::optional<ClockTime> time) const {
    const auto value = formula_->evaluate(time);
    if (!value) return 0.0f;
    // Numbers are cast, booleans give 1 or 0, texts are parsed or give 0, and colours give 0.
    switch (value->kind()) {
        case FormulaValue::Kind::Number: return static_cast<float>(std::get<double>(value->data()));
        case FormulaValue::Kind::Bool: return std::get<bool>(value->data()) ? 1.0f : 0.0f;
        case FormulaValue::Kind::Text: return static_cast<float>(value->as_number().value_or(0.0));
        case FormulaValue::Kind::Color: return 0.0f;
    }
    // Reached only for a kind outside the listed ones.
    return 0.0f;
}

std::string ValueExpression::fmt_debug() const {
    return fmt::format("ValueExpression({})", calcmark::text::debug_quote(source_));
}

}  // namespace tavrin_core::metadata
