/*
 * Tests for the SVG processor: finding elements by selector, matching ids and numbered prefixes,
 * cutting byte ranges, and splitting a face's text into layer texts. The helpers parse_ok, found
 * and layers turn each result into plain text, so every case compares strings. The layers helper
 * also checks that each layer's text equals the face spliced with that layer's cuts. The internal
 * steps has_numbered_prefix, matches_id and cut_ranges, from processor_steps.hpp, are tested
 * directly alongside the public calls.
 */
#include "tavrin_core/svg/processor.hpp"

#include "tavrin_core/svg/internal/processor_steps.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin_core::svg::processor {
namespace {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Range;
using ::testing::StartsWith;

// A parse failure is recorded with the reader's message, and an empty Document is returned so the
// test carries on to its later checks instead of stopping.
Document parse_ok(std::string_view text) {
    auto doc = parse_document(text);
    EXPECT_TRUE(doc.has_value()) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// The text of the element a selector finds, or "none".
std::string found(std::string_view text, ElementSelector selector) {
    const Document doc = parse_ok(text);
    const Node* node = find_element(doc, selector);
    // The node's range holds byte offsets into the source text, so substr gives the element's
    // whole source, start tag through end tag with its children, e.g. "<g id='a'><rect
    // id='a'/></g>".
    return node ? std::string(text.substr(node->range.start, node->range.size())) : "none";
}

// prefix("bitH") passes over bitH, bitH_, bitH_1a, bitH-1, bitH_1_lit and bitHx_1 before reaching
// bitH_007. That is the first id whose rest after "bitH_" is all digits, and leading zeros are
// allowed. prefix("bit") finds nothing because "H" follows "bit", not "_".
TEST(FindElement, MatchesByIdOrNumberedPrefix) {
    const std::string ids = "<svg><g id='bitH'/><g id='bitH_'/><g id='bitH_1a'/><g id='bitH-1'/><g id='bitH_1_lit'/>"
                            "<g id='bitHx_1'/><g id='bitH_007'/><g id='bitH_0'/></svg>";
    EXPECT_EQ(found(ids, ElementSelector::prefix("bitH")), "<g id='bitH_007'/>");
    EXPECT_EQ(found(ids, ElementSelector::id("bitH")), "<g id='bitH'/>");
    EXPECT_EQ(found(ids, ElementSelector::id("bitH_0")), "<g id='bitH_0'/>");
    EXPECT_EQ(found(ids, ElementSelector::prefix("bit")), "none");

    struct Case {
        std::string id;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"bitH_0", true},   {"bitH_12", true},   {"bitH_007", true}, {"bitH", false},   {"bitH_", false},
        {"bitH_1a", false}, {"bitH-1", false},   {"bitH_1_lit", false}, {"bitHx_1", false}, {"_1", false},
    };
    // "_1" fails for prefix "bitH" because it does not start with the prefix. "bitH_1_lit" fails
    // because the digits must run to the end of the id.
    for (const Case& c : cases) EXPECT_EQ(has_numbered_prefix(c.id, "bitH"), c.matches) << c.id;
}

TEST(FindElement, SkipsMetadataAndNamespacedIds) {
    struct Case {
        std::string text;
        ElementSelector selector;
        std::string element;
    };
    const std::vector<Case> cases = {
        // The first in document order, parents before children.
        {"<svg><g id='a'><rect id='a'/></g><rect id='a'/></svg>", ElementSelector::id("a"),
         "<g id='a'><rect id='a'/></g>"},
        {"<svg id='a'><g id='a'/></svg>", ElementSelector::id("a"), "<svg id='a'><g id='a'/></svg>"},
        // Nothing in metadata, nor metadata itself, marks a place.
        {"<svg><metadata id='a'><g id='a'/><x:m xmlns:x='urn:x'><g id='a'/></x:m></metadata><rect id='a'/></svg>",
         ElementSelector::id("a"), "<rect id='a'/>"},
        {"<s:svg xmlns:s='urn:s'><s:metadata><s:g id='d_1'/></s:metadata></s:svg>", ElementSelector::prefix("d"),
         "none"},
        // Any prefix on the element; the id must have no namespace.
        {"<svg xmlns:x='urn:x'><x:g x:id='a'/><x:g id='a'/></svg>", ElementSelector::id("a"), "<x:g id='a'/>"},
        // Ids compare decoded.
        {"<svg><g id='a&amp;b'/></svg>", ElementSelector::id("a&b"), "<g id='a&amp;b'/>"},
        {"<svg><g/></svg>", ElementSelector::id(""), "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.text, c.selector), c.element) << c.text;
}

// The result lines up with the selectors index by index. A selector that repeats, here id("a"),
// gets the same node again. prefix("b") finds b_2 before b_1 because order follows the document,
// not the number. prefix("m") skips m_1 inside metadata and finds m_3. prefix("a") finds nothing,
// since no id has the form a_ followed by digits.
TEST(FindElements, FindsTheFirstMatchOfEverySelectorInOnePass) {
    const std::string text =
        "<svg><metadata><g id='m_1'/><g id='a'/></metadata><g id='b_2'><rect id='a'/></g><g id='a'/>"
        "<g id='b_1'/><g id='m_3'/><g id='c'/></svg>";
    const Document doc = parse_ok(text);
    const std::vector<ElementSelector> selectors = {
        ElementSelector::id("a"),     ElementSelector::prefix("b"), ElementSelector::id("a"),
        ElementSelector::prefix("m"), ElementSelector::id("b_1"),   ElementSelector::id("missing"),
        ElementSelector::prefix("a"), ElementSelector::id("c"),
    };
    const std::vector<std::string> expected = {
        "<rect id='a'/>", "<g id='b_2'><rect id='a'/></g>", "<rect id='a'/>", "<g id='m_3'/>",
        "<g id='b_1'/>",  "none",                            "none",           "<g id='c'/>",
    };
    const std::vector<const Node*> all = find_elements(doc, selectors);
    // One entry per selector, null where nothing matched, so indexing by k below stays in range.
    ASSERT_EQ(all.size(), selectors.size());
    for (std::size_t k = 0; k < selectors.size(); ++k) {
        const std::string got = all[k] ? std::string(text.substr(all[k]->range.start, all[k]->range.size())) : "none";
        EXPECT_EQ(got, expected[k]) << k;
    }
}

// Ids must match exactly, so "hand_1" is not taken by "hand". Prefixes need "_" and digits after
// them. A prefix that itself holds "_" works: "x_y_2" matches "x_y". "y_2" matches neither list.
TEST(MatchesId, TakesIdsAndNumberedPrefixes) {
    const std::vector<std::string_view> ids = {"hand", "a_1"};
    const std::vector<std::string_view> prefixes = {"dot", "x_y"};
    for (const auto& [id, matches] : std::vector<std::pair<std::string_view, bool>>{
             {"dot_1", true}, {"dot_10", true}, {"dot_x", false}, {"dots_1", false}, {"dot", false},
             {"hand", true}, {"hand_1", false}, {"a_1", true}, {"x_y_2", true}, {"x_y", false}, {"y_2", false}}) {
        EXPECT_EQ(matches_id(id, ids, prefixes), matches) << id;
    }
}

// Ranges are half-open and applied in the order given. {1,3} and {3,5} remove "1234" to leave
// "056789". With {1,6}, {2,4}, {5,8}, the range {2,4} lies inside {1,6}, and {5,8} starts inside
// it, so both are skipped whole. The result is "0" plus "6789". The empty range {2,2} removes
// nothing.
TEST(CutRanges, SkipsRangesInsideOnesAlreadyCut) {
    const std::string text = "0123456789";
    struct Case {
        std::vector<Range> ranges;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{}, "0123456789"},
        {{{0, 10}}, ""},
        {{{1, 3}, {3, 5}}, "056789"},          // adjacent ranges are both cut
        {{{1, 6}, {2, 4}, {5, 8}}, "06789"},   // inner skipped, overlapping skipped whole
        {{{2, 2}, {9, 10}}, "012345678"},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_ranges(text, c.ranges), c.out);
}

// Layers written as texts, "-" for an absent one. Each is the face with its cuts made.
std::vector<std::string> layers(std::string_view svg, std::vector<std::string_view> remove_ids,
                                std::vector<std::string_view> remove_prefixes, std::vector<ElementSelector> cuts) {
    const auto result = split_at_elements(svg, remove_ids, remove_prefixes, cuts);
    EXPECT_TRUE(result.has_value()) << result.error();
    std::vector<std::string> out;
    if (!result) return out;
    // The list always has one more entry than there are cuts, whether or not each cut matched.
    EXPECT_EQ(result->size(), cuts.size() + 1);
    for (const auto& layer : *result) {
        out.push_back(layer ? layer->text : "-");
        // A present layer's cut must reproduce its text exactly when spliced from the face, so the
        // recorded cuts and the text cannot drift apart.
        if (layer) EXPECT_EQ(platform::xml::splice(svg, layer->cut), layer->text);
    }
    return out;
}

TEST(SplitAtElements, CutsLayersAroundTheElements) {
    using S = ElementSelector;
    struct Case {
        std::string name, svg;
        std::vector<std::string_view> remove_ids, remove_prefixes;
        std::vector<ElementSelector> cuts;
        std::vector<std::string> layers;
    };
    // Layer k holds the drawn elements between cut k-1 and cut k. The cut elements themselves,
    // along with groups, defs and metadata, stay in every layer; groups only lose drawn children
    // that belong to other segments. A cut that matches nothing, or is found before the previous
    // cut, gives an absent layer. A drawn element that encloses a cut lands in no layer. Segments
    // holding only non-drawn content such as gradients, clip paths, symbols and whitespace groups
    // are absent, except layer 0.
    const std::vector<Case> cases = {
        {"no cuts: one layer, removed elements cut",
         "<svg><rect id='a'/><g id='h'><path/></g><circle/></svg>", {"h"}, {}, {},
         {"<svg><rect id='a'/><circle/></svg>"}},
        {"drawn elements go to the layer of their segment",
         "<svg><rect id='bg'/><g id='hand'><path/></g><circle id='top'/></svg>", {"hand"}, {}, {S::id("hand")},
         {"<svg><rect id='bg'/></svg>", "<svg><circle id='top'/></svg>"}},
        {"groups, definitions and metadata stay in every layer",
         "<svg><defs><linearGradient id='g'><stop/></linearGradient><path id='p'/></defs>"
         "<g class='x'><rect/></g><g id='m'/><g><use/></g><metadata><rect/></metadata></svg>",
         {"m"}, {}, {S::id("m")},
         {"<svg><defs><linearGradient id='g'><stop/></linearGradient><path id='p'/></defs>"
          "<g class='x'><rect/></g><g></g><metadata><rect/></metadata></svg>",
          "<svg><defs><linearGradient id='g'><stop/></linearGradient><path id='p'/></defs>"
          "<g class='x'></g><g><use/></g><metadata><rect/></metadata></svg>"}},
        {"a cut that matches nothing leaves its layer absent",
         "<svg><rect/><g id='a'/><circle/><g id='b'/><line/></svg>", {}, {}, {S::id("a"), S::id("none"), S::id("b")},
         {"<svg><rect/><g id='a'/><g id='b'/></svg>", "-", "<svg><g id='a'/><circle/><g id='b'/></svg>",
          "<svg><g id='a'/><g id='b'/><line/></svg>"}},
        {"cuts in reverse document order: the second gets no layer",
         "<svg><rect/><g id='b'/><circle/><g id='a'/><line/></svg>", {}, {}, {S::id("a"), S::id("b")},
         {"<svg><rect/><g id='b'/><circle/><g id='a'/></svg>", "-", "<svg><g id='b'/><g id='a'/><line/></svg>"}},
        {"segments holding nothing drawn have no layer; layer 0 is always there",
         "<svg><g id='a'/><linearGradient/><clipPath><rect/></clipPath><symbol><use/></symbol><g> </g>"
         "<g id='b'/><text>t<text/></text></svg>",
         {}, {}, {S::id("a"), S::id("b")},
         {"<svg><g id='a'/><linearGradient/><clipPath><rect/></clipPath><symbol><use/></symbol><g> </g>"
          "<g id='b'/></svg>",
          "-",
          "<svg><g id='a'/><linearGradient/><clipPath><rect/></clipPath><symbol><use/></symbol><g> </g>"
          "<g id='b'/><text>t<text/></text></svg>"}},
        {"a drawn element around a cut is in no layer",
         "<svg><rect/><text>12<tspan id='c'>:</tspan>00</text><line/></svg>", {}, {}, {S::id("c")},
         {"<svg><rect/></svg>", "<svg><line/></svg>"}},
        {"a removed element inside a drawn one stays cut from the drawn one's layer",
         "<svg><rect/><text>a<tspan id='x'>b</tspan>c</text><g id='c'/><line/></svg>", {"x"}, {}, {S::id("c")},
         {"<svg><rect/><text>ac</text><g id='c'/></svg>", "<svg><g id='c'/><line/></svg>"}},
        {"a removed group around a cut goes from every layer",
         "<svg><rect/><g id='h'><circle/><g id='c'/></g><line/></svg>", {"h"}, {}, {S::id("c")},
         {"<svg><rect/></svg>", "<svg><line/></svg>"}},
        {"a removed group inside a removed group is cut once",
         "<svg><g id='o'><g id='i_1'><path/></g><rect/></g><circle/></svg>", {"o"}, {"i"}, {},
         {"<svg><circle/></svg>"}},
        {"metadata ids are removed but never cut at",
         "<svg><metadata><g id='a'/><g id='k'/></metadata><rect/><g id='a'/><circle/></svg>", {"k"}, {},
         {S::id("a")},
         {"<svg><metadata><g id='a'/></metadata><rect/><g id='a'/></svg>",
          "<svg><metadata><g id='a'/></metadata><g id='a'/><circle/></svg>"}},
        {"every element with a removed id goes",
         "<svg><rect id='d'/><g id='d'><circle/></g><line/></svg>", {"d"}, {}, {}, {"<svg><line/></svg>"}},
        {"numbered prefixes remove frames",
         "<svg><g id='dot_1'/><g id='dot_10'/><g id='dot_x'/><g id='dots_1'/></svg>", {}, {"dot"}, {},
         {"<svg><g id='dot_x'/><g id='dots_1'/></svg>"}},
        // A first cut that matches nothing leaves layer 0 with nothing drawn.
        {"prefixed and namespaced names count by local name",
         "<s:svg xmlns:s='urn:s'><s:rect/><s:g id='c'/><s:defs><s:path/></s:defs><s:path/></s:svg>", {}, {},
         {S::prefix("x"), S::id("c")},
         {"<s:svg xmlns:s='urn:s'><s:g id='c'/><s:defs><s:path/></s:defs></s:svg>",
          "<s:svg xmlns:s='urn:s'><s:rect/><s:g id='c'/><s:defs><s:path/></s:defs></s:svg>",
          "<s:svg xmlns:s='urn:s'><s:g id='c'/><s:defs><s:path/></s:defs><s:path/></s:svg>"}},
    };
    // The whole list of layer texts is compared at once, so an absent "-" in the wrong place fails
    // too.
    for (const Case& c : cases) {
        EXPECT_EQ(layers(c.svg, c.remove_ids, c.remove_prefixes, c.cuts), c.layers) << c.name;
    }
}

// The declaration, CRLF, DOCTYPE with its entity, comments, the CDATA holding "<rect/>", the
// processing instruction and the odd attribute spacing must all survive byte for byte. Only whole
// elements are cut.
TEST(SplitAtElements, KeepsEveryByteOutsideTheCuts) {
    const std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!DOCTYPE svg [ <!ENTITY blue \"#00f\"> ]>\n"
        "<!-- header &amp; -->\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
        "  <rect fill='&blue;'   width = \"1\" />\n"
        "  <g id=\"hand\" transform=\"rotate(0)\"><path d=\"M0 0\"/></g>\n"
        "  <![CDATA[ <rect/> ]]><?pi data?>\n"
        "  <use xlink:href=\"#x\"/>\n"
        "</svg>\n<!-- trailer -->\n";
    const std::vector<std::string> got = layers(svg, {"hand"}, {}, {ElementSelector::id("hand")});
    ASSERT_EQ(got.size(), 2u);
    const std::string hand = "<g id=\"hand\" transform=\"rotate(0)\"><path d=\"M0 0\"/></g>";
    const std::string rect = "<rect fill='&blue;'   width = \"1\" />";
    const std::string use = "<use xlink:href=\"#x\"/>";
    // Each expected layer is built by erasing from the face's own text. Layer 0 loses the removed
    // hand and the use drawn after the cut; layer 1 loses the hand and the rect drawn before it.
    std::string below = svg;
    below.erase(below.find(hand), hand.size());
    below.erase(below.find(use), use.size());
    std::string above = svg;
    above.erase(above.find(hand), hand.size());
    above.erase(above.find(rect), rect.size());
    EXPECT_EQ(got[0], below);
    EXPECT_EQ(got[1], above);
}

TEST(SplitAtElements, RefusesTooManyLayersOrTooMuchTextBeforeMakingAny) {
    // Three present layers: the one under "a" and one for each lone rect.
    const std::string svg = "<svg><rect id='a'/><rect/><rect id='b'/><rect/><!----></svg>";
    const std::vector<ElementSelector> cuts = {ElementSelector::id("a"), ElementSelector::id("b")};
    const std::vector<std::string_view> ids = {"a", "b"};
    const auto whole = split_at_elements(svg, ids, {}, cuts);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // total is the summed text of the present layers. The limits are inclusive: three layers and
    // exactly total bytes pass, while one byte or one layer fewer fails.
    std::size_t total = 0;
    for (const auto& layer : *whole) total += layer ? layer->text.size() : 0;
    EXPECT_TRUE(split_at_elements(svg, ids, {}, cuts, {.present_layers = 3, .text_bytes = total}).has_value());
    // Only text_bytes is lowered here; present_layers keeps its default of 64.
    const auto too_much = split_at_elements(svg, ids, {}, cuts, {.text_bytes = total - 1});
    ASSERT_FALSE(too_much.has_value());
    EXPECT_EQ(too_much.error(), fmt::format("the layers would hold more than {} bytes of text", total - 1));
    const auto too_many = split_at_elements(svg, ids, {}, cuts, {.present_layers = 2});
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "the face would have 3 layers, more than 2");

    // Thousands of cuts with a drawn element between each two are refused by
    // their count, without copying the text thousands of times.
    std::string many = "<svg><!--" + std::string(1 << 20, 'x') + "-->";
    // The face has a 1 MiB comment followed by 5000 cuts, each with a rect after it. That makes
    // 5001 present layers, layer 0 plus one per cut, and each would copy the comment. The count
    // alone makes the call fail.
    std::vector<std::string> names;
    for (int k = 0; k < 5000; ++k) {
        names.push_back("m" + std::to_string(k));
        many += "<circle id='" + names.back() + "'/><rect/>";
    }
    many += "</svg>";
    std::vector<ElementSelector> many_cuts;
    for (const auto& name : names) many_cuts.push_back(ElementSelector::id(name));
    const std::vector<std::string_view> many_ids(names.begin(), names.end());
    const auto refused = split_at_elements(many, many_ids, {}, many_cuts);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the face would have 5001 layers, more than 64");
}

// The g is never closed. The error is parse_failure's form, "Failed to parse SVG: " followed by
// the reader's reason, and only its start is checked.
TEST(SplitAtElements, RefusesTextThatDoesNotParse) {
    const std::vector<ElementSelector> cuts = {ElementSelector::id("a")};
    const auto result = split_at_elements("<svg><g></svg>", {}, {}, cuts);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Failed to parse SVG: mismatched tag at line 1"));
}

}  // namespace
}  // namespace tavrin_core::svg::processor
