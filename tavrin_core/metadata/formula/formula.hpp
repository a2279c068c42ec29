#pragma once
// What a face formula gives and the interface of a compiled face formula.

#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin_core::metadata {

// The result of a face formula: a number, true or false, a colour or a text.
class FormulaValue {
public:
    enum class Kind : std::uint8_t { Number, Bool, Color, Text };
    // Alternatives in the order of Kind.
    using Variant = std::variant<double, bool, settings::Rgb, std::string>;

    static FormulaValue number(double value) { return FormulaValue(Variant(std::in_place_index<0>, value)); }
    static FormulaValue boolean(bool value) { return FormulaValue(Variant(std::in_place_index<1>, value)); }
    static FormulaValue color(settings::Rgb value) { return FormulaValue(Variant(std::in_place_index<2>, value)); }
    static FormulaValue text(std::string value) {
        return FormulaValue(Variant(std::in_place_index<3>, std::move(value)));
    }

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    const Variant& data() const noexcept { return data_; }

    // "a number", "true or false", "a color", "a text".
    std::string_view kind_word() const noexcept;

    // Lenient readings. A Bool, or a text that is "true" or "false" after
    // trimming.
    std::optional<bool> as_bool() const;
    // A Color, or a text that reads as a colour.
    std::optional<settings::Rgb> as_color() const;
    // A Number, or a text that reads as a float literal after trimming.
    std::optional<double> as_number() const;

    // "Number(1.5)", "Bool(true)", "Color((1, 2, 3))", "Text(\"a\")".
    std::string fmt_debug() const;

    // Same variant and equal payloads; numbers by IEEE equality (NaN never
    // equals itself).
    friend bool operator==(const FormulaValue&, const FormulaValue&) = default;

private:
    explicit FormulaValue(Variant data) : data_(std::move(data)) {}

    Variant data_;
};

// A compiled face formula; immutable, so any number of threads may evaluate
// it at once.
class Formula {
public:
    virtual ~Formula() = default;
    // The value at the time; without a time the time variables are unbound.
    virtual std::expected<FormulaValue, std::string> evaluate(std::optional<ClockTime> time) const = 0;
    // Whether the formula reads or writes the variable $name.
    virtual bool uses_variable(std::string_view name) const = 0;

protected:
    Formula() = default;
    Formula(const Formula&) = default;
    Formula& operator=(const Formula&) = default;
};

}  // namespace tavrin_core::metadata
