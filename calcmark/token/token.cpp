#include "calcmark/token/token.hpp"

#include "calcmark/text.hpp"

namespace calcmark {
namespace {

const std::string empty_text;

}  // namespace

const std::string& Token::text() const noexcept {
    if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
    return empty_text;
}

double Token::float_value() const noexcept {
    const auto* v = std::get_if<double>(&payload_);
    return v != nullptr ? *v : 0.0;
}

std::int64_t Token::int_value() const noexcept {
    const auto* v = std::get_if<std::int64_t>(&payload_);
    return v != nullptr ? *v : 0;
}

bool Token::boolean_value() const noexcept {
    const auto* v = std::get_if<bool>(&payload_);
    return v != nullptr && *v;
}

std::string Token::fmt() const {
    static constexpr const char* symbols[] = {
        "+",  "-",  "*",  "/",  "%",  "^",  "==", "!=", ">",   "<",   ">=", "<=", "&&", "||",
        "!",  "(",  ")",  "=",  "+=", "-=", "*=", "/=", "%=",  "^=",  "&&=", "||=", ",", ";",
    };
    switch (kind_) {
        case Identifier: return text();
        case Float: return text::float_display(float_value());
        case Int: return text::int_text(int_value());
        case Boolean: return boolean_value() ? "true" : "false";
        case String: return text::debug_quote(text());
        default: return symbols[kind_];
    }
}

std::string PartialToken::fmt() const {
    switch (kind_) {
        case Token: return token_.fmt();
        case Literal: return text_;
        case Plus: return "+";
        case Minus: return "-";
        case Asterisk: return "*";
        case Slash: return "/";
        case Percent: return "%";
        case Caret: return "^";
        case Whitespace: return " ";
        case Equal: return "=";
        case Bang: return "!";
        case Greater: return ">";
        case Less: return "<";
        case Ampersand: return "&";
        case Bar: return "|";
    }
    return {};
}

bool PartialToken::eq(const PartialToken& a, const PartialToken& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Token) return a.token_ == b.token_;
    if (a.kind_ == Literal) return a.text_ == b.text_;
    return true;
}

}  // namespace calcmark
