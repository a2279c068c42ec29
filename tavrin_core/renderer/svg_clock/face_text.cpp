/*
 * Builds a shared FaceText by copying an existing reading into a new object and, only when the
 * reader produced a document, indexing its frame sets; otherwise frame_sets stays default.
 */
#include "tavrin_core/renderer/svg_clock/face_text.hpp"

namespace tavrin_core::renderer::svg_clock {

std::shared_ptr<const FaceText> FaceText::read(std::string text) {
    return of(*svg::raster::TextReading::read(std::move(text)));
}

std::shared_ptr<const FaceText> FaceText::of(const svg::raster::TextReading& reading) {
    auto face = std::make_shared<FaceText>();
    static_cast<svg::raster::TextReading&>(*face) = reading;
    if (const platform::xml::Document* read = face->document_if_read()) face->frame_sets = element::FrameSets(*read);
    return face;
}

}  // namespace tavrin_core::renderer::svg_clock
