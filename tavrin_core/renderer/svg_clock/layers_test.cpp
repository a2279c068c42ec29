#include "tavrin_core/renderer/svg_clock/layers.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin_core::renderer::svg_clock::layers {
namespace {

using ::testing::ElementsAre;
using svg::LayerList;

// A face whose three moving parts lie at three depths: a hand turning about a
// pivot marker, a blinking sprite drawn in place, and a digit placed at a
// marker from frames below the canvas. `entries` come after the three.
std::string face(std::string_view entries = "") {
    return fmt::format(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <defs><linearGradient id="shade"><stop offset="0" stop-color="#000000"/></linearGradient></defs>
  <rect id="back" width="100" height="100" fill="#112233"/>
  <g id="hand"><rect id="hand_shape" x="49" y="10" width="2" height="40" fill="#ffffff"/></g>
  <circle id="pivot" cx="50" cy="50" r="1"/>
  <rect id="middle" width="10" height="10" fill="url(#shade)"/>
  <g id="blink_0"><circle id="blink_off" cx="80" cy="80" r="5" fill="#333333"/></g>
  <g id="blink_1"><circle id="blink_on" cx="80" cy="80" r="5" fill="#ff0000"/></g>
  <g id="only_groups"><g><linearGradient id="unused"/></g></g>
  <circle id="digit_at" cx="20" cy="80" r="1"/>
  <rect id="front" y="90" width="100" height="10" fill="#445566"/>
  <g id="digit_0" transform="translate(0 200)"><rect id="zero" width="10" height="10"/></g>
  <g id="digit_1" transform="translate(0 200)"><rect id="one" width="5" height="10"/></g>
  <metadata><tavrin>
    <rotate id="hand" value="$second * 6" pivot="pivot"/>
    <sprite id="blink" value="$second % 2" glyphs="blink"/>
    <sprite id="digit" value="$second % 2" glyphs="digit" at="digit_at"/>
    {}
  </tavrin></metadata>
</svg>)svg",
                       entries);
}

std::vector<metadata::ClockElement> elements_of(const std::string& svg) {
    auto parsed = metadata::parser::parse_metadata(svg, {});
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed ? parsed->elements : std::vector<metadata::ClockElement>{};
}

// Which of the face's drawn parts and moving groups each layer holds ("-"
// for an absent layer). What draws nothing (definitions, plain groups) is in
// every present layer.
std::vector<std::string> contents(const LayerList& layers) {
    static const char* const ids[] = {"back",    "hand",     "pivot", "middle",  "blink_0",
                                      "blink_1", "digit_at", "front", "digit_0", "digit_1"};
    std::vector<std::string> out;
    for (const auto& layer : layers) {
        if (!layer) {
            out.emplace_back("-");
            continue;
        }
        std::string held;
        for (const char* id : ids) {
            if (layer->text.find(fmt::format("id=\"{}\"", id)) == std::string::npos) continue;
            held += held.empty() ? id : fmt::format(" {}", id);
        }
        out.push_back(held);
    }
    return out;
}

TEST(StaticLayers, CutAroundEveryVisibleElement) {
    const auto svg = face();
    const auto elements = elements_of(svg);
    ASSERT_EQ(elements.size(), 3u);
    const auto layers = split_layers(svg, elements, {});
    // The stretch between the sprite and the digit holds only the other blink
    // frame (cut) and groups, so it makes no layer. Frames and markers are
    // cut from every layer; what stays of the metadata draws nothing.
    EXPECT_THAT(contents(layers), ElementsAre("back", "middle", "-", "front"));
    for (const auto& layer : layers) {
        if (layer) {
            EXPECT_TRUE(layer->text.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\""));
            EXPECT_THAT(layer->text, ::testing::HasSubstr("<linearGradient id=\"shade\">"));
            EXPECT_THAT(layer->text, ::testing::HasSubstr("<g id=\"only_groups\">"));
        }
    }
}

// Layers of a face the check read take its verdict: each is what checking the
// layer's text anew would give, what the check left out of the face left out of it
// too, without a second check.
TEST(StaticLayers, EachLayerIsTheFacesCheckedDrawingWithItsCuts) {
    // A filter of more named results than the library is let hold is left out.
    std::string filter = R"(<filter id="many">)";
    for (int i = 0; i < 17; ++i) filter += fmt::format(R"(<feOffset dx="{}" result="r{}"/>)", i, i);
    filter += "</filter>";
    std::string svg = face();
    svg.insert(svg.find("<g id=\"only_groups\">"), filter + R"~(<rect id="blurred" width="5" height="5" filter="url(#many)"/>)~");
    const auto reading = svg::raster::TextReading::read(svg);
    ASSERT_TRUE(reading->checked());
    const auto elements = elements_of(svg);
    const auto layers = split_layers(*reading, elements, {});
    std::size_t present = 0;
    for (const auto& layer : layers) {
        if (!layer) continue;
        ++present;
        ASSERT_TRUE(layer->drawing);
        const auto anew = platform::svglib::CheckedText::read(layer->text);
        ASSERT_TRUE(anew) << anew.error();
        EXPECT_EQ(layer->drawing->text(), (*anew)->text());
        EXPECT_EQ(layer->drawing->text().find("result=\"r16\""), std::string::npos);
    }
    EXPECT_GT(present, 1u);
}

TEST(StaticLayers, HiddenIdsAddNoCutAndAreCutEverywhere) {
    const struct {
        std::vector<std::string> hidden;
        std::vector<std::string> expected;
    } cases[] = {
        // A hidden element: no layer of its own, its frames in none.
        {{"blink"}, {"back", "middle", "front"}},
        // A hidden ordinary group: cut, and the last layer then holds nothing.
        {{"front"}, {"back", "middle", "-", "-"}},
        // Both, and an id that names nothing at all.
        {{"blink", "front", "nothing"}, {"back", "middle", "-"}},
    };
    const auto svg = face();
    const auto elements = elements_of(svg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden.front());
        EXPECT_THAT(contents(split_layers(svg, elements, c.hidden)), ::testing::ElementsAreArray(c.expected));
    }
}

TEST(StaticLayers, ElementWhosePlaceIsMissingKeepsItsTurn) {
    // No group "ghost": its anchor is not found, so it sorts last, and its cut
    // makes an empty segment: the rest of the drawing comes after it.
    const auto svg = face(R"(<rotate id="ghost" value="0"/>)");
    const auto elements = elements_of(svg);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements.back().id, "ghost");
    EXPECT_THAT(contents(split_layers(svg, elements, {})), ElementsAre("back", "middle", "-", "-", "front"));
}

TEST(StaticLayers, NoElementsGiveOneLayerWithoutTheHiddenGroups) {
    const auto svg = face();
    EXPECT_THAT(contents(split_layers(svg, {}, std::vector<std::string>{"front", "hand"})),
                ElementsAre("back pivot middle blink_0 blink_1 digit_at digit_0 digit_1"));
}

TEST(StaticLayers, TextThatDoesNotCutStaysWholeBehindTheElements) {
    const auto elements = elements_of(face(R"(<rotate id="ghost" value="0"/>)"));
    const std::string broken = "<svg><g id=\"hand\"></svg>";
    platform::log::Capture capture;
    const auto layers = split_layers(broken, elements, {});
    ASSERT_EQ(layers.size(), 5u);
    EXPECT_EQ(layers[0], broken);
    for (std::size_t i = 1; i < layers.size(); ++i) EXPECT_FALSE(layers[i]) << i;
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::Warn);
    EXPECT_EQ(records[0].target, "tavrin_core::renderer::svg::layers");
    EXPECT_THAT(records[0].message, ::testing::StartsWith("Clock elements stay in the background: Failed to parse SVG: "));
}

TEST(StaticLayers, RasterisedAtTheFittedSizeOfLayerZero) {
    const std::string wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">)"
                             R"(<rect width="200" height="100" fill="#ff0000"/></svg>)";
    const LayerList texts{wide, std::nullopt, wide};
    const auto size = fitted_layer_size(texts, 300, 300);
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(*size, (svg::raster::PixelSize{300, 150}));

    const auto pixmaps = rasterize_layers(texts, 300, 300);
    ASSERT_TRUE(pixmaps.has_value()) << pixmaps.error();
    ASSERT_EQ(pixmaps->size(), 3u);
    EXPECT_FALSE((*pixmaps)[1]);
    for (std::size_t i : {0u, 2u}) {
        ASSERT_TRUE((*pixmaps)[i]);
        EXPECT_EQ((*pixmaps)[i]->width(), 300u);
        EXPECT_EQ((*pixmaps)[i]->height(), 150u);
        EXPECT_EQ((*pixmaps)[i]->pixel(150, 75), (platform::raster::PremultipliedRgba{255, 0, 0, 255}));
    }

    // A layer that does not parse ends the step.
    const LayerList broken{wide, std::string("<svg")};
    const auto failed = rasterize_layers(broken, 300, 300);
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), ::testing::StartsWith("Failed to parse SVG"));
    EXPECT_FALSE(fitted_layer_size(LayerList{std::string("<svg")}, 300, 300).has_value());
}

TEST(StaticLayersDeathTest, SizeWithoutTheBottomLayerStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"/>)";
    EXPECT_DEATH(fitted_layer_size(LayerList{std::nullopt, wide}, 300, 300),
                 "Broken invariant: the layer under the elements is always drawn");
    EXPECT_DEATH(fitted_layer_size(LayerList{}, 300, 300), "the layer under the elements is always drawn");
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::layers
