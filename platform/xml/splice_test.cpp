#include "platform/xml/splice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::xml {
namespace {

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
    }
}

}  // namespace
}  // namespace platform::xml
