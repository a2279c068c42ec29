/*
 * Implements Value's checked conversions, language equality and its three text forms. Each as_...
 * conversion reads the payload through get_if and, on a wrong kind, returns the matching Error
 * built from the whole value. Display and debug text are appended into one string, with tuples
 * recursing element by element through a shared helper.
 */
#include "calcmark/value.hpp"

#include "calcmark/error.hpp"
#include "calcmark/text.hpp"

namespace calcmark {

std::string_view fmt_debug(ValueType type) noexcept {
    switch (type) {
        case ValueType::String: return "String";
        case ValueType::Float: return "Float";
        case ValueType::Int: return "Int";
        case ValueType::Boolean: return "Boolean";
        case ValueType::Tuple: return "Tuple";
        case ValueType::Empty: return "Empty";
    }
    // Reached only for a value outside the six enumerators.
    return "Empty";
}

std::string fmt_debug(std::span<const ValueType> types) {
    std::string out = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt_debug(types[i]);
    }
    out += ']';
    return out;
}

std::expected<std::string, Error> Value::as_string() const {
    if (const auto* s = get_if<std::string>()) return *s;
    return std::unexpected(Error::expected_string(*this));
}

std::expected<std::int64_t, Error> Value::as_int() const {
    if (const auto* i = get_if<std::int64_t>()) return *i;
    return std::unexpected(Error::expected_int(*this));
}

std::expected<double, Error> Value::as_number() const {
    if (const auto* f = get_if<double>()) return *f;
    // An Int is widened to double; magnitudes above 2^53 cannot all be represented exactly.
    if (const auto* i = get_if<std::int64_t>()) return static_cast<double>(*i);
    return std::unexpected(Error::expected_number(*this));
}

std::expected<bool, Error> Value::as_boolean() const {
    if (const auto* b = get_if<bool>()) return *b;
    return std::unexpected(Error::expected_boolean(*this));
}

// Both bounds are inclusive: with min 2 and max 3, a 1- or 4-element tuple fails. The elements are
// returned by value.
std::expected<Value::TupleType, Error> Value::as_tuple_in_range(std::size_t min_length, std::size_t max_length) const {
    const auto* t = get_if<TupleType>();
    if (t == nullptr) return std::unexpected(Error::expected_tuple(*this));
    if (t->size() < min_length || t->size() > max_length) {
        return std::unexpected(Error::expected_tuple_of_length_range(min_length, max_length, *this));
    }
    return *t;
}

// Accepts exactly String, Float and Int; Boolean, Tuple and Empty fail.
std::expected<void, Error> Value::expect_number_or_string() const {
    switch (type()) {
        case ValueType::String:
        case ValueType::Float:
        case ValueType::Int:
            return {};
        default:
            return std::unexpected(Error::expected_number_or_string(*this));
    }
}

bool Value::eq(const Value& a, const Value& b) noexcept {
    // Different variant indexes are unequal first, so Int 1 and Float 1.0 never compare equal,
    // while two Empty values always do.
    if (a.data_.index() != b.data_.index()) return false;
    switch (a.type()) {
        case ValueType::String: return *a.get_if<std::string>() == *b.get_if<std::string>();
        case ValueType::Float: return *a.get_if<double>() == *b.get_if<double>();
        case ValueType::Int: return *a.get_if<std::int64_t>() == *b.get_if<std::int64_t>();
        case ValueType::Boolean: return *a.get_if<bool>() == *b.get_if<bool>();
        case ValueType::Tuple: {
            const auto& x = *a.get_if<TupleType>();
            const auto& y = *b.get_if<TupleType>();
            // Tuples compare length first, then each element recursively.
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!eq(x[i], y[i])) return false;
            }
            return true;
        }
        case ValueType::Empty: return true;
    }
    return false;
}

// The member pointer picks display or debug text per element, so both forms share the separators
// and nested tuples recurse in one style: the display "(1, 2)" is "Tuple([Int(1), Int(2)])" in
// debug.
void Value::append_elements(std::string& out, std::string_view open, const TupleType& elements,
                            void (Value::*append)(std::string&) const, std::string_view close) {
    out += open;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ", ";
        (elements[i].*append)(out);
    }
    out += close;
}

void Value::append_display(std::string& out) const {
    switch (type()) {
        case ValueType::String:
            out += '"';
            out += *get_if<std::string>();
            out += '"';
            break;
        case ValueType::Float: out += text::float_display(*get_if<double>()); break;
        case ValueType::Int: out += text::int_text(*get_if<std::int64_t>()); break;
        case ValueType::Boolean: out += *get_if<bool>() ? "true" : "false"; break;
        case ValueType::Tuple: append_elements(out, "(", *get_if<TupleType>(), &Value::append_display, ")"); break;
        case ValueType::Empty: out += "()"; break;
    }
}

void Value::append_debug(std::string& out) const {
    switch (type()) {
        case ValueType::String:
            out += "String(";
            out += text::debug_quote(*get_if<std::string>());
            out += ')';
            break;
        case ValueType::Float:
            out += "Float(";
            out += text::float_debug(*get_if<double>());
            out += ')';
            break;
        case ValueType::Int:
            out += "Int(";
            out += text::int_text(*get_if<std::int64_t>());
            out += ')';
            break;
        case ValueType::Boolean: out += *get_if<bool>() ? "Boolean(true)" : "Boolean(false)"; break;
        case ValueType::Tuple:
            append_elements(out, "Tuple([", *get_if<TupleType>(), &Value::append_debug, "])");
            break;
        case ValueType::Empty: out += "Empty"; break;
    }
}

std::string Value::fmt() const {
    std::string out;
    append_display(out);
    return out;
}

// Only a top-level string loses its quotes; a tuple holding the string a still prints as ("a").
std::string Value::to_text() const {
    if (const auto* s = get_if<std::string>()) return *s;
    return fmt();
}

std::string Value::fmt_debug() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace calcmark
