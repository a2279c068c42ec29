// Cost of a frame of full-window textured quads at 1920 x 1080 on the headless GPU
// (llvmpipe where there is no GPU): the static pipeline with premultiplied blending,
// as the clock draws its layers. The baseline is a frame that is only cleared; the
// upload of one window-sized layer texture is measured beside them, and so is a
// loading-indicator frame, with the rasterising of its drawing on its own.

#include <benchmark/benchmark.h>

#include "platform/gpu/testing/headless.hpp"
#include "platform/memory/shortage.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/loading.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

namespace pg = platform::gpu;
namespace gpu = tavrin_core::renderer::gpu;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "gpu_bench: %s\n", why.c_str());
    std::exit(1);
}
[[noreturn]] void fail(const platform::memory::Failure& why) { fail(why.message()); }

template <class T, class E>
T need(std::expected<T, E> result) {
    if (!result) fail(result.error());
    return std::move(*result);
}

void need(const pg::Result<void>& result) {
    if (!result) fail(result.error());
}

// A half-transparent premultiplied picture, so that every quad blends.
platform::raster::Pixmap layer_pixmap() {
    auto pixmap = need(platform::raster::Pixmap::create(WIDTH, HEIGHT));
    auto data = pixmap.data();
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const auto pixel = i / 4;
        data[i] = static_cast<std::uint8_t>(pixel % 128);
        data[i + 1] = static_cast<std::uint8_t>((pixel / WIDTH) % 128);
        data[i + 2] = 64;
        data[i + 3] = 128;
    }
    return pixmap;
}

struct Scene {
    pg::testing::Headless gpu;
    gpu::SvgClockPipelines pipelines;
    gpu::GpuTexture layer;
};

Scene& scene() {
    static std::optional<Scene> made;
    if (!made) {
        auto headless = need(pg::testing::headless(WIDTH, HEIGHT));
        auto pipelines = need(gpu::SvgClockPipelines::create(headless.device, headless.configuration.format));
        auto layer = gpu::texture_from_pixmap(headless.device, headless.queue, layer_pixmap(), "Layer");
        need(headless.device.wait_idle());
        made.emplace(Scene{std::move(headless), std::move(pipelines), std::move(layer)});
    }
    return *made;
}

// One frame: cleared, `quads` full-window quads, submitted, presented, finished.
void draw_frame(Scene& s, int quads) {
    auto frame = need(s.gpu.surface.get_current_texture());
    auto encoder = s.gpu.device.create_command_encoder("Bench Encoder");
    {
        auto pass = encoder.begin_render_pass({"Bench Pass", {{frame.texture.create_view(), {pg::Color{0, 0, 0, 1}}}}});
        pass.set_vertex_buffer(0, s.pipelines.vertex_buffer);
        pass.set_index_buffer(s.pipelines.index_buffer, pg::IndexFormat::Uint16);
        pass.set_pipeline(s.pipelines.static_pipeline);
        pass.set_bind_group(0, s.layer.bind_group);
        for (int i = 0; i < quads; ++i) pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
    }
    need(s.gpu.queue.submit({need(encoder.finish())}));
    need(frame.present());
    need(s.gpu.device.wait_idle());
}

void BM_ClearedFrame(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state) draw_frame(s, 0);
}
BENCHMARK(BM_ClearedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullWindowQuads(benchmark::State& state) {
    auto& s = scene();
    const auto quads = static_cast<int>(state.range(0));
    for (auto _ : state) draw_frame(s, quads);
    state.counters["quads"] = quads;
}
BENCHMARK(BM_FullWindowQuads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A window-sized layer made from a pixmap and uploaded, as each layer of a style is.
void BM_LayerUpload(benchmark::State& state) {
    auto& s = scene();
    const auto pixmap = layer_pixmap();
    for (auto _ : state) {
        auto texture = gpu::texture_from_pixmap(s.gpu.device, s.gpu.queue, pixmap, "Layer");
        need(s.gpu.device.wait_idle());
        benchmark::DoNotOptimize(texture);
    }
}
BENCHMARK(BM_LayerUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace loading = tavrin_core::renderer::svg_clock::loading;

// One loading frame at a turning angle: the drawing rasterised at the window size,
// uploaded as a new texture, drawn, presented and finished. The injected clock moves
// on by the frame interval each time, so every call draws.
void BM_LoadingFrame(benchmark::State& state) {
    auto& s = scene();
    auto pipelines = std::make_shared<const gpu::SvgClockPipelines>(s.pipelines);
    auto now = tavrin_core::timing::Instant(std::chrono::seconds(100));
    loading::LoadingIndicator indicator(s.gpu.device, s.gpu.queue, s.gpu.surface, pipelines, {WIDTH, HEIGHT},
                                        [&now] { return now; });
    now += std::chrono::milliseconds(850);
    for (auto _ : state) {
        indicator.draw_frame();
        need(s.gpu.device.wait_idle());
        now += tavrin_core::timing::FRAME_INTERVAL;
    }
    if (indicator.last_frame() != now - tavrin_core::timing::FRAME_INTERVAL) fail("the loading frame was not drawn");
}
BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU share of a loading frame: its drawing rasterised at the window size.
void BM_LoadingDrawing(benchmark::State& state) {
    const auto text = loading::drawing_at(loading::angle_at(std::chrono::milliseconds(850)));
    for (auto _ : state) {
        auto pixmap = tavrin_core::svg::raster::rasterize_svg(text, WIDTH, HEIGHT);
        if (!pixmap) fail(pixmap.error());
        benchmark::DoNotOptimize(pixmap);
    }
}
BENCHMARK(BM_LoadingDrawing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
