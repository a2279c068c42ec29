#include "platform/svglib/library/drawing.hpp"

#include "platform/raster/cairo_image.hpp"
#include "platform/svglib/library/handle.hpp"

#include <cairo.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace platform::svglib::library {
namespace {

std::string take_error(GError*& error, std::string_view fallback) {
    std::string text = error && error->message ? std::string(error->message) : std::string(fallback);
    g_clear_error(&error);
    return text;
}

// Only when the text asks for a generic family does the alias apply, and it goes right
// before that family, so a named font that is installed still wins. These rules are
// loaded before the system's, so the system's metric aliases then resolve the names
// (Times New Roman to Liberation Serif and so on).
constexpr const char* GENERIC_FAMILY_ALIASES = R"(<?xml version="1.0"?>
<fontconfig>
  <match target="pattern"><test qual="any" name="family"><string>serif</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>Times New Roman</string></edit></match>
  <match target="pattern"><test qual="any" name="family"><string>sans-serif</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>Arial</string></edit></match>
  <match target="pattern"><test qual="any" name="family"><string>cursive</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>Comic Sans MS</string></edit></match>
  <match target="pattern"><test qual="any" name="family"><string>fantasy</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>Impact</string></edit></match>
  <match target="pattern"><test qual="any" name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>Courier New</string></edit></match>
</fontconfig>
)";

struct SystemFonts {
    FcConfig* config = nullptr;
    std::size_t faces = 0;
};

std::once_flag system_fonts_once;
SystemFonts system_fonts;

std::optional<Rect> to_rect(const RsvgRectangle& r) {
    const double right = r.x + r.width, bottom = r.y + r.height;
    if (!(r.width > 0) || !(r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(right) ||
        !std::isfinite(bottom)) {
        return std::nullopt;
    }
    return Rect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(right),
                static_cast<float>(bottom)};
}

// One side of the drawing when librsvg cannot give it in pixels: a percentage (or a
// missing side, which means 100 %) of the viewBox, or an absolute length.
std::optional<double> side_in_pixels(gboolean has, const RsvgLength& length, gboolean has_viewbox,
                                     double viewbox_side) {
    if (!has) return has_viewbox ? std::optional<double>(viewbox_side) : std::nullopt;
    constexpr double dpi = 96;
    switch (length.unit) {
        case RSVG_UNIT_PERCENT:
            if (!has_viewbox) return std::nullopt;
            return viewbox_side * length.length;
        case RSVG_UNIT_PX: return length.length;
        case RSVG_UNIT_IN: return length.length * dpi;
        case RSVG_UNIT_CM: return length.length * dpi / 2.54;
        case RSVG_UNIT_MM: return length.length * dpi / 25.4;
        case RSVG_UNIT_PT: return length.length * dpi / 72;
        case RSVG_UNIT_PC: return length.length * dpi / 6;
        default: return std::nullopt;  // font-relative sides need a font size the root does not have
    }
}

// The drawing's size, and whether librsvg measures it alike in every viewport: a root
// with a width and a height in absolute units and a usable viewBox is measured at its
// own size, and the viewport then only sizes the surfaces librsvg draws groups into
// while it measures them.
std::optional<Root> root_of(RsvgHandle* handle) {
    double w = 0, h = 0;
    const bool absolute = rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h);
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (!absolute) {
        const auto sw = side_in_pixels(has_w, lw, has_vb, vb.width);
        const auto sh = side_in_pixels(has_h, lh, has_vb, vb.height);
        if (!sw || !sh) return std::nullopt;
        w = *sw;
        h = *sh;
    }
    const Size size{static_cast<float>(w), static_cast<float>(h)};
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
        return std::nullopt;
    }
    return Root{size, absolute && has_vb && vb.width > 0 && vb.height > 0,
                has_vb ? to_rect(vb) : std::nullopt};
}

// librsvg reports cairo's failure to allocate a surface as "rendering error: NoMemory".
bool is_allocation_failure(std::string_view library_error) {
    return library_error.find("NoMemory") != std::string_view::npos;
}

std::string node_ref(std::string_view id) { return fmt::format("#{}", id); }

std::expected<OwnedHandle, std::string> load_handle(std::string_view text) {
    auto parsed = parse_handle(text, "the SVG text does not parse");
    if (parsed) rsvg_handle_set_dpi(parsed->get(), 96);
    return parsed;
}

}  // namespace

struct Drawing::Handles {
    OwnedHandle drawing;
    // The drawing without filter effects, when it names any.
    OwnedHandle unfiltered;
};

Drawing::Drawing(std::unique_ptr<Handles> handles, Root root, bool system_fonts)
    : handles_(std::move(handles)), root_(root), system_fonts_(system_fonts) {}
Drawing::Drawing(Drawing&&) noexcept = default;
Drawing& Drawing::operator=(Drawing&&) noexcept = default;
Drawing::~Drawing() = default;

std::expected<Drawing, std::string> Drawing::parse(std::string_view text, bool system_fonts) {
    auto loaded = load_handle(text);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const auto root = root_of(loaded->get());
    if (!root) {
        return std::unexpected(
            std::string("the drawing has no size: its svg element needs a width and a height, or a viewBox"));
    }
    return Drawing(std::make_unique<Handles>(Handles{std::move(*loaded), nullptr}), *root, system_fonts);
}

bool Drawing::has(std::string_view id) const {
    return !id.empty() && rsvg_handle_has_sub(handles_->drawing.get(), node_ref(id).c_str());
}

void Drawing::set_unfiltered(std::string_view text) {
    auto loaded = load_handle(text);
    handles_->unfiltered = loaded ? std::move(*loaded) : nullptr;
}

void Drawing::use_fonts() const {
    if (!system_fonts_) return;
    load_system_fonts();
    if (!system_fonts.config) return;
    // Each thread has its own default font map; one made before the database existed
    // still holds the old configuration.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (!PANGO_IS_FC_FONT_MAP(map)) return;
    auto* fc_map = PANGO_FC_FONT_MAP(map);
    if (pango_fc_font_map_get_config(fc_map) != system_fonts.config) {
        pango_fc_font_map_set_config(fc_map, system_fonts.config);
    }
}

std::expected<std::optional<Boxes>, memory::Failure> Drawing::boxes(std::string_view id, bool unfiltered) const {
    use_fonts();
    RsvgHandle* handle = unfiltered && handles_->unfiltered ? handles_->unfiltered.get() : handles_->drawing.get();
    // While it measures, librsvg draws every group with an opacity, a mask, a clip or a
    // filter into a surface of the viewport's size in drawing units: a gigabyte each for a
    // face 20000 units wide. A drawing measured alone gets a viewport of one unit, which
    // changes no box; any other resolves lengths against the viewport and keeps its size.
    const bool alone = root_.measured_alone;
    const RsvgRectangle viewport{0, 0, alone ? 1.0 : root_.size.width, alone ? 1.0 : root_.size.height};
    RsvgRectangle ink{}, logical{};
    GError* error = nullptr;
    const std::string ref = id.empty() ? std::string() : node_ref(id);
    if (!rsvg_handle_get_geometry_for_layer(handle, id.empty() ? nullptr : ref.c_str(), &viewport, &ink, &logical,
                                            &error)) {
        const std::string failure = take_error(error, "");
        if (is_allocation_failure(failure)) {
            return std::unexpected(memory::Failure::shortage(
                id.empty() ? std::string("the SVG library to measure the drawing")
                           : fmt::format("the SVG library to measure '{}'", id)));
        }
        return std::nullopt;
    }
    return Boxes{to_rect(ink), to_rect(logical)};
}

std::expected<void, memory::Failure> Drawing::draw(std::string_view id, const Canvas& canvas,
                                                   const raster::Transform& transform) const {
    // A transform that squashes the plane draws nothing (cairo would refuse it).
    if (!transform.is_finite() || !transform.invert()) return {};
    if (canvas.width == 0 || canvas.height == 0 ||
        canvas.pixels.size() < std::size_t{canvas.width} * canvas.height * 4) {
        return std::unexpected(memory::Failure("the canvas does not hold its pixels"));
    }
    use_fonts();
    const raster::SurfacePtr surface(cairo_image_surface_create_for_data(
        canvas.pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(canvas.width), static_cast<int>(canvas.height),
        static_cast<int>(canvas.width) * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(memory::Failure(cairo_status_to_string(cairo_surface_status(surface.get()))));
    }
    auto cr = raster::create_context(surface.get());
    if (!cr) return std::unexpected(memory::Failure(std::move(cr.error())));
    const cairo_matrix_t matrix = raster::to_cairo_matrix(transform);
    cairo_set_matrix(cr->get(), &matrix);
    // The viewport is the drawing's own size, the only one at which librsvg's boxes
    // and its rendering agree; any scale goes into the cairo matrix, so the surfaces
    // librsvg draws groups into hold the whole drawing at that scale, no more pixels
    // than it fills.
    const RsvgRectangle viewport{0, 0, root_.size.width, root_.size.height};
    GError* error = nullptr;
    RsvgHandle* handle = handles_->drawing.get();
    const std::string ref = id.empty() ? std::string() : node_ref(id);
    const gboolean ok = id.empty() ? rsvg_handle_render_document(handle, cr->get(), &viewport, &error)
                                   : rsvg_handle_render_layer(handle, cr->get(), ref.c_str(), &viewport, &error);
    const cairo_status_t status = cairo_status(cr->get());
    cairo_surface_flush(surface.get());
    if (ok && status == CAIRO_STATUS_SUCCESS) return {};
    std::string failure =
        ok ? std::string(cairo_status_to_string(status)) : take_error(error, "the drawing could not be rendered");
    if (status == CAIRO_STATUS_NO_MEMORY || is_allocation_failure(failure)) {
        return std::unexpected(memory::Failure::shortage(id.empty() ? std::string("the SVG library to draw the drawing")
                                                                    : fmt::format("the SVG library to draw '{}'", id)));
    }
    return std::unexpected(memory::Failure(std::move(failure)));
}

std::size_t load_system_fonts() {
    std::call_once(system_fonts_once, [] {
        FcConfig* config = FcConfigCreate();
        if (config) {
            // A null file name loads the system's default configuration (fonts.conf).
            if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(GENERIC_FAMILY_ALIASES),
                                                FcTrue) ||
                !FcConfigParseAndLoad(config, nullptr, FcTrue) || !FcConfigBuildFonts(config)) {
                FcConfigDestroy(config);
                config = nullptr;
            }
        }
        if (!config) config = FcInitLoadConfigAndFonts();  // at least the fonts, without the aliases
        std::size_t faces = 0;
        if (config) {
            if (FcFontSet* set = FcConfigGetFonts(config, FcSetSystem)) faces = static_cast<std::size_t>(set->nfont);
            // Font maps made from now on, on any thread, start from this configuration.
            FcConfigSetCurrent(config);
        }
        system_fonts = {config, faces};
    });
    return system_fonts.faces;
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> svg_image_size(std::string_view text) {
    const auto handle = parse_handle(text, "it does not parse");
    if (!handle) return std::unexpected("an SVG image that does not parse: " + handle.error());
    gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle view_box{};
    rsvg_handle_get_intrinsic_dimensions(handle->get(), &has_width, &width, &has_height, &height, &has_view_box,
                                         &view_box);
    const bool sized = has_view_box || (has_width && has_height && width.unit != RSVG_UNIT_PERCENT &&
                                        height.unit != RSVG_UNIT_PERCENT);
    if (!sized) return std::unexpected(std::string("an SVG image with neither a size nor a viewBox"));
    RsvgDimensionData dimensions{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    rsvg_handle_get_dimensions(handle->get(), &dimensions);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::pair{static_cast<std::uint64_t>(std::max(dimensions.width, 0)),
                     static_cast<std::uint64_t>(std::max(dimensions.height, 0))};
}

}  // namespace platform::svglib::library
