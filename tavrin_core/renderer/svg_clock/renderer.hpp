#pragma once
// The GPU renderer of an SVG face. Its start-up reads the face, makes the first
// drawing and sets up the GPU on the main thread, shows a loading indicator at
// once and hands the slow rasterising to a preview worker; when the preview
// arrives the renderer draws every frame, restyles with a crossfade when the
// face's style changes, swaps in the full-size layers from a background worker
// and follows window resizes. Main thread only, except the workers it starts.

#include "platform/gpu/gpu.hpp"
#include "platform/window/window.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/renderer.hpp"
#include "tavrin_core/renderer/svg_clock/crossfade.hpp"
#include "tavrin_core/renderer/svg_clock/dim.hpp"
#include "tavrin_core/renderer/svg_clock/element/element_renderer.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/svg_clock/loading.hpp"
#include "tavrin_core/renderer/svg_clock/log_target.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_core/renderer/svg_clock/worker.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_core/timing/timing.hpp"
#include "tavrin_core/view/face_source.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin_core::renderer::svg_clock {

// Where the renderer draws: the surface of a window, or an offscreen surface in
// tests and benchmarks.
struct RenderTarget {
    // The renderer's GPU instance: a window's uses the window's X display.
    platform::gpu::InstanceDescriptor instance;
    // Makes the surface on the renderer's GPU instance.
    std::function<platform::gpu::Result<platform::gpu::Surface>(const platform::gpu::Instance&)> create_surface;
    // The inner size now, physical pixels.
    std::function<svg::raster::PixelSize()> inner_size;
    // The window, when there is one: its lost pixels (Expose) are drawn again.
    std::shared_ptr<platform::window::Window> window;
};

// The surface of the window.
RenderTarget window_target(std::shared_ptr<platform::window::Window> window);

// What the renderer takes from its surroundings; the defaults are the program's.
struct RendererOptions {
    // Animations, fades, workers and stopwatches measure time with this.
    timing::MonotonicClock clock = timing::real_monotonic_clock();
    // The local time of day now, for the first drawing.
    std::function<ClockTime()> local_time = [] { return local_clock_time(std::chrono::system_clock::now()); };
    // The texture bytes one preparation pass may create; half of the physical
    // memory without one.
    std::optional<std::uint64_t> texture_byte_limit;
};

using LayerTextures = std::vector<std::optional<gpu::GpuTexture>>;

// The preview worker's result.
struct PreparedClock {
    layers::LayerPixmaps layers;                  // at a third of the face box
    element::ElementRenderers element_renderers;  // at full size, the badge last
    svg::raster::PixelSize fitted_size;           // at the full face box
};

// The restyle worker's result.
struct RestyledClock {
    std::shared_ptr<const FaceText> face;
    svg::LayerList layer_texts;
    layers::LayerPixmaps layers;  // at the full face box
    element::ElementRenderers element_renderers;
    std::optional<metadata::Duration> fade;
    svg::raster::PixelSize fitted_size;
    float size_share = metadata::DEFAULT_SIZE_SHARE;
};

// What the GPU set-up made, shared by the renderer, its loading indicator and
// its workers.
struct GpuContext {
    platform::gpu::Device device;
    platform::gpu::Queue queue;
    platform::gpu::Surface surface;
    platform::gpu::SurfaceConfiguration configuration;
};

class SvgClockRenderer;

// A renderer whose face is still being prepared: the view polls it on every
// redraw, and it draws loading frames until the preview worker has answered.
class PreparingSvgClock final : public PreparingRenderer {
public:
    PreparingSvgClock(const PreparingSvgClock&) = delete;
    PreparingSvgClock& operator=(const PreparingSvgClock&) = delete;
    ~PreparingSvgClock() override;

    // Not ready yet (after a loading frame), the renderer, or why the
    // preparation failed ("Renderer preparation panicked" when the worker died).
    // A failure in a window too small to be sure of it waits for another size.
    Poll poll() override;
    std::optional<timing::Instant> last_loading_frame() const override;
    bool waits_for_resize() const override;

private:
    friend class SvgClockRenderer;
    struct State;
    explicit PreparingSvgClock(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// The largest face file that is read. Real faces are well under 1 MiB. The
// main thread's work before the first loading frame grows with the face (about
// 1.4 s per MiB for a face of one huge formula, the slowest kind) and no key
// ends the run before it is done, so the limit keeps that within two seconds.
inline constexpr std::uint64_t MAX_FACE_FILE_BYTES = std::uint64_t{1536} << 10;

// The text of a face file: a regular file (or a link to one) of at most
// MAX_FACE_FILE_BYTES, read without waiting on what the path names, that is
// UTF-8; or why it cannot be read. The program and the render tool read faces so.
std::expected<std::string, std::string> read_face_file(const std::string& path);

class SvgClockRenderer final : public Renderer {
public:
    // Refuses Flash and Lottie faces, reads a face file (a regular file of at
    // most MAX_FACE_FILE_BYTES), then prepares.
    static std::expected<std::unique_ptr<PreparingSvgClock>, RendererError> from_source(
        const view::FaceSource& source, RenderTarget target, const settings::Settings& settings,
        RendererOptions options = {});
    // The face text to a first drawing, the GPU set up, a first loading frame
    // shown and the preview worker started.
    static std::expected<std::unique_ptr<PreparingSvgClock>, RendererError> prepare(std::string text,
                                                                                    RenderTarget target,
                                                                                    const settings::Settings& settings,
                                                                                    RendererOptions options = {});

    SvgClockRenderer(const SvgClockRenderer&) = delete;
    SvgClockRenderer& operator=(const SvgClockRenderer&) = delete;
    ~SvgClockRenderer() override;

    void render(const ClockTime& time) override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    std::optional<timing::Instant> next_frame_time() const override;
    void set_brightness(float brightness) override;

    // What a test looks at.
    svg::raster::PixelSize fitted_size() const noexcept { return fitted_size_; }
    const LayerTextures& layers() const noexcept { return layers_; }
    const element::ElementRenderers& element_renderers() const noexcept { return element_renderers_; }
    bool crossfading() const noexcept { return crossfade_.has_value(); }
    bool restyle_awaited() const noexcept { return restyle_receiver_.has_value(); }
    bool background_awaited() const noexcept { return background_receiver_.has_value(); }
    const GpuContext& gpu() const noexcept { return gpu_; }

private:
    friend class PreparingSvgClock;
    struct Parts;
    explicit SvgClockRenderer(Parts parts);

    void take_restyle();
    void check_style(const ClockTime& time);
    // Whether the work begun at `began_ends` failed with the drawing process; if so,
    // nothing is drawn anew from now on.
    bool stop_drawing_if_ended(std::uint64_t began_ends);
    void start_background();
    void take_background();
    // The fitted drawing's quad, centred in the window, into the shared vertex buffer.
    void write_quad(svg::raster::PixelSize window) const;
    LayerTextures textures_of(layers::LayerPixmaps pixmaps) const;
    svg::raster::PixelSize surface_size() const noexcept { return {gpu_.configuration.width, gpu_.configuration.height}; }

    std::optional<worker::Receiver<std::variant<std::vector<std::optional<platform::raster::Pixmap>>, std::string>>>
        background_receiver_;
    std::optional<worker::Receiver<std::variant<RestyledClock, std::string>>> restyle_receiver_;
    std::shared_ptr<const FaceText> face_;  // the current style's
    LayerTextures layers_;
    element::ElementRenderers element_renderers_;
    svg::LayerList layer_texts_;
    FaceState face_state_;
    GpuContext gpu_;
    std::optional<Crossfade> crossfade_;
    timing::Instant work_start_;
    timing::Instant last_frame_;
    std::optional<DimPipeline> dim_pipeline_;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines_;
    platform::gpu::Color clear_colour_;
    svg::raster::PixelSize fitted_size_;
    std::optional<CrossfadePipeline> crossfade_pipeline_;
    float size_share_ = metadata::DEFAULT_SIZE_SHARE;
    float brightness_ = 1.0f;
    std::optional<std::uint32_t> released_minute_;  // the minute free memory last went back
    bool full_size_background_ = true;
    // The drawing process's ends as counted when the awaited restyle and background
    // began. Once it ended under work of this face, the face is drawn anew no more:
    // it made the process end and would again.
    std::uint64_t restyle_began_ends_ = 0;
    std::uint64_t background_began_ends_ = 0;
    bool drawing_stopped_ = false;

    RendererOptions options_;
    std::shared_ptr<platform::window::Window> window_;
    std::uint64_t expose_listener_ = 0;
    // The window lost its pixels, or shows a picture of another size: the
    // next frame is due at once.
    std::shared_ptr<bool> stale_picture_ = std::make_shared<bool>(false);
};

}  // namespace tavrin_core::renderer::svg_clock
