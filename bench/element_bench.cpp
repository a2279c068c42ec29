// Cost of the built-in face's element renderers in a 1920 x 1080 window on the headless
// GPU (llvmpipe where there is no GPU): preparing all 30 of them and the badge (glyph
// sets rasterised and uploaded), and one frame that updates and draws them, steady or
// with the glyph fades of a second's change running. The baseline is a frame that is
// only cleared; a whole frame with the static layers under the elements is beside them.

#include <benchmark/benchmark.h>

#include "platform/gpu/testing/headless.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"
#include "tavrin_core/renderer/svg_clock/element/create.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_windows/builtin_face.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

namespace pg = platform::gpu;
namespace gpu = tavrin_core::renderer::gpu;
namespace svg_clock = tavrin_core::renderer::svg_clock;
using tavrin_core::ClockTime;

constexpr tavrin_core::svg::raster::PixelSize WINDOW{1920, 1080};
constexpr ClockTime TIME{13, 37, 42, 0};
constexpr ClockTime NEXT_SECOND{13, 37, 43, 0};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "element_bench: %s\n", why.c_str());
    std::exit(1);
}

template <class T>
T need(std::expected<T, std::string> result) {
    if (!result) fail(result.error());
    return std::move(*result);
}

void need(const std::expected<void, std::string>& result) {
    if (!result) fail(result.error());
}

struct Scene {
    pg::testing::Headless gpu;
    gpu::SvgClockPipelines pipelines;
    svg_clock::Restyle restyle;
    tavrin_core::svg::raster::PixelSize face_box;
    tavrin_core::svg::raster::PixelSize fitted;
    std::vector<std::optional<gpu::GpuTexture>> layers;
    // What the glyph fades read: frozen, so a fade once started keeps running.
    tavrin_core::timing::Instant now{};
};

Scene& scene() {
    static std::optional<Scene> made;
    if (made) return *made;
    const auto settings = tavrin_core::settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    auto metadata = need(tavrin_core::metadata::parser::parse_metadata(tavrin_windows::BUILTIN_FACE_SVG, settings));
    svg_clock::FaceState face{svg_clock::FaceText::read(std::string(tavrin_windows::BUILTIN_FACE_SVG)),
                              std::move(metadata), std::nullopt};
    auto restyle = need(svg_clock::restyle_if_changed(face, TIME));
    if (!restyle) fail("the first drawing is always made");
    const auto face_box = svg_clock::geometry::face_box(WINDOW, restyle->size_share);
    const auto fitted =
        need(svg_clock::layers::fitted_layer_size(restyle->layer_texts, face_box.width, face_box.height));
    const auto pixmaps =
        need(svg_clock::layers::rasterize_layers(restyle->layer_texts, face_box.width, face_box.height));

    auto headless = need(pg::testing::headless(WINDOW.width, WINDOW.height));
    auto pipelines = need(gpu::SvgClockPipelines::create(headless.device, headless.configuration.format));
    const auto quad = gpu::centered_quad(static_cast<float>(fitted.width) / static_cast<float>(WINDOW.width),
                                         static_cast<float>(fitted.height) / static_cast<float>(WINDOW.height));
    need(headless.queue.write_buffer(pipelines.vertex_buffer, 0, gpu::as_bytes(quad)));
    std::vector<std::optional<gpu::GpuTexture>> layers;
    for (const auto& pixmap : pixmaps) {
        if (pixmap) layers.push_back(gpu::texture_from_pixmap(headless.device, headless.queue, *pixmap, "Layer"));
        else layers.push_back(std::nullopt);
    }
    need(headless.device.wait_idle());
    made.emplace(Scene{std::move(headless), std::move(pipelines), std::move(*restyle), face_box, fitted,
                       std::move(layers)});
    return *made;
}

svg_clock::element::ElementRenderers prepare(Scene& s) {
    svg_clock::element::TextureBudget budget = svg_clock::element::TextureBudget::half_of_memory();
    return need(svg_clock::create_element_renderers(s.gpu.device, s.gpu.queue, s.pipelines, s.restyle.face,
                                              s.restyle.clock_elements, WINDOW, s.face_box, s.fitted, budget,
                                              [&s] { return s.now; }));
}

// One frame: the renderers updated for the time, the draw pass, submitted, presented
// and finished.
void draw_frame(Scene& s, std::span<const std::optional<gpu::GpuTexture>> layers,
                const svg_clock::element::ElementRenderers& renderers, const ClockTime& time) {
    for (const auto& renderer : renderers) renderer->update(s.gpu.queue, time);
    auto frame = need(s.gpu.surface.get_current_texture());
    auto encoder = s.gpu.device.create_command_encoder("Bench Encoder");
    svg_clock::draw_pass(encoder, frame.texture.create_view(), s.pipelines, pg::Color{0, 0, 0, 1}, layers, renderers);
    need(s.gpu.queue.submit({need(encoder.finish())}));
    need(frame.present());
    need(s.gpu.device.wait_idle());
}

// The renderers of the whole face with the glyph sets uploaded.
void BM_PrepareElements(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) {
        auto renderers = prepare(s);
        need(s.gpu.device.wait_idle());
        benchmark::DoNotOptimize(renderers);
    }
}
BENCHMARK(BM_PrepareElements)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearedFrame(benchmark::State& state) {
    auto& s = scene();
    const svg_clock::element::ElementRenderers none;
    for (auto _ : state) draw_frame(s, {}, none, TIME);
}
BENCHMARK(BM_ClearedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the time stands still; arg 1: the fades of the change to the next second run
// all the time.
void BM_ElementFrame(benchmark::State& state) {
    auto& s = scene();
    const auto renderers = prepare(s);
    const bool fading = state.range(0) != 0;
    draw_frame(s, {}, renderers, TIME);
    const ClockTime time = fading ? NEXT_SECOND : TIME;
    draw_frame(s, {}, renderers, time);
    int animating = 0;
    for (const auto& renderer : renderers) animating += renderer->is_animating();
    for (auto _ : state) draw_frame(s, {}, renderers, time);
    state.counters["fading"] = animating;
    state.SetLabel(fading ? "fades running" : "steady");
}
BENCHMARK(BM_ElementFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame as the clock draws it: the layers and the elements, steady.
void BM_WholeFrame(benchmark::State& state) {
    auto& s = scene();
    const auto renderers = prepare(s);
    for (auto _ : state) draw_frame(s, s.layers, renderers, TIME);
    int layers = 0;
    for (const auto& layer : s.layers) layers += layer.has_value();
    state.counters["layers"] = layers;
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
