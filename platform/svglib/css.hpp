#pragma once
// CSS as the SVG library reads it. librsvg reads style attributes, style sheets and
// the values of presentation attributes (and of the attributes it parses as CSS:
// lengths, number lists, transforms) with a CSS Syntax Level 3 tokenizer: comments
// between any two tokens, escapes in names and values, every kind of blank,
// `!important` with blanks inside it. Every question the check asks of CSS is
// answered here, over one tokenizer, so that no spelling of a property reads one
// way here and another way in the library.
//
// Property names are compared without regard to ASCII case, as CSS says; where the
// library is stricter (it takes names only as written), that reads a little more
// than the library does, never less.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::css {

enum class TokenKind : std::uint8_t {
    Ident,
    Function,   // a name and "(": its arguments follow, up to the matching ")"
    AtKeyword,
    Hash,
    String,
    BadString,  // a string broken by a line break
    Url,        // url( ... ) without quotes
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
};

struct Token {
    TokenKind kind = TokenKind::Delim;
    // With escapes undone: the name of an ident, function, at-keyword or hash; the
    // content of a string or url; the unit of a dimension; a delim's character.
    std::string text;
    // Of a number, percentage or dimension (a percentage as written: 50 for 50%).
    double number = 0;
    // Its bytes in the text read.
    std::size_t start = 0, end = 0;
    // Whether an escape was written in it.
    bool escaped = false;

    // Whether it is of the kind, and its text is the name in any ASCII letter case.
    bool is(TokenKind k, std::string_view name) const noexcept;
};

struct Tokens {
    std::vector<Token> list;  // comments left out
    // Whether the text read without a parse error: no comment, string or url left
    // open at the end, no bad string or url, no backslash that escapes nothing.
    bool clean = true;
};

Tokens tokenize(std::string_view text);

// A value's tokens without blanks at either end and without a final `!important`.
using Value = std::vector<Token>;

struct Declaration {
    std::string name;  // in lower case
    Value value;
    bool important = false;
    // The bytes of the name as written.
    std::size_t name_start = 0, name_end = 0;
};

// The declarations of a style attribute, as the library's declaration-list parser
// takes them; what does not read as one is passed over up to the next ";".
std::vector<Declaration> declarations(std::string_view text);

// The value of a presentation attribute (or any attribute the library parses as
// CSS). A final `!important`, which makes the library drop the value, is left off:
// reading it as if it were not there reads at least what the library does.
Value value(std::string_view text);

// A style sheet as the library keeps it: its qualified rules, each a prelude (the
// selectors) and the declarations of its block. At-rules are skipped by the
// library (`@import` loads a URL, which the check refuses wherever it may be
// data), and the declarations inside them with them.
struct StyleSheet {
    struct Rule {
        std::vector<Token> prelude;
        std::vector<Declaration> declarations;
    };
    std::vector<Rule> rules;
    std::vector<std::string> at_rules;  // their names in lower case
    // Every token of the sheet, at-rules included.
    std::vector<Token> tokens;
    // Read without a parse error, with no "}" that closes nothing.
    bool clean = true;
};

StyleSheet style_sheet(std::string_view text);

// --- Values -------------------------------------------------------------------

// A length's size: pixels, or a multiple of the font size (em, ex, rem, ch) or of
// what a percentage refers to (a fraction: 0.5 for 50%). Signs are dropped: a
// negative size is bounded by its magnitude.
struct Length {
    enum class Unit { Px, Em, Percent };
    double value = 0;
    Unit unit = Unit::Px;
    friend bool operator==(const Length&, const Length&) = default;
};

// One number, percentage or dimension in a unit the library knows (absolute units
// in pixels at 96 DPI); none for anything else, which the library ignores.
std::optional<Length> length(const Value& value);
// The same of an attribute's text.
std::optional<Length> length(std::string_view text);

// A font size: a keyword at its largest reading, or a length; "larger" grows the
// parent's size.
std::optional<Length> font_size(const Value& value);

// The sizes a `font` shorthand could give: each of its tokens that reads as a font
// size (the size stands before any "/" and family, after style, weight and
// stretch, which may be numbers too).
std::vector<Length> shorthand_font_sizes(const Value& value);

// Whether the value is this one keyword, in any ASCII letter case.
bool is_keyword(const Value& value, std::string_view keyword);

// The numbers of a list (blanks and commas between them); a token that is no
// number counts as one more, of infinite size, so the count is never below the
// library's.
std::vector<double> numbers(const Value& value);

// The functions of a transform list with their numeric arguments (units left off),
// names in lower case; the arguments of each stop at the first that is no number.
struct Function {
    std::string name;
    std::vector<double> arguments;
};
std::vector<Function> functions(const Value& value);

// The ids url() references name in tokens: any text after a '#' (a reference into
// another document is never loaded, so "a.svg#x" names x here at most).
void add_url_ids(const std::vector<Token>& tokens, std::vector<std::string>& ids);
// The same for an attribute's or a style attribute's text; cheap when it holds no "(".
void add_url_ids(std::string_view text, std::vector<std::string>& ids);

// The language tags the sheet's :lang() selectors name.
std::vector<std::string> languages(const StyleSheet& sheet);

// The text with its escapes undone as the tokenizer undoes them (up to six hex
// digits and one blank, an escaped line break that disappears, any other
// character for itself), everything else as it is: for finding what escapes could
// hide anywhere in it.
std::string unescaped(std::string_view text);

// The blanks of CSS.
constexpr bool blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace platform::svglib::css
