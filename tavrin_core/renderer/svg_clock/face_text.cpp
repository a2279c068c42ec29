#include "tavrin_core/renderer/svg_clock/face_text.hpp"

namespace tavrin_core::renderer::svg_clock {

std::shared_ptr<const FaceText> FaceText::read(std::string text, std::optional<platform::xml::Document> document) {
    std::expected<platform::xml::Document, std::string> read =
        document ? std::move(*document) : platform::xml::parse(text);
    element::FrameSets frame_sets = read ? element::FrameSets(*read) : element::FrameSets();
    return std::make_shared<const FaceText>(FaceText{{std::move(text), std::move(read)}, std::move(frame_sets)});
}

}  // namespace tavrin_core::renderer::svg_clock
