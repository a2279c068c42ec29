#pragma once
// What one preparation reads of a face text, once: the text, the XML reader's
// document of it and its frame sets, shared read-only by every step and thread of the
// preparation (layers, element renderers, the helpers that draw glyph frames); each
// thread parses its own render tree from it.

#include "tavrin_core/renderer/svg_clock/element/frame_sets.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <memory>
#include <string>

namespace tavrin_core::renderer::svg_clock {

struct FaceText : svg::raster::TextReading {
    // Of the document; none when the reader refused the text.
    element::FrameSets frame_sets;

    static std::shared_ptr<const FaceText> read(std::string text);
    // The face of a text read already: its reading and its check are shared, not made again.
    static std::shared_ptr<const FaceText> of(const svg::raster::TextReading& reading);
};

}  // namespace tavrin_core::renderer::svg_clock
