/*
 * Tests the element layer: how frame sets are counted and numbered, the locked glyph set cache,
 * which renderer create_renderer picks, the byte layouts of the transform and fade uniforms,
 * texture budget accounting, the whole-face picture check, and how subtrees_for splits groups
 * between small trees and the whole drawing. Drawings are built as text by drawing(), and elements
 * by the testing helpers; no test creates a GPU device.
 */
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"

#include "tavrin_core/renderer/svg_clock/element/create.hpp"
#include "tavrin_core/renderer/svg_clock/element/glyph.hpp"
#include "tavrin_core/renderer/svg_clock/element/internal/frame_numbers.hpp"
#include "tavrin_core/renderer/svg_clock/element/internal/glyph_set.hpp"
#include "tavrin_core/renderer/svg_clock/element/sprite.hpp"
#include "tavrin_core/renderer/svg_clock/element/testing/clock_elements.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace tavrin_core::renderer::svg_clock::element {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Wraps a body in a 10 by 10 SVG root in the SVG namespace, so each case writes only its groups.
std::string drawing(std::string_view body) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">{}</svg>)", body);
}

// count holds either the expected number of frames or the exact error text frame_count must
// return.
struct FrameCase {
    const char* name;
    std::string body;
    std::expected<std::uint32_t, std::string> count;
};

class FrameCountTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameCountTest, CountsACompleteSetOrSaysWhatIsWrong) {
    const auto& c = GetParam();
    EXPECT_EQ(frame_count(drawing(c.body), "seg"), c.count);
}

// Each case counts the set with prefix "seg". A gap or a missing frame 0 reports the first missing
// frame. seg_01 reads as frame 1, so seg_0, seg_01 and seg_1 make 2. In the look-alike case only
// seg_0 counts, since seg_4294967296 overflows 32 bits and the others lack plain digits right
// after "seg_". An id in another namespace is not an id, and frames count at any depth, in any
// order and on any element.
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
        // Turns each case name into a valid test name by replacing every non-alphanumeric
        // character with '_', so "no zero" becomes no_zero.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// The <g> is never closed, so the XML reader fails, and its message is kept behind the "Failed to
// parse SVG: " prefix.
TEST(FrameCount, AnUnreadableTextFailsWithTheReadersMessage) {
    auto count = frame_count("<svg><g id=\"seg_0\"></svg>", "seg");
    ASSERT_FALSE(count);
    EXPECT_THAT(count.error(), StartsWith("Failed to parse SVG: "));
    EXPECT_THAT(count.error(), HasSubstr("mismatched tag"));
}

// The internal entity expands to seg_1, so the id written as &frame; is counted and the set has 2
// frames.
TEST(FrameCount, ADocumentTypeDeclarationIsAllowed) {
    EXPECT_EQ(frame_count(R"(<!DOCTYPE svg [<!ENTITY frame "seg_1">]>)"
                          R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="seg_0"/><g id="&frame;"/></svg>)",
                          "seg"),
              2u);
}

// The id must be the prefix, then '_', then only decimal digits that fit in 32 bits. 4294967295 is
// the largest accepted value and one more fails, leading zeros are read through, and the prefix
// may itself contain '_'.
TEST(FrameNumber, ReadsTheDigitsAfterThePrefix) {
    EXPECT_EQ(frame_number("seg_0", "seg"), 0u);
    EXPECT_EQ(frame_number("seg_007", "seg"), 7u);
    EXPECT_EQ(frame_number("seg_4294967295", "seg"), 4294967295u);
    EXPECT_EQ(frame_number("seg_4294967296", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("seg_99999999999999999999999", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("seg_", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("seg_1_2", "seg"), std::nullopt);
    EXPECT_EQ(frame_number("a_b_3", "a_b"), 3u);
}

// Numbers come in document order, an outer group before the groups inside it, with repeats kept:
// seg_2, its child seg_0, then seg_02 read as 2. x_1 has another prefix and is left out.
TEST(CollectFrameNumbers, KeepsDocumentOrderAndRepeats) {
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
            // The whole find-then-insert runs under one lock, so only the first thread to hold it
            // finds nothing.
            auto lock = cache.lock();
            auto set = lock.find("digit");
            if (!set) {
                ++builds;
                // The sleep widens the gap between find and insert, giving the other threads time
                // to ask for the same prefix.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                set = std::make_shared<int>(42);
                lock.insert("digit", set);
            }
            seen[i] = set;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(builds.load(), 1);
    // Every thread ends up with the very pointer that the single build inserted.
    for (const auto& set : seen) EXPECT_EQ(set, seen[0]);
    EXPECT_EQ(cache.lock().find("other"), nullptr);
}

TEST(CreateRenderer, PicksTheRendererByTheElementsKind) {
    auto rotate = create_renderer(testing::rotate("hand", "$second * 6"));
    ASSERT_TRUE(rotate) << rotate.error();
    const auto* turned = dynamic_cast<const RotateRenderer*>(rotate->get());
    ASSERT_NE(turned, nullptr);
    // Before prepare, a rotating element uses the dynamic pipeline, pivots at the centre with
    // aspect 1, and is not animating when its formula reads only $second.
    EXPECT_TRUE(turned->uses_dynamic_pipeline());
    EXPECT_EQ(turned->pivot(), (platform::raster::Point{0.5f, 0.5f}));
    EXPECT_EQ(turned->aspect(), 1.0f);
    EXPECT_FALSE(turned->is_animating());
    auto smooth = create_renderer(testing::rotate("hand", "$second * 6 + $millisecond * 0.006"));
    ASSERT_TRUE(smooth);
    // Adding $millisecond to the formula makes the same kind of element animating.
    EXPECT_TRUE((*smooth)->is_animating());

    auto sprite = create_renderer(testing::sprite("lamp", "$second % 2", "lamp"));
    ASSERT_TRUE(sprite) << sprite.error();
    const auto* in_place = dynamic_cast<const SpriteRenderer*>(sprite->get());
    ASSERT_NE(in_place, nullptr);
    // An unprepared in-place sprite reports frame 0 of 0 frames and uses the static pipeline.
    EXPECT_EQ(in_place->frame_index(), 0u);
    EXPECT_EQ(in_place->frame_count(), 0u);
    EXPECT_FALSE(in_place->uses_dynamic_pipeline());

    auto glyph = create_renderer(testing::glyph("tens", "$second / 10", "digit", platform::raster::Point{3, 4}));
    ASSERT_TRUE(glyph) << glyph.error();
    const auto* placed = dynamic_cast<const GlyphRenderer*>(glyph->get());
    ASSERT_NE(placed, nullptr);
    // An unprepared glyph renderer shows no glyph and holds no set yet.
    EXPECT_EQ(placed->current(), std::nullopt);
    EXPECT_EQ(placed->glyph_set(), nullptr);
    EXPECT_FALSE(placed->is_animating());
    EXPECT_FALSE(placed->uses_dynamic_pipeline());
}

TEST(CreateRenderer, AGlyphElementWhoseMarkerWasNotResolvedFails) {
    // A glyph element with no resolved marker position fails at creation, and the message names
    // both the marker and the element.
    auto glyph = create_renderer(testing::glyph("tens", "$second / 10", "digit", std::nullopt));
    ASSERT_FALSE(glyph);
    EXPECT_EQ(glyph.error(), "Marker 'tens_at' of element 'tens' was not resolved");
}

TEST(Uniforms, HoldTheShadersLayoutsByteForByte) {
    // turn writes 80 bytes, which is 20 floats: a 4 x 4 rotation matrix, then the pivot, the
    // aspect and one zero of padding.
    const auto turn = TransformUniform::turn(90.0f, {0.25f, 0.75f}, 2.0f);
    ASSERT_EQ(turn.bytes().size(), 80u);
    std::array<float, 20> floats;
    std::memcpy(floats.data(), turn.bytes().data(), 80);
    // The angle is degrees times -pi/180, so 90 degrees gives a = -pi/2 and floats[1] = -sin(a) =
    // 1.
    const float a = 90.0f * -0.017453292f;
    EXPECT_EQ(floats, (std::array<float, 20>{std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1,
                                             0, 0, 0, 0, 1, 0.25f, 0.75f, 2.0f, 0}));
    EXPECT_FLOAT_EQ(floats[1], 1.0f);  // a quarter turn clockwise: -sin(-90 degrees)

    // fade writes 48 bytes, which is 12 floats: the two four-float vectors in order, the mix 0.5,
    // then three zeros of padding.
    const auto fade = FadeUniform::between({-3, 4, 5, 6}, {7, 8, 9, 10}, 0.5f);
    ASSERT_EQ(fade.bytes().size(), 48u);
    std::array<float, 12> fade_floats;
    std::memcpy(fade_floats.data(), fade.bytes().data(), 48);
    EXPECT_EQ(fade_floats, (std::array<float, 12>{-3, 4, 5, 6, 7, 8, 9, 10, 0.5f, 0, 0, 0}));
}

TEST(TextureBudget, ReservesUpToItsLimitAndGivesBackWhatIsNotKept) {
    // The limit is 1,000,000 bytes; a reservation is given back when dropped unless keep() keeps
    // all or part of it.
    TextureBudget budget(1'000'000);
    {
        auto first = budget.reserve(600'000, "the element 'a'");
        ASSERT_TRUE(first);
        first->keep();
    }
    EXPECT_EQ(budget.used(), 600'000u);
    {
        auto dropped = budget.reserve(400'000, "the element 'b'");
        ASSERT_TRUE(dropped);
        EXPECT_EQ(budget.used(), 1'000'000u);
    }
    EXPECT_EQ(budget.used(), 600'000u);
    {
        auto partly = budget.reserve(300'000, "the 3 frames of 'c'");
        ASSERT_TRUE(partly);
        partly->keep(100'000);
    }
    // keep(100'000) keeps only that much of the 300,000 reserved, so used() rises from 600,000 to
    // 700,000.
    EXPECT_EQ(budget.used(), 700'000u);

    // 700,000 + 1,800,000 = 2,500,000 bytes, shown as 2.5 MB against a limit of 1.0 MB; the failed
    // reservation changes nothing.
    auto over = budget.reserve(1'800'000, "the 3000 frames of 'seg'");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              "Not enough memory for this face: the 3000 frames of 'seg' would bring its textures to 2.5 MB, over the "
              "limit of 1.0 MB");
    EXPECT_EQ(budget.used(), 700'000u);
    // This must fail even though 700,000 + UINT64_MAX would wrap around to a small number in 64
    // bits.
    EXPECT_FALSE(budget.reserve(UINT64_MAX, "everything"));

    // texture_bytes charges 4 bytes a pixel, saturates at UINT64_MAX instead of wrapping, and
    // gives 0 when a side is 0.
    EXPECT_EQ(texture_bytes(3, 1920, 1080), 3ull * 1920 * 1080 * 4);
    EXPECT_EQ(texture_bytes(UINT64_MAX / 2, 8192, 8192), UINT64_MAX);
    EXPECT_EQ(texture_bytes(5, 0, 100), 0u);
}

// Rotating elements and in-place sprites draw pictures of the whole face: too many
// of them are refused by their number, and pictures that would not fit the budget
// by their bytes, before any is made.
TEST(WholeFacePictures, AreCheckedBeforeAnyIsMade) {
    // The document gives a 3-frame lamp set and a 2-frame digit set; the set named missing has no
    // frames.
    const auto document = platform::xml::parse(drawing(
        R"(<g id="hand"/><g id="lamp_0"/><g id="lamp_1"/><g id="lamp_2"/><g id="digit_0"/><g id="digit_1"/>)"));
    ASSERT_TRUE(document);
    const FrameSets frame_sets(*document);
    const svg::raster::PixelSize fitted{10, 10};  // 400 bytes a picture
    // One rotate, a sprite of three frames, a placed sprite (not counted) and a sprite of no frames.
    const std::vector<metadata::ClockElement> elements = {
        testing::rotate("hand", "$second * 6"), testing::sprite("lamps", "1", "lamp"),
        testing::glyph("digits", "1", "digit", metadata::Point{1, 1}), testing::sprite("none", "0", "missing")};
    // One rotate and three lamp frames make 4 pictures, 1600 bytes, which fits exactly; the glyph
    // set adds nothing.
    TextureBudget enough(1600);
    EXPECT_TRUE(check_whole_face_pictures(elements, frame_sets, fitted, enough));
    EXPECT_EQ(enough.used(), 0u);
    // One byte short. Both sizes are under 0.05 MB, so the message shows 0.0 MB for each.
    TextureBudget short_of_one(1599);
    EXPECT_EQ(check_whole_face_pictures(elements, frame_sets, fitted, short_of_one).error(),
              "Not enough memory for this face: the 4 pictures of the whole face that its moving parts need would "
              "bring its textures to 0.0 MB, over the limit of 0.0 MB");

    std::vector<metadata::ClockElement> hands;
    // k runs from 0 to 64, making 65 rotating elements, one above the limit.
    for (std::size_t k = 0; k <= MAX_WHOLE_FACE_ELEMENTS; ++k) hands.push_back(testing::rotate("hand", "0"));
    // A 1 TiB budget leaves the count as the only reason to fail.
    TextureBudget plenty(std::uint64_t{1} << 40);
    EXPECT_EQ(check_whole_face_pictures(hands, frame_sets, fitted, plenty).error(),
              "The face has 65 rotating and in-place sprite elements, each a picture of the whole face; at most 64 "
              "can be drawn");
    hands.pop_back();
    EXPECT_TRUE(check_whole_face_pictures(hands, frame_sets, fitted, plenty));
}

// The groups a pass draws come from small trees; a group only the whole drawing
// can draw costs a walk of it, so a large drawing may have that many and no more.
TEST(PreparationPass, DrawsGroupsFromSmallTreesAndRefusesTooManyForTheWholeDrawing) {
    // digit_0 sits in a switch, so it can only be drawn from the whole drawing.
    const auto face = FaceText::read(drawing(R"(<g id="hand"/><g id="lamp_0"/><g id="lamp_1"/>)"
                                             R"(<switch><g id="digit_0"/></switch>)"));
    const auto tree = svg::raster::parse_tree(*face);
    ASSERT_TRUE(tree) << tree.error();
    const std::vector<metadata::ClockElement> elements = {testing::rotate("hand", "0"),
                                                          testing::sprite("lamps", "1", "lamp"),
                                                          testing::glyph("digits", "1", "digit", metadata::Point{1, 1})};
    const auto subtrees = subtrees_for(*tree, elements, face->frame_sets);
    ASSERT_TRUE(subtrees) << subtrees.error();
    EXPECT_EQ(subtrees->whole_count(), 1u);  // the frame in a switch
    // lamp_1 resolves to a small tree, while digit_0 resolves to the whole tree itself.
    EXPECT_NE(&subtrees->tree_for("lamp_1"), &*tree);
    EXPECT_EQ(&subtrees->tree_for("digit_0"), &*tree);

    // A comment of 1 << 20 bytes makes the text larger than 1 MiB, so (1 << 30) / bytes falls
    // below 1024, while all 1025 switched frames need the whole drawing.
    std::string large = "<!--" + std::string(1 << 20, 'x') + "--><switch>";
    for (int k = 0; k < 1025; ++k) large += fmt::format(R"(<g id="f_{}"/>)", k);
    const auto large_face = FaceText::read(drawing(large + "</switch>"));
    const auto large_tree = svg::raster::parse_tree(*large_face);
    ASSERT_TRUE(large_tree) << large_tree.error();
    const std::vector<metadata::ClockElement> frames = {testing::sprite("s", "1", "f")};
    const std::size_t bytes = large_tree->text().size();
    EXPECT_EQ(subtrees_for(*large_tree, frames, large_face->frame_sets).error(),
              fmt::format("Too many parts to draw: 1025 groups can only be drawn from the whole drawing of {} bytes, "
                          "and at most {} can (a group in a switch, one whose id or references name several elements, "
                          "and every group when a style sheet has at-rules or selects by position)",
                          bytes, (std::size_t{1} << 30) / bytes));
}

TEST(TextureBudget, TheProgramsLimitIsHalfOfThePhysicalMemory) {
    // Half of physical memory, computed the same way through sysconf: page count times page size,
    // halved.
    const auto half = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                      static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE)) / 2;
    EXPECT_EQ(half_of_physical_memory(), half);
    auto budget = TextureBudget::half_of_memory();
    EXPECT_EQ(budget.limit(), half);
    // One byte over the limit fails, and the message says that the limit is half of the computer's
    // memory.
    auto over = budget.reserve(half + 1, "the 9 frames of 'x'");
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error(), ::testing::EndsWith(" (half of this computer's memory)"));
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::element
