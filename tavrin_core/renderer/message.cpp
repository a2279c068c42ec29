/*
 * Draws the no-GPU message on the CPU. resize lays out the logo and text for a new size into a
 * black pixmap and packs it into pixels_, and render only copies those pixels into the surface's
 * buffer and presents them. layout gives the positions, and message_svg writes the title and lines
 * as an SVG document placed by those positions; that document is rasterized over the decoded logo.
 * create sizes the surface and lays out at once, so a renderer has pixels before its first frame
 * unless the pixmap could not be made. Failures after the surface exists are logged as warnings,
 * never returned.
 */
#include "tavrin_core/renderer/message.hpp"

#include "embedded/message_logo.hpp"
#include "platform/log/log.hpp"
#include "tavrin_core/renderer/internal/message_layout.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin_core::renderer {

namespace {

constexpr std::string_view LOG_TARGET = "tavrin_core::renderer::message";
constexpr std::string_view TITLE_COLOR = "#e0e0e0";
constexpr std::string_view LINE_COLOR = "#a0a0a0";

// Views the string's bytes without copying, so the span is only valid while the string lives;
// resize passes the member logo_png_.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends one <text> element. Numbers go through format_number, which writes the shortest float
// form (19.2, 377.75998), and the text is escaped so markup in it shows as text. x is the text's
// centre because the root element sets text-anchor to middle.
void append_text_element(std::string& svg, float x, float y, float size, std::string_view color,
                         std::string_view text) {
    using svg::bounds::format_number;
    svg += fmt::format(R"(<text x="{}" y="{}" font-size="{}" fill="{}">{}</text>)", format_number(x),
                       format_number(y), format_number(size), color, message::escape_text(text));
}

// Shared by both ways the text can fail, parsing and rendering, so they log the same prefix.
void warn_layout_failed(std::string_view error) {
    platform::log::warn(LOG_TARGET, "Could not lay out the message: {}", error);
}

}  // namespace

namespace message {

// Worked for 800x600: the logo side is 0.2 of the smaller side, 120. It is centred at left
// (800-120)/2 = 340, and its bottom sits on the window's middle, so its top is 300-120 = 180. The
// title is 3.2 % of the height, 19.2, never under 12. Its baseline is 2.2 title sizes below the
// logo's bottom, 300+42.24 = 342.24, and lines are 0.7 of the title, 13.44.
Layout layout(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    Layout out;
    out.logo_side = 0.2f * static_cast<float>(std::min(width, height));
    out.logo_left = (w - out.logo_side) * 0.5f;
    out.logo_top = (h * 0.5f) - out.logo_side;
    out.title_size = std::max(0.032f * h, 12.0f);
    out.title_baseline = (2.2f * out.title_size) + (out.logo_side + out.logo_top);
    out.line_size = out.title_size * 0.7f;
    out.text_center_x = w * 0.5f;
    return out;
}

// Works one character at a time, so the '&' of an entity the user typed also becomes &amp; ("&lt;"
// shows as typed). Quotes are kept because the text only goes into element content, never into an
// attribute.
std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string message_svg(std::uint32_t width, std::uint32_t height, std::string_view title,
                        std::span<const std::string> lines) {
    const Layout l = layout(width, height);
    std::string svg = fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" font-family="sans-serif" text-anchor="middle">)",
        width, height);
    append_text_element(svg, l.text_center_x, l.title_baseline, l.title_size, TITLE_COLOR, title);
    // The first line sits 0.8 title sizes plus 1.5 line sizes below the title baseline, and each
    // later line is 1.5 line sizes lower. At 800x600 that is 342.24+15.36+20.16 = 377.76, then
    // 397.92.
    float y = l.title_baseline + 0.8f * l.title_size;
    for (const std::string& line : lines) {
        y = y + 1.5f * l.line_size;
        append_text_element(svg, l.text_center_x, y, l.line_size, LINE_COLOR, line);
    }
    svg += "</svg>";
    return svg;
}

// Reads the bytes as RGBA groups of four and keeps red, green and blue, dropping alpha. A trailing
// group shorter than four bytes is skipped by the i + 3 bound.
std::vector<std::uint32_t> pack_pixels(const platform::raster::Pixmap& pixmap) {
    const auto data = pixmap.data();
    std::vector<std::uint32_t> pixels;
    pixels.reserve(data.size() / 4);
    for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
        pixels.push_back(std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2]);
    }
    return pixels;
}

}  // namespace message

std::expected<std::unique_ptr<MessageRenderer>, std::string> MessageRenderer::create(
    std::shared_ptr<platform::window::Window> window, std::string title, std::vector<std::string> lines) {
    return create(std::move(window), std::move(title), std::move(lines), assets::logo_png);
}

std::expected<std::unique_ptr<MessageRenderer>, std::string> MessageRenderer::create(
    std::shared_ptr<platform::window::Window> window, std::string title, std::vector<std::string> lines,
    std::string_view logo_png) {
    // The size is read before the window moves into the surface. A null window gives (0, 0), and
    // CpuSurface::create then fails with "no window".
    const platform::window::PhysicalSize size = window ? window->inner_size() : platform::window::PhysicalSize{};
    auto surface = platform::window::CpuSurface::create(std::move(window));
    if (!surface) return std::unexpected(fmt::format("Failed to create the drawing surface: {}", surface.error()));
    // The constructor is private, so make_unique cannot reach it and new is used here instead.
    std::unique_ptr<MessageRenderer> renderer(
        new MessageRenderer(std::move(*surface), std::move(title), std::move(lines), std::string(logo_png)));
    renderer->resize(size.width, size.height);
    return renderer;
}

void MessageRenderer::resize(std::uint32_t width, std::uint32_t height) {
    // A zero side, or the size of the last layout, does nothing: the pixels and their storage stay
    // as they were.
    if (width == 0 || height == 0 || size_ == platform::window::PhysicalSize{width, height}) return;
    // The surface refuses sides beyond what a window can have (within a
    // signed 32-bit integer); the previous picture stays then.
    if (auto resized = surface_->resize(width, height); !resized) {
        platform::log::warn(LOG_TARGET, "Could not resize the message surface: {}", resized.error());
        return;
    }
    // size_ changes only once the surface has taken the new size. From here on, a failure still
    // counts as laid out, so the same size is not tried again.
    size_ = {width, height};

    auto created = platform::raster::Pixmap::create(width, height);
    // Without a pixmap there are no pixels, and render then draws nothing.
    if (!created) {
        pixels_.clear();
        return;
    }
    platform::raster::Pixmap& pixmap = *created;
    // Opaque black is both the background and what lets pack_pixels drop alpha.
    pixmap.fill(0, 0, 0, 255);

    const message::Layout l = message::layout(width, height);
    // The logo is decoded again on each layout. If decoding fails, the text is still drawn on
    // black.
    if (auto logo = platform::raster::Pixmap::decode_png(bytes_of(logo_png_)); !logo) {
        platform::log::warn(LOG_TARGET, "Could not decode the logo: {}", logo.error());
    } else {
        // The logo is scaled by its width alone, equally in both directions, so it keeps its
        // proportions and is logo_side wide. The scale applies first, then the move to (logo_left,
        // logo_top).
        const float scale = l.logo_side / static_cast<float>(logo->width());
        const auto transform = platform::raster::Transform::from_translate(l.logo_left, l.logo_top) *
                               platform::raster::Transform::from_scale(scale, scale);
        if (auto drawn = pixmap.draw_pixmap(*logo, transform, 1.0f); !drawn) {
            platform::log::warn(LOG_TARGET, "Could not draw the logo: {}", drawn.error());
        }
    }

    const std::string svg = message::message_svg(width, height, title_, lines_);
    if (auto tree = svg::raster::parse_tree(svg); !tree) {
        warn_layout_failed(tree.error().message());
    } else {
        const auto box = tree->drawing_box();
        // A tree with no box, or an empty box, counts as zero width. 0.9*width/0 is then
        // +infinity, and fmin gives 1, so there is no shrink.
        const float text_width = box && *box ? (*box)->width() : 0.0f;
        // A block wider than 90 % of the window shrinks about the point where
        // the title's baseline meets the window's middle.
        const float k = std::fmin(0.9f * static_cast<float>(width) / text_width, 1.0f);
        const float cx = l.text_center_x;
        const float cy = l.title_baseline;
        // Read right to left: move the pivot to the origin, scale by k, then move it back, so (cx,
        // cy) stays fixed. At 300x200 a block wider than 270 pixels gets k = 270 / width.
        const auto transform = platform::raster::Transform::from_translate(cx, cy) *
                               platform::raster::Transform::from_scale(k, k) *
                               platform::raster::Transform::from_translate(-cx, -cy);
        // The text is drawn after the logo, so it lies over the logo where they meet.
        if (auto drawn = tree->render(pixmap, transform); !drawn) {
            warn_layout_failed(drawn.error().message());
        }
    }
    // A new vector each time, so the storage address changes only on a real layout.
    pixels_ = message::pack_pixels(pixmap);
}

void MessageRenderer::render(const ClockTime& time) {
    (void)time;
    // With nothing laid out, nothing is shown, and the surface keeps what it had.
    if (pixels_.empty()) return;
    auto buffer = surface_->buffer();
    // The buffer must hold exactly one value per laid-out pixel; on a mismatch the frame is
    // skipped.
    if (!buffer || buffer->size() != pixels_.size()) return;
    std::copy(pixels_.begin(), pixels_.end(), buffer->begin());
    if (auto shown = surface_->present(); !shown) {
        platform::log::warn(LOG_TARGET, "Could not show the message: {}", shown.error());
    }
}

}  // namespace tavrin_core::renderer
