// Face formulas: the face dialect translated, compiled with the built-in
// face's options as variables, and evaluated without a time and at several
// times, as a face's formulas are while it loads and while it runs.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "tavrin_core/metadata/formula/dialect.hpp"
#include "tavrin_core/metadata/value_expression.hpp"
#include "tavrin_windows/builtin_face.hpp"

namespace {

namespace formula = tavrin_core::metadata::formula::dialect;
using tavrin_core::ClockTime;
using tavrin_core::metadata::FormulaValue;

const formula::SharedVariables& options() {
    static const formula::SharedVariables variables = formula::shared_option_variables(
        tavrin_core::settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS));
    return variables;
}

void use(const std::expected<FormulaValue, std::string>& value) {
    if (!value) return;
    (void)value->kind_word();
    (void)value->fmt_debug();
    (void)value->as_bool();
    (void)value->as_color();
    (void)value->as_number();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavrin_fuzz::as_text(data, size);
    if (auto compiled = formula::compile(text, options())) {
        const auto& formula = **compiled;
        use(formula.evaluate(std::nullopt));
        for (const ClockTime& time : tavrin_fuzz::TIMES) use(formula.evaluate(time));
        for (const char* name : {"hour", "minute", "second", "millisecond", "hour12", "seconds", "size"}) {
            (void)formula.uses_variable(name);
        }
    }
    // As a face's entries hold it: test-evaluated while the face loads, then
    // read as a number every frame.
    if (auto expression = tavrin_core::metadata::ValueExpression::compile(text, options())) {
        (void)expression->fmt_debug();
        (void)expression->evaluate_f32(std::nullopt);
        for (const ClockTime& time : tavrin_fuzz::TIMES) (void)expression->evaluate_f32(time);
    }
    return 0;
}
