// The SVG library over a face's text as the program hands it over: the text read
// and checked once, the drawing parsed with the system fonts, then each element the
// text names measured and drawn alone, and the whole drawing drawn, all at a small
// size. Texts the check refuses never reach the library and are skipped. The
// library runs here, in the fuzzer's own process, not in the drawing process that
// bounds it in the program: what it cannot take (a panic, a stack overflow, a
// blow-up of memory) ends the run, which is the finding: the check leaves out or
// refuses such drawings where it can.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "platform/raster/pixmap.hpp"
#include "platform/svglib/checked_text.hpp"
#include "platform/svglib/library/drawing.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace raster = tavrin_core::svg::raster;
using platform::raster::Transform;
using platform::svglib::library::Drawing;

// Small enough that drawing every element stays cheap; filters and masks still
// make their own surfaces, whose size is what the check has to bound.
constexpr std::uint32_t SIDE = 64;

struct Canvas {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    Transform transform;
};

// 1 to SIDE pixels; a side that is not a number gets one.
std::uint32_t side(float pixels) {
    return pixels >= 1 ? static_cast<std::uint32_t>(std::fmin(pixels, static_cast<float>(SIDE))) : 1;
}

// The drawing's size scaled into SIDE x SIDE, at least one pixel a side.
Canvas canvas_for(const Drawing& drawing) {
    const auto size = drawing.root().size;
    const float scale = raster::fit_scale(size, SIDE, SIDE);
    return {side(size.width * scale), side(size.height * scale), Transform::from_scale(scale, scale)};
}

void draw(const Drawing& drawing, const Canvas& canvas, std::string_view id) {
    std::vector<std::uint8_t> pixels(std::size_t{canvas.width} * canvas.height * 4);
    // A failure is a value the program reports; only an end of the process is a finding.
    (void)drawing.draw(id, {pixels, canvas.width, canvas.height}, canvas.transform);
}

}  // namespace

// Fontconfig and pango keep the fonts and patterns they match for the life of the
// process, out of reach of any pointer the leak checker sees: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpango\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the program reads a face: one reading, checked once, shared by every tree.
    const auto reading = raster::TextReading::read(std::string(tavrin_fuzz::as_text(data, size)));
    const auto& checked = reading->checked();
    if (!checked) return 0;
    static const std::size_t fonts = platform::svglib::library::load_system_fonts();
    (void)fonts;
    auto drawing = Drawing::parse((*checked)->text(), true);
    if (!drawing) return 0;
    // Filtered elements are measured in the copy without filters, as the program does.
    if (const auto unfiltered = (*checked)->without_filters()) drawing->set_unfiltered(unfiltered->text());

    // In name order, so that a run is the same whatever the map's order.
    std::vector<std::string> ids;
    ids.reserve((*checked)->elements().size());
    for (const auto& [id, facts] : (*checked)->elements()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());

    const Canvas canvas = canvas_for(*drawing);
    for (const std::string& id : ids) {
        if (!drawing->has(id)) continue;
        (void)drawing->boxes(id, false);
        (void)drawing->boxes(id, (*checked)->elements().at(id).filtered);
        draw(*drawing, canvas, id);
    }
    draw(*drawing, canvas, {});
    return 0;
}
