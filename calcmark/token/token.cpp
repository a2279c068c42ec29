/*
 * Lexes formula text in two stages. First, to_partial_tokens walks the UTF-8 text one scalar value
 * at a time. It emits finished tokens for strings, parentheses, commas and semicolons, one piece
 * per operator or white-space character, and merged runs of any other characters; comments produce
 * nothing. Then tokenize joins operator pieces with a following '=' or a doubled '&'/'|', drops
 * white space, and classifies each literal run as integer, float, boolean or identifier. It also
 * re-joins an exponent sign that the first stage split off. UTF-8 validation runs before either
 * stage, and any first-stage error is returned before the second stage looks at the pieces.
 */
#include "calcmark/token/token.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "calcmark/error.hpp"
#include "calcmark/text.hpp"
#include "platform/text/utf8.hpp"

namespace calcmark {
namespace {

// Gives text() a reference to return for tokens whose payload is not a string, so callers never
// get a dangling reference.
const std::string empty_text;

}  // namespace

// Identifier and String both store their text at variant index 1. Every other kind yields the
// shared empty string.
const std::string& Token::text() const noexcept {
    if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
    return empty_text;
}

// A token whose payload is not a double reads as 0.0 rather than failing; int_value and
// boolean_value likewise fall back to 0 and false.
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
    // Indexed directly by Kind, so the 28 entries must stay in the enum's order from Plus through
    // Semicolon. The value kinds after Semicolon are handled by the cases above and never index
    // this table.
    static constexpr const char* symbols[] = {
        "+",  "-",  "*",  "/",  "%",  "^",  "==", "!=", ">",   "<",   ">=", "<=", "&&", "||",
        "!",  "(",  ")",  "=",  "+=", "-=", "*=", "/=", "%=",  "^=",  "&&=", "||=", ",", ";",
    };
    switch (kind_) {
        case Identifier: return text();
        // Positional display, so 1e21 prints all 22 digits and tokens re-render without exponents.
        case Float: return text::float_display(float_value());
        case Int: return text::int_text(int_value());
        case Boolean: return boolean_value() ? "true" : "false";
        // Strings are re-quoted with their escapes, so a String holding a"b prints as "a\"b".
        case String: return text::debug_quote(text());
        default: return symbols[kind_];
    }
}

// Used for error messages and for rebuilding exponent text in tokenize. Every white-space
// character collapses to a single " ".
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
    // This return is reached only if kind_ holds a value outside the listed enumerators.
    return {};
}

// Only Token and Literal pieces carry a payload. Every other kind is equal to another piece of the
// same kind regardless of the placeholder token_ or an empty text_.
bool PartialToken::eq(const PartialToken& a, const PartialToken& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Token) return a.token_ == b.token_;
    if (a.kind_ == Literal) return a.text_ == b.text_;
    return true;
}

}  // namespace calcmark

namespace calcmark::token {
namespace {

// Parentheses, comma and semicolon never combine with a neighbour, so they become finished tokens
// at once. The other operators stay pieces for tokenize to join. '/' and '"' are absent because
// the caller handles them first. nullopt means the character belongs to a literal run.
std::optional<PartialToken> single_character_piece(char32_t c) {
    switch (c) {
        case U'!': return PartialToken(PartialToken::Bang);
        case U'%': return PartialToken(PartialToken::Percent);
        case U'&': return PartialToken(PartialToken::Ampersand);
        case U'(': return PartialToken::token(Token(Token::LeftParen));
        case U')': return PartialToken::token(Token(Token::RightParen));
        case U'*': return PartialToken(PartialToken::Asterisk);
        case U'+': return PartialToken(PartialToken::Plus);
        case U',': return PartialToken::token(Token(Token::Comma));
        case U'-': return PartialToken(PartialToken::Minus);
        case U';': return PartialToken::token(Token(Token::Semicolon));
        case U'<': return PartialToken(PartialToken::Less);
        case U'=': return PartialToken(PartialToken::Equal);
        case U'>': return PartialToken(PartialToken::Greater);
        case U'^': return PartialToken(PartialToken::Caret);
        case U'|': return PartialToken(PartialToken::Bar);
        default:
            if (text::is_white_space(c)) return PartialToken(PartialToken::Whitespace);
            return std::nullopt;
    }
}

// Reads text that is known to be valid UTF-8, one scalar value at a time.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    // pos_ only ever moves forward, by at least one byte per call, so every loop that reads until
    // at_end terminates.
    bool at_end() const { return pos_ >= text_.size(); }
    // The next character and its bytes; only called when not at the end.
    std::pair<char32_t, std::string_view> next() {
        // If decoding fails, exactly one byte is consumed and reported as U+FFFD, so the reader
        // still advances.
        const auto d = platform::text::decode_utf8(text_, pos_);
        const std::size_t len = d ? d->second : 1;
        const std::string_view bytes = text_.substr(pos_, len);
        pos_ += len;
        return {d ? d->first : U'\uFFFD', bytes};
    }
    // Compares a raw byte. This works for the ASCII characters it is used with, because in UTF-8
    // an ASCII byte never occurs inside a multi-byte sequence.
    bool peek_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // Called only after peek_is matched an ASCII byte, so pos_ stays on a character boundary.
    void skip_byte() { ++pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// After the opening double quote.
std::expected<Token, Error> read_string_literal(Reader& reader) {
    std::string collected;
    while (!reader.at_end()) {
        const auto [c, bytes] = reader.next();
        if (c == U'"') return Token::string(std::move(collected));
        if (c != U'\\') {
            collected += bytes;
            continue;
        }
        // A backslash as the last character reports just "\" as the illegal sequence.
        if (reader.at_end()) return std::unexpected(Error::illegal_escape_sequence("\\"));
        const auto [escaped, escaped_bytes] = reader.next();
        if (escaped != U'"' && escaped != U'\\') {
            // The message shows the backslash followed by the escaped character's own bytes, e.g.
            // "\n" or a backslash and an accented letter.
            return std::unexpected(Error::illegal_escape_sequence("\\" + std::string(escaped_bytes)));
        }
        collected += escaped_bytes;
    }
    // The text ended before a closing quote, including the case of a lone quote character.
    return std::unexpected(Error::unmatched_double_quote());
}

// After the "/*": skips to the first "*/".
std::expected<void, Error> skip_block_comment(Reader& reader) {
    bool after_star = false;
    while (!reader.at_end()) {
        const char32_t c = reader.next().first;
        if (after_star && c == U'/') return {};
        after_star = c == U'*';
    }
    return std::unexpected(Error::custom("unmatched inline comment"));
}

// The returned pieces are in text order. Comment text never produces a piece, and string contents
// never reach the operator or literal branches, so "//" inside quotes is kept as text.
std::expected<std::vector<PartialToken>, Error> to_partial_tokens(std::string_view text) {
    std::vector<PartialToken> pieces;
    Reader reader(text);
    while (!reader.at_end()) {
        const auto [c, bytes] = reader.next();
        if (c == U'"') {
            auto literal = read_string_literal(reader);
            if (!literal) return std::unexpected(std::move(literal.error()));
            pieces.push_back(PartialToken::token(std::move(*literal)));
            continue;
        }
        if (c == U'/') {
            if (reader.peek_is('*')) {
                reader.skip_byte();
                if (auto skipped = skip_block_comment(reader); !skipped) return std::unexpected(skipped.error());
                continue;
            }
            if (reader.peek_is('/')) {
                // The newline that ends a line comment is consumed along with the comment.
                while (!reader.at_end() && reader.next().first != U'\n') {
                }
                continue;
            }
            pieces.emplace_back(PartialToken::Slash);
            continue;
        }
        // White space is also returned here as a piece. That piece ends the current literal run
        // and separates operator pieces, so "= =" does not join.
        if (auto piece = single_character_piece(c)) {
            pieces.push_back(std::move(*piece));
            continue;
        }
        // Any other character extends the previous run when there is one, so "math::sin", "#abc"
        // and "1e" each stay a single literal.
        if (!pieces.empty() && pieces.back().kind() == PartialToken::Literal) {
            pieces.back().text() += bytes;
        } else {
            pieces.push_back(PartialToken::literal(std::string(bytes)));
        }
    }
    return pieces;
}

// Only the lowercase prefixes 0x, 0b and 0o select a base. "0X1F" is read as decimal, fails, and
// later becomes an identifier. "007" is decimal 7. A prefix with nothing after it ("0x") yields
// nullopt.
std::optional<std::int64_t> read_integer(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
            case 'x': base = 16; break;
            case 'b': base = 2; break;
            case 'o': base = 8; break;
            default: break;
        }
        if (base != 10) text.remove_prefix(2);
    }
    // from_chars takes a leading "-", which a literal run never holds; refuse it anyway.
    if (text.empty() || text.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars reports overflow as an error, so 9223372036854775808 falls through to the float
    // reading. Requiring the whole run to be consumed rejects "1_000" and "0b102".
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// A null piece, meaning beyond the end of the input, never matches any kind.
bool is_kind(const PartialToken* piece, PartialToken::Kind kind) { return piece != nullptr && piece->kind() == kind; }

// The order decides overlaps: "10" becomes Int, not Float; "inf" and "nan" become Float before the
// identifier fallback; the boolean check is case-sensitive, so "True" is an identifier.
Token classify_literal(const std::string& text) {
    if (const auto i = read_integer(text)) return Token::integer(*i);
    if (const auto f = text::read_float(text)) return Token::floating(*f);
    if (text == "true") return Token::boolean(true);
    if (text == "false") return Token::boolean(false);
    return Token::identifier(text);
}

}  // namespace

std::expected<std::vector<Token>, Error> tokenize(std::string_view text) {
    // Checked before any lexing, so malformed text gets this one error even when it would also hit
    // a string or comment error.
    if (!platform::text::is_valid_utf8(text)) return std::unexpected(Error::custom("formula is not valid UTF-8"));
    auto partial = to_partial_tokens(text);
    if (!partial) return std::unexpected(std::move(partial.error()));
    const std::vector<PartialToken>& pieces = *partial;

    std::vector<Token> tokens;
    // Each loop step consumes at least one piece and emits at most one token, so the piece count
    // bounds the token count.
    tokens.reserve(pieces.size());
    std::size_t i = 0;
    while (i < pieces.size()) {
        const PartialToken& current = pieces[i];
        const PartialToken* next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
        const PartialToken* after = i + 2 < pieces.size() ? &pieces[i + 2] : nullptr;
        const bool next_is_equal = is_kind(next, PartialToken::Equal);
        // Joins only with the immediately following piece: "===" gives EqualEqual then Equal, and
        // "< =" gives Less then Equal.
        auto simple = [&](Token::Kind with_equal, Token::Kind alone) {
            tokens.emplace_back(next_is_equal ? with_equal : alone);
            i += next_is_equal ? 2 : 1;
        };
        // Needs the same piece twice in a row, plus an optional '=' third. Returning false means a
        // lone '&' or '|', which tokenize turns into an error.
        auto doubled = [&](PartialToken::Kind kind, Token::Kind with_equal, Token::Kind alone) -> bool {
            if (!is_kind(next, kind)) return false;
            const bool with = is_kind(after, PartialToken::Equal);
            tokens.emplace_back(with ? with_equal : alone);
            i += with ? 3 : 2;
            return true;
        };
        switch (current.kind()) {
            case PartialToken::Token:
                tokens.push_back(current.wrapped());
                ++i;
                break;
            // White space has already done its job of separating pieces, so it yields no token.
            case PartialToken::Whitespace: ++i; break;
            case PartialToken::Plus: simple(Token::PlusEqual, Token::Plus); break;
            case PartialToken::Minus: simple(Token::MinusEqual, Token::Minus); break;
            case PartialToken::Asterisk: simple(Token::AsteriskEqual, Token::Asterisk); break;
            case PartialToken::Slash: simple(Token::SlashEqual, Token::Slash); break;
            case PartialToken::Percent: simple(Token::PercentEqual, Token::Percent); break;
            case PartialToken::Caret: simple(Token::CaretEqual, Token::Caret); break;
            case PartialToken::Equal: simple(Token::EqualEqual, Token::Equal); break;
            case PartialToken::Bang: simple(Token::NotEqual, Token::Bang); break;
            case PartialToken::Greater: simple(Token::GreaterEqual, Token::Greater); break;
            case PartialToken::Less: simple(Token::LessEqual, Token::Less); break;
            case PartialToken::Ampersand:
            case PartialToken::Bar: {
                const bool ampersand = current.kind() == PartialToken::Ampersand;
                const bool done = ampersand ? doubled(PartialToken::Ampersand, Token::AndAndEqual, Token::AndAnd)
                                            : doubled(PartialToken::Bar, Token::OrOrEqual, Token::OrOr);
                // The error names the following piece, or none at the end of input. "a &" ends up
                // with an empty second element.
                if (!done) {
                    return std::unexpected(Error::stray_partial_token(
                        current, next != nullptr ? std::optional<PartialToken>(*next) : std::nullopt));
                }
                break;
            }
            case PartialToken::Literal: {
                Token token = classify_literal(current.text());
                // Only a run that classified as an identifier is tried, so "5-3" stays Int Minus
                // Int. "2.5e" + "-" + "3" rejoins as 0.0025 and consumes three pieces. In "1e- 5",
                // the third piece formats as " ", so the joined text fails to read and the pieces
                // are lexed separately.
                if (token.kind() == Token::Identifier && after != nullptr &&
                    (is_kind(next, PartialToken::Minus) || is_kind(next, PartialToken::Plus))) {
                    // A number in scientific notation whose exponent sign was split off.
                    const std::string joined = current.text() + next->fmt() + after->fmt();
                    if (const auto f = text::read_float(joined)) {
                        tokens.push_back(Token::floating(*f));
                        i += 3;
                        break;
                    }
                }
                tokens.push_back(std::move(token));
                ++i;
                break;
            }
        }
    }
    return tokens;
}

}  // namespace calcmark::token
