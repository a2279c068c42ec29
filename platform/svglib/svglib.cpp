#include "platform/svglib/svglib.hpp"

#include "platform/memory/shortage.hpp"
#include "platform/raster/cairo_image.hpp"
#include "platform/svglib/internal/handle.hpp"
#include "platform/svglib/markup.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace platform::svglib {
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

std::once_flag system_fonts_once;
std::shared_ptr<const FontDatabase> system_fonts_instance;
std::atomic<bool> system_fonts_built{false};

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
struct DrawingSize {
    Size size;
    bool measured_alone = false;
};

std::optional<DrawingSize> drawing_size(RsvgHandle* handle) {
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
    return DrawingSize{size, absolute && has_vb && vb.width > 0 && vb.height > 0};
}

// librsvg reports cairo's failure to allocate a surface as "rendering error: NoMemory".
bool is_allocation_failure(std::string_view library_error) {
    return library_error.find("NoMemory") != std::string_view::npos;
}

std::string node_ref(std::string_view id) { return fmt::format("#{}", id); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Fonts

FontDatabase::~FontDatabase() {
    if (config_) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

std::shared_ptr<const FontDatabase> FontDatabase::system() {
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
        system_fonts_instance = std::shared_ptr<const FontDatabase>(new FontDatabase(config, faces));
        system_fonts_built.store(true);
    });
    return system_fonts_instance;
}

bool FontDatabase::system_loaded() noexcept { return system_fonts_built.load(); }

// ---------------------------------------------------------------------------------------
// Trees

struct Tree::Handle {
    internal::OwnedHandle handle;
};

Tree::Tree(std::unique_ptr<Handle> handle, std::shared_ptr<const CheckedText> checked, Size size,
           bool measured_alone, std::shared_ptr<const FontDatabase> fonts)
    : handle_(std::move(handle)),
      checked_(std::move(checked)),
      size_(size),
      measured_alone_(measured_alone),
      fonts_(std::move(fonts)) {}

namespace {

// From memory and without a base file: librsvg then refuses every reference outside
// the text. Only checked texts are read.
std::expected<internal::OwnedHandle, std::string> load_handle(const CheckedText& checked) {
    auto parsed = internal::parse_handle(checked.text(), "the SVG text does not parse");
    if (parsed) rsvg_handle_set_dpi(parsed->get(), 96);
    return parsed;
}

}  // namespace

Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

std::expected<Tree, std::string> Tree::parse(std::shared_ptr<const CheckedText> text, const Options& options) {
    auto loaded = load_handle(*text);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto handle = std::make_unique<Handle>(Handle{std::move(*loaded)});
    const auto size = drawing_size(handle->handle.get());
    if (!size) {
        return std::unexpected(
            std::string("the drawing has no size: its svg element needs a width and a height, or a viewBox"));
    }
    return Tree(std::move(handle), std::move(text), size->size, size->measured_alone, options.fonts);
}

std::optional<Rect> Tree::view_box() const {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(handle_->handle.get(), &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    return has_vb ? to_rect(vb) : std::nullopt;
}

std::optional<NodeInfo> Tree::find_node(std::string_view id) const {
    if (id.empty() || !rsvg_handle_has_sub(handle_->handle.get(), node_ref(id).c_str())) return std::nullopt;
    const auto& nodes = checked_->elements();
    const auto it = nodes.find(std::string(id));
    return it != nodes.end() ? it->second : NodeInfo{};
}

void Tree::use_fonts() const {
    if (!fonts_ || !fonts_->fontconfig()) return;
    // Each thread has its own default font map; one made before the database existed
    // still holds the old configuration.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (!PANGO_IS_FC_FONT_MAP(map)) return;
    auto* fc_map = PANGO_FC_FONT_MAP(map);
    auto* config = static_cast<FcConfig*>(fonts_->fontconfig());
    if (pango_fc_font_map_get_config(fc_map) != config) pango_fc_font_map_set_config(fc_map, config);
}

std::expected<std::optional<Tree::Geometry>, memory::Failure> Tree::geometry(std::string_view id, bool filtered) const {
    use_fonts();
    RsvgHandle* handle = handle_->handle.get();
    if (filtered && checked_->has_filters()) {
        if (!unfiltered_tried_) {
            unfiltered_tried_ = true;
            if (const auto copy = checked_->without_filters()) {
                auto loaded = load_handle(*copy);
                if (loaded) unfiltered_ = std::make_unique<Handle>(Handle{std::move(*loaded)});
            }
        }
        if (unfiltered_) handle = unfiltered_->handle.get();
    }
    // While it measures, librsvg draws every group with an opacity, a mask, a clip or a
    // filter into a surface of the viewport's size in drawing units: a gigabyte each for a
    // face 20000 units wide. A drawing measured alone gets a viewport of one unit, which
    // changes no box; any other resolves lengths against the viewport and keeps its size.
    const RsvgRectangle viewport{0, 0, measured_alone_ ? 1.0 : size_.width, measured_alone_ ? 1.0 : size_.height};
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
    return Geometry{to_rect(ink), to_rect(logical)};
}

std::optional<Rect> Tree::node_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::nullopt;
    const auto g = geometry(id, node->filtered);
    return g && *g ? (*g)->logical : std::nullopt;
}

std::size_t Tree::max_whole_lookups(std::size_t text_bytes) noexcept {
    return std::max<std::size_t>(256, (std::size_t{1} << 30) / std::max<std::size_t>(text_bytes, 1));
}

std::expected<Subtrees, std::size_t> Tree::subtrees(std::span<const std::string_view> ids,
                                                    std::size_t max_whole) const {
    Subtrees out(*this);
    CheckedText::SmallDrawings drawings = checked_->small_drawings(ids);
    if (drawings.whole.size() > max_whole) return std::unexpected(drawings.whole.size());
    out.whole_count_ = drawings.whole.size();
    for (CheckedText::Small& drawing : drawings.drawings) {
        auto tree = parse(std::move(drawing.text), options());
        // Not expected: the drawing is cut from one that parsed. The whole tree serves.
        if (!tree) {
            out.whole_count_ += drawing.members.size();
            continue;
        }
        for (const std::size_t k : drawing.members) out.tree_of_.emplace(ids[k], out.trees_.size());
        out.trees_.push_back(std::move(*tree));
    }
    return out;
}

std::expected<std::vector<std::optional<Rect>>, std::size_t> Tree::node_boxes(std::span<const std::string_view> ids,
                                                                             std::size_t max_whole) const {
    const auto trees = subtrees(ids, max_whole);
    if (!trees) return std::unexpected(trees.error());
    std::vector<std::optional<Rect>> boxes;
    boxes.reserve(ids.size());
    for (const std::string_view id : ids) boxes.push_back(trees->tree_for(id).node_box(id));
    return boxes;
}

const Tree& Subtrees::tree_for(std::string_view id) const {
    const auto found = tree_of_.find(std::string(id));
    return found != tree_of_.end() ? trees_[found->second] : *whole_;
}

std::expected<std::optional<Rect>, memory::Failure> Tree::layer_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::nullopt;
    const auto g = geometry(id, node->filtered);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->ink : std::nullopt;
}

std::optional<Rect> Tree::drawing_box() const {
    const auto g = geometry({}, true);
    return g && *g ? (*g)->logical : std::nullopt;
}

std::expected<void, memory::Failure> Tree::draw(const char* id, raster::Pixmap& pixmap,
                                            const raster::Transform& transform) const {
    // A transform that squashes the plane draws nothing (cairo would refuse it).
    if (!transform.is_finite() || !transform.invert()) return {};
    use_fonts();
    return raster::draw_in_place(pixmap, [&](cairo_surface_t* surface) -> std::expected<void, memory::Failure> {
        auto cr = raster::create_context(surface);
        if (!cr) return std::unexpected(memory::Failure(std::move(cr.error())));
        const cairo_matrix_t matrix = raster::to_cairo_matrix(transform);
        cairo_set_matrix(cr->get(), &matrix);
        // The viewport is the drawing's own size, the only one at which librsvg's boxes
        // and its rendering agree; any scale goes into the cairo matrix, so the surfaces
        // librsvg draws groups into hold the whole drawing at that scale, no more pixels
        // than it fills.
        const RsvgRectangle viewport{0, 0, size_.width, size_.height};
        GError* error = nullptr;
        const gboolean ok = id ? rsvg_handle_render_layer(handle_->handle.get(), cr->get(), id, &viewport, &error)
                               : rsvg_handle_render_document(handle_->handle.get(), cr->get(), &viewport, &error);
        const cairo_status_t status = cairo_status(cr->get());
        if (ok && status == CAIRO_STATUS_SUCCESS) return {};
        std::string failure = ok ? std::string(cairo_status_to_string(status))
                                 : take_error(error, "the drawing could not be rendered");
        if (status == CAIRO_STATUS_NO_MEMORY || is_allocation_failure(failure)) {
            return std::unexpected(memory::Failure::shortage(id ? fmt::format("the SVG library to draw '{}'", id + 1)
                                                       : std::string("the SVG library to draw the drawing")));
        }
        return std::unexpected(memory::Failure(std::move(failure)));
    });
}

std::expected<void, memory::Failure> Tree::render(raster::Pixmap& pixmap, const raster::Transform& transform) const {
    return draw(nullptr, pixmap, transform);
}

std::expected<void, memory::Failure> Tree::render_node(std::string_view id, raster::Pixmap& pixmap,
                                                   const raster::Transform& transform) const {
    if (!find_node(id)) return std::unexpected(memory::Failure("no element with the id '" + std::string(id) + "'"));
    return draw(node_ref(id).c_str(), pixmap, transform);
}

}  // namespace platform::svglib
