// A face file as the renderer takes it: its metadata read with the run's
// settings as the built-in schema gives them, the text cropped to its bounds,
// then the style checked and the moving parts evaluated frame after frame at
// several times.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_windows/builtin_face.hpp"

namespace {

using tavrin_core::ClockTime;
using tavrin_core::metadata::ElementTransform;
using tavrin_fuzz::check;

const tavrin_core::settings::Settings& run_settings() {
    static const auto settings = tavrin_core::settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    return settings;
}

void frame(tavrin_core::renderer::svg_clock::FaceState& face, const ClockTime& time) {
    const auto restyle = tavrin_core::renderer::svg_clock::restyle_if_changed(face, time);
    if (restyle && *restyle) {
        const auto& drawing = **restyle;
        check(drawing.layer_texts.size() == drawing.clock_elements.size() + 1 && drawing.layer_texts.front(),
              "a drawing has one layer more than its visible elements, the first one present");
        check(drawing.size_share >= 0.1f && drawing.size_share <= 1.0f, "the size share lies in 0.1 to 1");
    }
    for (const auto& element : face.metadata.elements) {
        if (const auto* rotate = std::get_if<ElementTransform::Rotate>(&element.transform)) {
            (void)rotate->angle_expr.evaluate_f32(time);
        } else {
            (void)std::get<ElementTransform::Sprite>(element.transform).value_expr.evaluate_f32(time);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavrin_fuzz::as_text(data, size);
    // As the renderer reads a face: once, the crop's reading going on to the drawings.
    std::shared_ptr<const tavrin_core::svg::raster::TextReading> cropped;
    auto metadata = tavrin_core::metadata::parser::parse_metadata(
        tavrin_core::svg::raster::TextReading::read(std::string(text)), run_settings(), &cropped);
    if (!metadata) return 0;
    (void)metadata->follows_time();
    for (const auto& element : metadata->elements) (void)element.fmt_debug();

    tavrin_core::renderer::svg_clock::FaceState face{tavrin_core::renderer::svg_clock::FaceText::of(*cropped),
                                                     std::move(*metadata), std::nullopt};
    for (const ClockTime& time : tavrin_fuzz::TIMES) frame(face, time);
    // A resize forgets the style drawn, so the next frame draws anew.
    face.last_style.reset();
    frame(face, tavrin_fuzz::TIMES.front());
    return 0;
}
