#pragma once
// The loading indicator: while the face is being prepared, the window shows a logo
// of three rings on a near-black background, two of them turning in opposite
// directions with an eased motion. Each frame rasterises the built-in loading
// drawing at the current angle and draws it at its pixel size in the middle of the
// window. Main thread only.

#include "platform/gpu/gpu.hpp"
#include "tavrin_core/renderer/gpu.hpp"
#include "tavrin_core/renderer/svg_clock/made_ahead.hpp"
#include "tavrin_core/svg/raster.hpp"
#include "tavrin_core/timing/timing.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::renderer::svg_clock::loading {


inline constexpr std::string_view LOG_TARGET = "tavrin_core::renderer::svg::loading";

// The colour around the logo.
inline constexpr platform::gpu::Color CLEAR_COLOUR{0.008, 0.008, 0.01, 1.0};

// The rings stand still this long after the indicator is made, then turn once per cycle.
inline constexpr std::chrono::milliseconds REST{300};
inline constexpr float CYCLE_SECONDS = 2.2f;

// The height, 0 to 1, of the ease curve (the cubic Bezier from (0, 0) to (1, 1) with
// control points (0.55, 0) and (0.45, 1)) at the phase x, 0 to 1: the curve parameter
// is found by 30 bisection steps.
float ease(float x);

// The turn of the rings, in degrees, a time after the indicator was made: 0 during
// the rest, then the eased phase of the cycle times 360.
float angle_at(std::chrono::nanoseconds since_start);

// The loading drawing with "{MIDDLE}" replaced by the angle and "{OUTER}" by the
// negated angle, each with one decimal ("0.0" and "-0.0" at rest).
std::string drawing_at(float angle);

// The drawing at rest rasterised for a window size by a background task, started
// before the GPU is set up, so that the first frames need not wait for it.
using RestPicture = MadeAhead<std::expected<platform::raster::Pixmap, std::string>>;
RestPicture start_rest_picture(svg::raster::PixelSize size);

class LoadingIndicator {
public:
    // Made when the face's preparation starts: `size` is the window's inner size then,
    // which the drawing keeps even when the window changes meanwhile. The motion is
    // timed from now. Draws nothing yet. A rest picture of that size serves the first
    // frame that shows the rings at rest.
    LoadingIndicator(platform::gpu::Device device, platform::gpu::Queue queue, platform::gpu::Surface surface,
                     std::shared_ptr<const gpu::SvgClockPipelines> pipelines, svg::raster::PixelSize size,
                     timing::MonotonicClock clock = timing::real_monotonic_clock(),
                     std::optional<RestPicture> rest = std::nullopt);

    // Draws and presents one loading frame, labelled "Loading Indicator", "Loading
    // Encoder" and "Loading Render Pass", and logs "Loading indicator frame presented"
    // at debug level. Draws nothing less than timing::FRAME_INTERVAL after the last frame, or
    // when the surface gives no texture (the last frame time stays). A frame whose
    // drawing cannot be made at the window size, or which the GPU refuses (a warning),
    // presents nothing, but counts as the last frame, so that the application's
    // 16 ms wake-up does not turn into a busy loop.
    void draw_frame();

    // When the last loading frame was drawn; none before the first.
    std::optional<timing::Instant> last_frame() const noexcept { return last_frame_; }

private:
    // A frame's picture: the drawing at one angle, fitted into the window, as a texture.
    struct Picture {
        std::string drawing;
        gpu::GpuTexture texture;
        svg::raster::PixelSize size;
    };

    // The drawing's pixels, fitted into the window.
    std::expected<platform::raster::Pixmap, std::string> rasterize(const std::string& drawing);
    std::expected<void, std::string> present(platform::gpu::SurfaceTexture frame, const Picture& picture) const;

    std::optional<timing::Instant> last_frame_;
    // The last frame's picture: frames of the same angle show it again.
    std::optional<Picture> picture_;
    std::optional<RestPicture> rest_;
    svg::raster::PixelSize size_;
    platform::gpu::Device device_;
    platform::gpu::Queue queue_;
    platform::gpu::Surface surface_;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines_;
    timing::MonotonicClock clock_;
    timing::Instant start_;
};

}  // namespace tavrin_core::renderer::svg_clock::loading
