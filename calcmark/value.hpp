#pragma once
// The values of the formula language. Include "calcmark/error.hpp" (or
// "calcmark/calcmark.hpp") to call the conversions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calcmark {

class Error;

// The kind of a value without its payload, in the order of Value's variants.
enum class ValueType : std::uint8_t { String, Float, Int, Boolean, Tuple, Empty };

// "String", "Float", "Int", "Boolean", "Tuple" or "Empty".
std::string_view fmt_debug(ValueType type) noexcept;
// "[String, Int]".
std::string fmt_debug(std::span<const ValueType> types);

class Value {
public:
    using TupleType = std::vector<Value>;
    struct EmptyType {};
    // Alternatives in the order of ValueType.
    using Variant = std::variant<std::string, double, std::int64_t, bool, TupleType, EmptyType>;

    // Value::Empty.
    Value() noexcept = default;

    // Named factories, so that no literal silently lands in the wrong variant.
    static Value string(std::string text) { return Value(Variant(std::in_place_index<0>, std::move(text))); }
    static Value from_text(std::string_view text) { return string(std::string(text)); }
    static Value floating(double value) { return Value(Variant(std::in_place_index<1>, value)); }
    static Value integer(std::int64_t value) { return Value(Variant(std::in_place_index<2>, value)); }
    static Value boolean(bool value) { return Value(Variant(std::in_place_index<3>, value)); }
    static Value tuple(TupleType elements) { return Value(Variant(std::in_place_index<4>, std::move(elements))); }
    static Value empty() noexcept { return Value(); }

    ValueType type() const noexcept { return static_cast<ValueType>(data_.index()); }
    const Variant& data() const noexcept { return data_; }
    // The payload when the value holds a T (std::string, double, std::int64_t,
    // bool, TupleType, EmptyType), otherwise null.
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&data_); }

    bool is_string() const noexcept { return type() == ValueType::String; }
    bool is_float() const noexcept { return type() == ValueType::Float; }
    bool is_int() const noexcept { return type() == ValueType::Int; }
    bool is_boolean() const noexcept { return type() == ValueType::Boolean; }
    bool is_tuple() const noexcept { return type() == ValueType::Tuple; }
    bool is_empty() const noexcept { return type() == ValueType::Empty; }

    // Checked conversions; a wrong kind gives the matching Expected... error.
    std::expected<std::string, Error> as_string() const;
    // Value::Int only; a Float is refused even when it holds a whole number.
    std::expected<std::int64_t, Error> as_int() const;
    // Float as is, Int converted to the nearest double.
    std::expected<double, Error> as_number() const;
    std::expected<bool, Error> as_boolean() const;
    // A tuple whose length lies in [min_length, max_length].
    std::expected<TupleType, Error> as_tuple_in_range(std::size_t min_length, std::size_t max_length) const;
    std::expected<void, Error> expect_number_or_string() const;

    // Language equality: different variants are unequal, floats compare by
    // IEEE rules (NaN equals nothing), tuples elementwise.
    static bool eq(const Value& a, const Value& b) noexcept;

    // Display text: strings in double quotes, tuples as "(a, b)", Empty "()".
    std::string fmt() const;
    // Plain text: like the display text but a string without its quotes.
    std::string to_text() const;
    // Debug text: "String(\"a\")", "Float(90.0)", "Tuple([Int(1)])", "Empty".
    std::string fmt_debug() const;

private:
    explicit Value(Variant data) noexcept : data_(std::move(data)) {}
    void append_display(std::string& out) const;
    void append_debug(std::string& out) const;
    static void append_elements(std::string& out, std::string_view open, const TupleType& elements,
                                void (Value::*append)(std::string&) const, std::string_view close);

    Variant data_{std::in_place_index<5>};
};

}  // namespace calcmark
