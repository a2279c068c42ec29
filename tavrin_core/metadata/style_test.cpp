/*
 * Tests the face style end to end. The metadata helper parses a small face with fixed options and
 * optional user settings. evaluate_all turns its bindings into one value per binding at a chosen
 * time, and the tests check follows_time, the hidden and recolor operations, the longest changed
 * fade, the size share and drop_hidden_elements on those results. Case tables trace several
 * seconds through the same face.
 */
#include "tavrin_core/metadata/clock_metadata.hpp"

#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/metadata/test_print.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavrin_core::metadata {

namespace {

using settings::Rgb;
using settings::Settings;
using settings::SettingValue;

// The options are seconds true, size 80 and hourcolor #B0CB1F. The attributes go right after
// "tavrin" and so need a leading space. A parse failure is recorded, and an empty ClockMetadata
// lets the test go on.
ClockMetadata metadata(std::string_view tavrin_attributes, std::string_view entries, const Settings& user = {}) {
    auto parsed = parser::parse_metadata(
        fmt::format("<svg><metadata><tavrin{}><option name='seconds' value='true'/><option name='size' value='80'/>"
                    "<option name='hourcolor' value='#B0CB1F'/>{}</tavrin></metadata></svg>",
                    tavrin_attributes, entries),
        user);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? std::move(*parsed) : ClockMetadata{};
}

// Times differ only in the third field, which the formulas below read as $second.
ClockTime second(std::uint32_t s) { return ClockTime{10, 0, s, 0}; }

// Keeps the bindings' order, which is the index order that recolor_ops and changed_fade pair
// values with.
BindingValues evaluate_all(const ClockMetadata& face, std::optional<ClockTime> time) {
    BindingValues values;
    for (const auto& binding : face.styles) values.push_back(binding.evaluate(time));
    return values;
}

const Rgb RED{255, 0, 0};
const Rgb GREEN{0, 255, 0};

TEST(FaceStyle, FollowsTheTime) {
    EXPECT_FALSE(metadata("", "").follows_time());
    // These formulas read only options and constants, so all of them succeed without a time.
    EXPECT_FALSE(metadata(" size='$size'",
                          "<show id='a' value='$seconds'/><tint id='b' from='#000000' value='$hourcolor'/>"
                          "<fill id='c' value='mix($hourcolor, #ffffff, 0.5)'/>")
                     .follows_time());
    // One binding reading $second is enough, even next to a constant one.
    EXPECT_TRUE(metadata("", "<show id='a' value='true'/><show id='b' value='$second % 2 == 0'/>").follows_time());
    EXPECT_TRUE(metadata(" size='50 + $minute'", "<show id='a' value='true'/>").follows_time());
    // Elements follow the time on their own; they do not make the style do so.
    EXPECT_FALSE(metadata("", "<sprite id='s' value='$second' glyphs='g'/>").follows_time());
}

TEST(FaceStyle, ShowEvaluatedAtSeveralTimes) {
    const auto face = metadata("", "<show id='a b' value='$second % 2 == 0' fade='200'/>"
                                   "<show id='c' value='if($second == 1, \" false \", if($second == 2, \"False\", true))'/>"
                                   "<show id='d' value='if($second == 3, 5, true)'/>");
    // At second 1, a is false, which hides both a and b, and the text " false " hides c. At 2,
    // "False" gives no value, so c stays shown. At 3, d gives 5, which is not a boolean and so
    // gives none.
    const struct {
        std::uint32_t second;
        BindingValues values;
        std::vector<std::string> hidden;
    } cases[] = {
        {0, {FormulaValue::boolean(true), FormulaValue::boolean(true), FormulaValue::boolean(true)}, {}},
        {1, {FormulaValue::boolean(false), FormulaValue::boolean(false), FormulaValue::boolean(true)}, {"a", "b", "c"}},
        {2, {FormulaValue::boolean(true), std::nullopt, FormulaValue::boolean(true)}, {}},
        {3, {FormulaValue::boolean(false), FormulaValue::boolean(true), std::nullopt}, {"a", "b"}},
    };
    for (const auto& c : cases) {
        const auto values = evaluate_all(face, second(c.second));
        EXPECT_EQ(values, c.values) << c.second;
        const auto ops = face.recolor_ops(values);
        EXPECT_EQ(ops.hidden_ids, c.hidden) << c.second;
        // Show bindings never add recolor operations.
        EXPECT_TRUE(ops.recolor.empty());
    }
    // Only the first binding, with fade 200, changes between seconds 0 and 1.
    EXPECT_EQ(face.changed_fade(evaluate_all(face, second(0)), evaluate_all(face, second(1))), Duration(200));
    // Only the binding without a fade changed.
    EXPECT_EQ(face.changed_fade(evaluate_all(face, second(0)), evaluate_all(face, second(2))), std::nullopt);
}

TEST(FaceStyle, TintsAndFills) {
    const auto face = metadata(
        "",
        "<tint id='t1 t2' from='#B0CB1F' value='$hourcolor'/>"
        "<tint id='t3' from='#000000' value='if($second == 1, \"#ff0000\", mix(#000000, #00ff00, 60 / ($second - 2)))'/>"
        "<fill id='f' value='if($second == 1, \"red\", #ff0000)'/>",
        [] {
            Settings user;
            // The user's hourcolor replaces the option's default, so t1 and t2 tint to 1, 2, 3.
            user.set("hourcolor", SettingValue::Color{Rgb{1, 2, 3}});
            return user;
        }());
    const Rgb from{0xB0, 0xCB, 0x1F};
    const auto tint = [&](std::vector<std::string> ids, Rgb f, Rgb to) {
        return svg::RecolorOp{std::move(ids), {svg::ColorChange::Tint{f, to}}};
    };
    const auto fill = [](Rgb color) { return svg::RecolorOp{{"f"}, {svg::ColorChange::Fill{color}}}; };

    // A text colour recolours like a colour; a formula that fails, or gives
    // no colour, leaves its parts in the drawing's colours.
    const auto at_one = face.recolor_ops(evaluate_all(face, second(1)));
    EXPECT_TRUE(at_one.hidden_ids.empty());
    EXPECT_EQ(at_one.recolor, (std::vector<svg::RecolorOp>{tint({"t1", "t2"}, from, {1, 2, 3}),
                                                           tint({"t3"}, {0, 0, 0}, RED)}));
    // At second 2, t3 divides by zero, so it has no value and only the other two bindings
    // recolour.
    const auto at_two = evaluate_all(face, second(2));
    EXPECT_EQ(at_two[1], std::nullopt);
    EXPECT_EQ(face.recolor_ops(at_two).recolor,
              (std::vector<svg::RecolorOp>{tint({"t1", "t2"}, from, {1, 2, 3}), fill(RED)}));
    // At second 3 the mix factor is 60 / 1, which yields green.
    EXPECT_EQ(face.recolor_ops(evaluate_all(face, second(3))).recolor,
              (std::vector<svg::RecolorOp>{tint({"t1", "t2"}, from, {1, 2, 3}), tint({"t3"}, {0, 0, 0}, GREEN),
                                           fill(RED)}));
    // Fewer values than bindings: the rest add nothing.
    EXPECT_EQ(face.recolor_ops(std::vector<BindingValue>{FormulaValue::color(RED)}).recolor,
              std::vector<svg::RecolorOp>{tint({"t1", "t2"}, from, RED)});
    // A value of the wrong kind adds nothing.
    EXPECT_TRUE(face.recolor_ops(BindingValues{FormulaValue::boolean(false), FormulaValue::number(1), std::nullopt})
                    .recolor.empty());
}

// Fades are 300, 150, none and 0 for bindings a to d. The result is the longest fade among the
// bindings whose values differ.
TEST(FaceStyle, ChangedFade) {
    const auto face = metadata("", "<show id='a' value='true' fade='300'/><show id='b' value='true' fade='150'/>"
                                   "<show id='c' value='true'/><show id='d' value='true' fade='0'/>");
    const auto t = FormulaValue::boolean(true);
    const auto f = FormulaValue::boolean(false);
    const BindingValues all_true{t, t, t, t};
    EXPECT_EQ(face.changed_fade(all_true, all_true), std::nullopt);
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{f, f, t, t}), Duration(300));
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{t, f, f, t}), Duration(150));
    // Only c changed, and it has no fade, so the result is none.
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{t, t, f, t}), std::nullopt);
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{t, t, t, f}), Duration(0));
    // An absent value differs from true, and the text "true" differs from the boolean, so both
    // count as changes.
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{std::nullopt, t, t, t}), Duration(300));
    EXPECT_EQ(face.changed_fade(all_true, BindingValues{FormulaValue::text("true"), t, t, t}), Duration(300));
    const BindingValues nan{FormulaValue::number(NAN), t, t, t};
    // NaN never equals itself, so the first binding counts as changed even between identical
    // lists.
    EXPECT_EQ(face.changed_fade(nan, nan), Duration(300));
    // Only the bindings both lists hold are compared.
    EXPECT_EQ(face.changed_fade(BindingValues{t}, BindingValues{t, f, f, f}), std::nullopt);
    // The fifth entry lies beyond the four bindings, so its change is ignored.
    EXPECT_EQ(face.changed_fade(BindingValues{f, t, t, t, t}, BindingValues{f, t, t, t, f}), std::nullopt);
}

TEST(FaceStyle, SizeShare) {
    // For "100 / ($second - 1)", second 1 divides by zero and gives none, while second 3 gives 100
    // / 2 = 50, a share of 0.5. Negative infinity is clamped up to 10, giving 0.1.
    const struct {
        std::string_view size;
        std::uint32_t at_second;
        std::optional<float> share;
    } cases[] = {
        {"5", 0, 10.0f / 100.0f},
        {"150", 0, 1.0f},
        {"90", 0, 0.9f},
        {"$size", 0, 0.8f},
        {"33.3", 0, 33.3f / 100.0f},
        {"\" 75 \"", 0, 0.75f},
        {"if($second == 1, true, 90)", 1, std::nullopt},
        {"if($second == 1, \"big\", 90)", 1, std::nullopt},
        {"if($second == 1, #ff0000, 90)", 1, std::nullopt},
        {"100 / ($second - 1)", 1, std::nullopt},
        {"100 / ($second - 1)", 3, 0.5f},
        // Not a number would never equal the last share and restyle every frame.
        {"if($second == 1, 0.0 / 0, 90)", 1, std::nullopt},
        {"if($second == 1, \"nan\", 90)", 1, std::nullopt},
        {"-1.0 / 0", 0, 0.1f},
    };
    for (const auto& c : cases) {
        const auto face = metadata(fmt::format(" size='{}'", c.size), "");
        EXPECT_EQ(face.size_share(second(c.at_second)), c.share) << c.size;
    }
    // Without a size attribute there is no share at any time.
    EXPECT_EQ(metadata("", "").size_share(ClockTime{}), std::nullopt);
    // $size reads the option 80, so no time is needed.
    EXPECT_EQ(metadata(" size='$size'", "").size_share(std::nullopt), 0.8f);
}

TEST(FaceStyle, DropHiddenElements) {
    const auto face = metadata("", "<sprite id='a' value='1' glyphs='g'/><sprite id='b' value='1' glyphs='g'/>"
                                   "<rotate id='c' value='1'/>");
    const auto ids = [](const std::vector<ClockElement>& elements) {
        std::vector<std::string> out;
        for (const auto& element : elements) out.push_back(element.id);
        return out;
    };
    EXPECT_EQ(ids(drop_hidden_elements(face.elements, {})), (std::vector<std::string>{"a", "b", "c"}));
    // Unknown and repeated ids are harmless: only a and c are dropped.
    const std::vector<std::string> hidden{"c", "nothing", "a", "c"};
    EXPECT_EQ(ids(drop_hidden_elements(face.elements, hidden)), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace tavrin_core::metadata
