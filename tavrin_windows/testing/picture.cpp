/*
 * Builds the picture a window capture is checked against and measures how far a capture is from
 * it. expected_picture composes the face on the CPU with the render tool and keeps the drawing's
 * offset and fitted size. pixels_apart counts channel differences over 24 outside bands around the
 * drawing's edges. save_png writes a capture out as a file.
 */
#include "tavrin_windows/testing/picture.hpp"

#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tools/face_composite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace tavrin_windows::testing {

namespace geometry = tavrin_core::renderer::svg_clock::geometry;

std::expected<ExpectedPicture, std::string> expected_picture(std::string face,
                                                             const tavrin_core::settings::Settings& chosen,
                                                             const tavrin_core::ClockTime& time,
                                                             tavrin_core::svg::raster::PixelSize window) {
    // first_drawing takes its text by value, so this call gets a copy and `face` can still be
    // moved into compose_face below. The restyle is read here only to work out the fitted size.
    auto first = face_composite::first_drawing(face, chosen, time);
    if (!first) return std::unexpected(std::move(first.error()));
    const auto box = geometry::face_box(window, first->restyle.size_share);
    const auto fitted =
        tavrin_core::renderer::svg_clock::layers::fitted_layer_size(first->restyle.layer_texts, box.width, box.height);
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    auto composed = face_composite::compose_face(std::move(face), chosen, time, window);
    if (!composed) return std::unexpected(std::move(composed.error()));
    // The offset comes from the same drawing_offset the composer uses, so pixels_apart knows where
    // the drawing's edges lie.
    return ExpectedPicture{std::move(composed->window), geometry::drawing_offset(window, *fitted), *fitted};
}

std::size_t pixels_apart(const platform::window::testing::Capture& seen, const ExpectedPicture& expected) {
    if (seen.width != expected.picture.width() || seen.height != expected.picture.height()) return SIZE_MAX;
    // Within 1.5 of an edge counts as near. For a left edge at 100.0, columns 99, 100 and 101 are
    // skipped over the capture's full height.
    const auto near = [](std::uint32_t pixel, float edge) { return std::abs(static_cast<float>(pixel) - edge) < 1.5f; };
    const float left = expected.offset.x, right = left + static_cast<float>(expected.fitted.width);
    const float top = expected.offset.y, bottom = top + static_cast<float>(expected.fitted.height);
    std::size_t apart = 0;
    for (std::uint32_t y = 0; y < seen.height; ++y) {
        for (std::uint32_t x = 0; x < seen.width; ++x) {
            if (near(x, left) || near(x, right) || near(y, top) || near(y, bottom)) continue;
            const std::uint32_t p = seen.at(x, y);
            const auto q = expected.picture.pixel(x, y);
            // Capture pixels are packed with red in bits 16-23, green in 8-15 and blue in 0-7. For
            // red 200 against 170 the difference is 30, so the pixel counts.
            const int d = std::max({std::abs(static_cast<int>((p >> 16) & 0xFF) - q.r),
                                    std::abs(static_cast<int>((p >> 8) & 0xFF) - q.g),
                                    std::abs(static_cast<int>(p & 0xFF) - q.b)});
            apart += d > 24;
        }
    }
    return apart;
}

std::expected<void, std::string> save_png(const platform::window::testing::Capture& seen, const std::string& path) {
    auto pixmap = platform::raster::Pixmap::create(seen.width, seen.height);
    if (!pixmap) return std::unexpected(pixmap.error().message());
    auto bytes = pixmap->data();
    // Expects one packed pixel for each of width times height. Each becomes four RGBA bytes with
    // alpha set to 255.
    for (std::size_t i = 0; i < seen.pixels.size(); ++i) {
        const std::uint32_t p = seen.pixels[i];
        bytes[i * 4] = static_cast<std::uint8_t>(p >> 16);
        bytes[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
        bytes[i * 4 + 2] = static_cast<std::uint8_t>(p);
        bytes[i * 4 + 3] = 255;
    }
    auto png = pixmap->encode_png();
    if (!png) return std::unexpected(std::move(png.error()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A file that failed to open also leaves the stream failed after write, so this one check
    // covers both.
    if (!out) return std::unexpected("cannot write " + path);
    return {};
}

}  // namespace tavrin_windows::testing
