/*
 * Animates the loading logo while the face is being prepared. angle_at turns elapsed time into a
 * ring angle through a rest, a cycle phase and the ease curve, and drawing_at writes that angle
 * into the built-in drawing. LoadingIndicator::draw_frame rasterises the drawing only when its
 * text changes, uploads it as a texture and presents it centred on the surface with the shared
 * pipelines. A rest picture made ahead on a background thread can stand in for the first
 * rasterisation at angle 0.
 */
#include "tavrin_core/renderer/svg_clock/loading.hpp"

#include "embedded/artwork.hpp"
#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace tavrin_core::renderer::svg_clock::loading {
namespace {

namespace pg = platform::gpu;

// Placeholders in the built-in drawing for the middle and outer rings' angles.
constexpr std::string_view MIDDLE = "{MIDDLE}";
constexpr std::string_view OUTER = "{OUTER}";

// Replaces only the first occurrence; a drawing without the placeholder is left unchanged.
void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

float ease(float x) {
    float lo = 0.0f;
    float hi = 1.0f;
    // Bisection works because the curve's x rises steadily with the parameter, its control x
    // values lying within 0 to 1; 30 halvings narrow the parameter to 2^-30, finer than float
    // resolution near 1.
    for (int step = 0; step < 30; ++step) {
        const float mid = (lo + hi) * 0.5f;
        const float rest = 1.0f - mid;
        const float curve_x = 3.0f * rest * rest * mid * 0.55f + 3.0f * rest * mid * mid * 0.45f + mid * mid * mid;
        if (x > curve_x)
            lo = mid;
        else
            hi = mid;
    }
    // Example: x = 0.5 gives s = 0.5, since the control points mirror each other about the centre,
    // and a height of 3*0.5*0.25 + 0.125 = 0.5.
    const float s = (lo + hi) * 0.5f;
    // The first control point's height is 0, so it adds nothing.
    return 3.0f * (1.0f - s) * s * s + s * s * s;
}

float angle_at(std::chrono::nanoseconds since_start) {
    if (since_start < REST) return 0.0f;
    // Example: 1.4 s after start is 1.1 s into the cycle, phase 0.5, eased 0.5, so 180 degrees; at
    // 2.5 s after start the phase wraps to 0.
    const float phase = std::fmod(timing::seconds_f32(since_start - REST), CYCLE_SECONDS) / CYCLE_SECONDS;
    return ease(phase) * 360.0f;
}

std::string drawing_at(float angle) {
    std::string text(assets::loading_svg);
    // With one decimal, angles that round alike give the same text, and draw_frame compares that
    // text to reuse the last picture.
    replace_once(text, MIDDLE, fmt::format("{:.1f}", angle));
    replace_once(text, OUTER, fmt::format("{:.1f}", -angle));
    return text;
}

RestPicture start_rest_picture(svg::raster::PixelSize size) {
    // size is captured by value because the task runs after this call returns.
    return RestPicture::start({LOG_TARGET, "The rest picture thread"}, size, [size] {
        return svg::raster::rasterize_svg(drawing_at(0.0f), size.width, size.height);
    });
}

LoadingIndicator::LoadingIndicator(pg::Device device, pg::Queue queue, pg::Surface surface,
                                   std::shared_ptr<const gpu::SvgClockPipelines> pipelines, svg::raster::PixelSize size,
                                   timing::MonotonicClock clock, std::optional<RestPicture> rest)
    : size_(size),
      device_(std::move(device)),
      queue_(std::move(queue)),
      surface_(std::move(surface)),
      pipelines_(std::move(pipelines)),
      clock_(std::move(clock)),
      start_(clock_()) {
    // A rest picture of another size is dropped, so rasterize never hands out pixels that do not
    // fit this window.
    if (rest && rest->size() == size) rest_ = std::move(rest);
}

void LoadingIndicator::draw_frame() {
    // Frames sooner than FRAME_INTERVAL are skipped without touching last_frame_.
    if (last_frame_ && clock_() - *last_frame_ < timing::FRAME_INTERVAL) return;
    auto frame = surface_.get_current_texture();
    // With no texture this returns before last_frame_ is set, so the next call tries again at
    // once.
    if (!frame) return;
    std::string drawing = drawing_at(angle_at(clock_() - start_));
    // Comparing the drawing text rather than the angle rasterises only when the formatted angle
    // changes; during the 300 ms rest it never does.
    if (!picture_ || picture_->drawing != drawing) {
        // Reset first, so a failed rasterisation leaves no stale picture and this frame presents
        // nothing.
        picture_.reset();
        if (auto pixmap = rasterize(drawing)) {
            const svg::raster::PixelSize size{pixmap->width(), pixmap->height()};
            picture_ = Picture{std::move(drawing),
                               gpu::texture_from_pixmap(device_, queue_, std::move(*pixmap), "Loading Indicator"),
                               size};
        }
    }
    if (picture_) {
        if (auto presented = present(std::move(*frame), *picture_); presented)
            platform::log::debug(LOG_TARGET, "Loading indicator frame presented");
        else
            platform::log::warn(LOG_TARGET, "Loading indicator frame not presented: {}", presented.error());
    }
    // Set even when nothing was presented, so a failing drawing is retried at most once per
    // interval.
    last_frame_ = clock_();
}

std::expected<platform::raster::Pixmap, std::string> LoadingIndicator::rasterize(const std::string& drawing) {
    // The rest picture serves one frame at angle 0; it is taken and dropped, so later returns to 0
    // rasterise afresh.
    if (rest_ && drawing == drawing_at(0.0f)) {
        auto rest = rest_->take();
        rest_.reset();
        return rest;
    }
    return svg::raster::rasterize_svg(drawing, size_.width, size_.height);
}

std::expected<void, std::string> LoadingIndicator::present(pg::SurfaceTexture frame, const Picture& picture) const {
    const auto& pipelines = *pipelines_;
    // The logo at its pixel size in the middle of the window.
    const auto side = [](std::uint32_t n) { return static_cast<float>(n == 0 ? 1 : n); };
    // sx and sy are the picture's share of the window on each axis, which centered_quad turns into
    // a quad of the picture's pixel size.
    const float sx = static_cast<float>(picture.size.width) / side(size_.width);
    const float sy = static_cast<float>(picture.size.height) / side(size_.height);
    const gpu::Quad quad = gpu::centered_quad(sx, sy);
    // The vertex buffer belongs to the shared pipelines, so each present rewrites it with this
    // quad before drawing.
    gpu::must(queue_.write_buffer(pipelines.vertex_buffer, 0, gpu::as_bytes(quad)), "writing the shared quad");

    auto encoder = device_.create_command_encoder("Loading Encoder");
    {
        // The pass lives in its own block so it ends before encoder.finish.
        auto pass =
            encoder.begin_render_pass({"Loading Render Pass", {{frame.texture.create_view(), {CLEAR_COLOUR, true}}}});
        pass.set_vertex_buffer(0, pipelines.vertex_buffer);
        pass.set_index_buffer(pipelines.index_buffer, pg::IndexFormat::Uint16);
        pass.set_pipeline(pipelines.static_pipeline);
        pass.set_bind_group(0, picture.texture.bind_group);
        pass.draw_indexed(gpu::QUAD_INDEX_RANGE, 0, {0, 1});
    }
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(std::move(commands.error()));
    if (auto submitted = queue_.submit({std::move(*commands)}); !submitted) return submitted;
    // The frame is presented only after the submit succeeds; any error goes back to draw_frame,
    // which logs it.
    return frame.present();
}

}  // namespace tavrin_core::renderer::svg_clock::loading
