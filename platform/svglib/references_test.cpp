#include "platform/svglib/references.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/xml/splice.hpp"

namespace platform::svglib::references {
namespace {

constexpr std::string_view SVG = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080">)~";

std::string svg(std::string_view body) { return std::string(SVG) + std::string(body) + "</svg>"; }

struct Checked {
    std::expected<std::vector<LeftOut>, std::string> cuts;
    std::string text;  // the text with the cuts applied, nested ones absorbed
};

Checked check_text(const std::string& text, double max_scale = 1) {
    const auto doc = xml::parse(text);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error());
    if (!doc) return {std::unexpected(std::string("unreadable")), {}};
    std::vector<xml::Range> metadata;
    for (std::uint32_t i = 0; i < doc->size(); ++i)
        if (doc->node(i).is_element() && doc->node(i).local_name == "metadata") metadata.push_back(doc->node(i).range);
    Checked out{check(text, *doc, xml::NodesCut(*doc, xml::merged(std::move(metadata))), max_scale), {}};
    if (!out.cuts) return out;
    std::vector<xml::Range> ranges;
    for (const LeftOut& cut : *out.cuts) ranges.push_back(cut.range);
    out.text = xml::splice(text, xml::merged(std::move(ranges)));
    return out;
}

std::string repeat(std::string_view part, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += part;
    return out;
}

// A chain of `links` elements, each referring to the next through `link`'s "{}" (the
// next index) and holding "{}" for the current one.
std::string chain(int links, const std::string& (*make)(int, int, std::string&)) {
    std::string out, part;
    for (int i = 0; i < links; ++i) out += make(i, links, part);
    return out;
}

const std::string& use_link(int i, int n, std::string& out) {
    out = "<g id=\"e" + std::to_string(i) + "\">" +
          (i + 1 < n ? "<use href=\"#e" + std::to_string(i + 1) + "\"/>" : std::string("<rect width=\"1\"/>")) + "</g>";
    return out;
}

const std::string& mask_link(int i, int n, std::string& out) {
    out = "<mask id=\"m" + std::to_string(i) + "\"><rect width=\"1920\" height=\"1080\" fill=\"#fff\"" +
          (i + 1 < n ? " mask=\"url(#m" + std::to_string(i + 1) + ")\"" : std::string()) + "/></mask>";
    return out;
}

const std::string& marker_link(int i, int n, std::string& out) {
    out = "<marker id=\"k" + std::to_string(i) + "\"><path d=\"M0 0L5 5\"" +
          (i + 1 < n ? " marker-start=\"url(#k" + std::to_string(i + 1) + ")\"" : std::string()) + "/></marker>";
    return out;
}

TEST(ReferencesDepth, ChainsPastTheLimitAreRefusedAndOthersPass) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> refusal;
    };
    const std::string nested_250 = repeat("<g>", 250) + "<use href=\"#e0\"/>" + repeat("</g>", 250);
    const Case cases[] = {
        {"use chain of 1000", svg("<defs>" + chain(1000, use_link) + "</defs><use href=\"#e0\"/>"),
         "The drawing's references nest 2002 deep, over the limit of 384"},
        {"use chain of 100", svg("<defs>" + chain(100, use_link) + "</defs><use href=\"#e0\"/>"), std::nullopt},
        {"mask chain of 200", svg("<defs>" + chain(200, mask_link) + "</defs><rect mask=\"url(#m0)\"/>"),
         "The drawing's references nest 402 deep, over the limit of 384"},
        {"marker chain", svg(chain(200, marker_link)), "The drawing's references nest 401 deep"},
        // deep XML with a few references, as a legitimate face may be
        {"250 groups and 20 uses", svg("<defs>" + chain(20, use_link) + "</defs>" + nested_250), std::nullopt},
        {"250 groups and 200 uses", svg("<defs>" + chain(200, use_link) + "</defs>" + nested_250),
         "The drawing's references nest 652 deep, over the limit of 384"},
        // a cycle counts every element it holds, and never loops
        {"use of its own group", svg(R"~(<g id="a"><use href="#a"/></g>)~"), std::nullopt},
        // references in a style sheet apply to any element
        {"style sheet chain", svg("<style>.a { mask: url(#m0) }</style><defs>" + chain(200, mask_link) + "</defs>"),
         "The drawing's references nest"},
    };
    for (const Case& c : cases) {
        const auto checked = check_text(c.text);
        if (!c.refusal) {
            EXPECT_TRUE(checked.cuts) << c.name << ": " << checked.cuts.error();
            continue;
        }
        ASSERT_FALSE(checked.cuts) << c.name;
        EXPECT_TRUE(checked.cuts.error().starts_with(*c.refusal) || *c.refusal == checked.cuts.error())
            << c.name << ": " << checked.cuts.error();
    }
}

TEST(ReferencesDepth, ACycleCountsEveryElementItHolds) {
    // The last group uses the first: 600 elements in one cycle, which never loops the check.
    std::string text = svg("<defs>" + chain(300, use_link) + "</defs>");
    const std::string last = "<g id=\"e299\"><rect width=\"1\"/></g>";
    text.replace(text.find(last), last.size(), "<g id=\"e299\"><use href=\"#e0\"/></g>");
    const auto checked = check_text(text);
    ASSERT_FALSE(checked.cuts);
    EXPECT_EQ(checked.cuts.error(), "The drawing's references nest 602 deep, over the limit of 384");
}

TEST(ReferencesDepth, ElementsOutsideTheDrawingAndReferencesToThemDoNotCount) {
    // The chain stands in metadata, which is cut before the library reads the text.
    const auto checked = check_text(svg("<metadata>" + chain(1000, use_link) + "</metadata><use href=\"#e0\"/>"));
    ASSERT_TRUE(checked.cuts) << checked.cuts.error();
    EXPECT_TRUE(checked.cuts->empty());
}

std::vector<std::string> cut_texts(const std::string& text, double max_scale = 1) {
    const auto checked = check_text(text, max_scale);
    EXPECT_TRUE(checked.cuts) << checked.cuts.error();
    std::vector<std::string> out;
    if (!checked.cuts) return out;
    for (const LeftOut& cut : *checked.cuts) out.push_back(text.substr(cut.range.start, cut.range.size()));
    return out;
}

TEST(ReferencesSurfaces, NestedMasksFiltersAndOpacityPastTheLimitAreLeftOut) {
    const std::string nested_opacity =
        repeat("<g opacity=\"0.5\"><rect width=\"1920\" height=\"1080\"/>", 10) + repeat("</g>", 10);
    const auto opacity = check_text(svg(nested_opacity));
    ASSERT_TRUE(opacity.cuts);
    ASSERT_EQ(opacity.cuts->size(), 1u);
    EXPECT_EQ(opacity.cuts->front().kind, LeftOutKind::TranslucentElement);
    EXPECT_EQ(opacity.cuts->front().reason,
              "it is drawn inside 9 masks, filters and group opacities at once, over the limit of 8");
    // the ninth group goes, with the tenth inside it
    EXPECT_EQ(opacity.text,
              svg(repeat("<g opacity=\"0.5\"><rect width=\"1920\" height=\"1080\"/>", 8) + repeat("</g>", 8)));

    // 60 masks, each mask's content masked by the next: the masked element past the limit
    // is left out, so its mask holds nothing and the chain ends there (masks no longer drawn
    // may be cut too, each past the limit from where it stands).
    const std::string masks = svg("<defs>" + chain(60, mask_link) + "</defs><rect mask=\"url(#m0)\"/>");
    const auto chained = check_text(masks);
    ASSERT_TRUE(chained.cuts);
    ASSERT_FALSE(chained.cuts->empty());
    const auto first =
        std::min_element(chained.cuts->begin(), chained.cuts->end(),
                         [](const LeftOut& a, const LeftOut& b) { return a.range.start < b.range.start; });
    EXPECT_EQ(first->kind, LeftOutKind::MaskedElement);
    EXPECT_EQ(masks.substr(first->range.start, first->range.size()),
              R"~(<rect width="1920" height="1080" fill="#fff" mask="url(#m8)"/>)~");
    // what is left holds nothing past the limit
    const auto again = check_text(chained.text);
    ASSERT_TRUE(again.cuts);
    EXPECT_TRUE(again.cuts->empty());

    // filters in style attributes count as attributes do; style sheets may apply them to anything
    const std::string filtered = repeat("<g style=\"filter: url(#f)\">", 9) + "<rect/>" + repeat("</g>", 9);
    EXPECT_EQ(cut_texts(svg("<filter id=\"f\"><feOffset/></filter>" + filtered)).size(), 1u);
    EXPECT_EQ(cut_texts(svg("<style>g { opacity: 0.5 }</style>" + repeat("<g>", 9) + repeat("</g>", 9))).size(), 1u);
    // named by what the style sheets make elements hold
    for (const auto& [rule, kind] : {std::pair{"opacity: 0.5", LeftOutKind::TranslucentElement},
                                     std::pair{"filter: url(#f)", LeftOutKind::FilteredElement},
                                     std::pair{"opacity: .5; mask: url(#m)", LeftOutKind::MaskedElement}}) {
        const auto sheet = check_text(svg(std::string("<style>g { ") + rule + " }</style>" + repeat("<g>", 9) +
                                          repeat("</g>", 9)));
        ASSERT_TRUE(sheet.cuts);
        ASSERT_FALSE(sheet.cuts->empty()) << rule;
        EXPECT_EQ(sheet.cuts->front().kind, kind) << rule;
    }
}

TEST(ReferencesSurfaces, OrdinaryDrawingsKeepEverything) {
    const std::string_view drawings[] = {
        // a handful of masks, nested
        R"~(<defs><mask id="a"><rect width="9" height="9" fill="#fff"/></mask>)~"
        R"~(<mask id="b"><rect width="9" height="9" fill="#fff" mask="url(#a)"/></mask></defs>)~"
        R"~(<g mask="url(#a)"><g opacity=".5"><rect mask="url(#b)" width="9" height="9"/></g></g>)~",
        // clip paths hold no surface: a long chain of them costs nothing
        R"~(<clipPath id="c0"><rect width="9" height="9" clip-path="url(#c1)"/></clipPath>)~"
        R"~(<clipPath id="c1"><rect width="9" height="9" clip-path="url(#c2)"/></clipPath>)~"
        R"~(<clipPath id="c2"><rect width="9" height="9" clip-path="url(#c3)"/></clipPath>)~"
        R"~(<clipPath id="c3"><rect width="9" height="9" clip-path="url(#c4)"/></clipPath>)~"
        R"~(<clipPath id="c4"><rect width="9" height="9"/></clipPath>)~"
        R"~(<g clip-path="url(#c0)"><g clip-path="url(#c0)"><g clip-path="url(#c0)"><g clip-path="url(#c0)">)~"
        R"~(<g clip-path="url(#c0)"><g clip-path="url(#c0)"><g clip-path="url(#c0)"><g clip-path="url(#c0)">)~"
        R"~(<rect width="9" height="9" clip-path="url(#c0)"/></g></g></g></g></g></g></g></g>)~",
        // a pattern at a normal size, and text
        R"~(<pattern id="p" width="20" height="20" patternUnits="userSpaceOnUse"><circle r="5"/></pattern>)~"
        R"~(<rect width="1920" height="1080" fill="url(#p)"/><g transform="scale(2)">)~"
        R"~(<text font-size="48" style="font-size: 2em">12:34</text></g>)~",
        // an feImage of an element that is not filtered, and a lighting step of a normal unit
        R"~(<rect id="r" width="9" height="9"/><filter id="f"><feImage href="#r"/></filter>)~"
        R"~(<filter id="l"><feDiffuseLighting kernelUnitLength="1"><feDistantLight/></feDiffuseLighting></filter>)~"
        R"~(<rect width="9" height="9" filter="url(#f)"/><rect width="9" height="9" filter="url(#l)"/>)~",
        // strokes of any sensible width, in any unit
        R"~(<g stroke-width="2em" font-size="40"><path d="M0 0L9 9" stroke="#000"/><circle r="4" stroke-width="5%"/>)~"
        R"~(<polyline points="0 0 9 9 0 9" stroke-linejoin="round" stroke-width="200"/></g>)~",
        // numbers followed by blanks
        R"~(<svg viewBox=" -10	-10  200 200 " width="9 "><rect width="9" height="9" transform="scale(2 ) "/></svg>)~",
    };
    for (const std::string_view body : drawings) {
        const auto checked = check_text(svg(body), 2);
        ASSERT_TRUE(checked.cuts) << body;
        EXPECT_TRUE(checked.cuts->empty()) << body << ": " << checked.cuts->front().reason;
    }
}

TEST(ReferencesSurfaces, TheBuiltInFaceKeepsEverything) {
    std::ifstream in(TAVRIN_BUILTIN_FACE);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // drawn on a 3840 x 2160 screen and a little over
    const auto checked = check_text(text.str(), 0.5);
    ASSERT_TRUE(checked.cuts) << checked.cuts.error();
    EXPECT_TRUE(checked.cuts->empty()) << checked.cuts->front().reason;
}

TEST(ReferencesFeImage, AnFeImageOfAFilteredElementLeavesItsFilterOut) {
    struct Case {
        std::string_view body;
        std::vector<std::string> cut;  // the filters' contents left out
    };
    const Case cases[] = {
        // three filters, each an feImage of an element the next filters: all but the last
        {R"~(<filter id="f0"><feImage href="#r1"/></filter><rect id="r0" width="5" height="5" filter="url(#f0)"/>)~"
         R"~(<filter id="f1"><feImage href="#r2"/></filter><rect id="r1" width="5" height="5" filter="url(#f1)"/>)~"
         R"~(<filter id="f2"><feImage href="#r3"/></filter><rect id="r2" width="5" height="5" filter="url(#f2)"/>)~",
         {R"~(<feImage href="#r1"/>)~", R"~(<feImage href="#r2"/>)~"}},
        // an feImage of its own filtered element
        {R"~(<filter id="f"><feFlood/><feImage xlink:href="#r" xmlns:xlink="http://www.w3.org/1999/xlink"/></filter>)~"
         R"~(<rect id="r" width="5" height="5" filter="url(#f)"/>)~",
         {R"~(<feFlood/><feImage xlink:href="#r" xmlns:xlink="http://www.w3.org/1999/xlink"/>)~"}},
        // through a use in a group, and through a style attribute
        {R"~(<filter id="a"><feImage href="#g"/></filter><g id="g"><use href="#t"/></g>)~"
         R"~(<filter id="b"><feOffset/></filter><rect id="t" style="filter:url(#b)"/>)~",
         {R"~(<feImage href="#g"/>)~"}},
        // an unfiltered element stays
        {R"~(<filter id="a"><feImage href="#g"/></filter><g id="g"><rect/></g><rect filter="url(#a)"/>)~", {}},
        // everything between the filter's tags, whatever its first and last nodes are
        {R"~(<filter id="f"> <feImage href="#r"/><feMerge><feMergeNode/></feMerge></filter>)~"
         R"~(<rect id="r" filter="url(#f)"/>)~",
         {R"~( <feImage href="#r"/><feMerge><feMergeNode/></feMerge>)~"}},
    };
    for (const Case& c : cases) {
        const std::string text = svg(c.body);
        EXPECT_TRUE(xml::parse(check_text(text).text)) << c.body;
        auto cut = cut_texts(text);
        std::sort(cut.begin(), cut.end());
        auto expected = c.cut;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cut, expected) << c.body;
    }
}

TEST(ReferencesPatterns, TilesPastTheLimitAtTheSizeTheyAreShownAreLeftOut) {
    struct Case {
        std::string_view body;
        double max_scale;
        std::vector<std::string_view> cut;  // pattern ids left out
    };
    const Case cases[] = {
        {R"~(<pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse" patternTransform="scale(3000)">)~"
         R"~(<rect width="5" height="5"/></pattern><rect width="1920" height="1080" fill="url(#p)"/>)~",
         1,
         {"p"}},
        // the scale of a nested drawing's viewBox and a group above the filled element
        {R"~(<pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse"/>)~"
         R"~(<svg width="1000" height="1000" viewBox="0 0 1 1"><rect width="1" height="1" fill="url(#p)"/></svg>)~",
         1,
         {"p"}},
        {R"~(<pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse"/>)~"
         R"~(<g fill="url(#p)"><g transform="scale(500)"><rect width="1" height="1"/></g></g>)~",
         1,
         {"p"}},
        // the scale the drawing is shown at
        {R"~(<pattern id="p" width="1000" height="1000" patternUnits="userSpaceOnUse"/><rect fill="url(#p)"/>)~",
         1,
         {}},
        {R"~(<pattern id="p" width="1000" height="1000" patternUnits="userSpaceOnUse"/><rect fill="url(#p)"/>)~",
         5,
         {"p"}},
        // a tile in bounding-box units is as large as the box of what it fills
        {R"~(<pattern id="p" width="1" height="1"/><rect width="1920" height="1080" fill="url(#p)"/>)~", 1, {}},
        {R"~(<pattern id="p" width="1" height="1"/><path d="M0 0L9000 9000" fill="url(#p)"/>)~", 1, {"p"}},
        // patterns filled with patterns hold their tiles together; inherited sizes count
        {R"~(<pattern id="a" width="3000" height="3000" patternUnits="userSpaceOnUse">)~"
         R"~(<rect width="9" height="9" fill="url(#b)"/></pattern>)~"
         R"~(<pattern id="b" href="#c"/><pattern id="c" width="3000" height="3000" patternUnits="userSpaceOnUse"/>)~"
         R"~(<rect width="9" height="9" fill="url(#a)"/>)~",
         1,
         {"b"}},
    };
    for (const Case& c : cases) {
        const std::string text = svg(c.body);
        const auto checked = check_text(text, c.max_scale);
        ASSERT_TRUE(checked.cuts) << c.body;
        std::vector<std::string_view> ids;
        for (const LeftOut& cut : *checked.cuts) {
            EXPECT_EQ(cut.kind, LeftOutKind::Pattern);
            const std::string_view element = std::string_view(text).substr(cut.range.start, cut.range.size());
            ASSERT_TRUE(element.starts_with("<pattern id=\"")) << element;
            ids.push_back(element.substr(13, element.find('"', 13) - 13));
        }
        EXPECT_EQ(ids, c.cut) << c.body;
    }
}

TEST(ReferencesKernels, ALightingStepOfATinyKernelUnitLeavesItsFilterOut) {
    struct Case {
        std::string_view filter;
        bool cut;
    };
    const Case cases[] = {
        {R"~(filterUnits="userSpaceOnUse" width="100" height="100"><feDiffuseLighting kernelUnitLength="0.001">)~"
         R"~(<feDistantLight/></feDiffuseLighting>)~",
         true},
        {R"~(filterUnits="userSpaceOnUse" width="100" height="100"><feSpecularLighting kernelUnitLength="1 0.0001">)~"
         R"~(<feDistantLight/></feSpecularLighting>)~",
         true},
        {R"~(><feConvolveMatrix kernelMatrix="1" order="1" kernelUnitLength="0.00001"/>)~", true},
        {R"~(filterUnits="userSpaceOnUse" width="100" height="100"><feDiffuseLighting kernelUnitLength="0.1">)~"
         R"~(<feDistantLight/></feDiffuseLighting>)~",
         false},
        // no unit: the step draws at the drawing's pixels
        {R"~(><feConvolveMatrix kernelMatrix="1" order="1"/>)~", false},
    };
    for (const Case& c : cases) {
        const std::string text = svg(std::string("<filter id=\"f\" ") + std::string(c.filter) +
                                     "</filter><rect width=\"9\" height=\"9\" filter=\"url(#f)\"/>");
        const auto cut = cut_texts(text);
        EXPECT_EQ(cut.size(), c.cut ? 1u : 0u) << c.filter;
    }
}

TEST(ReferencesSizes, SizesSetByViewportsGroupsAndFontsReachTheRules) {
    struct Case {
        std::string_view body;
        LeftOutKind kind;
    };
    const Case cases[] = {
        // a lighting step over a group whose child is scaled: the group's box is large
        {R"~(<filter id="f"><feDiffuseLighting kernelUnitLength="0.1"><feDistantLight/></feDiffuseLighting></filter>)~"
         R"~(<g filter="url(#f)"><rect width="1" height="1" transform="scale(1000)"/></g>)~",
         LeftOutKind::Filter},
        // a filter region in em of a large font
        {R"~(<filter id="f" font-size="100" filterUnits="userSpaceOnUse" width="10em" height="10em">)~"
         R"~(<feDiffuseLighting kernelUnitLength="0.1"><feDistantLight/></feDiffuseLighting></filter>)~"
         R"~(<rect width="1000" height="1000" filter="url(#f)"/>)~",
         LeftOutKind::Filter},
        // a pattern in a symbol that a use sizes
        {R"~(<defs><pattern id="p" patternUnits="userSpaceOnUse" width="1" height="1"><rect width="1" height="1"/>)~"
         R"~(</pattern><symbol id="s" viewBox="0 0 10 10"><rect width="10" height="10" fill="url(#p)"/></symbol>)~"
         R"~(</defs><use href="#s" width="130000" height="130000"/>)~",
         LeftOutKind::Pattern},
        // a stroke in a nested drawing sized in percent
        {R"~(<svg width="1e11%" height="1e11%" viewBox="0 0 1 1"><path d="M.1 .1 L.9 .1" stroke="#000" )~"
         R"~(stroke-width="10"/></svg>)~",
         LeftOutKind::StrokedElement},
    };
    for (const Case& c : cases) {
        const auto checked = check_text(svg(c.body));
        ASSERT_TRUE(checked.cuts) << c.body;
        ASSERT_EQ(checked.cuts->size(), 1u) << c.body;
        EXPECT_EQ(checked.cuts->front().kind, c.kind) << c.body;
    }
}

TEST(ReferencesTexts, TextsOfAHugeFontSizeOnTheScreenAreLeftOut) {
    struct Case {
        std::string_view body;
        double max_scale;
        bool cut;
    };
    const Case cases[] = {
        {R"~(<text font-size="2000000">1</text>)~", 1, true},
        {R"~(<text style="font-size:200000px">1</text>)~", 1, true},
        {R"~(<text font-size="90000pt">1</text>)~", 1, true},
        {R"~(<g transform="scale(3000)"><text font-size="50">1</text></g>)~", 1, true},
        {R"~(<text font-size="50" transform="matrix(3000 0 0 3000 0 0)">1</text>)~", 1, true},
        {R"~(<g font-size="1000"><text font-size="200em">1</text></g>)~", 1, true},
        {R"~(<g style="font-size: 1000px"><g font-size="300%"><text><tspan font-size="50em">1</tspan></text></g></g>)~",
         1, true},
        {R"~(<style>text { font: bold 500000px serif }</style><text>1</text>)~", 1, true},
        // inherited through a use
        {R"~(<defs><text id="t" font-size="100em">1</text></defs><use href="#t" font-size="5000"/>)~", 1, true},
        {R"~(<text font-size="50000">1</text>)~", 1, false},
        {R"~(<text font-size="50000">1</text>)~", 3, true},
        {R"~(<text font-size="48">12:34</text>)~", 2, false},
    };
    for (const Case& c : cases) {
        const std::string text = svg(c.body);
        const auto checked = check_text(text, c.max_scale);
        ASSERT_TRUE(checked.cuts) << c.body;
        EXPECT_EQ(checked.cuts->size(), c.cut ? 1u : 0u) << c.body;
        if (c.cut && !checked.cuts->empty()) {
            EXPECT_EQ(checked.cuts->front().kind, LeftOutKind::Text);
            EXPECT_TRUE(text.substr(checked.cuts->front().range.start).starts_with("<text")) << c.body;
        }
    }
}

}  // namespace
}  // namespace platform::svglib::references
