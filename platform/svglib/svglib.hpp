#pragma once
// SVG drawings parsed, measured and rendered by librsvg over cairo, in the drawing
// process (drawing.hpp): a Tree names a drawing the process holds, and every call
// is a request to it. When the process ends (a crash, its memory limit, a deadline)
// the call fails with a failure of the ended kind (memory::Failure::is_ended) that
// says why, and so does every later call on a tree it held; new trees are parsed by
// a new process.
//
// Texts are parsed from memory with no base file, so nothing outside the text (images,
// style sheets, XInclude) is ever loaded, and only checked texts are parsed
// (checked_text.hpp): what they embed is checked, their `metadata` cut out. All
// coordinates are drawing units: the drawing's own pixels at 96 DPI, the root's viewBox
// already applied. A Tree is used by one thread at a time.

#include "platform/memory/shortage.hpp"
#include "platform/raster/pixmap.hpp"
#include "platform/raster/transform.hpp"
#include "platform/svglib/checked_text.hpp"
#include "platform/svglib/geometry.hpp"
#include "platform/svglib/markup.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform::svglib {

namespace protocol {
class Reader;
class Writer;
}  // namespace protocol

// What the library keeps of a node: whether it is a group, and whether a filter draws in it.
using NodeInfo = markup::ElementFacts;

// The system's fonts with the generic families the faces were made for: serif is
// "Times New Roman", sans-serif "Arial", cursive "Comic Sans MS", fantasy "Impact" and
// monospace "Courier New", each resolved through fontconfig's aliases. They are the
// drawing process's; this stands for them.
class FontDatabase {
public:
    FontDatabase(const FontDatabase&) = delete;
    FontDatabase& operator=(const FontDatabase&) = delete;

    std::size_t face_count() const noexcept { return face_count_; }

    // Built once per process on first call (others wait), read-only afterwards.
    static std::shared_ptr<const FontDatabase> system();
    // Whether system() has been called yet.
    static bool system_loaded() noexcept;

private:
    explicit FontDatabase(std::size_t faces) : face_count_(faces) {}
    std::size_t face_count_;
};

class Subtrees;
class Tree;

// One node to draw over a pixmap, as Tree::render_node draws it (an empty id: the whole
// drawing, as Tree::render does).
struct NodeDrawing {
    const Tree* tree;
    std::string_view id;
    raster::Pixmap* pixmap;
    raster::Transform transform;
};

class Tree {
public:
    struct Options {
        // Fonts for text; without them the text of the drawing is laid out with
        // whatever fontconfig gives by default.
        std::shared_ptr<const FontDatabase> fonts;
    };

    // The drawing, or the library's error text. A drawing without a size (neither
    // absolute width and height nor a viewBox to resolve them against) is refused.
    static std::expected<Tree, memory::Failure> parse(std::shared_ptr<const CheckedText> text,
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
    std::optional<Rect> view_box() const { return view_box_; }

    // The node with this id; none when the library has none.
    std::expected<std::optional<NodeInfo>, memory::Failure> find_node(std::string_view id) const;

    // The node's geometric box (fill area, no stroke) in drawing coordinates, every
    // transform applied; none for an unknown id or a node that covers no area.
    std::expected<std::optional<Rect>, memory::Failure> node_box(std::string_view id) const;
    // Small trees that each hold some of the nodes the ids name, with everything that
    // places or draws them (markup::small_drawings), so that thousands of nodes are
    // measured and drawn without a walk of the whole drawing for each. Makes nothing
    // and gives the number of ids the whole tree would have to serve one by one when
    // that is more than `max_whole`.
    std::expected<Subtrees, std::size_t> subtrees(std::span<const std::string_view> ids, std::size_t max_whole) const;
    // Measures the nodes at once (whether the library has them, and their boxes), so
    // that what is asked about them later needs no request of its own; thousands of
    // them cost one round trip to the drawing process. Only a failure of the process
    // is a failure here.
    std::expected<void, memory::Failure> measure(std::span<const std::string_view> ids) const;
    // node_box of each id, each measured in the tree subtrees() gives for it; or the
    // number of ids subtrees() would leave to the whole tree, or why one could not be
    // measured.
    using Unmeasured = std::variant<std::size_t, memory::Failure>;
    std::expected<std::vector<std::optional<Rect>>, Unmeasured> node_boxes(std::span<const std::string_view> ids,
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
    std::expected<std::optional<Rect>, memory::Failure> drawing_box() const;

    // Renders the whole drawing over the pixmap's content; `transform` maps drawing
    // coordinates to pixels. A library that runs out of memory fails with a message from
    // shortage; after any failure the pixmap may hold part of the drawing.
    std::expected<void, memory::Failure> render(raster::Pixmap& pixmap, const raster::Transform& transform) const;
    // Renders one node alone, with all the transforms above it, where it lies in the
    // drawing; `transform` maps drawing coordinates to pixels.
    std::expected<void, memory::Failure> render_node(std::string_view id, raster::Pixmap& pixmap,
                                                 const raster::Transform& transform) const;
    // Each drawing as render_node (or render) does it, in as few requests to the drawing
    // process as their pixels allow: the frames of a glyph set cost one round trip, not
    // one each.
    static std::vector<std::expected<void, memory::Failure>> render_nodes(std::span<const NodeDrawing> drawings);

private:
    // The drawing in the process, released there with the last tree that names it.
    struct Remote;
    Tree(std::shared_ptr<const Remote> remote, std::shared_ptr<const CheckedText> checked, Size size,
         std::optional<Rect> view_box, std::shared_ptr<const FontDatabase> fonts);

    struct Geometry {
        std::optional<Rect> ink;
        std::optional<Rect> logical;
    };
    // What the process said of an id.
    struct Known {
        bool has = false;
        std::optional<std::optional<Geometry>> boxes;  // once measured
    };
    // The node's boxes (the whole drawing's for an empty id), none when the library has
    // none, or why they could not be measured.
    std::expected<std::optional<Geometry>, memory::Failure> geometry(std::string_view id, bool filtered) const;
    // The tree of a Parsed reply's fields.
    static std::optional<Tree> read_parsed(protocol::Reader& in, std::uint64_t generation,
                                           std::shared_ptr<const CheckedText> text, const Options& options);
    // Gives the process the drawing without filter effects when a filtered node is
    // to be measured and it does not have it yet.
    std::expected<void, memory::Failure> send_unfiltered(bool filtered) const;
    // The ids with whether each is filtered (measured in the copy without filters, which
    // goes with a drawing that has filters), as Measure and ParseMany requests name them.
    static void write_ids(protocol::Writer& request, const CheckedText& text, std::span<const std::string_view> ids);
    // Measured's answers for the ids, into known_; false for a reply that does not hold them.
    bool take_answers(protocol::Reader& in, std::span<const std::string_view> ids) const;

    std::shared_ptr<const Remote> remote_;
    std::shared_ptr<const CheckedText> checked_;
    Size size_;
    std::optional<Rect> view_box_;
    std::shared_ptr<const FontDatabase> fonts_;
    // What the process said of the ids asked about, so each is asked once.
    mutable std::unordered_map<std::string, Known> known_;
    // Whether the process has the drawing without filter effects, parsed on the first
    // box of a filtered node: librsvg runs filters over the whole canvas even to
    // measure a box.
    mutable bool unfiltered_sent_ = false;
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
