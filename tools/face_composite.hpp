#pragma once
// The window as the clock shows it, composed on the CPU from the same pieces and the
// same geometry as the GPU renderer: the background, the fitted drawing centred in the
// window, layer i under element i, the badge last. The render tool writes it out, and
// tests hold the GPU's picture against it.

#include "platform/raster/pixmap.hpp"
#include "tavrin_core/clock_time.hpp"
#include "tavrin_core/metadata/clock_metadata.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace face_composite {

// A face's first drawing at a time, as the renderer's start-up makes it: the
// metadata read with the settings, the drawing cropped to its bounds, the style
// of the time applied.
struct FirstDrawing {
    tavrin_core::renderer::svg_clock::FaceState face;
    tavrin_core::renderer::svg_clock::Restyle restyle;
    tavrin_core::settings::Rgb background;  // black without one
};
std::expected<FirstDrawing, std::string> first_drawing(std::string text, const tavrin_core::settings::Settings& settings,
                                                       const tavrin_core::ClockTime& time);

struct Composition {
    platform::raster::Pixmap window;
    // "{id}: {message}" for each moving part that could not be drawn and was left out.
    std::vector<std::string> left_out;
};

// `face_text` is the recoloured text of the style, `layers` its layers rasterised at
// the face box and `elements` its visible clock elements in element order. Fails only
// when the face text does not parse or the window pixmap cannot be made.
std::expected<Composition, std::string> compose_window(
    std::string_view face_text, const tavrin_core::renderer::svg_clock::layers::LayerPixmaps& layers,
    std::span<const tavrin_core::metadata::ClockElement> elements, const tavrin_core::ClockTime& time,
    tavrin_core::svg::raster::PixelSize window, tavrin_core::svg::raster::PixelSize face_box,
    tavrin_core::svg::raster::PixelSize fitted, tavrin_core::settings::Rgb background);

// The window for a face at a time: its first drawing, the layers at the face box,
// composed.
std::expected<Composition, std::string> compose_face(std::string text, const tavrin_core::settings::Settings& settings,
                                                     const tavrin_core::ClockTime& time,
                                                     tavrin_core::svg::raster::PixelSize window);

}  // namespace face_composite
