#pragma once
// Turns face SVG texts into render trees and render trees into pixmaps: the whole
// drawing fitted into a box, one group in place on that same canvas, or one group
// alone at a scale, trimmed to its visible pixels.

#include "platform/raster/pixmap.hpp"
#include "platform/svglib/svglib.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::svg {

using platform::raster::Pixmap;
using platform::svglib::Tree;

// One group rasterised alone.
struct TrimmedGroup {
    // The group at the requested scale; pixel (0, 0) lies at the origin.
    Pixmap pixmap;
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

struct FittedPixmap {
    Pixmap pixmap;
    float scale = 0;  // pixels per drawing unit
};

// The render tree, or the SVG library's error. Only texts that mention "<text" or
// "<tspan" get the system fonts, which are loaded once, on the first such text.
std::expected<Tree, std::string> parse_tree(std::string_view svg);

// The fitted size of the drawing in a box of width x height pixels, or "Failed to parse SVG".
std::expected<PixelSize, std::string> fitted_size(std::string_view svg, std::uint32_t width, std::uint32_t height);

// The whole drawing on a pixmap of its fitted size, its top-left corner at pixel (0, 0);
// "Failed to parse SVG" or "Failed to create pixmap" when it cannot be made.
std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t width, std::uint32_t height);

// The group with this id alone, where it lies on the whole drawing fitted into the box.
std::expected<Pixmap, std::string> render_group_full(const Tree& tree, std::string_view id, std::uint32_t width,
                                                     std::uint32_t height);

// The group with this id alone at `scale` pixels per drawing unit, with the box of its
// visible pixels.
std::expected<TrimmedGroup, std::string> render_group_trimmed(const Tree& tree, std::string_view id, float scale);

// Helper threads that draw from copies of one tree beside the thread that owns it,
// for one preparation pass: each helper parses its copy once, when the crew is
// made, as a tree is used by one thread at a time. Helpers still parsing leave
// the work to the others; they end on their own once the crew is dropped.
class SideBySide {
public:
    explicit SideBySide(const Tree& tree);
    ~SideBySide();
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Calls draw(tree, i) for every i below count, on the calling thread (with the
    // crew's tree) and on the helpers; returns when every call has returned. One
    // thread at a time.
    void run(std::size_t count, const std::function<void(const Tree& tree, std::size_t i)>& draw);

private:
    struct Job;
    struct Shared;
    const Tree& tree_;
    std::shared_ptr<Shared> shared_;
};

// The largest pixmap render_group_trimmed makes for the group at the scale (its layer
// box, grown for a filtered group), found without rendering; none when the group cannot
// be drawn. The trimmed pixmap is never larger.
std::optional<PixelSize> trimmed_size_bound(const Tree& tree, std::string_view id, float scale);

// The fit scale of the tree's drawing in the box and a transparent pixmap of the
// fitted size, or "Failed to create pixmap".
std::expected<FittedPixmap, std::string> fitted_pixmap(const Tree& tree, std::uint32_t width, std::uint32_t height);

// The process-wide system font database, built on the first call.
std::shared_ptr<const platform::svglib::FontDatabase> load_system_fonts();

// The smaller of width / drawing width and height / drawing height; when one of the
// two is not a number, the other.
float fit_scale(platform::svglib::Size drawing, std::uint32_t width, std::uint32_t height);

// The drawing's size times the scale, each side truncated to an unsigned 32-bit
// integer with saturation (negative and not-a-number give 0).
PixelSize scaled_size(platform::svglib::Size drawing, float scale);

}  // namespace raster
}  // namespace tavrin_core::svg
