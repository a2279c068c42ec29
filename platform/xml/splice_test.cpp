#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::xml {
namespace {

TEST(Splice, CutsFoundApartAreMergedIntoOneOrderedSet) {
    struct Case {
        std::vector<Range> cuts;
        std::vector<Range> merged;
    };
    const Case cases[] = {
        {{}, {}},
        {{{5, 8}, {1, 2}}, {{1, 2}, {5, 8}}},          // sorted
        {{{1, 9}, {3, 4}, {2, 9}}, {{1, 9}}},          // inside another
        {{{1, 4}, {3, 6}}, {{1, 6}}},                  // overlapping
        {{{1, 3}, {3, 5}, {7, 7}}, {{1, 5}}},          // touching; an empty one cuts nothing
    };
    for (const Case& c : cases) {
        const Cuts cuts = merged(c.cuts);
        EXPECT_EQ(std::vector<Range>(cuts.ranges().begin(), cuts.ranges().end()), c.merged);
    }
}

TEST(Splice, NodesCutAreThoseWholeInsideACut) {
    const std::string text = R"(<a><b><c/></b>t<d/><!--x--></a>)";
    const auto document = parse(text);
    ASSERT_TRUE(document);
    // The nodes: a, b, c, t, d, the comment.
    const auto cut = [&](std::vector<Range> ranges) {
        const NodesCut nodes(*document, merged(std::move(ranges)));
        std::string out;
        for (std::uint32_t i = 0; i < document->size(); ++i) out += nodes[i] ? '1' : '0';
        return out;
    };
    EXPECT_EQ(cut({}), "000000");
    EXPECT_EQ(cut({{3, 14}}), "011000");               // b whole, with c
    EXPECT_EQ(cut({{6, 10}, {15, 19}}), "001010");     // c and d, apart
    EXPECT_EQ(cut({{3, 12}}), "001000");               // b only in part: c alone
    EXPECT_EQ(cut({{0, text.size()}}), "111111");
    EXPECT_FALSE(NodesCut(*document, merged({{3, 14}}))[document->size()]);
    EXPECT_EQ(splice(text, merged({{15, 19}, {3, 14}})), "<a>t<!--x--></a>");
}

TEST(Splice, AppliesSortedEditsAndKeepsEveryOtherByte) {
    const std::string_view text = "0123456789";
    struct Case {
        std::vector<Edit> edits;
        std::string_view out;
    };
    const Case cases[] = {
        {{}, "0123456789"},
        {{{{0, 10}, ""}}, ""},
        {{{{0, 2}, "ab"}}, "ab23456789"},                          // at the start
        {{{{8, 10}, "xyz"}}, "01234567xyz"},                       // at the end, longer
        {{{{3, 6}, ""}}, "0126789"},                               // a cut
        {{{{4, 4}, "--"}}, "0123--456789"},                        // an insertion at a point
        {{{{0, 0}, "<"}, {{10, 10}, ">"}}, "<0123456789>"},        // insertions at both ends
        {{{{1, 3}, "a"}, {{3, 5}, "b"}}, "0ab56789"},              // adjacent edits
        {{{{2, 2}, "x"}, {{2, 2}, "y"}, {{2, 4}, "z"}}, "01xyz456789"},  // at one place in the given order
        {{{{1, 2}, ""}, {{5, 5}, "+"}, {{9, 10}, "!"}}, "0234+5678!"},
    };
    for (const Case& c : cases) EXPECT_EQ(splice(text, c.edits), c.out) << c.out;
    EXPECT_EQ(splice("", std::vector<Edit>{{{0, 0}, "new"}}), "new");
}

TEST(SpliceDeathTest, EditsOutOfOrderOrOutsideTheTextAreABrokenInvariant) {
    const std::string_view text = "0123456789";
    const std::vector<std::vector<Edit>> broken = {
        {{{4, 6}, ""}, {{1, 2}, ""}},  // out of order
        {{{1, 5}, ""}, {{4, 6}, ""}},  // overlapping
        {{{1, 6}, ""}, {{2, 3}, ""}},  // nested
        {{{5, 3}, ""}},                // backwards
        {{{8, 11}, ""}},               // past the end
    };
    for (const auto& edits : broken) {
        EXPECT_DEATH(splice(text, edits), "Broken invariant: the edit of bytes .* out of order or outside");
        EXPECT_DEATH(Shift(text, edits), "Broken invariant: the edit of bytes .* out of order or outside");
    }
}

TEST(Splice, ShiftMapsOffsetsThroughTheEdits) {
    const std::string_view text = "0123456789";
    const std::vector<Edit> edits = {{{1, 3}, ""}, {{5, 5}, "ab"}, {{6, 7}, "xyz"}};
    const std::string out = splice(text, edits);
    ASSERT_EQ(out, "034ab5xyz789");
    const Shift shift(text, edits);
    // Offsets outside the edits keep their characters; those inside one go to its end.
    for (const std::size_t at : {0u, 3u, 4u, 5u, 7u, 9u, 10u}) {
        const std::size_t moved = shift(at);
        if (at < text.size()) EXPECT_EQ(out[moved], text[at]) << at;
        else EXPECT_EQ(moved, out.size());
    }
    EXPECT_EQ(shift(2), 1u);
    EXPECT_EQ(shift(5), 5u);  // after the insertion at 5
}

// At the edges an offset stays before what is written at it: the first byte of a
// replaced range goes to where the replacement starts, and a range that ends where
// text is inserted takes the insertion in.
TEST(Splice, ShiftAtTheEdgesOfTheEdits) {
    const std::string_view text = "0123456789";
    const std::vector<Edit> edits = {{{2, 4}, "AB"}, {{6, 6}, "+"}, {{6, 8}, "xyz"}, {{9, 10}, ""}};
    const std::string out = splice(text, edits);
    ASSERT_EQ(out, "01AB45+xyz8");
    const Shift shift(text, edits);
    struct Case {
        std::size_t offset, moved;
        std::string_view why;
    };
    const Case cases[] = {
        {2, 2, "the first byte of a replaced range: where the replacement starts"},
        {3, 4, "inside a replaced range: where the replacement ends"},
        {4, 4, "the end of a replaced range: right after the replacement"},
        {6, 7, "an insertion point: after the insertion, where the next replacement starts"},
        {7, 10, "inside the range replaced after the insertion"},
        {9, 11, "the first byte of a cut range: where the cut was"},
        {10, 11, "the end of the text"},
    };
    for (const Case& c : cases) EXPECT_EQ(shift(c.offset), c.moved) << c.why;
    // So the bytes 4..6 ("45"), which end at the insertion point, take the "+" in.
    EXPECT_EQ(out.substr(shift(4), shift(6) - shift(4)), "45+");
}

}  // namespace
}  // namespace platform::xml
