#pragma once
// SVG drawings parsed and rendered by librsvg over cairo.
//
// Texts are parsed from memory with no base file, so nothing outside the text (images,
// style sheets, XInclude) is ever loaded, and only checked texts are parsed
// (checked_text.hpp): what they embed is checked, their `metadata` cut out. All
// coordinates are drawing units: the drawing's own pixels at 96 DPI, the root's viewBox
// already applied. A Tree is used by one thread at a time.

#include "platform/raster/pixmap.hpp"
#include "platform/raster/transform.hpp"
#include "platform/svglib/checked_text.hpp"
#include "platform/svglib/markup.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::svglib {

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// left, top, right, bottom; never empty.
struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const noexcept { return right - left; }
    float height() const noexcept { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// What the library keeps of a node: whether it is a group, and whether a filter draws in it.
using NodeInfo = markup::ElementFacts;

// The system's fonts with the generic families the faces were made for: serif is
// "Times New Roman", sans-serif "Arial", cursive "Comic Sans MS", fantasy "Impact" and
// monospace "Courier New", each resolved through fontconfig's aliases.
class FontDatabase {
public:
    ~FontDatabase();
    FontDatabase(const FontDatabase&) = delete;
    FontDatabase& operator=(const FontDatabase&) = delete;

    std::size_t face_count() const noexcept { return face_count_; }
    void* fontconfig() const noexcept { return config_; }  // FcConfig*

    // Built once per process on first call (others wait), read-only afterwards.
    static std::shared_ptr<const FontDatabase> system();
    // Whether system() has been called yet.
    static bool system_loaded() noexcept;

private:
    FontDatabase(void* config, std::size_t faces) : config_(config), face_count_(faces) {}
    void* config_;
    std::size_t face_count_;
};

class Subtrees;

class Tree {
public:
    struct Options {
        // Fonts for text; without them the text of the drawing is laid out with
        // whatever fontconfig gives by default.
        std::shared_ptr<const FontDatabase> fonts;
    };

    // The drawing, or the library's error text. A drawing without a size (neither
    // absolute width and height nor a viewBox to resolve them against) is refused.
    static std::expected<Tree, std::string> parse(std::shared_ptr<const CheckedText> text,
                                                  const Options& options = {});

    Tree(Tree&&) noexcept;
    Tree& operator=(Tree&&) noexcept;
    ~Tree();

    // Width and height of the drawing; a missing or relative side falls back to the viewBox.
    Size size() const noexcept { return size_; }

    // The text the library parsed.
    const std::string& text() const noexcept { return checked_->text(); }
    const std::shared_ptr<const CheckedText>& checked() const noexcept { return checked_; }

    // The options the tree was parsed with.
    Options options() const { return Options{fonts_}; }

    // The root's viewBox in its own user units (left, top, right, bottom), when it has one.
    std::optional<Rect> view_box() const;

    // The node with this id; none when the library has none.
    std::optional<NodeInfo> find_node(std::string_view id) const;

    // The node's geometric box (fill area, no stroke) in drawing coordinates, every
    // transform applied; none for an unknown id or a node that covers no area.
    std::optional<Rect> node_box(std::string_view id) const;
    // Small trees that each hold some of the nodes the ids name, with everything that
    // places or draws them (markup::small_drawings), so that thousands of nodes are
    // measured and drawn without a walk of the whole drawing for each. Makes nothing
    // and gives the number of ids the whole tree would have to serve one by one when
    // that is more than `max_whole`.
    std::expected<Subtrees, std::size_t> subtrees(std::span<const std::string_view> ids, std::size_t max_whole) const;
    // node_box of each id, each measured in the tree subtrees() gives for it.
    std::expected<std::vector<std::optional<Rect>>, std::size_t> node_boxes(std::span<const std::string_view> ids,
                                                                           std::size_t max_whole) const;
    // How many nodes may be looked up one by one in a drawing of this many bytes: each
    // lookup walks the whole drawing, and this many together cost about as much as
    // reading a drawing of a gigabyte.
    static std::size_t max_whole_lookups(std::size_t text_bytes) noexcept;

    // The box of everything the node paints, strokes included, in drawing coordinates;
    // filter effects are not included (and not run, so boxes of filtered nodes are cheap).
    // None when there is no such node or it paints nothing; a shortage when the
    // library ran out of memory measuring it.
    std::expected<std::optional<Rect>, memory::Failure> layer_box(std::string_view id) const;
    // The geometric box of the whole drawing's content.
    std::optional<Rect> drawing_box() const;

    // Renders the whole drawing over the pixmap's content; `transform` maps drawing
    // coordinates to pixels. A library that runs out of memory fails with a message from
    // shortage; after any failure the pixmap may hold part of the drawing.
    std::expected<void, memory::Failure> render(raster::Pixmap& pixmap, const raster::Transform& transform) const;
    // Renders one node alone, with all the transforms above it, where it lies in the
    // drawing; `transform` maps drawing coordinates to pixels.
    std::expected<void, memory::Failure> render_node(std::string_view id, raster::Pixmap& pixmap,
                                                 const raster::Transform& transform) const;

private:
    struct Handle;
    Tree(std::unique_ptr<Handle> handle, std::shared_ptr<const CheckedText> checked, Size size, bool measured_alone,
         std::shared_ptr<const FontDatabase> fonts);

    struct Geometry {
        std::optional<Rect> ink;
        std::optional<Rect> logical;
    };
    // The node's boxes (the whole drawing's for an empty id), none when the library has
    // none, or a shortage of memory.
    std::expected<std::optional<Geometry>, memory::Failure> geometry(std::string_view id, bool filtered) const;
    std::expected<void, memory::Failure> draw(const char* id, raster::Pixmap& pixmap,
                                          const raster::Transform& transform) const;
    void use_fonts() const;

    std::unique_ptr<Handle> handle_;
    std::shared_ptr<const CheckedText> checked_;
    Size size_;
    // The root has an absolute width and height and a usable viewBox: librsvg measures
    // it alike whatever the viewport.
    bool measured_alone_ = false;
    std::shared_ptr<const FontDatabase> fonts_;
    // The drawing without filter effects, parsed on the first box of a filtered node:
    // librsvg runs filters over the whole canvas even to measure a box.
    mutable std::unique_ptr<Handle> unfiltered_;
    mutable bool unfiltered_tried_ = false;
};

// Trees to measure or draw some nodes of a drawing in (Tree::subtrees); they refer
// to the whole tree, which must outlive them.
class Subtrees {
public:
    // The small tree that holds the node with this id, or else the whole tree.
    const Tree& tree_for(std::string_view id) const;
    // How many ids are served by the whole tree.
    std::size_t whole_count() const noexcept { return whole_count_; }

private:
    friend class Tree;
    explicit Subtrees(const Tree& whole) : whole_(&whole) {}

    const Tree* whole_;
    std::vector<Tree> trees_;
    std::unordered_map<std::string, std::size_t> tree_of_;  // id to index in trees_
    std::size_t whole_count_ = 0;
};

}  // namespace platform::svglib
