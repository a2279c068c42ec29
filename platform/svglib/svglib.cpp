#include "platform/svglib/svglib.hpp"

#include "platform/log/log.hpp"
#include "platform/raster/cairo_image.hpp"
#include "platform/svglib/internal/drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::svglib {
namespace {

using protocol::Message;
using protocol::Writer;

std::once_flag system_fonts_once;
std::shared_ptr<const FontDatabase> system_fonts_instance;
std::atomic<bool> system_fonts_built{false};

memory::Failure ended(drawing::Ended ended) { return memory::Failure::ended(std::move(ended.message)); }

// A reply the process should not have given: it no longer reads this program's
// requests as they were meant, so it is of no further use.
memory::Failure unexpected_reply() {
    return memory::Failure::ended("the SVG library ended while drawing the face: it sent a malformed reply");
}

std::optional<Rect> read_rect(protocol::Reader& in) {
    const bool has = in.u8() != 0;
    const Rect r{in.f32(), in.f32(), in.f32(), in.f32()};
    return has ? std::optional<Rect>(r) : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Fonts

std::shared_ptr<const FontDatabase> FontDatabase::system() {
    std::call_once(system_fonts_once, [] {
        drawing::want_system_fonts();
        std::size_t faces = 0;
        if (auto reply = drawing::request(Writer(Message::SystemFonts))) {
            protocol::Reader in = reply->frame.fields();
            const std::uint64_t count = in.u64();
            if (reply->frame.message() == Message::Fonts && in.complete()) faces = static_cast<std::size_t>(count);
        }
        system_fonts_instance = std::shared_ptr<const FontDatabase>(new FontDatabase(faces));
        system_fonts_built.store(true);
    });
    return system_fonts_instance;
}

bool FontDatabase::system_loaded() noexcept { return system_fonts_built.load(); }

// ---------------------------------------------------------------------------------------
// Trees

struct Tree::Remote {
    Remote(drawing::Generation generation, std::uint32_t id) : generation(generation), id(id) {}
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    ~Remote() { drawing::post(generation, Writer(Message::Free).u32(id)); }

    const drawing::Generation generation;
    const std::uint32_t id;

    // A request about this drawing: to the process that holds it, or the failure it ended with.
    std::expected<protocol::Frame, memory::Failure> ask(const Writer& request,
                                                        drawing::Pixels* pixels = nullptr) const {
        auto reply = drawing::request(request, pixels, generation);
        if (!reply) return std::unexpected(ended(std::move(reply.error())));
        return std::move(reply->frame);
    }
};

Tree::Tree(std::shared_ptr<const Remote> remote, std::shared_ptr<const CheckedText> checked, Size size,
           std::optional<Rect> view_box, std::shared_ptr<const FontDatabase> fonts)
    : remote_(std::move(remote)),
      checked_(std::move(checked)),
      size_(size),
      view_box_(view_box),
      fonts_(std::move(fonts)) {}

Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

std::expected<Tree, memory::Failure> Tree::parse(std::shared_ptr<const CheckedText> text, const Options& options) {
    auto reply = drawing::request(Writer(Message::Parse).u8(options.fonts != nullptr).text(text->text()));
    if (!reply) return std::unexpected(ended(std::move(reply.error())));
    protocol::Reader in = reply->frame.fields();
    if (reply->frame.message() == Message::Failed) {
        const std::string_view message = in.text();
        if (!in.complete()) return std::unexpected(unexpected_reply());
        return std::unexpected(memory::Failure(std::string(message)));
    }
    const std::uint32_t id = in.u32();
    const Size size{in.f32(), in.f32()};
    (void)in.u8();  // whether it is measured alone: the process's concern
    const auto view_box = read_rect(in);
    if (reply->frame.message() != Message::Parsed || !in.complete()) return std::unexpected(unexpected_reply());
    auto remote = std::make_shared<const Remote>(reply->generation, id);
    if (!(size.width > 0) || !(size.height > 0)) return std::unexpected(unexpected_reply());
    return Tree(std::move(remote), std::move(text), size, view_box, options.fonts);
}

std::expected<std::optional<NodeInfo>, memory::Failure> Tree::find_node(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    auto known = known_.find(std::string(id));
    if (known == known_.end()) {
        auto reply = remote_->ask(Writer(Message::Has).u32(remote_->id).text(id));
        if (!reply) return std::unexpected(std::move(reply.error()));
        protocol::Reader in = reply->fields();
        const bool has = in.u8() != 0;
        if (reply->message() != Message::Answer || !in.complete()) return std::unexpected(unexpected_reply());
        known = known_.emplace(std::string(id), has).first;
    }
    if (!known->second) return std::nullopt;
    const auto& nodes = checked_->elements();
    const auto it = nodes.find(known->first);
    return it != nodes.end() ? it->second : NodeInfo{};
}

std::expected<std::optional<Tree::Geometry>, memory::Failure> Tree::geometry(std::string_view id,
                                                                             bool filtered) const {
    const bool unfiltered = filtered && checked_->has_filters();
    if (unfiltered && !unfiltered_sent_) {
        if (const auto copy = checked_->without_filters()) {
            auto reply = remote_->ask(Writer(Message::Unfiltered).u32(remote_->id).text(copy->text()));
            if (!reply) return std::unexpected(std::move(reply.error()));
            if (reply->message() != Message::Done) return std::unexpected(unexpected_reply());
        }
        unfiltered_sent_ = true;
    }
    auto reply = remote_->ask(Writer(Message::Boxes).u32(remote_->id).text(id).u8(unfiltered));
    if (!reply) return std::unexpected(std::move(reply.error()));
    protocol::Reader in = reply->fields();
    const std::uint8_t outcome = in.u8();
    const auto ink = read_rect(in);
    const auto logical = read_rect(in);
    if (reply->message() != Message::BoxesOf || !in.complete() || outcome > 2) return std::unexpected(unexpected_reply());
    if (outcome == 2) {
        return std::unexpected(memory::Failure::shortage(
            id.empty() ? std::string("the SVG library to measure the drawing")
                       : fmt::format("the SVG library to measure '{}'", id)));
    }
    if (outcome == 1) return std::nullopt;
    return Geometry{ink, logical};
}

std::expected<std::optional<Rect>, memory::Failure> Tree::node_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::nullopt;
    const auto g = geometry(id, (*node)->filtered);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->logical : std::nullopt;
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
        // Not expected: the drawing is cut from one that parsed. The whole tree serves,
        // and says so when its process has ended.
        if (!tree) {
            out.whole_count_ += drawing.members.size();
            continue;
        }
        for (const std::size_t k : drawing.members) out.tree_of_.emplace(ids[k], out.trees_.size());
        out.trees_.push_back(std::move(*tree));
    }
    return out;
}

std::expected<std::vector<std::optional<Rect>>, Tree::Unmeasured> Tree::node_boxes(
    std::span<const std::string_view> ids, std::size_t max_whole) const {
    const auto trees = subtrees(ids, max_whole);
    if (!trees) return std::unexpected(Unmeasured(trees.error()));
    std::vector<std::optional<Rect>> boxes;
    boxes.reserve(ids.size());
    for (const std::string_view id : ids) {
        auto box = trees->tree_for(id).node_box(id);
        if (!box) return std::unexpected(Unmeasured(std::move(box.error())));
        boxes.push_back(*box);
    }
    return boxes;
}

const Tree& Subtrees::tree_for(std::string_view id) const {
    const auto found = tree_of_.find(std::string(id));
    return found != tree_of_.end() ? trees_[found->second] : *whole_;
}

std::expected<std::optional<Rect>, memory::Failure> Tree::layer_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::nullopt;
    const auto g = geometry(id, (*node)->filtered);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->ink : std::nullopt;
}

std::expected<std::optional<Rect>, memory::Failure> Tree::drawing_box() const {
    const auto g = geometry({}, true);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->logical : std::nullopt;
}

std::expected<void, memory::Failure> Tree::draw(std::string_view id, raster::Pixmap& pixmap,
                                                const raster::Transform& transform) const {
    // A transform that squashes the plane draws nothing (cairo would refuse it).
    if (!transform.is_finite() || !transform.invert()) return {};
    const std::size_t bytes = pixmap.data().size();
    auto pixels = drawing::Pixels::of_size(bytes);
    if (!pixels) return std::unexpected(memory::Failure::shortage("the pixels the SVG library draws into"));
    raster::to_cairo_order(pixmap, pixels->bytes());
    Writer request(Message::Render);
    request.u32(remote_->id).text(id);
    request.f32(transform.sx).f32(transform.ky).f32(transform.kx).f32(transform.sy).f32(transform.tx).f32(transform.ty);
    request.u32(pixmap.width()).u32(pixmap.height());
    auto reply = remote_->ask(request, &*pixels);
    if (!reply) return std::unexpected(std::move(reply.error()));
    protocol::Reader in = reply->fields();
    const std::uint8_t outcome = in.u8();
    const std::string_view message = in.text();
    if (reply->message() != Message::Drawn || !in.complete() || outcome > 2) return std::unexpected(unexpected_reply());
    // After a failure, too, the pixmap holds what was drawn.
    raster::from_cairo_order(pixels->bytes(), pixmap);
    if (outcome == 0) return {};
    if (outcome == 1) {
        return std::unexpected(memory::Failure::shortage(
            id.empty() ? std::string("the SVG library to draw the drawing")
                       : fmt::format("the SVG library to draw '{}'", id)));
    }
    return std::unexpected(memory::Failure(std::string(message)));
}

std::expected<void, memory::Failure> Tree::render(raster::Pixmap& pixmap, const raster::Transform& transform) const {
    return draw({}, pixmap, transform);
}

std::expected<void, memory::Failure> Tree::render_node(std::string_view id, raster::Pixmap& pixmap,
                                                       const raster::Transform& transform) const {
    const auto node = find_node(id);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::unexpected(memory::Failure("no element with the id '" + std::string(id) + "'"));
    return draw(id, pixmap, transform);
}

}  // namespace platform::svglib
