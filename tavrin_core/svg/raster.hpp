#pragma once
// Turns face SVG texts into render trees and render trees into pixmaps: the whole
// drawing fitted into a box, one group in place on that same canvas, or one group
// alone at a scale, trimmed to its visible pixels. Failures are messages: a shortage
// of memory reads as one ("Not enough memory for ..."), never as a fault of the face,
// and its callers only report it, so its kind ends here.

#include "platform/raster/pixmap.hpp"
#include "platform/svglib/svglib.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin_core::svg {

// One group rasterised alone.
struct TrimmedGroup {
    // The group at the requested scale; pixel (0, 0) lies at the origin.
    platform::raster::Pixmap pixmap;
    // Drawing coordinates of the pixmap's top-left corner.
    float origin_x = 0;
    float origin_y = 0;
    // The box of the pixels whose alpha is at least 16, in drawing units.
    float visible_left = 0;
    float visible_top = 0;
    float visible_right = 0;
    float visible_bottom = 0;
};

namespace raster {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A text read once by the XML reader and checked once for the SVG library (on first
// need), shared read-only by every step and thread that needs it; each thread
// parses its own render tree from it (parse_tree).
struct TextReading {
    // The text and the reader's document of it, or the reader's message.
    std::expected<std::shared_ptr<const platform::xml::Reading>, std::string> reading;
    // The text, when the reader refused it.
    std::string unread_text;

    static std::shared_ptr<const TextReading> read(std::string text);

    const std::string& text() const noexcept { return reading ? (*reading)->text() : unread_text; }
    const platform::xml::Document* document_if_read() const noexcept {
        return reading ? &(*reading)->document() : nullptr;
    }
    // The drawing the SVG library may read, or why not (the reader's or the check's message).
    const std::expected<std::shared_ptr<const platform::svglib::CheckedText>, std::string>& checked() const;

private:
    struct Checked {
        std::once_flag once;
        std::optional<std::expected<std::shared_ptr<const platform::svglib::CheckedText>, std::string>> checked;
    };
    std::shared_ptr<Checked> checked_ = std::make_shared<Checked>();
};

// The render tree, or the reader's, the check's or the SVG library's error (of the
// ended kind when the drawing process ended). Only texts that mention "<text" or
// "<tspan" get the system fonts, which are loaded once, on the first such text.
std::expected<platform::svglib::Tree, platform::memory::Failure> parse_tree(std::string_view svg);
// The same for a checked text.
std::expected<platform::svglib::Tree, platform::memory::Failure> parse_tree(
    std::shared_ptr<const platform::svglib::CheckedText> svg);
// The same for a reading, without reading or checking its text again.
std::expected<platform::svglib::Tree, platform::memory::Failure> parse_tree(const TextReading& reading);

// The fitted size of the drawing in a box of width x height pixels, or "Failed to parse
// SVG" (the drawing process's end as it is).
std::expected<PixelSize, std::string> fitted_size(std::string_view svg, std::uint32_t width, std::uint32_t height);
// The same for a layer, from its drawing when it has one: it is not read or checked again.
std::expected<PixelSize, std::string> layer_fitted_size(const LayerText& layer, std::uint32_t width,
                                                        std::uint32_t height);

// The whole drawing on a pixmap of its fitted size, its top-left corner at pixel (0, 0);
// "Failed to parse SVG" or "Failed to create pixmap" when it cannot be made (a
// shortage of memory and the drawing process's end as they are).
std::expected<platform::raster::Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t width,
                                                                   std::uint32_t height);
std::expected<platform::raster::Pixmap, std::string> rasterize_layer(const LayerText& layer, std::uint32_t width,
                                                                     std::uint32_t height);

// The group with this id alone, where it lies on the whole drawing fitted into the box.
std::expected<platform::raster::Pixmap, std::string> render_group_full(const platform::svglib::Tree& tree,
                                                                       std::string_view id, std::uint32_t width,
                                                                       std::uint32_t height);

// The group with this id alone at `scale` pixels per drawing unit, with the box of its
// visible pixels. A filtered group outside the canvas is drawn from a copy of the
// drawing cropped around it, made without reading or checking the text again.
std::expected<TrimmedGroup, std::string> render_group_trimmed(const platform::svglib::Tree& tree, std::string_view id,
                                                              float scale);
// render_group_trimmed of each id, each in the tree `trees` gives for it, drawn together
// in as few requests to the drawing process as their pixels allow.
std::vector<std::expected<TrimmedGroup, std::string>> render_groups_trimmed(const platform::svglib::Subtrees& trees,
                                                                            std::span<const std::string> ids,
                                                                            float scale);

// Trimmed groups drawn ahead of being asked for, in the order they will be, from the
// trees `trees` gives: groups asked for a few at a time (the frames of one glyph set
// after another) then cost a request to the drawing process for many sets, not one
// each. At most `byte_limit` bytes of pixels are held ahead; a group asked for out of
// order is drawn then.
class GroupsAhead {
public:
    GroupsAhead(const platform::svglib::Subtrees& trees, std::vector<std::string> order, float scale,
                std::uint64_t byte_limit);

    // render_group_trimmed for each id, in order, each given once.
    std::vector<std::expected<TrimmedGroup, std::string>> trimmed(std::span<const std::string> ids, float scale);

private:
    const platform::svglib::Subtrees& trees_;
    std::vector<std::string> order_;
    std::unordered_map<std::string_view, std::size_t> position_;  // in order_
    std::size_t next_ = 0;                                          // the first not drawn yet
    float scale_;
    std::uint64_t byte_limit_;
    std::unordered_map<std::string, std::expected<TrimmedGroup, std::string>> drawn_;
};

// Helper threads that draw trimmed groups of one SVG text, each from its own tree
// of it, as a tree is used by one thread at a time. Each helper parses its tree from
// the shared reading as soon as the crew is made, and a crew can start on groups it
// is told will be asked for, so that they are drawn while the thread that asks does
// other work. Helpers still parsing leave the work to the others; once the crew is
// dropped nobody waits for them, and each ends after the group it measures or draws.
class SideBySide {
public:
    explicit SideBySide(std::shared_ptr<const TextReading> reading);
    ~SideBySide();
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    const std::shared_ptr<const TextReading>& reading() const noexcept { return reading_; }

    // Starts drawing ahead the groups `ids` names, in order, at the scale that fits
    // the drawing into `box`. Groups whose trimmed size bound would take the pixels
    // drawn ahead past `byte_limit` are left for later.
    void draw_ahead(std::vector<std::string> ids, PixelSize box, std::uint64_t byte_limit);

    // render_group_trimmed(tree, id, scale) for each id, in order: what was drawn
    // ahead at that scale, or drawn now, by the helpers and by the calling thread
    // with `own`, trees of the crew's text.
    std::vector<std::expected<TrimmedGroup, std::string>> trimmed(const platform::svglib::Subtrees& own,
                                                                  std::span<const std::string> ids, float scale);

private:
    struct Shared;
    std::shared_ptr<const TextReading> reading_;
    std::shared_ptr<Shared> shared_;
};

// The largest pixmap render_group_trimmed makes for the group at the scale (its layer
// box, grown for a filtered group), found without rendering; none when the group cannot
// be drawn. The trimmed pixmap is never larger.
std::optional<PixelSize> trimmed_size_bound(const platform::svglib::Tree& tree, std::string_view id, float scale);

// The smaller of width / drawing width and height / drawing height; when one of the
// two is not a number, the other.
float fit_scale(platform::svglib::Size drawing, std::uint32_t width, std::uint32_t height);

}  // namespace raster
}  // namespace tavrin_core::svg
