/*
 * Checks the CSS reader against fixed inputs: the tokenizer, style-attribute declarations, style
 * sheets and the value helpers are each fed text with comments, escapes, mixed case and broken
 * syntax. Most expectations are whole lines written by shown(), so one string comparison covers a
 * full token list, its kinds and its order.
 */
#include "platform/svglib/css.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace platform::svglib::css {
namespace {

// Tokens written back compactly: kind letters and texts, to compare with a line.
std::string shown(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case TokenKind::Ident: out += "id:" + t.text; break;
            case TokenKind::Function: out += "fn:" + t.text; break;
            case TokenKind::AtKeyword: out += "at:" + t.text; break;
            case TokenKind::Hash: out += "#" + t.text; break;
            case TokenKind::String: out += "str:" + t.text; break;
            case TokenKind::BadString: out += "bad-str"; break;
            case TokenKind::Url: out += "url:" + t.text; break;
            case TokenKind::BadUrl: out += "bad-url"; break;
            case TokenKind::Delim: out += "'" + t.text + "'"; break;
            // std::to_string writes six decimals and "inf" for infinity, which is why the expected
            // lines read n:0.500000 for .5 and n:inf for 1e400.
            case TokenKind::Number: out += "n:" + std::to_string(t.number); break;
            case TokenKind::Percentage: out += "%:" + std::to_string(t.number); break;
            case TokenKind::Dimension: out += "dim:" + std::to_string(t.number) + t.text; break;
            case TokenKind::Whitespace: out += "_"; break;
            case TokenKind::Cdo: out += "<!--"; break;
            case TokenKind::Cdc: out += "-->"; break;
            case TokenKind::Colon: out += ":"; break;
            case TokenKind::Semicolon: out += ";"; break;
            case TokenKind::Comma: out += ","; break;
            case TokenKind::OpenSquare: out += "["; break;
            case TokenKind::CloseSquare: out += "]"; break;
            case TokenKind::OpenParen: out += "("; break;
            case TokenKind::CloseParen: out += ")"; break;
            case TokenKind::OpenCurly: out += "{"; break;
            case TokenKind::CloseCurly: out += "}"; break;
        }
    }
    return out;
}

TEST(CssTokens, ReadAsTheSyntaxLevel3TokenizerReadsThem) {
    // Each case gives the text, its tokens as shown() writes them, and whether the tokenizer
    // should find it read without a parse error.
    struct Case {
        std::string_view text;
        std::string tokens;
        bool clean = true;
    };
    // An unclosed comment, an escaped line break, a bad string or a bad url each make a case
    // unclean; the others stay clean.
    const Case cases[] = {
        // comments between any two tokens, never a token themselves
        {"/**/a/* x */:/**/b/**/", "id:a : id:b"},
        {"a /* open", "id:a _", false},
        // escapes: hex with one blank after them, or any character for itself
        {"f\\69lter \\66 ont-size \\000066 x", "id:filter _ id:font-size _ id:fx"},
        {"\\31 0 \\:x", "id:10 _ id::x"},
        {"a\\\nb", "id:a '\\' _ id:b", false},
        {"\\0 \\110000 \\D800 ", "id:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // numbers with sign and exponent, dimensions, percentages
        {"+.5 -1e3 1E+2px 2em 1e 50% 1.5.5 12abc",
         "n:0.500000 _ n:-1000.000000 _ dim:100.000000px _ "
         "dim:2.000000em _ dim:1.000000e _ %:50.000000 _ n:1.500000 "
         "n:0.500000 _ dim:12.000000abc"},
        {"1e400 1e-400 -1e400", "n:inf _ n:0.000000 _ n:-inf"},
        {"2000000p\\78  1\\65 6 2\\65 6", "dim:2000000.000000px _ dim:1.000000e6 _ dim:2.000000e6"},
        // strings, urls and functions
        {"'a\\27 b' \"c\\\nd\" 'e\nf'", "str:a'b _ str:cd _ bad-str _ id:f str:", false},
        {"url( #a ) URL('#b') u\\72l(#c) url(#d e) url(x", "url:#a _ fn:URL str:#b ) _ url:#c _ bad-url _ url:x",
         false},
        {"scale(2, 3)translate(1e1px)", "fn:scale n:2.000000 , _ n:3.000000 ) fn:translate dim:10.000000px )"},
        // every kind of blank, and the rest
        {"a\t\n\r\f b!important @media #x # <!-- -->",
         "id:a _ id:b '!' id:important _ at:media _ #x _ '#' _ <!-- _ -->"},
    };
    for (const Case& c : cases) {
        const Tokens tokens = tokenize(c.text);
        EXPECT_EQ(shown(tokens.list), c.tokens) << c.text;
        EXPECT_EQ(tokens.clean, c.clean) << c.text;
    }
    // Each token knows its bytes and whether an escape was written in it.
    const Tokens spans = tokenize("a /**/ f\\69lter");
    // The comment splits the blanks into two whitespace tokens, so four tokens remain; the name's
    // span, 7 to 15, covers its eight written bytes, not the six of its unescaped text.
    ASSERT_EQ(spans.list.size(), 4u);
    EXPECT_EQ(spans.list[3].start, 7u);
    EXPECT_EQ(spans.list[3].end, 15u);
    EXPECT_TRUE(spans.list[3].escaped);
    EXPECT_FALSE(spans.list[0].escaped);
}

TEST(CssDeclarations, ReadAsTheLibrarysDeclarationListParser) {
    struct Case {
        std::string_view text;
        std::vector<std::string> read;  // "name=value" with the value's tokens, "!" when important
    };
    // Writes each declaration as name=value with a trailing "!" when important, so a case can list
    // what it expects as plain strings.
    const auto declared = [](const std::vector<Declaration>& list) {
        std::vector<std::string> out;
        for (const Declaration& d : list) out.push_back(d.name + "=" + shown(d.value) + (d.important ? "!" : ""));
        return out;
    };
    // A ";" inside a function's parentheses or inside a block does not end a declaration, and
    // "a{opacity:.5}" yields no declaration at all.
    const Case cases[] = {
        {"fill:red; stroke : blue", {"fill=id:red", "stroke=id:blue"}},
        {"/**/FONT-Size/**/:/**/12px/**/", {"font-size=dim:12.000000px"}},
        {"f\\69lter:url(#x) ! important;;", {"filter=url:#x!"}},
        {"opacity:.5!/**/IMPORTANT", {"opacity=n:0.500000!"}},
        {"font:bold\t12px/1.5 'A; B', serif",
         {"font=id:bold _ dim:12.000000px '/' n:1.500000 _ str:A; B , _ id:serif"}},
        // what is no declaration is passed over up to the next ";" outside blocks
        {"12px; a b: c; x:f(;); @media { y: z } w:v", {"x=fn:f ; )", "w=id:v"}},
        {"a{opacity:.5}", {}},
    };
    // The whole list is compared, so an extra or a lost declaration fails as surely as a misread
    // one.
    for (const Case& c : cases) EXPECT_EQ(declared(declarations(c.text)), c.read) << c.text;
}

TEST(CssStyleSheets, KeepTheRulesTheLibraryKeeps) {
    // The "<!--" and "-->" around the sheet are passed over; @import and @media are listed by
    // name, but the rule inside @media is not kept, leaving two rules.
    const StyleSheet sheet = style_sheet(
        "<!-- @import url(a.css); @media screen { g { opacity: .5 } }\n"
        "g > .a, #b:lang(en) { fill: red; stroke-width: 2 !important } rect{mask:url(#m)} -->");
    ASSERT_EQ(sheet.rules.size(), 2u);
    EXPECT_EQ(shown(sheet.rules[0].prelude), "id:g _ '>' _ '.' id:a , _ #b : fn:lang id:en )");
    ASSERT_EQ(sheet.rules[0].declarations.size(), 2u);
    EXPECT_EQ(sheet.rules[0].declarations[1].name, "stroke-width");
    EXPECT_TRUE(sheet.rules[0].declarations[1].important);
    EXPECT_EQ(sheet.rules[1].declarations[0].name, "mask");
    EXPECT_EQ(sheet.at_rules, (std::vector<std::string>{"import", "media"}));
    EXPECT_TRUE(sheet.clean);
    // A "}" that closes nothing, or a string left open, makes a sheet unclean.
    EXPECT_FALSE(style_sheet("a { b: c } }").clean);
    EXPECT_FALSE(style_sheet("a { b: 'c").clean);

    // Blanks, a comment, an escape, quotes and upper case inside :lang() still yield tags; ":
    // lang(y)" still counts, while a bare ":lang" without arguments names nothing.
    EXPECT_EQ(languages(style_sheet(":lang(en) x:lang( \"de-1996\" , fr ) :LANG(/**/x-\\61) : lang(y) :lang")),
              (std::vector<std::string>{"en", "de-1996", "fr", "x-a", "y"}));
}

TEST(CssValues, ReadAsTheLibraryReadsThem) {
    EXPECT_EQ(length(value("10")), (Length{10}));
    // The sign is dropped and 2in is 2 × 96 = 192 px; the comment and the final !important are
    // left off before the length is read.
    EXPECT_EQ(length(value(" -2IN/**/ !important ")), (Length{192}));
    EXPECT_EQ(length(value("1e12p\\78")), (Length{1e12}));
    EXPECT_EQ(length(value("3em")), (Length{3, Length::Unit::Em}));
    // A percentage becomes a fraction: 50% gives 0.5.
    EXPECT_EQ(length(value("50%")), (Length{0.5, Length::Unit::Percent}));
    // No length for empty text, two values, an unknown unit, a keyword, a number too large for a
    // double, or a trailing comma.
    for (const std::string_view bad : {"", "10 20", "10furlong", "auto", "1e400", "10px,"})
        EXPECT_FALSE(length(value(bad))) << bad;

    EXPECT_EQ(font_size(value("XX-Large")), (Length{32}));
    EXPECT_EQ(font_size(value("larger")), (Length{1.2, Length::Unit::Em}));
    // Every token that reads as a size is listed, so the 1.5 after "/" counts as well, while "9px"
    // inside the quoted family name is part of a string token and does not.
    EXPECT_EQ(shorthand_font_sizes(value("italic bold\t2000000px/1.5 \"Font 9px\", serif")),
              (std::vector<Length>{Length{2000000}, Length{1.5}}));

    EXPECT_TRUE(is_keyword(value(" NONE "), "none"));
    EXPECT_TRUE(is_keyword(value("\\61uto"), "auto"));
    EXPECT_FALSE(is_keyword(value("none none"), "none"));

    // "5x" is a dimension, not a number, so it counts as one more value of infinite size.
    EXPECT_EQ(numbers(value("0,0 -10 1e2, 5x")),
              (std::vector<double>{0, 0, -10, 100, std::numeric_limits<double>::infinity()}));

    // Names are lowered, units are dropped (90deg gives 90), skewX's arguments stop at "x", and
    // "scale(" left open still counts with no arguments.
    const auto list = functions(value("Matrix(1,0 0 1 0 0) rotate(90deg)skewX(1 x 2) scale("));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "matrix");
    EXPECT_EQ(list[0].arguments, (std::vector<double>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(list[1].arguments, (std::vector<double>{90}));
    EXPECT_EQ(list[2].arguments, (std::vector<double>{1}));
    EXPECT_EQ(list[3].name, "scale");

    std::vector<std::string> ids;
    // Quotes, blanks and escapes inside url() still give a, b and c; "other.svg#d" gives d; url(e)
    // has no '#', and "#f" stands outside any url(), so neither adds an id.
    add_url_ids("fill:url(#a) URL( '#b' ) u\\72l(\\23 c) url(other.svg#d) url(e) #f", ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));

    // Hex escapes take one following blank, escaped "\n" and "\r\n" disappear, and the final lone
    // backslash adds nothing.
    EXPECT_EQ(unescaped("d\\61ta:\\000064 \\\nx\\\r\ny\\"), "data:dxy");
}

}  // namespace
}  // namespace platform::svglib::css
