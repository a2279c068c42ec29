/*
 * Tests tokenize end to end. The helper lex renders each token as its kind name plus payload,
 * joined by spaces, or renders "error: " plus the error text, and check compares that against a
 * table of expected strings. The groups cover operator joining, literal classification, exponent
 * re-joining, string escapes, comments, stray '&'/'|', which error wins, malformed UTF-8, and
 * PartialToken's own display and equality.
 */
#include "calcmark/token/token.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "calcmark/error.hpp"
#include "calcmark/text.hpp"

namespace calcmark::token {
namespace {

std::string describe(const Token& t) {
    // Indexed by Token::Kind, so the names must stay in enum order.
    static constexpr const char* names[] = {
        "Plus",       "Minus",     "Asterisk",     "Slash",      "Percent",      "Caret",        "EqualEqual",
        "NotEqual",   "Greater",   "Less",         "GreaterEqual", "LessEqual",  "AndAnd",       "OrOr",
        "Bang",       "LeftParen", "RightParen",   "Equal",      "PlusEqual",    "MinusEqual",   "AsteriskEqual",
        "SlashEqual", "PercentEqual", "CaretEqual", "AndAndEqual", "OrOrEqual",  "Comma",        "Semicolon",
        "Identifier", "Float",     "Int",          "Boolean",    "String",
    };
    std::string out = names[t.kind()];
    switch (t.kind()) {
        case Token::Identifier: return out + "(" + t.text() + ")";
        // Floats use the debug form, so 1.0 prints as Float(1.0) and stays distinct from Int(1).
        case Token::Float: return out + "(" + text::float_debug(t.float_value()) + ")";
        case Token::Int: return out + "(" + std::to_string(t.int_value()) + ")";
        case Token::Boolean: return out + (t.boolean_value() ? "(true)" : "(false)");
        // The string payload goes through Token::fmt, so the expected text shows the debug-quoted
        // form with its escapes.
        case Token::String: return out + "(" + t.fmt() + ")";
        default: return out;
    }
}

// An empty token list renders as the empty string, which is how the blank and comment-only cases
// expect "".
std::string lex(std::string_view text) {
    const auto tokens = tokenize(text);
    if (!tokens) return "error: " + tokens.error().fmt();
    std::string out;
    for (const auto& t : *tokens) {
        if (!out.empty()) out += ' ';
        out += describe(t);
    }
    return out;
}

struct Case {
    std::string_view text;
    std::string_view tokens;
};

void check(std::span<const Case> cases) {
    // The formula is streamed on failure, so the table row that broke is identified.
    for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << "formula: " << c.text;
}

// White-space pieces break joins ("= =", "< ="), and input made only of white space yields no
// tokens.
TEST(Tokenize, OperatorsJoinWithLookAheadAndWhiteSpaceBreaksThem) {
    const Case cases[] = {
        {"__second / 4 % 2", "Identifier(__second) Slash Int(4) Percent Int(2)"},
        {"a&&b", "Identifier(a) AndAnd Identifier(b)"},
        {"a &&= b", "Identifier(a) AndAndEqual Identifier(b)"},
        {"a||=b||c", "Identifier(a) OrOrEqual Identifier(b) OrOr Identifier(c)"},
        {"a += 1", "Identifier(a) PlusEqual Int(1)"},
        {"-= *= /= %= ^= = ==", "MinusEqual AsteriskEqual SlashEqual PercentEqual CaretEqual Equal EqualEqual"},
        {"!= ! > < >= <=", "NotEqual Bang Greater Less GreaterEqual LessEqual"},
        {"= =", "Equal Equal"},
        {"< =", "Less Equal"},
        {"===", "EqualEqual Equal"},
        {"(a, b; c)", "LeftParen Identifier(a) Comma Identifier(b) Semicolon Identifier(c) RightParen"},
        {"+-*/%^", "Plus Minus Asterisk Slash Percent Caret"},
        {"", ""},
        {" \t\n\r\u00a0\u3000\u2029\u0085", ""},
    };
    check(cases);
}

// Rows show the int-then-float-then-boolean-then-identifier order, including integer overflow
// falling through to Float and an unsigned hex overflow staying an identifier.
TEST(Tokenize, LiteralRunsClassifyInOrderIntFloatBooleanIdentifier) {
    const Case cases[] = {
        {"0x1F", "Int(31)"},
        {"0xff", "Int(255)"},
        {"0X1F", "Identifier(0X1F)"},
        {"0b101", "Int(5)"},
        {"0o17", "Int(15)"},
        {"0b102", "Identifier(0b102)"},
        {"0x", "Identifier(0x)"},
        {"0o", "Identifier(0o)"},
        {"007", "Int(7)"},
        {"0", "Int(0)"},
        {"9223372036854775807", "Int(9223372036854775807)"},
        {"9223372036854775808", "Float(9.223372036854776e18)"},
        {"0x8000000000000000", "Identifier(0x8000000000000000)"},
        {"0x7fffffffffffffff", "Int(9223372036854775807)"},
        {"1.0", "Float(1.0)"},
        {"10", "Int(10)"},
        {"1E3", "Float(1000.0)"},
        {"1e3", "Float(1000.0)"},
        {".5", "Float(0.5)"},
        {"NaN", "Float(NaN)"},
        {"inf Infinity", "Float(inf) Float(inf)"},
        {"true false True", "Boolean(true) Boolean(false) Identifier(True)"},
        {"math::sin #abc a.b $x _y", "Identifier(math::sin) Identifier(#abc) Identifier(a.b) Identifier($x) Identifier(_y)"},
        {"h\u00e9llo", "Identifier(h\u00e9llo)"},
        {"1_000", "Identifier(1_000)"},
    };
    check(cases);
}

// Every failing row has either white space after "e" or the sign, or no digit before the "e", so
// the re-joined text is not a valid float.
TEST(Tokenize, ExponentSignRejoinsOnlyWithoutWhiteSpace) {
    const Case cases[] = {
        {"2.5e-3", "Float(0.0025)"},
        {"1e+5", "Float(100000.0)"},
        {"1E-2*3", "Float(0.01) Asterisk Int(3)"},
        {"x-1", "Identifier(x) Minus Int(1)"},
        {"1e -5", "Identifier(1e) Minus Int(5)"},
        {"1e- 5", "Identifier(1e) Minus Int(5)"},
        {"1e-", "Identifier(1e) Minus"},
        {"e-5", "Identifier(e) Minus Int(5)"},
        {"5-3", "Int(5) Minus Int(3)"},
    };
    check(cases);
}

// Escapes accept only \" and \\. Any other escaped character, a trailing backslash, or an unclosed
// quote is an error, and a newline or "//" inside quotes stays text.
TEST(Tokenize, StringLiteralsAndEscapes) {
    const Case cases[] = {
        {"\"a\\\\\\\"b\"", "String(\"a\\\\\\\"b\")"},   // a, backslash, quote, b
        {"\"\"", "String(\"\")"},
        {"\"line\nbreak // not a comment\"", "String(\"line\\nbreak // not a comment\")"},
        {"\"x\" + \"y\"", "String(\"x\") Plus String(\"y\")"},
        {"\"\\n\"", "error: Illegal escape sequence: \\n"},
        {"\"\\\u00e9\"", "error: Illegal escape sequence: \\\u00e9"},
        {"\"abc\\", "error: Illegal escape sequence: \\"},
        {"\"abc", "error: Found an unmatched double quote '\"'"},
        {"\"", "error: Found an unmatched double quote '\"'"},
    };
    check(cases);
    // Checks the stored text directly, because describe shows the re-quoted form: the content is
    // a, backslash, quote, b.
    const auto tokens = tokenize("\"a\\\\\\\"b\"");
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ((*tokens)[0].text(), "a\\\"b");
}

TEST(Tokenize, CommentsProduceNothing) {
    const Case cases[] = {
        {"f(1) // note", "Identifier(f) LeftParen Int(1) RightParen"},
        {"1 // a\n+ 2", "Int(1) Plus Int(2)"},
        {"a/**/b", "Identifier(ab)"},
        {"1/**/2", "Int(12)"},
        {"/* a */ /* b */ // c", ""},
        {"/***/x", "Identifier(x)"},
        {"4 /", "Int(4) Slash"},
        {"4/2", "Int(4) Slash Int(2)"},
        {"1 /* x", "error: Error: unmatched inline comment"},
        {"/*/", "error: Error: unmatched inline comment"},
        {"/*", "error: Error: unmatched inline comment"},
    };
    check(cases);
}

// The message names the following piece by its display text, so white space shows as ' ' and a
// string piece shows quoted.
TEST(Tokenize, StrayAmpersandAndBar) {
    const Case cases[] = {
        {"a & b", "error: Found a partial token '&' that should not be followed by ' '."},
        {"a |", "error: Found a partial token '|' that should be followed by another partial token."},
        {"a&b", "error: Found a partial token '&' that should not be followed by 'b'."},
        {"a&\"s\"", "error: Found a partial token '&' that should not be followed by '\"s\"'."},
        {"a|(", "error: Found a partial token '|' that should not be followed by '('."},
        {"&|", "error: Found a partial token '&' that should not be followed by '|'."},
    };
    check(cases);
    const auto e = tokenize("x &");
    ASSERT_FALSE(e.has_value());
    // At the end of input the stray error has no following piece, so its optional second element
    // is empty.
    const auto* stray = e.error().get_if<Error::StrayPartialToken>();
    ASSERT_NE(stray, nullptr);
    EXPECT_FALSE(stray->second.has_value());
}

// Unclosed strings and comments are detected in the first stage, which finishes before any stray
// '&' or '|' is judged.
TEST(Tokenize, FirstStageErrorsWinOverLaterStageErrors) {
    // The stray "&" stands first, but the unclosed string is found in the first stage.
    EXPECT_EQ(lex("a & b \"open"), "error: Found an unmatched double quote '\"'");
    EXPECT_EQ(lex("a | b /* open"), "error: Error: unmatched inline comment");
}

// Every input gets the same single message, whether the bad bytes sit in a literal run, inside
// quotes or at the end.
TEST(Tokenize, InvalidUtf8FailsCleanly) {
    for (std::string_view bad : {std::string_view("a\xff"), std::string_view("\"\xc3\""), std::string_view("\xe2\x80"),
                                 std::string_view("x\xed\xa0\x80")}) {
        const auto r = tokenize(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().fmt(), "Error: formula is not valid UTF-8");
    }
}

// Display and equality of pieces: Whitespace shows as " ", a wrapped token shows its own display
// text, and eq compares payloads only for Literal and Token pieces.
TEST(PartialToken, DisplayAndEquality) {
    EXPECT_EQ(PartialToken(PartialToken::Whitespace).fmt(), " ");
    EXPECT_EQ(PartialToken::literal("1e").fmt(), "1e");
    EXPECT_EQ(PartialToken::token(Token::floating(0.5)).fmt(), "0.5");
    EXPECT_EQ(PartialToken::token(Token::string("a\"")).fmt(), "\"a\\\"\"");
    EXPECT_TRUE(PartialToken::eq(PartialToken(PartialToken::Minus), PartialToken(PartialToken::Minus)));
    EXPECT_FALSE(PartialToken::eq(PartialToken(PartialToken::Minus), PartialToken(PartialToken::Plus)));
    EXPECT_FALSE(PartialToken::eq(PartialToken::literal("a"), PartialToken::literal("b")));
    EXPECT_TRUE(PartialToken::eq(PartialToken::token(Token(Token::Comma)), PartialToken::token(Token(Token::Comma))));
}

}  // namespace
}  // namespace calcmark::token
