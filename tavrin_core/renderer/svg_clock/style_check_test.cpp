/*
 * Tests restyle_if_changed on a small face. Each test builds a FaceState from an SVG whose
 * metadata binds options and the time, calls the check at chosen seconds, and looks at whether a
 * Restyle comes back and at its fade, size share, recoloured text and layer texts. The state keeps
 * last_style between calls, so calls within a test depend on their order: the first call always
 * draws, and later calls draw only when the evaluated style differs.
 */
#include "tavrin_core/renderer/svg_clock/style_check.hpp"

#include "tavrin_core/metadata/parser.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tavrin_core::renderer::svg_clock {
namespace {

using metadata::Duration;

// A face with a lamp drawn in place and a dial; `entries` bind its style.
FaceState face_state(std::string_view tavrin_attributes, std::string_view entries,
                     const settings::Settings& user = {}) {
    // The lamp is a sprite with two frames, lamp_0 and lamp_1, picked by the second, so it changes
    // every second without being part of the style. tone, lit and size are options that the
    // entries and attributes can bind.
    const std::string svg = fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
  <rect id="dial" width="100" height="50" fill="#b0cb1f"/>
  <g id="lamp_0"><circle cx="20" cy="20" r="5" fill="#204545"/></g>
  <g id="lamp_1"><circle cx="20" cy="20" r="5" fill="#b0cb1f"/></g>
  <rect id="glass" width="100" height="10" fill="#ffffff"/>
  <metadata><tavrin{}>
    <option name="tone" value="#b0cb1f"/>
    <option name="lit" value="true"/>
    <option name="size" value="80"/>
    <sprite id="lamp" value="$second % 2" glyphs="lamp"/>
    {}
  </tavrin></metadata>
</svg>)",
                                        tavrin_attributes, entries);
    // Parsing with `user` lets a test override the option defaults. A failed parse is reported and
    // leaves an empty metadata, so the test goes on to fail at its own asserts.
    auto parsed = metadata::parser::parse_metadata(svg, user);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    // last_style starts absent, so each new face draws on its first check.
    return FaceState{FaceText::read(svg), parsed ? std::move(*parsed) : metadata::ClockMetadata{}, std::nullopt};
}

// Only the third field varies here; the tests use it as the second that `$second` reads.
ClockTime at_second(std::uint32_t s) { return ClockTime{10, 20, s, 0}; }

TEST(StyleCheck, FirstDrawingIsAlwaysMadeThenOnlyChangesRedraw) {
    auto face = face_state("", "");
    auto first = restyle_if_changed(face, at_second(0));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    const Restyle& restyle = **first;
    EXPECT_EQ(restyle.face, face.face);  // nothing to recolour: the face as read
    EXPECT_EQ(restyle.size_share, 0.9f);
    EXPECT_FALSE(restyle.fade);
    // One clock element, the lamp sprite, and two layer texts, matching the header's count of
    // visible elements + 1.
    ASSERT_EQ(restyle.clock_elements.size(), 1u);
    EXPECT_EQ(restyle.layer_texts.size(), 2u);
    ASSERT_TRUE(face.last_style);

    // The lamp's frame flips between these seconds, yet nothing redraws, because a sprite's frame
    // is not part of the style.
    for (std::uint32_t s = 1; s < 4; ++s) {
        auto later = restyle_if_changed(face, at_second(s));
        ASSERT_TRUE(later.has_value());
        EXPECT_FALSE(later->has_value()) << s;
    }
}

TEST(StyleCheck, StyleFromOptionsIsDrawnOnce) {
    settings::Settings user;
    user.set("tone", settings::SettingValue::Color{{0x10, 0x20, 0xf0}});
    user.set("lit", settings::SettingValue::Boolean{false});
    // tone and lit come from `user`, so the tint targets #1020f0 and both shows evaluate to false.
    // The size attribute reads the size option, 80, which becomes a share of 0.8.
    auto face = face_state(R"( size="$size")",
                           R"(<tint id="dial lamp_1" from="#b0cb1f" value="$tone" fade="500"/>
                              <show id="glass lamp" value="$lit"/>)",
                           user);
    auto first = restyle_if_changed(face, at_second(0));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    const Restyle& restyle = **first;
    EXPECT_FALSE(restyle.fade);  // the first drawing never fades in
    EXPECT_EQ(restyle.size_share, 0.8f);
    // The tint reached the dial and the lamp's lit frame, the hidden glass and lamp are gone.
    EXPECT_THAT(restyle.face->text(), ::testing::Not(::testing::HasSubstr("fill=\"#b0cb1f\"")));
    // lamp_0 is not named by the tint, so its own colour survives in the recoloured face even
    // though the whole lamp is hidden; hiding acts on the layers, not on the face text.
    EXPECT_THAT(restyle.face->text(), ::testing::HasSubstr("#204545"));
    // The lamp, the only clock element, is hidden, which leaves just the dial's layer.
    EXPECT_THAT(restyle.clock_elements, ::testing::IsEmpty());
    ASSERT_EQ(restyle.layer_texts.size(), 1u);
    ASSERT_TRUE(restyle.layer_texts[0]);
    EXPECT_THAT(restyle.layer_texts[0]->text, ::testing::HasSubstr("id=\"dial\""));
    EXPECT_THAT(restyle.layer_texts[0]->text, ::testing::Not(::testing::HasSubstr("id=\"glass\"")));
    EXPECT_THAT(restyle.layer_texts[0]->text, ::testing::Not(::testing::HasSubstr("id=\"lamp_1\"")));

    // Nothing in this style depends on the time, so later seconds draw nothing.
    for (std::uint32_t s = 1; s < 3; ++s) {
        auto later = restyle_if_changed(face, at_second(s));
        ASSERT_TRUE(later.has_value());
        EXPECT_FALSE(later->has_value());
    }
}

TEST(StyleCheck, StyleThatFollowsTheTimeRedrawsOnEachChange) {
    const struct {
        const char* entries;
        const char* attributes;
        std::optional<Duration> fade;
    } cases[] = {
        {R"(<show id="glass" value="$second % 2 == 0" fade="250"/>)", "", Duration(250)},
        {R"(<show id="glass" value="$second % 2 == 0"/>)", "", std::nullopt},
        // Two changing bindings: the longer fade wins.
        {R"(<show id="glass" value="$second % 2 == 0" fade="150"/><show id="dial" value="$second % 2 == 1" fade="300"/>)",
         "", Duration(300)},
        // The size alone changes: no binding changed, so no fade.
        {R"(<show id="glass" value="true" fade="400"/>)", R"( size="50 + $second % 2 * 10")", std::nullopt},
    };
    // Each case builds a fresh face, so its first check is a first drawing and never fades.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        auto face = face_state(c.attributes, c.entries);
        auto first = restyle_if_changed(face, at_second(0));
        ASSERT_TRUE(first.has_value() && first->has_value());
        EXPECT_FALSE((*first)->fade);
        // Same second, same style: nothing; the next second: a new drawing.
        auto same = restyle_if_changed(face, ClockTime{10, 20, 0, 500});
        ASSERT_TRUE(same.has_value());
        EXPECT_FALSE(same->has_value());
        auto next = restyle_if_changed(face, at_second(1));
        ASSERT_TRUE(next.has_value() && next->has_value());
        // When fades of 150 and 300 both change between seconds 0 and 1, the Restyle takes 300. In
        // the size-only case (50 to 60), no binding changed, so the constant show's 400 fade is
        // not used.
        EXPECT_EQ((*next)->fade, c.fade);
        // The Restyle's share is the one just stored as the last style.
        EXPECT_EQ((*next)->size_share, (*face.last_style).size_share);
    }

    // A size of 50 + 1 * 10 = 60 at second 1 gives a share of 0.6.
    auto sized = face_state(R"( size="50 + $second % 2 * 10")", "");
    ASSERT_TRUE(restyle_if_changed(sized, at_second(0)).has_value());
    auto grown = restyle_if_changed(sized, at_second(1));
    ASSERT_TRUE(grown.has_value() && grown->has_value());
    EXPECT_EQ((*grown)->size_share, 0.6f);
}

TEST(StyleCheck, FailedRecolouringIsNotTriedAgainForTheSameStyle) {
    settings::Settings user;
    user.set("tone", settings::SettingValue::Color{{0x10, 0x20, 0xf0}});
    // Before second 5 the tint asks for the user's tone; from second 5 on it yields #b0cb1f, the
    // colour it tints from.
    auto face = face_state("", R"xml(<tint id="dial" from="#b0cb1f" value="if($second &lt; 5, $tone, #b0cb1f)"/>)xml", user);
    // Swapping in a text that is not well formed makes any recolouring fail, while the metadata
    // still holds the tint.
    face.face = FaceText::read("<svg><rect id=\"dial\" fill=\"#b0cb1f\"></svg>");  // does not parse

    // At second 0 the tint changes a colour, so the face must be parsed, and that fails.
    auto failed = restyle_if_changed(face, at_second(0));
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), ::testing::StartsWith("Failed to parse SVG: "));
    // Second 1 evaluates to the same style, which was stored before the failed attempt, so there
    // is no retry.
    auto again = restyle_if_changed(face, at_second(1));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
    // Once the tint gives the drawing's own colour there is nothing to recolour,
    // so the unparsed text comes through as it is.
    auto changed = restyle_if_changed(face, at_second(5));
    ASSERT_TRUE(changed.has_value()) << changed.error();
    ASSERT_TRUE(changed->has_value());
    EXPECT_EQ((*changed)->face->text(), face.face->text());
}

TEST(StyleCheck, ForgottenStyleRedrawsWithoutFade) {
    auto face = face_state("", R"(<show id="glass" value="$second % 2 == 0" fade="250"/>)");
    ASSERT_TRUE(restyle_if_changed(face, at_second(0)).has_value());
    face.last_style.reset();  // as a resize does
    // This is the same second as before, yet the forgotten style makes it a first drawing, so the
    // 250 fade is not applied.
    auto redrawn = restyle_if_changed(face, at_second(0));
    ASSERT_TRUE(redrawn.has_value() && redrawn->has_value());
    EXPECT_FALSE((*redrawn)->fade);
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
