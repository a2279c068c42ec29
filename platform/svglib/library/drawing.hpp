#pragma once
// librsvg itself, as the drawing process runs it: a drawing parsed from memory,
// measured and drawn. Only the drawing process (and the fuzz target that looks
// for the library's faults) links this; the program reaches it through
// platform::svglib::Tree. Texts come checked (CheckedText): what they embed is
// checked and their `metadata` cut out.

#include "platform/memory/shortage.hpp"
#include "platform/raster/transform.hpp"
#include "platform/svglib/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform::svglib::library {

// What the library makes of a drawing's root.
struct Root {
    Size size;
    // The root has an absolute width and height and a usable viewBox: librsvg
    // measures it alike whatever the viewport.
    bool measured_alone = false;
    std::optional<Rect> view_box;
};

struct Boxes {
    std::optional<Rect> ink;      // everything painted, strokes included
    std::optional<Rect> logical;  // the geometry alone
};

// Pixels to draw over: premultiplied, in cairo's order (native-endian 0xAARRGGBB),
// rows of width * 4 bytes.
struct Canvas {
    std::span<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Drawing {
public:
    // The drawing, or the library's error text. A drawing without a size (neither
    // absolute width and height nor a viewBox to resolve them against) is refused.
    // From memory and without a base file: librsvg then refuses every reference
    // outside the text.
    static std::expected<Drawing, std::string> parse(std::string_view text, bool system_fonts);

    Drawing(Drawing&&) noexcept;
    Drawing& operator=(Drawing&&) noexcept;
    ~Drawing();

    const Root& root() const noexcept { return root_; }

    // Whether the library has a node with this id.
    bool has(std::string_view id) const;

    // The same drawing without filter effects, to measure filtered nodes in: librsvg
    // runs filters over the whole canvas even to measure a box. A text that does not
    // parse leaves the drawing itself to measure in.
    void set_unfiltered(std::string_view text);

    // The boxes of the node (the whole drawing's for an empty id), in drawing
    // coordinates with every transform applied, measured in the copy without filters
    // when `unfiltered` and there is one; none when the library has none, or a
    // shortage when it ran out of memory measuring.
    std::expected<std::optional<Boxes>, memory::Failure> boxes(std::string_view id, bool unfiltered) const;

    // Draws the node (the whole drawing for an empty id) with every transform above
    // it, over the canvas; `transform` maps drawing coordinates to pixels. A library
    // that runs out of memory fails with a shortage; after any failure the canvas may
    // hold part of the drawing.
    std::expected<void, memory::Failure> draw(std::string_view id, const Canvas& canvas,
                                              const raster::Transform& transform) const;

private:
    struct Handles;
    Drawing(std::unique_ptr<Handles> handles, Root root, bool system_fonts);
    void use_fonts() const;

    std::unique_ptr<Handles> handles_;
    Root root_;
    bool system_fonts_ = false;
};

// Builds the system's font database once for the process (the generic families as
// the faces were made for: serif is "Times New Roman", sans-serif "Arial", cursive
// "Comic Sans MS", fantasy "Impact", monospace "Courier New", each resolved through
// fontconfig's aliases) and gives its number of faces. From then on every drawing
// lays its text out with it; a drawing parsed with system fonts makes sure of it on
// the thread that draws it.
std::size_t load_system_fonts();

// The size gdk-pixbuf's SVG loader renders an SVG image at (its own size at the
// library's default 90 DPI), in pixels; refused for an image that gives no size.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> svg_image_size(std::string_view text);

}  // namespace platform::svglib::library
