/*
 * Composes on the CPU the picture a window should show for a face at a given time. compose_face
 * reads the face and makes its first restyled drawing, then sizes and rasterizes its layers to the
 * face box. compose_window fills a window-sized pixmap with the background, draws layer i and then
 * element i for each layer, and draws the badge last. A piece that cannot be drawn is named in
 * left_out, while a failure of the whole face returns an error.
 */
#include "tools/face_composite.hpp"

#include "tavrin_core/renderer/svg_clock/element/badge.hpp"
#include "tavrin_core/renderer/svg_clock/element/frame_sets.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/metadata/parser.hpp"

#include <fmt/format.h>

#include <map>
#include <variant>

namespace face_composite {
namespace {

namespace raster = tavrin_core::svg::raster;
namespace element = tavrin_core::renderer::svg_clock::element;
namespace geometry = tavrin_core::renderer::svg_clock::geometry;
using platform::raster::Pixmap;
using platform::raster::Point;
using platform::raster::Transform;
using tavrin_core::ClockTime;
using tavrin_core::metadata::ClockElement;
using tavrin_core::metadata::ElementTransform;

// Holds the window, tree and left_out list by reference, so they must outlive it. offset_ places
// the fitted drawing in the window, and scale_ fits the tree's size into the face box.
class Composer {
public:
    Composer(Pixmap& window, std::string_view svg, raster::PixelSize face_box, raster::PixelSize fitted,
             const platform::svglib::Tree& tree, std::vector<std::string>& left_out)
        : window_(window),
          svg_(svg),
          face_box_(face_box),
          tree_(tree),
          left_out_(left_out),
          offset_(geometry::drawing_offset({window.width(), window.height()}, fitted)),
          scale_(raster::fit_scale(tree.size(), face_box.width, face_box.height)) {}

    // A picture of the fitted drawing's size, over the drawing.
    void layer(const Pixmap& pixmap) { draw(pixmap, Transform::from_translate(offset_.x, offset_.y)); }

    // A sprite picks a frame by its value at `time`. With glyphs, the frame is placed at its
    // marker; without them, a whole frame is drawn like a layer. Any other transform is read as a
    // Rotate.
    void element(const ClockElement& element, const ClockTime& time) {
        if (const auto* sprite = std::get_if<ElementTransform::Sprite>(&element.transform)) {
            const float value = sprite->value_expr.evaluate_f32(time);
            if (sprite->glyphs) {
                glyph(element.id, *sprite->glyphs, value);
            } else {
                in_place(element.id, sprite->frames, value);
            }
        } else {
            rotated(element, std::get<ElementTransform::Rotate>(element.transform).angle_expr.evaluate_f32(time));
        }
    }

    void badge() {
        // Placed from the window size and the face box height; a failure is recorded as "badge: "
        // and its message.
        auto picture =
            element::badge_picture({window_.width(), window_.height()}, face_box_.height);
        if (!picture) return leave_out("badge", picture.error());
        draw(picture->pixmap, Transform::from_translate(picture->box.x, picture->box.y));
    }

private:
    // Trimmed frames of one glyph prefix, rendered once and reused by later elements with that
    // prefix, with a center_y worked out from all of them.
    struct GlyphSet {
        std::vector<tavrin_core::svg::TrimmedGroup> frames;
        float center_y = 0;
    };

    static geometry::GlyphFrame frame_of(const tavrin_core::svg::TrimmedGroup& frame) {
        return {frame.visible_left,
                frame.visible_top,
                frame.visible_right,
                frame.visible_bottom,
                {frame.origin_x, frame.origin_y},
                {frame.pixmap.width(), frame.pixmap.height()}};
    }

    void draw(const Pixmap& pixmap, const Transform& transform) {
        // A failed draw is recorded as "drawing: " and its message; the caller goes on with later
        // pieces.
        if (auto drawn = window_.draw_pixmap(pixmap, transform, 1.0f); !drawn) leave_out("drawing", drawn.error());
    }
    void leave_out(std::string_view what, std::string_view message) {
        left_out_.push_back(fmt::format("{}: {}", what, message));
    }

    void glyph(const std::string& id, const tavrin_core::metadata::GlyphPlacement& placement, float value) {
        if (!placement.position) return leave_out(id, "its marker was not resolved");
        auto set = glyph_sets_.find(placement.prefix);
        if (set == glyph_sets_.end()) {
            auto count = element::frame_count(svg_, placement.prefix);
            if (!count) return leave_out(id, count.error());
            GlyphSet built;
            std::vector<geometry::GlyphFrame> frames;
            // A frame that fails to render leaves the element out and caches nothing, so the next
            // element with this prefix tries again.
            for (std::uint32_t n = 0; n < *count; ++n) {
                auto frame = raster::render_group_trimmed(tree_, element::frame_id(placement.prefix, n), scale_);
                if (!frame) return leave_out(id, frame.error());
                frames.push_back(frame_of(*frame));
                built.frames.push_back(std::move(*frame));
            }
            built.center_y = geometry::glyph_center_y(frames);
            set = glyph_sets_.emplace(placement.prefix, std::move(built)).first;
        }
        const auto& frames = set->second.frames;
        // frame_index maps the value to one of the cached frames. place_glyph then puts that frame
        // at the marker, using the set's center_y, the scale and the drawing offset.
        const auto& frame = frames[geometry::frame_index(value, static_cast<std::uint32_t>(frames.size()))];
        const auto rect = geometry::place_glyph(frame_of(frame), *placement.position, set->second.center_y, scale_,
                                                offset_);
        draw(frame.pixmap, Transform::from_translate(static_cast<float>(rect.x), static_cast<float>(rect.y)));
    }

    void in_place(const std::string& id, const std::string& prefix, float value) {
        // Unlike glyphs, the frame count is looked up on every call, and only the chosen frame is
        // rendered, at the full face box size.
        auto count = element::frame_count(svg_, prefix);
        if (!count) return leave_out(id, count.error());
        auto frame = raster::render_group_full(tree_, element::frame_id(prefix, geometry::frame_index(value, *count)),
                                               face_box_.width, face_box_.height);
        if (!frame) return leave_out(id, frame.error());
        layer(*frame);
    }

    void rotated(const ClockElement& element, float degrees) {
        const auto& rotate = std::get<ElementTransform::Rotate>(element.transform);
        auto group = raster::render_group_full(tree_, element.id, face_box_.width, face_box_.height);
        if (!group) return leave_out(element.id, group.error());
        // The pivot is in shares of the group's size and is scaled to its pixels: (0.5, 0.5) on a
        // 400 by 400 group gives (200, 200).
        const Point pivot = geometry::rotation_pivot(rotate.center, tree_.size());
        const Point pivot_px{pivot.x * static_cast<float>(group->width()), pivot.y * static_cast<float>(group->height())};
        // The turn about that pixel pivot is combined with the same drawing offset that layers
        // use.
        draw(*group, Transform::from_translate(offset_.x, offset_.y) * geometry::turn_about(degrees, pivot_px));
    }

    Pixmap& window_;
    std::string_view svg_;
    raster::PixelSize face_box_;
    const platform::svglib::Tree& tree_;
    std::vector<std::string>& left_out_;
    Point offset_;
    float scale_;
    std::map<std::string, GlyphSet, std::less<>> glyph_sets_;
};

}  // namespace

std::expected<Composition, std::string> compose_window(
    std::string_view face_text, const tavrin_core::renderer::svg_clock::layers::LayerPixmaps& layers,
    std::span<const ClockElement> elements, const ClockTime& time, raster::PixelSize window,
    raster::PixelSize face_box, raster::PixelSize fitted, tavrin_core::settings::Rgb background) {
    // Failing to create the pixmap or to parse the tree ends the whole composition with an error.
    auto pixmap = Pixmap::create(window.width, window.height);
    if (!pixmap) return std::unexpected(pixmap.error().message());
    pixmap->fill(background.r, background.g, background.b, 255);
    auto tree = raster::parse_tree(face_text);
    if (!tree) return std::unexpected(tree.error().message());
    Composition composition{std::move(*pixmap), {}};
    Composer composer(composition.window, face_text, face_box, fitted, *tree, composition.left_out);
    // The layer count drives the loop. A missing layer skips only its own drawing, and elements at
    // or past the layer count are not drawn.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i]) composer.layer(*layers[i]);
        if (i < elements.size()) composer.element(elements[i], time);
    }
    composer.badge();
    return composition;
}

std::expected<FirstDrawing, std::string> first_drawing(std::string text, const tavrin_core::settings::Settings& settings,
                                                       const ClockTime& time) {
    // As the renderer reads a face: once, the crop's reading going on to the first drawing.
    std::shared_ptr<const tavrin_core::svg::raster::TextReading> cropped;
    // parse_metadata stores the crop's reading in `cropped`, and the face state below is built
    // from it.
    auto metadata = tavrin_core::metadata::parser::parse_metadata(
        tavrin_core::svg::raster::TextReading::read(std::move(text)), settings, &cropped);
    if (!metadata) return std::unexpected(metadata.error());
    // A face without a background colour is shown on black.
    const auto background = metadata->background.value_or(tavrin_core::settings::Rgb{0, 0, 0});
    tavrin_core::renderer::svg_clock::FaceState face{tavrin_core::renderer::svg_clock::FaceText::of(*cropped),
                                                     std::move(*metadata), std::nullopt};
    auto restyled = tavrin_core::renderer::svg_clock::restyle_if_changed(face, time);
    if (!restyled) return std::unexpected(restyled.error());
    // An empty result, meaning no drawing was made, is turned into an error.
    if (!*restyled) return std::unexpected(std::string("the first drawing of a face is always made"));
    return FirstDrawing{std::move(face), std::move(**restyled), background};
}

std::expected<Composition, std::string> compose_face(std::string text, const tavrin_core::settings::Settings& settings,
                                                     const ClockTime& time, raster::PixelSize window) {
    namespace layers = tavrin_core::renderer::svg_clock::layers;
    auto first = first_drawing(std::move(text), settings, time);
    if (!first) return std::unexpected(first.error());
    const auto& restyle = first->restyle;
    // The face box comes from the window and the restyle's size share. The fitted size and the
    // layer pixmaps are both worked out for that box.
    const raster::PixelSize box = geometry::face_box(window, restyle.size_share);
    auto fitted = layers::fitted_layer_size(restyle.layer_texts, box.width, box.height);
    if (!fitted) return std::unexpected(fitted.error());
    auto pixmaps = layers::rasterize_layers(restyle.layer_texts, box.width, box.height);
    if (!pixmaps) return std::unexpected(pixmaps.error());
    // The restyled face's text, not the text read in, is parsed into the tree that elements are
    // rendered from.
    return compose_window(restyle.face->text(), *pixmaps, restyle.clock_elements, time, window, box, *fitted,
                          first->background);
}

}  // namespace face_composite
