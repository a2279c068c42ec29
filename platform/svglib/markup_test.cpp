/*
 * Tests how the markup pass reads SVG text: which metadata is cut before librsvg sees it, what
 * each id's first element is, where filters are named, how the filter-free copy is written, and
 * how chosen elements are split into small drawings. Most cases go through CheckedText, which
 * parses, checks and cuts a text. The `scan` helper instead parses and checks by hand, so
 * markup::scan runs over exactly the nodes the check leaves in the drawing. Small drawings are
 * compared by their text and members alone.
 */
#include "platform/svglib/markup.hpp"

#include "platform/svglib/checked_text.hpp"
#include "platform/svglib/embedded.hpp"

#include <gtest/gtest.h>

namespace platform::svglib::markup {
namespace {

// Records a test failure with the reader's message when the text is refused, and returns null so
// that callers can stop instead of dereferencing.
std::shared_ptr<const CheckedText> checked(std::string_view text) {
    auto out = CheckedText::read(std::string(text));
    EXPECT_TRUE(out) << (out ? std::string() : out.error());
    return out ? *out : nullptr;
}

// What the library reads of a text.
std::string cut(std::string_view text) {
    // An empty string when the check fails, so a case that should have been read fails its
    // comparison instead of crashing.
    const auto c = checked(text);
    return c ? c->text() : std::string();
}

// The scan of a text, over the nodes the check leaves in the drawing.
Scan scan(std::string_view text) {
    // The check's `outside` cut is passed on so that metadata and other cut nodes add no ids,
    // filters or edits, as they do in the real pass.
    const auto doc = xml::parse(text);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    const auto verdict = embedded::check(text, *doc);
    EXPECT_TRUE(verdict);
    return verdict ? markup::scan(text, *doc, verdict->outside) : Scan{};
}

// The small drawings of a checked text, as texts.
SmallDrawings small_drawings(std::string_view text, std::span<const std::string_view> ids) {
    // Only the text and members are copied; unfilters and image pixels are left empty and zero
    // because no test here compares them.
    SmallDrawings out;
    const auto c = checked(text);
    if (!c) return out;
    auto made = c->small_drawings(ids);
    out.whole = std::move(made.whole);
    for (auto& small : made.drawings) out.drawings.push_back({small.text->text(), std::move(small.members), {}, 0});
    return out;
}

// Each expected cut is the input with every metadata element removed whole, start tag to end tag,
// and every other byte unchanged, including doctype subsets, comments and CDATA that merely
// contain "<metadata>" or "]>".
TEST(MarkupScan, CutsEveryMetadataElementAndKeepsTheRestByteForByte) {
    struct Case {
        std::string_view input;
        std::string_view cut;
    };
    const Case cases[] = {
        {R"(<svg><metadata><g id="a"/></metadata><g id="a"/></svg>)", R"(<svg><g id="a"/></svg>)"},
        {"<svg>\n  <metadata/>\n  <rect/>\n</svg>", "<svg>\n  \n  <rect/>\n</svg>"},
        // any prefix, nested metadata, several blocks, attributes holding ">"
        {R"(<s:svg xmlns:s="x"><s:metadata a=">"><metadata><x/></metadata></s:metadata>)"
         R"(<b/><metadata>t</metadata></s:svg>)",
         R"(<s:svg xmlns:s="x"><b/></s:svg>)"},
        // metadata in its own namespace, and inside a drawing group
        {R"(<svg><g><m:metadata xmlns:m="urn:m"><m:x/></m:metadata><rect/></g></svg>)", R"(<svg><g><rect/></g></svg>)"},
        // comments, CDATA, instructions and the document type are passed over, not read as tags
        {R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e "<metadata>">]>)"
         R"(<svg><!-- <metadata> --><![CDATA[<metadata>]]><metadata><![CDATA[</metadata>]]></metadata></svg>)",
         R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e "<metadata>">]>)"
         R"(<svg><!-- <metadata> --><![CDATA[<metadata>]]></svg>)"},
        {R"(<!DOCTYPE svg [<!ENTITY e "a]>b"><!-- ]> -->]>)"
         R"(<svg><?p <metadata>?>&lt;metadata/&gt;<metadata a="&e;">&e;</metadata></svg>)",
         R"(<!DOCTYPE svg [<!ENTITY e "a]>b"><!-- ]> -->]><svg><?p <metadata>?>&lt;metadata/&gt;</svg>)"},
        // an element merely starting with the name is no metadata element
        {"<svg><metadatax/></svg>", "<svg><metadatax/></svg>"},
        {"<svg><metadatax><metadata/></metadatax></svg>", "<svg><metadatax></metadatax></svg>"},
    };
    // The input is streamed into the failure message so a failing case can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(cut(c.input), c.cut) << c.input;
}

// Each text must be refused with exactly the XML reader's own error, so the refusal is the
// parser's and is never a guess made by the cut.
TEST(MarkupScan, ATextTheXmlReaderRefusesIsNeverHandedOn) {
    // What the library would read of it cannot be known.
    for (const std::string_view text : {
             std::string_view("<svg><metadata/><g a=\"1></svg>"),
             std::string_view("<svg><metadata><g></svg>"),
             std::string_view("<svg><metadata/><g id=\"a\"/></svg><junk/>"),
             std::string_view(R"(<svg><metadata/><x:g id="a"/></svg>)"),  // unbound prefix
             // elements from an entity have no place of their own in the text
             std::string_view(R"(<!DOCTYPE svg [<!ENTITY m "<metadata/>">]><svg><metadata/>&m;<g id="a"/></svg>)"),
         }) {
        const auto refused = CheckedText::read(std::string(text));
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), xml::parse(text).error());
    }
}

// "only_meta" must be absent because metadata is outside the drawing. "twice" is a group because
// its first element outside metadata is a `g`. "redeclared" and "inner" are not groups because a
// default namespace of urn:other holds them. Ids are keyed by their decoded values: `&amp;` and
// `&#x41;` are expanded, and the tab becomes a space.
TEST(MarkupScan, NotesWhetherTheFirstElementOfEachIdIsAnSvgGroup) {
    const auto s = scan(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:o="urn:other"
     xmlns:s="http://www.w3.org/2000/svg">
  <metadata><rect id="twice"/><g id="only_meta"/></metadata>
  <g id="twice"/><rect id="twice"/>
  <circle id="round"/>
  <o:g id="foreign"/>
  <s:g id="prefixed"/>
  <g xmlns="urn:other" id="redeclared"><g id="inner"/></g>
  <g id="after"/>
  <g id="a&amp;b"/><g id="x&#x41;"/><g id="tab	bed"/>
</svg>)");
    const std::unordered_map<std::string, bool> expected{
        {"twice", true},      {"round", false},   {"foreign", false}, {"prefixed", true},
        {"redeclared", false}, {"inner", false},  {"after", true},    {"a&b", true},
        {"xA", true},          {"tab bed", true},
    };
    std::unordered_map<std::string, bool> groups;
    for (const auto& [id, facts] : s.elements) groups[id] = facts.group;
    EXPECT_EQ(groups, expected);
}

// The filter on "leaf" marks its anonymous parent, "mid" and "outer" through the parent pass.
// "uses" counts as filtered only because it holds a `use`. "holds_metadata" stays false because
// its metadata, with its filter and `use`, is skipped as outside.
TEST(MarkupScan, NotesFiltersInsideEachElement) {
    const auto s = scan(R"svg(<svg xmlns="http://www.w3.org/2000/svg">
  <g id="outer"><g id="mid"><g><rect id="leaf" filter="url(#f)"/></g></g><rect id="sibling"/></g>
  <g id="styled" style="opacity:1;filter:url(#f)"/>
  <g id="none" filter="none"><rect id="plain"/></g>
  <g id="uses"><use href="#leaf"/></g>
  <g id="holds_metadata"><metadata filter="url(#f)"><use href="#leaf"/></metadata></g>
  <g id="after"/>
</svg>)svg");
    std::unordered_map<std::string, bool> filtered;
    for (const auto& [id, facts] : s.elements) filtered[id] = facts.filtered;
    const std::unordered_map<std::string, bool> expected{
        {"outer", true}, {"mid", true},    {"leaf", true}, {"sibling", false}, {"styled", true},
        {"none", false}, {"plain", false}, {"uses", true}, {"holds_metadata", false}, {"after", false},
    };
    EXPECT_EQ(filtered, expected);
}

// Only the name "filter" is renamed: in the attribute name, in a style value, and in style sheet
// text, including CDATA. The id "filter_1", the url(#filter) value, `filterUnits`, the filter
// element, text content and a comment inside a style element all stay unchanged. The metadata with
// its own filter is gone from the copy.
TEST(MarkupScan, TheCopyWithoutFiltersRenamesFilterWordsWithoutTouchingIdsOrText) {
    const std::string_view input =
        R"svg(<svg><metadata><g filter="x"/></metadata>)svg"
        R"svg(<g id="filter_1" filter="url(#filter)" style="a:b;filter:url(#f)"><text>filter</text></g>)svg"
        R"svg(<style>.x{filter:none}<!-- filter --></style><metadata><style>filter</style></metadata>)svg"
        R"svg(<style><![CDATA[.y{filter:url(#f)}]]></style><filter id="f" filterUnits="userSpaceOnUse"/></svg>)svg";
    const auto c = checked(input);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->has_filters());
    EXPECT_EQ(c->without_filters()->text(),
              R"svg(<svg><g id="filter_1" fi-ter="url(#filter)" style="a:b;fi-ter:url(#f)"><text>filter</text></g>)svg"
              R"svg(<style>.x{fi-ter:none}<!-- filter --></style>)svg"
              R"svg(<style><![CDATA[.y{fi-ter:url(#f)}]]></style>)svg"
              R"svg(<filter id="f" filterUnits="userSpaceOnUse"/></svg>)svg");
    // An id and text content that spell the word are no filter, so nothing needs removing.
    EXPECT_FALSE(checked("<svg><g id=\"filter\"/><text>filter</text></svg>")->has_filters());
}

// Each body holds a reference, so its read value differs from its raw bytes and is written anew
// from what the reader read. Renaming inside `&filter;` would give `&fi-ter;`, which expands to a
// hidden element.
TEST(MarkupScan, TheCopyWithoutFiltersIsWrittenAsTheReaderReadTheText) {
    // Renaming inside a reference would name another entity, one the check never saw used.
    const std::string entities = R"(<!DOCTYPE svg [<!ENTITY filter " "><!ENTITY fi-ter "<g id='hidden'/>">]>)";
    struct Case {
        std::string_view body;
        std::string_view unfiltered;
    };
    // The `x:style` case is rewritten even though its namespace is urn:x, because the scanner
    // matches style elements by local name only. In the quote case, escaping for a single-quoted
    // value keeps `"` and writes `&` and `<` back as `&amp;` and `&lt;`. `&#x66;` decodes to "f",
    // so its name is renamed too, and the newline is written back as `&#10;`.
    const Case cases[] = {
        {R"~(<x:style xmlns:x="urn:x">filter&filter;</x:style>)~", R"~(<x:style xmlns:x="urn:x">fi-ter </x:style>)~"},
        {R"~(<style>a{filter:url(#f)}&filter;</style>)~", R"~(<style>a{fi-ter:url(#f)} </style>)~"},
        {R"~(<g style="&filter;filter:url(#f)"/>)~", R"~(<g style=" fi-ter:url(#f)"/>)~"},
        {R"~(<g style='filter:url("#f")&amp;&lt;'/>)~", R"~(<g style='fi-ter:url("#f")&amp;&lt;'/>)~"},
        {"<g style=\"filter:url(#f)&#10;&#x66;ilter:none\"/>", R"~(<g style="fi-ter:url(#f)&#10;fi-ter:none"/>)~"},
    };
    for (const Case& c : cases) {
        const std::string text = entities + "<svg>" + std::string(c.body) + "</svg>";
        const auto checked_text = checked(text);
        ASSERT_TRUE(checked_text && checked_text->has_filters()) << c.body;
        const std::string unfiltered = checked_text->without_filters()->text();
        EXPECT_EQ(unfiltered, entities + "<svg>" + std::string(c.unfiltered) + "</svg>") << c.body;
        // Reparsing must give the same node count as the original, which shows that no edit added
        // or lost an element through an entity.
        const auto again = xml::parse(unfiltered);
        ASSERT_TRUE(again) << c.body;
        EXPECT_EQ(again->size(), xml::parse(text)->size()) << c.body;
    }
}

// Ids by index: m3 0, u 1, m1 2, missing 3, outer 4, defined 5, m2 6, chosen 7, twice 8. "missing"
// names nothing, "chosen" stands in a switch, and "twice" names two elements, so indices 3, 7 and
// 8 go whole.
TEST(SmallDrawings, HoldTheRootStyleSheetsAncestorsElementsAndWhatTheyReferTo) {
    const std::string text =
        R"~(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)~"
        R"~(<defs><style>.a{fill:url(#sheen)}</style><linearGradient id="sheen"/><linearGradient id="unused"/>)~"
        R"~(<circle id="defined"/></defs>)~"
        R"~(<g transform="scale(2)"><rect width="9"/><svg:g xmlns:svg="http://www.w3.org/2000/svg" )~"
        R"~(id="outer" a=">"><circle id="m1" clip-path="url( '#clip' )"/><circle id="m2"/></svg:g></g>)~"
        R"~(<clipPath id="clip"><rect width="5" height="5"/></clipPath><circle id="m3"/><use id="u" href="#m3"/>)~"
        R"~(<switch><circle id="chosen"/></switch><circle id="twice"/><circle id="twice"/></svg><!-- after -->)~";
    const std::vector<std::string_view> ids = {"m3", "u", "m1", "missing", "outer", "defined", "m2", "chosen", "twice"};
    const SmallDrawings drawings = small_drawings(text, ids);
    EXPECT_EQ(drawings.whole, (std::vector<std::size_t>{3, 7, 8}));
    // The style sheet moves up into the fixed part after the root's start tag. "sheen" comes along
    // because the sheet refers to it, and "clip" because m1 refers to it through a spaced, quoted
    // url(). "unused", the scaled rect and the comment after the root are dropped, and the root is
    // closed with a written `</svg>`.
    ASSERT_EQ(drawings.drawings.size(), 1u);
    // In document order; m1 and m2 stand inside outer, which holds them already.
    EXPECT_EQ(drawings.drawings[0].members, (std::vector<std::size_t>{5, 4, 2, 6, 0, 1}));
    EXPECT_EQ(drawings.drawings[0].text,
              R"~(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="9" height="9">)~"
              R"~(<style>.a{fill:url(#sheen)}</style><defs><linearGradient id="sheen"/><circle id="defined"/></defs>)~"
              R"~(<g transform="scale(2)"><svg:g xmlns:svg="http://www.w3.org/2000/svg" id="outer" a=">">)~"
              R"~(<circle id="m1" clip-path="url( '#clip' )"/><circle id="m2"/></svg:g></g>)~"
              R"~(<clipPath id="clip"><rect width="5" height="5"/></clipPath>)~"
              R"~(<circle id="m3"/><use id="u" href="#m3"/></svg>)~");

    // A reference to an id that several elements have leaves the choice to the whole
    // drawing; the root cannot stand inside a small drawing.
    for (const std::string_view unheld : {
             R"~(<svg xmlns="http://www.w3.org/2000/svg"><g id="g" fill="url(#p)"/>)~"
             R"~(<pattern id="p"/><pattern id="p"/></svg>)~",
             R"~(<svg xmlns="http://www.w3.org/2000/svg" id="r"><g id="g"><use href="#r"/></g></svg>)~",
             R"~(<svg xmlns="http://www.w3.org/2000/svg" id="r"><style>g { fill: url(#r) }</style><g id="g"/></svg>)~",
         }) {
        // Each text is unheld in a different way: a reference to the repeated pattern id, a `use`
        // of the root, and a style sheet url() naming the root, which makes read_document refuse
        // the whole text.
        const std::vector<std::string_view> g = {"g"};
        EXPECT_EQ(small_drawings(unheld, g).whole, (std::vector<std::size_t>{0})) << unheld;
    }

    // Thousands of elements go in drawings of a bounded number each.
    std::string many = R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><g>)";
    std::vector<std::string> names;
    for (int k = 0; k < 3000; ++k) {
        names.push_back("m" + std::to_string(k));
        many += "<circle id=\"" + names.back() + "\"/>";
    }
    many += "</g></svg>";
    const std::vector<std::string_view> many_ids(names.begin(), names.end());
    const SmallDrawings chunked = small_drawings(many, many_ids);
    EXPECT_TRUE(chunked.whole.empty());
    ASSERT_GT(chunked.drawings.size(), 10u);
    std::size_t members = 0;
    for (const auto& drawing : chunked.drawings) {
        // A loose bound: MAX_CHUNK_NODES allows more members, but this short fixed part keeps each
        // drawing at 32.
        EXPECT_LE(drawing.members.size(), 128u);
        EXPECT_TRUE(drawing.text.ends_with("</g></svg>"));
        members += drawing.members.size();
    }
    EXPECT_EQ(members, 3000u);
}

// Colons, strings and delimiters count only outside braces. `&gt;` and `&#43;` are read as the XML
// reader decodes them, into ">" (harmless) and "+" (a sibling selector). A stray "}" and an
// unclosed comment count as uncertain readings, so they send the element whole too.
TEST(SmallDrawings, StyleSheetsThatSelectPastAncestorsSendEveryElementToTheWholeDrawing) {
    const struct {
        std::string_view css;
        bool whole;
    } cases[] = {
        {".a { fill: red; stroke: #000 } #m, circle > rect { display: inline }", false},
        {"/* a: comment */ g rect[x] { font-family: \"a:b\" }", false},
        {".a { clip-path: Url(#c) }", false},
        {"circle:first-child { display: none }", true},
        {"rect + circle { display: none }", true},
        {"rect ~ circle { display: none }", true},
        {"@media screen { circle { display: none } }", true},
        {"[id=\"m\"] { display: none }", true},
        {"c\\:x { display: none }", true},
        // read as the XML reader hands the style sheet on: a child selector
        {"circle &gt; rect { }", false},
        {"rect &#43; circle { }", true},
        {"a { b: c } }", true},
        {"/* open", true},
    };
    for (const auto& c : cases) {
        const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><style>)" +
                                 std::string(c.css) + R"(</style><circle id="m"/></svg>)";
        const std::vector<std::string_view> ids = {"m"};
        // With a single id, the whole list holds one index exactly when the sheet could select
        // past ancestors; otherwise "m" goes into a small drawing.
        EXPECT_EQ(small_drawings(text, ids).whole.size(), c.whole ? 1u : 0u) << c.css;
    }
}

}  // namespace
}  // namespace platform::svglib::markup
