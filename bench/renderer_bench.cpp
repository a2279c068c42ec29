// The whole clock renderer on the built-in face in a 1920 x 1080 offscreen window of the
// headless GPU (llvmpipe where there is no GPU): the time from the face text to the
// preview arriving and to the first full-size frame, and the CPU time of one frame at a
// tick and of one frame while the glyph fades of a second's change run. The baseline is
// a frame of the same surface that is only cleared.

#include <benchmark/benchmark.h>

#include "tavrin_core/renderer/svg_clock/renderer.hpp"
#include "tavrin_windows/builtin_face.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

namespace pg = platform::gpu;
namespace svg_clock = tavrin_core::renderer::svg_clock;
using tavrin_core::ClockTime;
using Clock = std::chrono::steady_clock;

constexpr tavrin_core::svg::raster::PixelSize WINDOW{1920, 1080};
constexpr ClockTime TIME{13, 37, 42, 0};
constexpr ClockTime NEXT_SECOND{13, 37, 43, 0};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "renderer_bench: %s\n", why.c_str());
    std::exit(1);
}

// The glyph fades read this clock: frozen, a fade once started keeps running.
struct FrozenClock {
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    tavrin_core::timing::MonotonicClock clock() const {
        return [ns = ns] { return tavrin_core::timing::Instant(std::chrono::nanoseconds(ns->load())); };
    }
};

struct Started {
    std::unique_ptr<svg_clock::SvgClockRenderer> renderer;
    double to_preview = 0;     // seconds from the face text to the renderer
    double to_full_size = 0;   // ... to the first frame with the full-size layers
};

Started start(const FrozenClock& frozen) {
    svg_clock::RenderTarget target;
    target.create_surface = [](const pg::Instance& instance) -> pg::Result<pg::Surface> {
        return instance.create_offscreen_surface();
    };
    target.inner_size = [] { return WINDOW; };
    svg_clock::RendererOptions options;
    options.clock = frozen.clock();
    options.local_time = [] { return TIME; };

    const auto begin = Clock::now();
    auto preparing = svg_clock::SvgClockRenderer::from_source(
        tavrin_core::view::FaceSource::from_svg_text(std::string(tavrin_windows::BUILTIN_FACE_SVG)), target, {},
        options);
    if (!preparing) fail(preparing.error().message);
    Started started;
    for (;;) {
        auto polled = (*preparing)->poll();
        if (auto* failure = std::get_if<std::string>(&polled)) fail(*failure);
        if (auto* ready = std::get_if<std::unique_ptr<tavrin_core::renderer::Renderer>>(&polled)) {
            started.renderer.reset(static_cast<svg_clock::SvgClockRenderer*>(ready->release()));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    started.to_preview = std::chrono::duration<double>(Clock::now() - begin).count();
    started.renderer->render(TIME);
    while (started.renderer->background_awaited()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        started.renderer->render(TIME);
    }
    if (!started.renderer->gpu().device.wait_idle()) fail("the GPU did not finish");
    started.to_full_size = std::chrono::duration<double>(Clock::now() - begin).count();
    return started;
}

void BM_StartUp(benchmark::State& state) {
    const FrozenClock frozen;
    double to_preview = 0;
    for (auto _ : state) {
        const Started started = start(frozen);
        state.SetIterationTime(started.to_full_size);
        to_preview += started.to_preview;
    }
    // The iteration's time is the time to the first full-size frame.
    state.counters["to_preview_ms"] = benchmark::Counter(to_preview * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartUp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

struct Ready {
    FrozenClock frozen;
    Started started = start(frozen);
};

Ready& ready() {
    static Ready instance;
    return instance;
}

void finish(svg_clock::SvgClockRenderer& renderer) {
    if (!renderer.gpu().device.wait_idle()) fail("the GPU did not finish");
}

// One frame of the surface that only clears it.
void BM_ClearedFrame(benchmark::State& state) {
    const auto& gpu = ready().started.renderer->gpu();
    for (auto _ : state) {
        auto frame = gpu.surface.get_current_texture();
        if (!frame) fail(frame.error());
        pg::CommandEncoder encoder = gpu.device.create_command_encoder("Clear");
        encoder.begin_render_pass({"Clear", {{frame->texture.create_view(), {pg::Color{0, 0, 0, 1}, true}}}}).end();
        auto commands = encoder.finish();
        if (!commands || !gpu.queue.submit({std::move(*commands)}) || !frame->present()) fail("a cleared frame failed");
        if (!gpu.device.wait_idle()) fail("the GPU did not finish");
    }
}
BENCHMARK(BM_ClearedFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The frame at a tick: nothing changed but the time.
void BM_TickFrame(benchmark::State& state) {
    auto& renderer = *ready().started.renderer;
    renderer.render(TIME);
    for (auto _ : state) {
        renderer.render(TIME);
        finish(renderer);
    }
}
BENCHMARK(BM_TickFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The frames while the digits and lamps of a second's change fade.
void BM_FadeFrame(benchmark::State& state) {
    auto& renderer = *ready().started.renderer;
    renderer.render(TIME);
    renderer.render(NEXT_SECOND);
    for (auto _ : state) {
        renderer.render(NEXT_SECOND);
        finish(renderer);
    }
    if (!renderer.next_frame_time()) fail("no fade ran");
}
BENCHMARK(BM_FadeFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
