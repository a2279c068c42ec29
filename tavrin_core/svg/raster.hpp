#pragma once
// Turns face SVG texts into render trees and render trees into pixmaps: the whole
// drawing fitted into a box, one group in place on that same canvas, or one group
// alone at a scale, trimmed to its visible pixels.

#include "platform/raster/pixmap.hpp"
#include "platform/svglib/svglib.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// A text read once by the XML reader, shared read-only by every step and thread that
// needs it; each thread parses its own render tree from it (parse_tree).
struct TextReading {
    std::string text;
    // The reader's document of the text, or the reader's message when it refuses it.
    std::expected<platform::xml::Document, std::string> document;

    // Reads the text; `document`, when given, is that text's already.
    static std::shared_ptr<const TextReading> read(std::string text,
                                                   std::optional<platform::xml::Document> document = std::nullopt);

    const platform::xml::Document* document_if_read() const noexcept { return document ? &*document : nullptr; }
};

// The render tree, or the SVG library's error. Only texts that mention "<text" or
// "<tspan" get the system fonts, which are loaded once, on the first such text.
std::expected<platform::svglib::Tree, std::string> parse_tree(std::string_view svg);
// The same for a text the XML reader has read already; `document` is that text's.
std::expected<platform::svglib::Tree, std::string> parse_tree(std::string_view svg,
                                                             const platform::xml::Document& document);
// The same for a reading, without reading its text again.
std::expected<platform::svglib::Tree, std::string> parse_tree(const TextReading& reading);

// The fitted size of the drawing in a box of width x height pixels, or "Failed to parse SVG".
std::expected<PixelSize, std::string> fitted_size(std::string_view svg, std::uint32_t width, std::uint32_t height);

// The whole drawing on a pixmap of its fitted size, its top-left corner at pixel (0, 0);
// "Failed to parse SVG" or "Failed to create pixmap" when it cannot be made.
std::expected<platform::raster::Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t width,
                                                                   std::uint32_t height);

// The group with this id alone, where it lies on the whole drawing fitted into the box.
std::expected<platform::raster::Pixmap, std::string> render_group_full(const platform::svglib::Tree& tree,
                                                                       std::string_view id, std::uint32_t width,
                                                                       std::uint32_t height);

// The group with this id alone at `scale` pixels per drawing unit, with the box of its
// visible pixels. `document`, when given, is the XML reader's document of a text that
// the tree's text matches up to the end of the root's start tag (the text it was
// parsed from, or the one its small tree was cut from): a filtered group outside the
// canvas is then drawn from a copy made without reading the tree's text again.
std::expected<TrimmedGroup, std::string> render_group_trimmed(const platform::svglib::Tree& tree, std::string_view id,
                                                              float scale,
                                                              const platform::xml::Document* document = nullptr);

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
