#pragma once
// Tokens of the formula language and the lexer that makes them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calcmark {

class Error;

class Token {
public:
    // In this order; `Token::Plus` names the kind.
    enum Kind : std::uint8_t {
        Plus,
        Minus,
        Asterisk,
        Slash,
        Percent,
        Caret,
        EqualEqual,
        NotEqual,
        Greater,
        Less,
        GreaterEqual,
        LessEqual,
        AndAnd,
        OrOr,
        Bang,
        LeftParen,
        RightParen,
        Equal,
        PlusEqual,
        MinusEqual,
        AsteriskEqual,
        SlashEqual,
        PercentEqual,
        CaretEqual,
        AndAndEqual,
        OrOrEqual,
        Comma,
        Semicolon,
        Identifier,
        Float,
        Int,
        Boolean,
        String,
    };

    // A token without payload; the value tokens are made by the factories.
    explicit Token(Kind kind) noexcept : kind_(kind) {}
    static Token identifier(std::string text) { return Token(Identifier, Payload(std::in_place_index<1>, std::move(text))); }
    static Token floating(double value) { return Token(Float, Payload(std::in_place_index<2>, value)); }
    static Token integer(std::int64_t value) { return Token(Int, Payload(std::in_place_index<3>, value)); }
    static Token boolean(bool value) { return Token(Boolean, Payload(std::in_place_index<4>, value)); }
    static Token string(std::string text) { return Token(String, Payload(std::in_place_index<1>, std::move(text))); }

    Kind kind() const noexcept { return kind_; }
    // The text of an Identifier or String token.
    const std::string& text() const noexcept;
    double float_value() const noexcept;
    std::int64_t int_value() const noexcept;
    bool boolean_value() const noexcept;

    // One of Equal .. OrOrEqual.
    bool is_assignment() const noexcept { return kind_ >= Equal && kind_ <= OrOrEqual; }
    // RightParen or a value token: a minus after it subtracts.
    bool closes_value() const noexcept { return kind_ == RightParen || kind_ >= Identifier; }

    // Display text: "+", "==", the identifier, the float display text, the
    // integer, "true", or a string in debug quotes.
    std::string fmt() const;

    friend bool operator==(const Token&, const Token&) = default;

private:
    using Payload = std::variant<std::monostate, std::string, double, std::int64_t, bool>;
    Token(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// A piece of the first lexing stage: a finished token, a run of literal
// characters, or one character that the second stage joins.
class PartialToken {
public:
    // In this order. `PartialToken::Token` wraps a finished token.
    enum Kind : std::uint8_t {
        Token,
        Literal,
        Plus,
        Minus,
        Asterisk,
        Slash,
        Percent,
        Caret,
        Whitespace,
        Equal,
        Bang,
        Greater,
        Less,
        Ampersand,
        Bar,
    };

    // A piece without payload (not Token or Literal).
    explicit PartialToken(Kind kind) noexcept : kind_(kind), token_(calcmark::Token::Plus) {}
    static PartialToken token(calcmark::Token token) { return PartialToken(std::move(token)); }
    static PartialToken literal(std::string text) { return PartialToken(std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // The wrapped token of a Token piece.
    const calcmark::Token& wrapped() const noexcept { return token_; }
    // The text of a Literal piece.
    const std::string& text() const noexcept { return text_; }
    std::string& text() noexcept { return text_; }

    // Display text: the token's, the literal text, or the character ("Whitespace" is " ").
    std::string fmt() const;

    // Same variant with equal payloads.
    static bool eq(const PartialToken& a, const PartialToken& b) noexcept;

private:
    explicit PartialToken(calcmark::Token token) : kind_(Token), token_(std::move(token)) {}
    explicit PartialToken(std::string text) : kind_(Literal), token_(calcmark::Token::Plus), text_(std::move(text)) {}

    Kind kind_;
    calcmark::Token token_;
    std::string text_;
};

namespace token {

// Turns formula text (UTF-8) into tokens. Text that is not valid UTF-8 fails.
std::expected<std::vector<calcmark::Token>, Error> tokenize(std::string_view text);

}  // namespace token
}  // namespace calcmark
