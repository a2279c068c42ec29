/*
 * FormulaValue's readings: the author-facing word for each kind, lenient conversions from its
 * variant, and debug text. Each reading accepts its own alternative, and text only when the
 * trimmed text parses. Any other kind gives nullopt.
 */
#include "tavrin_core/metadata/formula/formula.hpp"

#include "calcmark/text.hpp"

#include <fmt/format.h>

namespace tavrin_core::metadata {

std::string_view FormulaValue::kind_word() const noexcept {
    switch (kind()) {
        case Kind::Number: return "a number";
        case Kind::Bool: return "true or false";
        case Kind::Color: return "a color";
        case Kind::Text: return "a text";
    }
    // The switch returns for all four kinds, so this line only gives every path a return.
    return "a text";
}

std::optional<bool> FormulaValue::as_bool() const {
    if (const auto* b = std::get_if<bool>(&data_)) return *b;
    if (const auto* t = std::get_if<std::string>(&data_)) {
        // Matching is exact after trimming, so "True" and "1" give nullopt.
        const std::string_view trimmed = calcmark::text::trim_white_space(*t);
        if (trimmed == "true") return true;
        if (trimmed == "false") return false;
    }
    return std::nullopt;
}

std::optional<settings::Rgb> FormulaValue::as_color() const {
    if (const auto* c = std::get_if<settings::Rgb>(&data_)) return *c;
    // Text goes to parse_color untrimmed. The tests show it still reads " ##abcdef" as a colour.
    if (const auto* t = std::get_if<std::string>(&data_)) return settings::parse_color(*t);
    return std::nullopt;
}

std::optional<double> FormulaValue::as_number() const {
    if (const auto* n = std::get_if<double>(&data_)) return *n;
    if (const auto* t = std::get_if<std::string>(&data_)) {
        // The text is trimmed before it is read as a float, so " 2.5\t" gives 2.5 and "1e3" gives
        // 1000.
        return calcmark::text::read_float(calcmark::text::trim_white_space(*t));
    }
    return std::nullopt;
}

std::string FormulaValue::fmt_debug() const {
    switch (kind()) {
        // Numbers and texts use the formula library's debug formats. The text is quoted with its
        // escapes shown.
        case Kind::Number: return fmt::format("Number({})", calcmark::text::float_debug(std::get<double>(data_)));
        case Kind::Bool: return fmt::format("Bool({})", std::get<bool>(data_));
        case Kind::Color: return fmt::format("Color({})", std::get<settings::Rgb>(data_).fmt_debug());
        case Kind::Text: return fmt::format("Text({})", calcmark::text::debug_quote(std::get<std::string>(data_)));
    }
    return {};
}

}  // namespace tavrin_core::metadata
