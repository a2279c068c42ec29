#pragma once
// The screen shown instead of the clock when no GPU can be used: the logo in
// the middle of a black window, a title and a few lines under it, drawn on the
// CPU. Laid out on every resize to a new size; a frame only copies the pixels.

#include "platform/raster/pixmap.hpp"
#include "platform/window/cpu_surface.hpp"
#include "platform/window/window.hpp"
#include "tavrin_core/renderer/renderer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::renderer {

class MessageRenderer final : public Renderer {
public:
    // Laid out at once for the window's inner size; fails when the window
    // cannot be drawn into.
    static std::expected<std::unique_ptr<MessageRenderer>, std::string> create(
        std::shared_ptr<platform::window::Window> window, std::string title, std::vector<std::string> lines);
    // The same with another logo image (a PNG file's bytes).
    static std::expected<std::unique_ptr<MessageRenderer>, std::string> create(
        std::shared_ptr<platform::window::Window> window, std::string title, std::vector<std::string> lines,
        std::string_view logo_png);

    // The time is not shown.
    void render(const ClockTime& time) override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    // The picture is still: no frames of its own.
    std::optional<std::chrono::steady_clock::time_point> next_frame_time() const override { return std::nullopt; }
    // Not dimmed.
    void set_brightness(float brightness) override { (void)brightness; }

    // The laid-out picture, rows top first; empty until a layout succeeded.
    std::span<const std::uint32_t> pixels() const noexcept { return pixels_; }
    // The size of the last layout; (0, 0) at first.
    platform::window::PhysicalSize size() const noexcept { return size_; }

private:
    MessageRenderer(std::unique_ptr<platform::window::CpuSurface> surface, std::string title,
                    std::vector<std::string> lines, std::string logo_png)
        : surface_(std::move(surface)), title_(std::move(title)), lines_(std::move(lines)), logo_png_(std::move(logo_png)) {}

    std::vector<std::uint32_t> pixels_;
    std::unique_ptr<platform::window::CpuSurface> surface_;
    std::string title_;
    std::vector<std::string> lines_;
    platform::window::PhysicalSize size_;
    std::string logo_png_;
};

}  // namespace tavrin_core::renderer
