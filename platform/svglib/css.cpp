/*
 * Tokenizes CSS text after CSS Syntax Level 3 and reads the token list into the few shapes the SVG
 * library asks about. These are declaration lists, style sheets of rules, trimmed values, lengths
 * and font sizes, numbers, function arguments, url fragment ids and :lang() arguments. Tokenizer
 * turns bytes into Tokens with byte offsets and records in clean_ whether anything was left open
 * or stray. Nesting counts open blocks, so that block_end, read_declarations and style_sheet split
 * only at delimiters outside every block. The value readers then match token kinds and text,
 * ignoring ASCII case.
 */
#include "platform/svglib/css.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace platform::svglib::css {
namespace {

using text::ascii_iequals;
using text::ascii_lower;
using text::hex_value;

// Stands for a number past what a double holds, and marks a non-number in numbers().
constexpr double INFINITE = std::numeric_limits<double>::infinity();

bool newline(char c) noexcept { return c == '\n' || c == '\r' || c == '\f'; }
bool digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool ident_start(char c) noexcept {
    // Every byte of 0x80 or more counts as a name byte, so a multibyte UTF-8 character passes byte
    // by byte without decoding.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool name_char(char c) noexcept { return ident_start(c) || digit(c) || c == '-'; }

// The start, end and escaped fields are filled in later by take_token.
Token make_token(TokenKind kind, std::string text = {}) {
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    return token;
}

std::string lower(std::string text) {
    // Only ASCII letters change; bytes of other characters are kept as they are.
    std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
    return text;
}

// The tokenizer of CSS Syntax Level 3 over a text, positions in bytes.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : s_(text) {}

    Tokens run() {
        Tokens out;
        while (auto token = take_token()) out.list.push_back(std::move(*token));
        // clean is false once a comment, string or url was left open, a string broke at a line, a
        // url was bad, or a backslash stood before a line break.
        out.clean = clean_;
        return out;
    }

    // The next token, comments passed over; none at the end.
    std::optional<Token> take_token() {
        // Comments give no token, so a text of only comments yields none.
        skip_comments();
        if (i_ >= s_.size()) return std::nullopt;
        const std::size_t start = i_;
        // Reset for each token; escape() sets it when the token contains any escape.
        escaped_ = false;
        Token token = next();
        token.start = start;
        // One past the token's last byte, so text.substr(start, end - start) is its source.
        token.end = i_;
        token.escaped = escaped_;
        return token;
    }

    // An escape at i_ (past the backslash): its code point appended to out.
    void escape(std::string& out) {
        escaped_ = true;
        // A backslash at the very end of the text stands for U+FFFD.
        if (i_ >= s_.size()) {
            text::append_utf8(out, U'\uFFFD');
            return;
        }
        if (hex_value(s_[i_]) >= 0) {
            std::uint32_t cp = 0;
            // Reads at most six hex digits. In "\41 x" this reads 0x41, and the space after it
            // belongs to the escape.
            for (std::size_t n = 0; n < 6 && i_ < s_.size() && hex_value(s_[i_]) >= 0; ++n, ++i_) {
                cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s_[i_]));
            }
            // One blank after the hex digits is part of the escape; CR LF counts as one blank.
            if (i_ < s_.size() && blank(s_[i_])) i_ += s_.substr(i_, 2) == "\r\n" ? 2 : 1;
            // Zero, a surrogate, or anything past U+10FFFF becomes U+FFFD. For example "\0" and
            // "\110000" both do.
            const bool valid = cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
            text::append_utf8(out, valid ? static_cast<char32_t>(cp) : U'\uFFFD');
            return;
        }
        // Any other character stands for itself, all its bytes.
        const auto decoded = text::decode_utf8(s_, i_);
        // An undecodable byte is copied on its own, so the escape always takes at least one byte.
        const std::size_t length = decoded ? decoded->second : 1;
        out.append(s_.substr(i_, length));
        i_ += length;
    }

    // done, at and take let unescaped() walk the bytes itself while borrowing escape().
    bool done() const noexcept { return i_ >= s_.size(); }
    char at() const noexcept { return i_ < s_.size() ? s_[i_] : '\0'; }
    void take() noexcept { ++i_; }

private:
    // Gives NUL past the end, so lookahead tests there simply fail.
    char peek(std::size_t ahead = 0) const noexcept { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    // A backslash and what follows it make an escape: anything but a line break.
    bool valid_escape(std::size_t at) const noexcept {
        // A backslash that ends the text still makes an escape (it reads as U+FFFD). A backslash
        // before a line break does not.
        return at < s_.size() && s_[at] == '\\' && (at + 1 >= s_.size() || !newline(s_[at + 1]));
    }

    bool starts_ident(std::size_t at) const noexcept {
        const char c = at < s_.size() ? s_[at] : '\0';
        if (c == '-') {
            const char d = at + 1 < s_.size() ? s_[at + 1] : '\0';
            // A "-" starts a name when followed by a name start, a second "-" as in "--x", or an
            // escape.
            return ident_start(d) || d == '-' || valid_escape(at + 1);
        }
        return ident_start(c) || valid_escape(at);
    }

    bool starts_number(std::size_t at) const noexcept {
        const auto c = [&](std::size_t k) { return at + k < s_.size() ? s_[at + k] : '\0'; };
        // "+.5" and "-1" start numbers, while "+." and "-a" do not.
        if (c(0) == '+' || c(0) == '-') return digit(c(1)) || (c(1) == '.' && digit(c(2)));
        if (c(0) == '.') return digit(c(1));
        return digit(c(0));
    }

    void skip_comments() {
        // Loops so that comments written back to back are all passed. An unclosed comment swallows
        // the rest of the text.
        while (s_.substr(i_, 2) == "/*") {
            const std::size_t end = s_.find("*/", i_ + 2);
            if (end == std::string_view::npos) {
                clean_ = false;
                i_ = s_.size();
                return;
            }
            i_ = end + 2;
        }
    }

    // Stops at the first byte that is neither a name byte nor the start of a valid escape.
    std::string name() {
        std::string out;
        while (i_ < s_.size()) {
            if (name_char(s_[i_])) {
                out += s_[i_++];
            } else if (valid_escape(i_)) {
                ++i_;
                escape(out);
            } else {
                break;
            }
        }
        return out;
    }

    // A number as CSS writes it: sign, digits, fraction, exponent.
    double number() {
        const std::size_t start = i_;
        if (peek() == '+' || peek() == '-') ++i_;
        while (digit(peek())) ++i_;
        // A "." is taken only with a digit after it, so "1." stops before the dot and the dot
        // becomes its own token.
        if (peek() == '.' && digit(peek(1))) {
            i_ += 2;
            while (digit(peek())) ++i_;
        }
        bool negative_exponent = false;
        // "e" is an exponent only when a digit, or a sign and a digit, follows. So "1em" reads as
        // 1 with the unit "em".
        if ((peek() == 'e' || peek() == 'E') &&
            (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
            negative_exponent = peek(1) == '-';
            i_ += 2;
            while (digit(peek())) ++i_;
        }
        std::string_view repr = s_.substr(start, i_ - start);
        // number() is entered only where starts_number holds, so repr has at least one byte.
        const bool negative = repr.front() == '-';
        // The sign is taken off here and applied at the end, so from_chars sees digits only.
        if (repr.front() == '+' || repr.front() == '-') repr.remove_prefix(1);
        double value = 0;
        const auto [end, ec] = std::from_chars(repr.data(), repr.data() + repr.size(), value);
        // "1e999" becomes infinite and "1e-999" becomes 0. The test picks zero for a negative
        // exponent, an all-zero text, or a text that starts with "0." or ".".
        if (ec == std::errc::result_out_of_range) {
            // Past what a double holds: infinite, or too small to be told from zero.
            const bool tiny = negative_exponent || repr.find_first_not_of("0.") == std::string_view::npos ||
                              repr.starts_with("0.") || repr.starts_with(".");
            value = tiny ? 0 : INFINITE;
        }
        return negative ? -value : value;
    }

    Token numeric() {
        Token token;
        // "12px" gives a Dimension of 12 with text "px", and "50%" gives a Percentage of 50. A
        // bare number stays a Number.
        token.number = number();
        if (starts_ident(i_)) {
            token.kind = TokenKind::Dimension;
            token.text = name();
        } else if (peek() == '%') {
            ++i_;
            token.kind = TokenKind::Percentage;
        } else {
            token.kind = TokenKind::Number;
        }
        return token;
    }

    Token string(char quote) {
        // The text holds the decoded content without its quotes.
        Token token = make_token(TokenKind::String);
        while (true) {
            if (i_ >= s_.size()) {
                clean_ = false;  // left open: a string all the same
                return token;
            }
            const char c = s_[i_];
            if (c == quote) {
                ++i_;
                return token;
            }
            // An unescaped line break ends the string as BadString and is left for the next token.
            if (newline(c)) {
                clean_ = false;
                token.kind = TokenKind::BadString;
                return token;
            }
            ++i_;
            // Escapes are decoded into the text; an ordinary byte is copied as it is.
            if (c != '\\') {
                token.text += c;
            } else if (i_ < s_.size() && newline(s_[i_])) {
                i_ += s_.substr(i_, 2) == "\r\n" ? 2 : 1;  // a line continued
            } else if (i_ < s_.size()) {
                escape(token.text);
            }
        }
    }

    void skip_blanks() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
    }

    // What is left of a bad url, up to its ")".
    Token bad_url() {
        clean_ = false;
        // Escapes are passed over whole, so an escaped ")" does not end the bad url.
        while (i_ < s_.size() && s_[i_] != ')') {
            if (valid_escape(i_)) {
                ++i_;
                std::string ignored;
                escape(ignored);
            } else {
                ++i_;
            }
        }
        // The ")" is consumed when present.
        if (i_ < s_.size()) ++i_;
        return make_token(TokenKind::BadUrl);
    }

    Token url() {
        // Entered just past "url(" when no quote follows; the text holds the unquoted address with
        // escapes decoded.
        Token token = make_token(TokenKind::Url);
        skip_blanks();
        while (true) {
            if (i_ >= s_.size()) {
                clean_ = false;
                return token;
            }
            const char c = s_[i_];
            if (c == ')') {
                ++i_;
                return token;
            }
            if (blank(c)) {
                skip_blanks();
                // Blanks may come only before the ")" or the end, so "url(a b)" is a BadUrl.
                if (i_ >= s_.size() || s_[i_] == ')') continue;
                return bad_url();
            }
            const auto byte = static_cast<unsigned char>(c);
            // Quotes, "(" and control bytes are not allowed in an unquoted url.
            if (c == '"' || c == '\'' || c == '(' || byte < 0x20 || byte == 0x7F) return bad_url();
            if (c == '\\') {
                if (!valid_escape(i_)) return bad_url();
                ++i_;
                escape(token.text);
                continue;
            }
            token.text += c;
            ++i_;
        }
    }

    Token ident_like() {
        std::string word = name();
        // "url(" followed by blanks and a quote becomes a Function named url, whose String
        // argument add_url_ids reads. Without a quote the whole url becomes one Url token.
        if (peek() == '(') {
            ++i_;
            if (ascii_iequals(word, "url")) {
                std::size_t k = i_;
                while (k < s_.size() && blank(s_[k])) ++k;
                if (k >= s_.size() || (s_[k] != '"' && s_[k] != '\'')) return url();
            }
            return make_token(TokenKind::Function, std::move(word));
        }
        return make_token(TokenKind::Ident, std::move(word));
    }

    Token delim(char c) {
        ++i_;
        return make_token(TokenKind::Delim, std::string(1, c));
    }

    Token next() {
        // take_token has made sure i_ is inside the text.
        const char c = s_[i_];
        if (blank(c)) {
            skip_blanks();
            return make_token(TokenKind::Whitespace);
        }
        switch (c) {
            case '"':
            case '\'': ++i_; return string(c);
            case '#':
                // "#" followed by a name byte or escape is a Hash without the "#"; otherwise it is
                // a lone Delim.
                if (i_ + 1 < s_.size() && (name_char(s_[i_ + 1]) || valid_escape(i_ + 1))) {
                    ++i_;
                    return make_token(TokenKind::Hash, name());
                }
                return delim(c);
            case '(': ++i_; return make_token(TokenKind::OpenParen);
            case ')': ++i_; return make_token(TokenKind::CloseParen);
            case '[': ++i_; return make_token(TokenKind::OpenSquare);
            case ']': ++i_; return make_token(TokenKind::CloseSquare);
            case '{': ++i_; return make_token(TokenKind::OpenCurly);
            case '}': ++i_; return make_token(TokenKind::CloseCurly);
            case ',': ++i_; return make_token(TokenKind::Comma);
            case ':': ++i_; return make_token(TokenKind::Colon);
            case ';': ++i_; return make_token(TokenKind::Semicolon);
            case '+':
            case '.':
                if (starts_number(i_)) return numeric();
                return delim(c);
            case '-':
                if (starts_number(i_)) return numeric();
                // Tested before starts_ident, which would also accept "--": otherwise "-->" would
                // read as the name "--" followed by ">".
                if (s_.substr(i_, 3) == "-->") {
                    i_ += 3;
                    return make_token(TokenKind::Cdc);
                }
                if (starts_ident(i_)) return ident_like();
                return delim(c);
            case '<':
                if (s_.substr(i_, 4) == "<!--") {
                    i_ += 4;
                    return make_token(TokenKind::Cdo);
                }
                return delim(c);
            case '@':
                if (starts_ident(i_ + 1)) {
                    ++i_;
                    return make_token(TokenKind::AtKeyword, name());
                }
                return delim(c);
            case '\\':
                if (valid_escape(i_)) return ident_like();
                // A backslash before a line break stays a Delim and marks the text unclean.
                clean_ = false;
                return delim(c);
            default: break;
        }
        if (digit(c)) return numeric();
        if (ident_start(c)) return ident_like();
        return delim(c);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    bool clean_ = true;
    bool escaped_ = false;
};

bool opens(TokenKind k) noexcept {
    // A Function counts as opening a block, closed by ")".
    return k == TokenKind::Function || k == TokenKind::OpenParen || k == TokenKind::OpenSquare ||
           k == TokenKind::OpenCurly;
}

// Anything other than "[" or "{", such as a Function or "(", closes with ")".
TokenKind closer_of(TokenKind k) noexcept {
    if (k == TokenKind::OpenSquare) return TokenKind::CloseSquare;
    if (k == TokenKind::OpenCurly) return TokenKind::CloseCurly;
    return TokenKind::CloseParen;
}

// Walks tokens keeping count of the blocks and functions open, so that a
// delimiter is found only where it stands outside all of them.
class Nesting {
public:
    // Takes the token in; true when it closes the outermost block open.
    bool take(const Token& t) {
        // Each opener pushes the closer it waits for. A closer that does not match the innermost
        // one is passed over: a "]" inside "(" closes nothing.
        if (opens(t.kind)) {
            open_.push_back(closer_of(t.kind));
        } else if (!open_.empty() && t.kind == open_.back()) {
            open_.pop_back();
            return open_.empty();
        }
        return false;
    }
    bool outside() const noexcept { return open_.empty(); }

private:
    std::vector<TokenKind> open_;
};

using Iterator = std::vector<Token>::const_iterator;

// The end of the block `open` opens: its closing token, or `last`.
Iterator block_end(Iterator open, Iterator last) {
    // A block that never closes ends at last.
    Nesting nesting;
    nesting.take(*open);
    auto close = std::next(open);
    while (close != last && !nesting.take(*close)) ++close;
    return close;
}

// Blanks off both ends, then a final "!important" off the end.
Value trimmed(Iterator first, Iterator last, bool* important) {
    const auto is_blank = [](const Token& t) { return t.kind == TokenKind::Whitespace; };
    while (first != last && is_blank(*first)) ++first;
    while (last != first && is_blank(*std::prev(last))) --last;
    // "red ! IMPORTANT" gives the value "red" and sets important, because the match ignores ASCII
    // case and blanks between tokens.
    if (last != first && std::prev(last)->is(TokenKind::Ident, "important")) {
        auto bang = std::prev(last);
        while (bang != first && is_blank(*std::prev(bang))) --bang;
        if (bang != first && std::prev(bang)->is(TokenKind::Delim, "!")) {
            last = std::prev(bang);
            while (last != first && is_blank(*std::prev(last))) --last;
            // important may be null when the caller does not want to know.
            if (important) *important = true;
        }
    }
    return Value(first, last);
}

// The declarations of tokens [first, last), as a declaration list.
std::vector<Declaration> read_declarations(Iterator first, Iterator last) {
    std::vector<Declaration> out;
    auto at = first;
    while (at != last) {
        while (at != last && at->kind == TokenKind::Whitespace) ++at;
        if (at == last) break;
        // One item: up to the next ";" outside blocks; an at-rule ends after its block too.
        const bool at_rule = at->kind == TokenKind::AtKeyword;
        Nesting nesting;
        auto end = at;
        // An item runs to the next ";" outside blocks, so "a: f(1;2); b: c" gives two items.
        while (end != last && !(nesting.outside() && end->kind == TokenKind::Semicolon)) {
            // An at-rule also ends right after its top-level "{...}" block, even without a ";".
            if (at_rule && end->kind == TokenKind::OpenCurly && nesting.outside()) {
                end = block_end(end, last);
                break;
            }
            nesting.take(*end++);
        }
        auto t = at;
        // Only an Ident followed by optional blanks and a ":" makes a declaration; any other item
        // is dropped.
        if (t->kind == TokenKind::Ident) {
            const Token& name = *t++;
            while (t != end && t->kind == TokenKind::Whitespace) ++t;
            if (t != end && t->kind == TokenKind::Colon) {
                Declaration declaration;
                // The name is lowercased, while its offsets still point at the original token.
                declaration.name = lower(name.text);
                declaration.name_start = name.start;
                declaration.name_end = name.end;
                declaration.value = trimmed(std::next(t), end, &declaration.important);
                out.push_back(std::move(declaration));
            }
        }
        // Steps past the ";", or past the closing "}" of an at-rule's block.
        at = end == last ? end : std::next(end);
    }
    return out;
}

// A length of one token.
std::optional<Length> length_of(const Token& t) {
    // An infinite number, from a number too large to hold, is refused as a length.
    if (!std::isfinite(t.number)) return std::nullopt;
    // The sign is dropped, so "-5px" reads as 5 px.
    const double v = std::abs(t.number);
    if (t.kind == TokenKind::Number) return Length{v};
    if (t.kind == TokenKind::Percentage) return Length{v / 100, Length::Unit::Percent};
    if (t.kind != TokenKind::Dimension) return std::nullopt;
    // Each unit in px at 96 per inch: "2in" gives 192 and "12pt" gives 16. Unit names match
    // regardless of ASCII case.
    static constexpr std::pair<std::string_view, double> ABSOLUTE[] = {
        {"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"in", 96}, {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"q", 96 / 101.6}};
    for (const auto& [unit, pixels] : ABSOLUTE)
        if (ascii_iequals(t.text, unit)) return Length{v * pixels};
    // Every font-relative unit is kept as its number in Em: "2ex" reads as 2 em.
    for (const std::string_view unit : {"em", "ex", "rem", "ch"})
        if (ascii_iequals(t.text, unit)) return Length{v, Length::Unit::Em};
    return std::nullopt;
}

}  // namespace

bool Token::is(TokenKind k, std::string_view name) const noexcept { return kind == k && ascii_iequals(text, name); }

Tokens tokenize(std::string_view text) { return Tokenizer(text).run(); }

std::vector<Declaration> declarations(std::string_view text) {
    const Tokens tokens = tokenize(text);
    return read_declarations(tokens.list.begin(), tokens.list.end());
}

Value value(std::string_view text) {
    const Tokens tokens = tokenize(text);
    // A final "!important" is taken off but not reported.
    return trimmed(tokens.list.begin(), tokens.list.end(), nullptr);
}

StyleSheet style_sheet(std::string_view text) {
    StyleSheet sheet;
    Tokens tokens = tokenize(text);
    sheet.clean = tokens.clean;
    const auto& list = tokens.list;
    auto at = list.begin();
    while (at != list.end()) {
        const TokenKind kind = at->kind;
        // Blanks and the "<!--" and "-->" tokens between rules are passed over.
        if (kind == TokenKind::Whitespace || kind == TokenKind::Cdo || kind == TokenKind::Cdc) {
            ++at;
            continue;
        }
        // A "}" at the top level closes nothing and marks the sheet unclean.
        if (kind == TokenKind::CloseCurly) sheet.clean = false;  // closes nothing
        const bool at_rule = kind == TokenKind::AtKeyword;
        // Only the at-rule's lowercased name is kept. No rule is recorded for its block.
        if (at_rule) sheet.at_rules.push_back(lower(at->text));
        // The prelude: up to "{" outside blocks, or ";" for an at-rule.
        Nesting nesting;
        // For an at-rule the prelude starts after its keyword, and a ";" can end it.
        auto open = at_rule ? std::next(at) : at;
        while (open != list.end() && !(nesting.outside() && (open->kind == TokenKind::OpenCurly ||
                                                             (at_rule && open->kind == TokenKind::Semicolon)))) {
            nesting.take(*open++);
        }
        // A plain rule stops only at "{" or the end, so a rule that never opens a block ends the
        // sheet.
        if (open == list.end() || open->kind == TokenKind::Semicolon) {
            // An at-rule without a block, or a rule that never opens one.
            at = open == list.end() ? open : std::next(open);
            continue;
        }
        const auto close = block_end(open, list.end());
        if (!at_rule) {
            StyleSheet::Rule rule;
            // The prelude is the rule's trimmed selector tokens before its "{".
            rule.prelude = trimmed(at, open, nullptr);
            rule.declarations = read_declarations(std::next(open), close);
            sheet.rules.push_back(std::move(rule));
        }
        at = close == list.end() ? close : std::next(close);
    }
    // The whole token list is kept so that languages() can scan selectors later.
    sheet.tokens = std::move(tokens.list);
    return sheet;
}

// --- Values ---------------------------------------------------------------------

std::optional<Length> length(std::string_view text) {
    // Read token by token: a length is one token, or one and "!important".
    Tokenizer reader(text);
    // Holds at most three tokens other than blanks; a fourth refuses the text at once.
    std::array<Token, 3> tokens;
    std::size_t count = 0;
    while (auto token = reader.take_token()) {
        if (token->kind == TokenKind::Whitespace) continue;
        if (count == tokens.size()) return std::nullopt;
        tokens[count++] = std::move(*token);
    }
    // "12px !important" and "12px!important" both give three tokens and are accepted. Two tokens
    // never are.
    const bool important =
        count == 3 && tokens[1].is(TokenKind::Delim, "!") && tokens[2].is(TokenKind::Ident, "important");
    if (count != 1 && !important) return std::nullopt;
    return length_of(tokens[0]);
}

std::optional<Length> length(const Value& value) {
    // Unlike the text form, this form accepts only a single token, with no "!important".
    return value.size() == 1 ? length_of(value[0]) : std::nullopt;
}

std::optional<Length> font_size(const Value& value) {
    // The keyword sizes in px.
    static constexpr std::pair<std::string_view, double> KEYWORDS[] = {
        {"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
        {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
    for (const auto& [word, px] : KEYWORDS)
        if (is_keyword(value, word)) return Length{px};
    // "larger" reads as 1.2 em and "smaller" as 1 em.
    if (is_keyword(value, "larger")) return Length{1.2, Length::Unit::Em};
    if (is_keyword(value, "smaller")) return Length{1, Length::Unit::Em};
    return length(value);
}

std::vector<Length> shorthand_font_sizes(const Value& value) {
    std::vector<Length> out;
    // Each token is tried on its own. In "bold 12px/1.5 serif" that gives 12 px and 1.5 px, while
    // "bold" and "serif" give nothing.
    for (const Token& t : value)
        if (const auto size = font_size(Value{t})) out.push_back(*size);
    return out;
}

bool is_keyword(const Value& value, std::string_view keyword) {
    return value.size() == 1 && value[0].is(TokenKind::Ident, keyword);
}

std::vector<double> numbers(const Value& value) {
    std::vector<double> out;
    for (const Token& t : value) {
        if (t.kind == TokenKind::Whitespace || t.kind == TokenKind::Comma) continue;
        // Any token other than a Number, a blank or a comma gives INFINITE. "1, 2 3" gives 1, 2,
        // 3, and "1 a" gives 1 and INFINITE.
        out.push_back(t.kind == TokenKind::Number ? t.number : INFINITE);
    }
    return out;
}

std::vector<Function> functions(const Value& value) {
    std::vector<Function> out;
    for (auto t = value.begin(); t != value.end(); ++t) {
        if (t->kind != TokenKind::Function) continue;
        // Arguments are gathered until the first token that is not a number, blank or comma.
        // Dimensions and percentages keep only their number, so "translate(1px x 2)" gives 1.
        Function function{lower(t->text), {}};
        const auto close = block_end(t, value.end());
        bool reading = true;
        // A function nested inside counts as a non-number, ends the reading, and is not listed
        // separately. The loop leaves t at the closing ")" for the outer ++t to pass.
        for (++t; t != close; ++t) {
            const bool numeric = t->kind == TokenKind::Number || t->kind == TokenKind::Dimension ||
                                 t->kind == TokenKind::Percentage;
            if (numeric && reading) {
                function.arguments.push_back(t->number);
            } else if (t->kind != TokenKind::Whitespace && t->kind != TokenKind::Comma) {
                reading = false;
            }
        }
        out.push_back(std::move(function));
        // An unclosed function leaves t at the end, where the outer ++t must not run.
        if (t == value.end()) break;
    }
    return out;
}

void add_url_ids(const std::vector<Token>& tokens, std::vector<std::string>& ids) {
    const auto add = [&](std::string_view url) {
        // The id is the text after the first "#": "#a" gives "a" and "file.svg#b" gives "b". A url
        // without "#" adds nothing.
        if (const std::size_t hash = url.find('#'); hash != std::string_view::npos)
            ids.emplace_back(url.substr(hash + 1));
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind == TokenKind::Url) {
            add(tokens[k].text);
        } else if (tokens[k].is(TokenKind::Function, "url")) {
            // For a quoted url the address is the String argument after any blanks.
            std::size_t arg = k + 1;
            while (arg < tokens.size() && tokens[arg].kind == TokenKind::Whitespace) ++arg;
            if (arg < tokens.size() && tokens[arg].kind == TokenKind::String) add(tokens[arg].text);
        }
    }
}

void add_url_ids(std::string_view text, std::vector<std::string>& ids) {
    // Neither a url token nor a function can be written without a "(".
    if (text.find('(') == std::string_view::npos) return;
    add_url_ids(tokenize(text).list, ids);
}

std::vector<std::string> languages(const StyleSheet& sheet) {
    std::vector<std::string> out;
    const auto& t = sheet.tokens;
    for (auto colon = t.begin(); colon != t.end(); ++colon) {
        if (colon->kind != TokenKind::Colon) continue;
        auto f = std::next(colon);
        while (f != t.end() && f->kind == TokenKind::Whitespace) ++f;
        if (f == t.end() || !f->is(TokenKind::Function, "lang")) continue;
        // Every Ident or String inside ":lang(...)" is kept, so ":lang(en, fr)" gives "en" and
        // "fr".
        const auto close = block_end(f, t.end());
        for (auto a = std::next(f); a != close; ++a)
            if (a->kind == TokenKind::Ident || a->kind == TokenKind::String) out.push_back(a->text);
    }
    return out;
}

// Walks the raw bytes and decodes only escapes. "a\62 c" gives "abc", a backslash before a line
// break drops both, and a final backslash is dropped.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Tokenizer reader(text);
    while (!reader.done()) {
        const char c = reader.at();
        reader.take();
        if (c != '\\') {
            out += c;
        } else if (reader.done()) {
            break;
        } else if (newline(reader.at())) {
            const bool pair = reader.at() == '\r';
            reader.take();
            // CR LF counts as one line break.
            if (pair && !reader.done() && reader.at() == '\n') reader.take();
        } else {
            reader.escape(out);
        }
    }
    return out;
}

}  // namespace platform::svglib::css
