#pragma once
// What the view draws the window through: the SVG clock renderer, or the
// message screen when there is no usable GPU. Used on the main thread only;
// destroying a renderer releases everything it holds.

#include "tavrin_core/clock_time.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrin_core::renderer {

class Renderer {
public:
    virtual ~Renderer() = default;

    // Draws one frame for the time and presents it. Frame failures are the
    // renderer's own to handle and log.
    virtual void render(const ClockTime& time) = 0;

    // The window's new inner size in physical pixels. A size with a zero side,
    // or equal to the current one, is ignored.
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;

    // When a frame is needed although the clock has not ticked (an animation
    // or fade in progress), or nothing.
    virtual std::optional<std::chrono::steady_clock::time_point> next_frame_time() const = 0;

    // Brightness of the following frames, 0 to 1 (1 undimmed); set before
    // every render.
    virtual void set_brightness(float brightness) = 0;

protected:
    Renderer() = default;
    Renderer(const Renderer&) = default;
    Renderer& operator=(const Renderer&) = default;
};

// Why the clock renderer cannot be set up.
struct RendererError {
    enum class Kind {
        // No usable GPU: the message screen is shown instead.
        NoGpu,
        // Anything else: the run ends.
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string message;

    static RendererError no_gpu(std::string message) { return {Kind::NoGpu, std::move(message)}; }
    static RendererError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    friend bool operator==(const RendererError&, const RendererError&) = default;
};

// A renderer whose face is still being prepared on worker threads; the view
// polls it on every redraw, and it draws loading frames meanwhile.
class PreparingRenderer {
public:
    struct NotReady {};
    // Not ready yet (a loading frame may have been drawn), the finished
    // renderer, or why the preparation failed.
    using Poll = std::variant<NotReady, std::unique_ptr<Renderer>, std::string>;

    virtual ~PreparingRenderer() = default;

    // Never blocks.
    virtual Poll poll() = 0;
    // When the last loading frame was presented; nothing before the first.
    virtual std::optional<std::chrono::steady_clock::time_point> last_loading_frame() const = 0;
    // The face could not be prepared at the window's size: nothing is drawn, and
    // nothing need be polled, until the window's size changes.
    virtual bool waits_for_resize() const = 0;

protected:
    PreparingRenderer() = default;
    PreparingRenderer(const PreparingRenderer&) = default;
    PreparingRenderer& operator=(const PreparingRenderer&) = default;
};

}  // namespace tavrin_core::renderer
