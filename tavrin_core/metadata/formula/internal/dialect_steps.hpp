#pragma once
// The steps of face formulas that only the dialect and its tests use.

#include "calcmark/context.hpp"
#include "calcmark/error.hpp"
#include "calcmark/value.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::metadata::formula::dialect {

// The longest run of ASCII letters, digits, "_" and ":" starting at `position`.
std::string_view read_name(std::string_view text, std::size_t position) noexcept;

// The face dialect written in the formula language: "$x" becomes "__x", the
// words and/or/not/lt/le/gt/ge become operators, "#rrggbb" a string literal.
std::string translate(std::string_view text);

// Each option value as a formula value: colours as their "#rrggbb" text, hour
// formats as 12 or 24.
Variables option_variables(const settings::Settings& options);

// The message of a formula error for a face author, "__" shown as "$".
std::string error_text(const calcmark::Error& error);

// The context of one evaluation: the time values (when a time is given) and
// the formula's option variables, borrowed.
class FormulaContext final : public calcmark::Context {
public:
    FormulaContext(std::optional<ClockTime> time, const Variables& variables);

    // "__hour", "__minute", "__second", "__millisecond", "__hour12" while a
    // time is given, then the option variables (in key order).
    std::optional<calcmark::Value> get_value(std::string_view name) const override;
    // mix, darken and lighten; every other name is declined.
    std::expected<calcmark::Value, calcmark::Error> invoke_function(
        std::string_view name, const calcmark::Value& argument) const override;

private:
    // hour, minute, second, millisecond, hour12.
    std::optional<std::array<calcmark::Value, 5>> time_;
    const Variables& variables_;
};

}  // namespace tavrin_core::metadata::formula::dialect
