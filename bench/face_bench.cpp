// Cost of rasterising the built-in face for a 1920 x 1080 window at its
// default size of 90 %: the static layers at full size and at the preview's
// third, the 60 glyph frames its sprites show, and, as the baseline the other
// figures are read against, the whole drawing rasterised in one pass (what an
// SVG viewer does with the file).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_core/svg/raster.hpp"
#include "tavrin_windows/builtin_face.hpp"

namespace {

namespace raster = tavrin_core::svg::raster;
namespace layers = tavrin_core::renderer::svg_clock::layers;

// A 1920 x 1080 window with the face box at 90 %.
constexpr std::uint32_t BOX_WIDTH = 1728;
constexpr std::uint32_t BOX_HEIGHT = 972;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

const tavrin_core::renderer::svg_clock::Restyle& first_drawing() {
    static const auto drawing = [] {
        const auto settings =
            tavrin_core::settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
        auto metadata = tavrin_core::metadata::parser::parse_metadata(tavrin_windows::BUILTIN_FACE_SVG, settings);
        if (!metadata) fail(metadata.error());
        tavrin_core::renderer::svg_clock::FaceState face{
            tavrin_core::renderer::svg_clock::FaceText::read(std::string(tavrin_windows::BUILTIN_FACE_SVG)),
            std::move(*metadata), std::nullopt};
        auto restyle =
            tavrin_core::renderer::svg_clock::restyle_if_changed(face, tavrin_core::ClockTime{13, 37, 42, 0});
        if (!restyle || !*restyle) fail("the first drawing of the built-in face failed");
        return std::move(**restyle);
    }();
    return drawing;
}

void BM_WholeDrawing(benchmark::State& state) {
    const std::string& text = first_drawing().face->text();
    for (auto _ : state) {
        auto pixmap = raster::rasterize_svg(text, BOX_WIDTH, BOX_HEIGHT);
        if (!pixmap) state.SkipWithError(pixmap.error().c_str());
        benchmark::DoNotOptimize(pixmap);
    }
}
BENCHMARK(BM_WholeDrawing)->Unit(benchmark::kMillisecond);

void BM_Layers(benchmark::State& state) {
    const auto& texts = first_drawing().layer_texts;
    const auto divisor = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto pixmaps = layers::rasterize_layers(texts, BOX_WIDTH / divisor, BOX_HEIGHT / divisor);
        if (!pixmaps) state.SkipWithError(pixmaps.error().c_str());
        benchmark::DoNotOptimize(pixmaps);
    }
    state.SetLabel(divisor == 1 ? "full size" : "preview, a third");
}
BENCHMARK(BM_Layers)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The six glyph sets (10 frames each) trimmed at the layers' scale.
void BM_GlyphFrames(benchmark::State& state) {
    const std::string& text = first_drawing().face->text();
    for (auto _ : state) {
        auto tree = raster::parse_tree(text);
        if (!tree) state.SkipWithError(tree.error().message().c_str());
        const float scale = raster::fit_scale(tree->size(), BOX_WIDTH, BOX_HEIGHT);
        for (const char* prefix : {"bitH", "bitM", "bitS", "digitH", "digitM", "digitS"}) {
            for (int n = 0; n < 10; ++n) {
                auto frame = raster::render_group_trimmed(*tree, fmt::format("{}_{}", prefix, n), scale);
                if (!frame) state.SkipWithError(frame.error().c_str());
                benchmark::DoNotOptimize(frame);
            }
        }
    }
}
BENCHMARK(BM_GlyphFrames)->Unit(benchmark::kMillisecond);

}  // namespace
