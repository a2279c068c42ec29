/*
 * Tests the reading of numbered frames from a drawing. frame_count accepts only a complete run
 * prefix_0 to prefix_N-1 and otherwise gives an exact message. frame_number reads one id.
 * collect_frame_numbers lists the numbers in document order. LockedSetCache lets threads racing on
 * one prefix share a single built set.
 */
#include "tavrin_core/renderer/svg/element/mod.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

namespace tavrin_core::renderer::svg::element {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Wraps the body in a minimal SVG root with the SVG namespace, so each case gives only its
// elements.
std::string drawing(std::string_view body) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">{}</svg>)", body);
}

struct FrameCase {
    const char* name;
    std::string body;
    // Either the expected frame count or the exact error text.
    std::expected<std::uint32_t, std::string> count;
};

class FrameCountTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameCountTest, CountsACompleteSetOrSaysWhatIsWrong) {
    const auto& c = GetParam();
    // The whole expected value is compared, so an error message must match word for word.
    EXPECT_EQ(frame_count(drawing(c.body), "seg"), c.count);
}

// Duplicates count once: seg_0, seg_01 and seg_1 give the numbers 0, 1 and 1, so the count is 2.
// seg_4294967296 is one past the largest uint32 and is no frame. seg_-1, seg_1a, seg_ and seg1 are
// not the prefix, an underscore and digits.
INSTANTIATE_TEST_SUITE_P(
    Sets, FrameCountTest,
    ::testing::Values(
        FrameCase{"three", R"(<g id="seg_0"/><g id="seg_1"/><g id="seg_2"/>)", 3u},
        FrameCase{"gap", R"(<g id="seg_0"/><g id="seg_2"/>)",
                  std::unexpected("frame seg_1 is missing: frames are numbered from 0 without gaps")},
        FrameCase{"no zero", R"(<g id="seg_1"/>)",
                  std::unexpected("frame seg_0 is missing: frames are numbered from 0 without gaps")},
        FrameCase{"none", R"(<g id="seg"/><g id="other_0"/>)",
                  std::unexpected("no frames seg_0, seg_1 and on in the drawing")},
        FrameCase{"leading zeros repeat a frame", R"(<g id="seg_0"/><g id="seg_01"/><g id="seg_1"/>)", 2u},
        FrameCase{"look-alikes are no frames",
                  R"(<g id="seg_0"/><g id="seg_1a"/><g id="seg_"/><g id="seg1"/><g id="segx_1"/>)"
                  R"(<g id="seg_4294967296"/><g id="seg_-1"/>)",
                  1u},
        FrameCase{"an id in a namespace is no frame", R"(<g id="seg_0"/><g xmlns:x="urn:x" x:id="seg_1"/>)", 1u},
        FrameCase{"any depth, any order, any element",
                  R"(<g><g><path id="seg_2" d="M0 0"/></g></g><rect id="seg_0"/><defs><g id="seg_1"/></defs>)", 3u}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "no zero" becomes
        // "no_zero".
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(FrameCount, AnUnreadableTextFailsWithTheReadersMessage) {
    // The unclosed g makes the text unreadable. The prefix comes from frame_count and the rest
    // from the XML reader.
    auto count = frame_count("<svg><g id=\"seg_0\"></svg>", "seg");
    ASSERT_FALSE(count);
    EXPECT_THAT(count.error(), StartsWith("Failed to parse SVG: "));
    EXPECT_THAT(count.error(), HasSubstr("mismatched tag"));
}

TEST(FrameCount, ADocumentTypeDeclarationIsAllowed) {
    // The entity expands to seg_1, so the count reaches 2 only if the declaration is read and
    // expanded.
    EXPECT_EQ(frame_count(R"(<!DOCTYPE svg [<!ENTITY frame "seg_1">]>)"
                          R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="seg_0"/><g id="&frame;"/></svg>)",
                          "seg"),
              2u);
}

TEST(FrameNumber, ReadsTheDigitsAfterThePrefix) {
    EXPECT_EQ(frame_number("seg_0", "seg"), 0u);
    // Leading zeros are allowed: "007" reads as 7.
    EXPECT_EQ(frame_number("seg_007", "seg"), 7u);
    // 4294967295 is the uint32 maximum; one more, on the next line, is rejected.
    EXPECT_EQ(frame_number("seg_4294967295", "seg"), 4294967295u);
    EXPECT_EQ(frame_number("seg_4294967296", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("seg_99999999999999999999999", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("seg_", "seg"), std::nullopt);
    // Anything after the digits, even another underscore and number, rejects the id.
    EXPECT_EQ(frame_number("seg_1_2", "seg"), std::nullopt);
    // The prefix may contain underscores itself; only what follows "a_b_" is read.
    EXPECT_EQ(frame_number("a_b_3", "a_b"), 3u);
}

TEST(CollectFrameNumbers, KeepsDocumentOrderAndRepeats) {
    // seg_0 is nested in seg_2, so it comes after it. seg_02 reads as 2 and x_1 has another
    // prefix, which gives {2, 0, 2}.
    auto document = platform::xml::parse(drawing(R"(<g id="seg_2"><g id="seg_0"/></g><g id="seg_02"/><g id="x_1"/>)"));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(collect_frame_numbers(*document, "seg"), (std::vector<std::uint32_t>{2, 0, 2}));
}

TEST(GlyphSetCache, OnePassBuildsEachPrefixOnce) {
    // Renderers of one pass race for the same prefix; the lock makes the first build
    // and the others share its set.
    LockedSetCache<int> cache;
    std::atomic<int> builds{0};
    std::vector<std::shared_ptr<int>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // The lock is held across find and insert, so checking and building are one step for
            // each thread.
            auto lock = cache.lock();
            auto set = lock.find("digit");
            if (!set) {
                ++builds;
                // The pause widens the window in which a second build would happen if the lock did
                // not cover the whole step.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                set = std::make_shared<int>(42);
                lock.insert("digit", set);
            }
            seen[i] = set;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(builds.load(), 1);
    // Every thread got the same pointer as the first.
    for (const auto& set : seen) EXPECT_EQ(set, seen[0]);
    // An unknown prefix finds nothing.
    EXPECT_EQ(cache.lock().find("other"), nullptr);
}

}  // namespace
}  // namespace tavrin_core::renderer::svg::element
