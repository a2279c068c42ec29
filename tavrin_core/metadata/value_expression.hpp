#pragma once
// A face formula as the face model keeps it: its text as written and the
// compiled formula, shared by every copy.

#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"
#include "tavrin_core/metadata/formula/formula.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::metadata {

class ValueExpression {
public:
    // Compiles the text with the options as variables and test-evaluates it
    // at 00:00:00.000, so that a formula that cannot run fails while the face
    // loads: "formula '{}' does not parse: {}" or "formula '{}' fails: {}".
    static std::expected<ValueExpression, std::string> compile(std::string_view text,
                                                               const settings::Settings& options);
    // The same with the options already converted, so that all formulas of a
    // face share one list of option variables.
    static std::expected<ValueExpression, std::string> compile(std::string_view text,
                                                               formula::dialect::SharedVariables options);

    // A failure reads "formula '{}' fails: {}".
    std::expected<FormulaValue, std::string> evaluate(std::optional<ClockTime> time) const;
    // The value as a 32-bit float for the element renderers; a failure, a
    // colour or a text that is no number gives 0, true 1.
    float evaluate_f32(std::optional<ClockTime> time) const;

    const std::string& source() const noexcept { return source_; }
    const std::shared_ptr<const Formula>& formula() const noexcept { return formula_; }

    // ValueExpression("$hour / 10")
    std::string fmt_debug() const;

private:
    ValueExpression(std::string source, std::shared_ptr<const Formula> formula)
        : source_(std::move(source)), formula_(std::move(formula)) {}

    std::string source_;
    std::shared_ptr<const Formula> formula_;
};

}  // namespace tavrin_core::metadata
