/*
 * Tests the recolouring of SVG text through the public recolor function and, in a few places,
 * through the internal plan helpers make_plans, recolored and rgb_to_oklch. Small helpers build
 * fill and tint operations, run recolor while expecting success, and build the warning records the
 * module logs. Each case compares the whole output text, so any byte outside the replaced
 * hexadecimal colours must come out identical. Log output is gathered with Capture and compared in
 * order, which checks both which warnings appear and how many.
 */
#include "tavrin_core/svg/recolor.hpp"

#include "tavrin_core/svg/internal/recolor_plans.hpp"

#include "platform/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace tavrin_core::svg::recolor {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using settings::Rgb;
using ::testing::StartsWith;

// Fills with this colour show up in the expected texts as "#ff0000": six lowercase digits, even
// where the input had three or uppercase ones.
constexpr Rgb RED{255, 0, 0};

RecolorOp fill(std::vector<std::string> ids, Rgb color) { return {std::move(ids), {ColorChange::Fill{color}}}; }
RecolorOp tint(std::vector<std::string> ids, Rgb from, Rgb to) {
    return {std::move(ids), {ColorChange::Tint{from, to}}};
}

// On failure this records the error as a test failure and returns an empty string, so the caller's
// comparison fails instead of dereferencing an empty expected.
std::string recolor_ok(std::string_view svg, std::vector<RecolorOp> ops) {
    const auto out = recolor(svg, ops);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out ? *out : std::string();
}

std::string svg(std::string_view body) { return "<svg>" + std::string(body) + "</svg>"; }

// The target string must match the one the module logs under, or the record comparisons fail.
Record warning(std::string message) { return {Level::Warn, "tavrin_core::svg::recolor", std::move(message)}; }

TEST(Recolor, ChangesOnlyTheHexColoursOfTargets) {
    struct Case {
        // The id defaults to "t". Only the entity case overrides it, with the decoded "a&b", which
        // shows that ids are matched after entity decoding.
        std::string name, in, out, id = "t";
    };
    // In the metadata case only the first element with id 't' is changed, and only its unprefixed
    // fill. In the namespaced case x:style is changed while x:fill stays.
    const std::vector<Case> cases = {
        {"fill and stroke of the target and its descendants",
         "<svg><g id='t' fill='#123456'><path stroke=\"#ABC\" fill='#000'/></g><path fill='#000'/></svg>",
         "<svg><g id='t' fill='#ff0000'><path stroke=\"#ff0000\" fill='#ff0000'/></g><path fill='#000'/></svg>"},
        {"blanks around a colour stay",
         "<svg><g id='t'><path fill=' #ABC\t'/></g></svg>", "<svg><g id='t'><path fill=' #ff0000\t'/></g></svg>"},
        {"style declarations, each one",
         "<svg><g id='t' style='stroke:#000; fill : #fff ;fill:#abcdef;opacity:.5'/></svg>",
         "<svg><g id='t' style='stroke:#ff0000; fill : #ff0000 ;fill:#ff0000;opacity:.5'/></svg>"},
        {"colours that are not plain hexadecimal stay",
         "<svg><g id='t' fill='red' stroke='none'><path fill='#fff !important' stroke='#abcd'/>"
         "<path fill='#ffff' stroke='rgb(1,2,3)' style='fill:currentColor;stroke:#12;color:#fff;fill'/>"
         "<path fill='&#x23;fff' stroke='#GGG'/></g></svg>",
         "<svg><g id='t' fill='red' stroke='none'><path fill='#fff !important' stroke='#abcd'/>"
         "<path fill='#ffff' stroke='rgb(1,2,3)' style='fill:currentColor;stroke:#12;color:#fff;fill'/>"
         "<path fill='&#x23;fff' stroke='#GGG'/></g></svg>"},
        {"other attributes and namespaced ones stay",
         "<svg xmlns:x='urn:x'><g id='t' x:fill='#000' stop-color='#000' color='#000' x:style='fill:#000'/></svg>",
         "<svg xmlns:x='urn:x'><g id='t' x:fill='#000' stop-color='#000' color='#000' x:style='fill:#ff0000'/></svg>"},
        {"prefixed elements, a target found inside metadata",
         "<s:svg xmlns:s='urn:s'><s:metadata><s:g id='t' s:fill='#000' fill='#000'/></s:metadata>"
         "<s:g id='t' fill='#000'/></s:svg>",
         "<s:svg xmlns:s='urn:s'><s:metadata><s:g id='t' s:fill='#000' fill='#ff0000'/></s:metadata>"
         "<s:g id='t' fill='#000'/></s:svg>"},
        {"an id written with an entity",
         "<svg><g id='a&amp;b' fill='#000'/></svg>", "<svg><g id='a&amp;b' fill='#ff0000'/></svg>", "a&b"},
    };
    // Each case runs a single fill of RED on its id.
    for (const Case& c : cases) EXPECT_EQ(recolor_ok(c.in, {fill({c.id}, RED)}), c.out) << c.name;
}

TEST(Recolor, WithNothingToDoTheTextIsNotParsed) {
    // The text is unterminated, so any attempt to parse it fails.
    const std::string broken = "<svg><g id='t' fill='#66c3d0'>";
    const Rgb c{0x66, 0xc3, 0xd0};
    EXPECT_EQ(recolor_ok(broken, {}), broken);
    // Both tints have equal from and to, so they are dropped and nothing is left to do.
    EXPECT_EQ(recolor_ok(broken, {tint({"t"}, c, c), tint({"t"}, RED, RED)}), broken);

    // A fill is never dropped, so the parser runs and its error is passed on behind the prefix.
    const auto out = recolor(broken, std::vector{fill({"t"}, RED)});
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), StartsWith("Failed to parse SVG: no element found at line 1"));
}

TEST(Recolor, FollowsGradientReferences) {
    // Records are cleared before each case so that each case sees only its own warnings.
    Capture capture;
    struct Case {
        std::string name, in, out;
        std::vector<Record> log;
    };
    // Of the four stops, the named colour 'red' stays and the other three become red, including
    // the style declaration with blanks.
    const std::string defs = "<defs><linearGradient id='g'><stop stop-color='#111'/><stop style='stop-color: #222 '/>"
                             "<stop stop-color='red'/><stop offset='1' stop-color='#333333'/></linearGradient></defs>";
    const std::string defs_red =
        "<defs><linearGradient id='g'><stop stop-color='#ff0000'/><stop style='stop-color: #ff0000 '/>"
        "<stop stop-color='red'/><stop offset='1' stop-color='#ff0000'/></linearGradient></defs>";
    // In the chain case, 'b' has a child but no stop, so the references are followed on to 'c'.
    // The xl prefix is bound to the xlink namespace, so the prefix name itself does not matter.
    // The referenced elements in the href case are plain g elements, so any element with stops can
    // serve. Loops with no stops warn nothing. Warnings come in document order, one per reference,
    // so 'missing' is reported twice.
    const std::vector<Case> cases = {
        {"stops of a gradient outside the target",
         svg(defs + "<g id='t'><path fill='url(#g)'/></g>"), svg(defs_red + "<g id='t'><path fill='url(#g)'/></g>"), {}},
        {"url forms: blanks, quotes, style, text after the parenthesis",
         svg(defs + "<g id='t'><path fill='url( \"#g\" )'/><path style=\"stroke:url('#g')x\"/></g>"),
         svg(defs_red + "<g id='t'><path fill='url( \"#g\" )'/><path style=\"stroke:url('#g')x\"/></g>"), {}},
        {"a chain through href and xlink:href",
         "<svg xmlns:xl='http://www.w3.org/1999/xlink'><radialGradient id='a' href='#b'/>"
         "<radialGradient id='b' xl:href='#c'><x/></radialGradient><linearGradient id='c'><stop stop-color='#000'/>"
         "</linearGradient><g id='t' fill='url(#a)'/></svg>",
         "<svg xmlns:xl='http://www.w3.org/1999/xlink'><radialGradient id='a' href='#b'/>"
         "<radialGradient id='b' xl:href='#c'><x/></radialGradient><linearGradient id='c'><stop stop-color='#ff0000'/>"
         "</linearGradient><g id='t' fill='url(#a)'/></svg>",
         {}},
        {"a plain href wins over xlink:href, written with an entity",
         "<svg xmlns:xl='http://www.w3.org/1999/xlink'><linearGradient id='a' xl:href='#c' href='&#35;b'/>"
         "<g id='b'><stop stop-color='#000'/></g><g id='c'><stop stop-color='#000'/></g>"
         "<g id='t' fill='url(#a)'/></svg>",
         "<svg xmlns:xl='http://www.w3.org/1999/xlink'><linearGradient id='a' xl:href='#c' href='&#35;b'/>"
         "<g id='b'><stop stop-color='#ff0000'/></g><g id='c'><stop stop-color='#000'/></g>"
         "<g id='t' fill='url(#a)'/></svg>",
         {}},
        {"loops end quietly",
         "<svg><linearGradient id='s' href='#s'/><linearGradient id='p' href='#q'/><linearGradient id='q' href='#p'/>"
         "<g id='t' fill='url(#s)' stroke='url(#q)'/></svg>",
         "<svg><linearGradient id='s' href='#s'/><linearGradient id='p' href='#q'/><linearGradient id='q' href='#p'/>"
         "<g id='t' fill='url(#s)' stroke='url(#q)'/></svg>",
         {}},
        {"missing gradients warn, once per reference",
         "<svg><linearGradient id='n'/><linearGradient id='h' href='x'/><linearGradient id='e' href=''/>"
         "<linearGradient id='m' href='#gone'/><g id='t' fill='url(#missing)' stroke='url(#n)'>"
         "<path fill='url(#h)' stroke='url(#e)'/><path fill='url(#m)' stroke='url(#missing)'/></g></svg>",
         "<svg><linearGradient id='n'/><linearGradient id='h' href='x'/><linearGradient id='e' href=''/>"
         "<linearGradient id='m' href='#gone'/><g id='t' fill='url(#missing)' stroke='url(#n)'>"
         "<path fill='url(#h)' stroke='url(#e)'/><path fill='url(#m)' stroke='url(#missing)'/></g></svg>",
         {warning("Gradient missing not found or has no stops"), warning("Gradient n not found or has no stops"),
          warning("Gradient h not found or has no stops"), warning("Gradient e not found or has no stops"),
          warning("Gradient m not found or has no stops"), warning("Gradient missing not found or has no stops")}},
        {"malformed urls change nothing and say nothing",
         svg(defs + "<g id='t' fill='url(#g' stroke='url(g)' style='fill:url();stroke:URL(#g);fill:url(\"\")'/>"),
         svg(defs + "<g id='t' fill='url(#g' stroke='url(g)' style='fill:url();stroke:URL(#g);fill:url(\"\")'/>"),
         {}},
    };
    for (const Case& c : cases) {
        capture.clear();
        EXPECT_EQ(recolor_ok(c.in, {fill({"t"}, RED)}), c.out) << c.name;
        // The log is compared exactly; an empty list means no record at all.
        EXPECT_EQ(capture.records(), c.log) << c.name;
    }
}

TEST(Recolor, MissingTargetsWarnAndTheRestGoesOn) {
    Capture capture;
    // Target 'x' is missing, but 'a' in the same operation is still recoloured. The second
    // operation finds nothing and only warns.
    EXPECT_EQ(recolor_ok("<svg><g id='a' fill='#000'/></svg>", {fill({"x", "a"}, RED), fill({"y"}, RED)}),
              "<svg><g id='a' fill='#ff0000'/></svg>");
    EXPECT_EQ(capture.records(), (std::vector<Record>{warning("Recolor target x not found in the drawing"),
                                                      warning("Recolor target y not found in the drawing")}));
}

TEST(Recolor, TheFirstOperationToReachAColourDecidesIt) {
    const std::string svg = "<svg><linearGradient id='g'><stop stop-color='#808080'/></linearGradient>"
                            "<g id='a' fill='#000'><g id='b' fill='#111' stroke='url(#g)'/></g>"
                            "<g id='c' fill='url(#g)'/></svg>";
    // The first operation fills b and, through url(#g), the stop. The second fills a blue but
    // finds b's fill and the stop already decided, so c's gradient stays red too.
    EXPECT_EQ(recolor_ok(svg, {fill({"b"}, RED), fill({"a", "c"}, {0, 0, 255})}),
              "<svg><linearGradient id='g'><stop stop-color='#ff0000'/></linearGradient>"
              "<g id='a' fill='#0000ff'><g id='b' fill='#ff0000' stroke='url(#g)'/></g>"
              "<g id='c' fill='url(#g)'/></svg>");

    // A gradient used from two targets of one tint is tinted once, not twice.
    const Rgb from{0x80, 0x80, 0x80};
    // The stop is exactly `from`, so a single tint turns it into exactly `to`.
    const Rgb to{0x40, 0x80, 0x40};
    // Both targets reach the gradient, but its stop is tinted only once.
    const std::string once = recolor_ok(svg, {tint({"b", "c"}, from, to)});
    const std::string twice_applied =
        recolor_ok(recolor_ok(svg, {tint({"b"}, from, to)}), {tint({"c"}, from, to)});
    EXPECT_THAT(once, ::testing::HasSubstr("stop-color='#408040'"));
    EXPECT_NE(once, twice_applied);
}

TEST(Recolor, TintsMoveColoursInOklch) {
    // The prefix "<svg><g id='t' fill='" is 21 characters long, so the seven characters that
    // follow are the "#rrggbb" colour.
    const auto tinted = [](Rgb from, Rgb to, std::string_view color) {
        const std::string svg = "<svg><g id='t' fill='" + std::string(color) + "'/></svg>";
        const std::string out = recolor_ok(svg, {tint({"t"}, from, to)});
        return out.substr(21, 7);
    };
    const Rgb hour{0xb0, 0xcb, 0x1f};
    // The `from` colour itself becomes `to` when `to` is not lighter.
    EXPECT_EQ(tinted(hour, {0x20, 0x60, 0xc0}, "#B0CB1F"), "#2060c0");
    EXPECT_EQ(tinted(hour, {0x80, 0x10, 0x20}, "#b0cb1f"), "#801020");

    // A lighter `to` keeps each colour's lightness and still turns chroma and hue.
    const Rgb light_blue{0xc0, 0xe0, 0xff};
    // The lightness of #203010 is kept to within 0.005, while the hue comes from light_blue to
    // within 0.05.
    const std::string kept = tinted({0x20, 0x30, 0x10}, light_blue, "#203010");
    // Parses the three hexadecimal pairs back into an Rgb.
    const Rgb out{static_cast<std::uint8_t>(std::stoi(kept.substr(1, 2), nullptr, 16)),
                  static_cast<std::uint8_t>(std::stoi(kept.substr(3, 2), nullptr, 16)),
                  static_cast<std::uint8_t>(std::stoi(kept.substr(5, 2), nullptr, 16))};
    EXPECT_NEAR(rgb_to_oklch(out).l, rgb_to_oklch({0x20, 0x30, 0x10}).l, 0.005);
    EXPECT_NEAR(rgb_to_oklch(out).h, rgb_to_oklch(light_blue).h, 0.05);

    // From a grey, every colour (greys too) takes the target's chroma and hue
    // with its own lightness scaled.
    const Rgb grey{0x80, 0x80, 0x80};
    const Rgb teal{0x20, 0x80, 0x80};
    for (const Rgb c : {Rgb{0x40, 0x40, 0x40}, Rgb{0x90, 0x20, 0x20}, Rgb{0x20, 0x20, 0x90}}) {
        // A tint whose from differs from to survives, so index 0 is its plan.
        const RecolorPlan plan = make_plans(std::vector{tint({"t"}, grey, teal)})[0];
        const Oklch got = rgb_to_oklch(recolored(plan, c));
        // k is teal's lightness over grey's, for example about 0.5 to 0.6 in OKLCH lightness
        // giving k near 0.8; each colour's lightness is expected scaled by it.
        const double k = rgb_to_oklch(teal).l / rgb_to_oklch(grey).l;
        EXPECT_NEAR(got.l, rgb_to_oklch(c).l * k, 0.005);
        EXPECT_NEAR(got.h, rgb_to_oklch(teal).h, 0.05);
    }
}

TEST(Recolor, PlansDropTintsThatChangeNothing) {
    const Rgb c{0x66, 0xc3, 0xd0};
    // The tint from c to c changes nothing and is dropped, while the fill to the same colour is
    // kept.
    const std::vector<RecolorOp> ops = {tint({"a"}, c, c), fill({"b"}, c), tint({"c"}, c, RED)};
    const std::vector<RecolorPlan> plans = make_plans(ops);
    // The remaining plans keep the order of their operations.
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].kind, RecolorPlan::Kind::Fill);
    EXPECT_EQ(plans[0].ids[0], "b");
    EXPECT_EQ(plans[1].kind, RecolorPlan::Kind::Tint);
    EXPECT_EQ(plans[1].ids[0], "c");
}

}  // namespace
}  // namespace tavrin_core::svg::recolor
