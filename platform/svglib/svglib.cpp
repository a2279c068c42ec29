/*
 * Speaks for the program to the separate process that runs the SVG library: every call writes a
 * request, sends it through `drawing::request` and reads the reply field by field. Any reply of
 * the wrong message, with a bad outcome or with bytes left over, ends in `unexpected_reply`. A
 * `Tree` owns its drawing in the process through a shared `Remote` and caches in `known_`, per id,
 * whether the node exists and its boxes. `find_node`, `geometry` and `measure` fill that cache,
 * and `subtrees` parses small cut-out drawings in batches so their nodes are measured there.
 * `render_nodes` packs pixmaps of one process into a shared pixel buffer per request and copies
 * the results back.
 */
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

// Built at most once per program. A failed request leaves a database of zero faces that is not
// asked for again.
std::once_flag system_fonts_once;
std::shared_ptr<const FontDatabase> system_fonts_instance;
std::atomic<bool> system_fonts_built{false};

// Moves the ended process's message into a failure that says the process ended.
memory::Failure ended(drawing::Ended ended) { return memory::Failure::ended(std::move(ended.message)); }

// A reply the process should not have given: it no longer reads this program's
// requests as they were meant, so it is of no further use.
memory::Failure unexpected_reply() {
    return memory::Failure::ended("the SVG library ended while drawing the face: it sent a malformed reply");
}

// The four floats are read whether or not the box is present, so the fields after it stay in step.
std::optional<Rect> read_rect(protocol::Reader& in) {
    const bool has = in.u8() != 0;
    const Rect r{in.f32(), in.f32(), in.f32(), in.f32()};
    return has ? std::optional<Rect>(r) : std::nullopt;
}

// Outcomes of a measuring, as the process says them.
constexpr std::uint8_t MEASURED = 0, NO_BOXES = 1, SHORT_OF_MEMORY = 2;

struct ReadBoxes {
    std::uint8_t outcome;
    std::optional<Rect> ink, logical;
};

// The outcome is not checked here. Each caller rejects any value above `SHORT_OF_MEMORY` as
// malformed.
ReadBoxes read_boxes(protocol::Reader& in) {
    const std::uint8_t outcome = in.u8();
    const auto ink = read_rect(in);
    const auto logical = read_rect(in);
    return {outcome, ink, logical};
}

// An empty id stands for the whole drawing, as `drawing_box` asks for it.
memory::Failure measuring_shortage(std::string_view id) {
    return memory::Failure::shortage(id.empty() ? std::string("the SVG library to measure the drawing")
                                                : fmt::format("the SVG library to measure '{}'", id));
}

// Drawings sent in one request while subtrees are made, or drawn in one: a few
// thousand small ones take a few round trips, each well within the deadline.
constexpr std::size_t BATCH_DRAWINGS = 256;
// 8 MiB, that is 8,388,608 bytes.
constexpr std::size_t BATCH_BYTES = 8u << 20;

}  // namespace

// ---------------------------------------------------------------------------------------
// Fonts

std::shared_ptr<const FontDatabase> FontDatabase::system() {
    std::call_once(system_fonts_once, [] {
        // Announced before the request, so the process has the system fonts to count.
        drawing::want_system_fonts();
        std::size_t faces = 0;
        if (auto reply = drawing::request(Writer(Message::SystemFonts))) {
            protocol::Reader in = reply->frame.fields();
            const std::uint64_t count = in.u64();
            // The count is read before the message is checked, but it is used only when the reply
            // is `Fonts` and complete.
            if (reply->frame.message() == Message::Fonts && in.complete()) faces = static_cast<std::size_t>(count);
        }
        system_fonts_instance = std::shared_ptr<const FontDatabase>(new FontDatabase(faces));
        // Set after the instance, so `system_loaded` returning true means `system()` returns
        // without waiting.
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
    // Releases the drawing in the process that made it. The `Remote` is shared by the trees that
    // use it, so this happens once the last of them is gone.
    ~Remote() { drawing::release(generation, id); }

    const drawing::Generation generation;
    const std::uint32_t id;

    // A request about this drawing: to the process that holds it, or the failure it ended with.
    std::expected<protocol::Frame, memory::Failure> ask(const Writer& request,
                                                        drawing::Pixels* pixels = nullptr) const {
        // The generation sends the request to the process that holds this drawing, and never to a
        // later one.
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
    // The byte says whether the options carry a font database.
    auto reply = drawing::request(Writer(Message::Parse).u8(options.fonts != nullptr).text(text->text()));
    if (!reply) return std::unexpected(ended(std::move(reply.error())));
    protocol::Reader in = reply->frame.fields();
    if (reply->frame.message() == Message::Failed) {
        const std::string_view message = in.text();
        if (!in.complete()) return std::unexpected(unexpected_reply());
        // A refusal the process states in full is passed on as its message.
        return std::unexpected(memory::Failure(std::string(message)));
    }
    auto tree = read_parsed(in, reply->generation, std::move(text), options);
    // A reply that parsed but reads wrong, or a size that is not positive, counts as malformed.
    if (reply->frame.message() != Message::Parsed || !in.complete() || !tree) {
        return std::unexpected(unexpected_reply());
    }
    return std::move(*tree);
}

std::optional<Tree> Tree::read_parsed(protocol::Reader& in, drawing::Generation generation,
                                      std::shared_ptr<const CheckedText> text, const Options& options) {
    const std::uint32_t id = in.u32();
    const Size size{in.f32(), in.f32()};
    (void)in.u8();  // whether it is measured alone: the process's concern
    const auto view_box = read_rect(in);
    // The reader is checked before the `Remote` is made, so no id is released that was never read
    // whole.
    if (!in.ok()) return std::nullopt;
    // Made before the size is judged, so that a drawing the program will not use is freed.
    auto remote = std::make_shared<const Remote>(generation, id);
    // The comparisons also reject NaN. A drawing of width 0 gives none here, and `remote` releases
    // it on return.
    if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
    return Tree(std::move(remote), std::move(text), size, view_box, options.fonts);
}

std::expected<std::optional<NodeInfo>, memory::Failure> Tree::find_node(std::string_view id) const {
    // No node has an empty id, so none is asked for.
    if (id.empty()) return std::nullopt;
    auto known = known_.find(std::string(id));
    if (known == known_.end()) {
        auto reply = remote_->ask(Writer(Message::Has).u32(remote_->id).text(id));
        if (!reply) return std::unexpected(std::move(reply.error()));
        protocol::Reader in = reply->fields();
        const bool has = in.u8() != 0;
        if (reply->message() != Message::Answer || !in.complete()) return std::unexpected(unexpected_reply());
        // Records only whether the node exists. Its boxes stay unmeasured until `geometry` or a
        // measuring asks.
        known = known_.emplace(std::string(id), Known{has, std::nullopt}).first;
    }
    if (!known->second.has) return std::nullopt;
    const auto& nodes = checked_->elements();
    const auto it = nodes.find(known->first);
    // A node the library has but the checked text records no facts for gets default facts.
    return it != nodes.end() ? it->second : NodeInfo{};
}

std::expected<void, memory::Failure> Tree::send_unfiltered(bool filtered) const {
    // The copy without filters goes at most once per tree, and only when filtered boxes are wanted
    // of a text that has filters.
    if (!filtered || !checked_->has_filters() || unfiltered_sent_) return {};
    if (const auto copy = checked_->without_filters()) {
        auto reply = remote_->ask(Writer(Message::Unfiltered).u32(remote_->id).text(copy->text()));
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->message() != Message::Done) return std::unexpected(unexpected_reply());
    }
    // Set even when no copy could be made, so the attempt is not repeated.
    unfiltered_sent_ = true;
    return {};
}

std::expected<std::optional<Tree::Geometry>, memory::Failure> Tree::geometry(std::string_view id,
                                                                             bool filtered) const {
    const auto known = known_.find(std::string(id));
    // The outer optional says the node was measured, and the inner one says it has boxes. A
    // measured node is answered without a request.
    if (known != known_.end() && known->second.boxes) return *known->second.boxes;
    if (auto sent = send_unfiltered(filtered); !sent) return std::unexpected(std::move(sent.error()));
    // The final byte asks for boxes from the copy without filters, which exists only once it was
    // sent.
    auto reply = remote_->ask(Writer(Message::Boxes).u32(remote_->id).text(id).u8(filtered && unfiltered_sent_));
    if (!reply) return std::unexpected(std::move(reply.error()));
    protocol::Reader in = reply->fields();
    const ReadBoxes read = read_boxes(in);
    if (reply->message() != Message::BoxesOf || !in.complete() || read.outcome > SHORT_OF_MEMORY) {
        return std::unexpected(unexpected_reply());
    }
    // A shortage may pass: it is asked again.
    if (read.outcome == SHORT_OF_MEMORY) return std::unexpected(measuring_shortage(id));
    const auto boxes = read.outcome == NO_BOXES ? std::nullopt : std::optional<Geometry>(Geometry{read.ink, read.logical});
    // Cached only for an id already recorded by `find_node` or `take_answers`. A shortage returned
    // above is never cached.
    if (known != known_.end()) known->second.boxes = boxes;
    return boxes;
}

void Tree::write_ids(protocol::Writer& request, const CheckedText& text, std::span<const std::string_view> ids) {
    request.u32(static_cast<std::uint32_t>(ids.size()));
    const auto& nodes = text.elements();
    for (const std::string_view id : ids) {
        const auto facts = nodes.find(std::string(id));
        // An element is marked filtered only when its facts say so and its text has filters to
        // strip.
        request.text(id).u8(facts != nodes.end() && facts->second.filtered && text.has_filters());
    }
}

// Answers come in the order of `ids`: an existence byte, then the boxes. On a shortage, or for a
// node that does not exist, the cached boxes are left as they were, so `geometry` asks again.
bool Tree::take_answers(protocol::Reader& in, std::span<const std::string_view> ids) const {
    for (const std::string_view id : ids) {
        const bool has = in.u8() != 0;
        const ReadBoxes read = read_boxes(in);
        if (!in.ok() || read.outcome > SHORT_OF_MEMORY) return false;
        Known& known = known_[std::string(id)];
        known.has = has;
        if (has && read.outcome != SHORT_OF_MEMORY) {
            known.boxes = read.outcome == NO_BOXES ? std::nullopt
                                                   : std::optional<Geometry>(Geometry{read.ink, read.logical});
        }
    }
    return true;
}

std::expected<void, memory::Failure> Tree::measure(std::span<const std::string_view> ids) const {
    if (ids.empty()) return {};
    // Any id that `write_ids` marks as filtered needs the copy without filters in place first.
    if (auto sent = send_unfiltered(true); !sent) return std::unexpected(std::move(sent.error()));
    Writer request(Message::Measure);
    request.u32(remote_->id);
    write_ids(request, *checked_, ids);
    auto reply = remote_->ask(request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    protocol::Reader in = reply->fields();
    if (reply->message() != Message::Measured || !take_answers(in, ids) || !in.complete()) {
        return std::unexpected(unexpected_reply());
    }
    return {};
}

std::expected<std::optional<Rect>, memory::Failure> Tree::node_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::unexpected(node.error());
    // A node the library lacks has no box, and that is not a failure.
    if (!*node) return std::nullopt;
    const auto g = geometry(id, (*node)->filtered);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->logical : std::nullopt;
}

std::size_t Tree::max_whole_lookups(std::size_t text_bytes) noexcept {
    // Bounds the lookups on the whole tree by about 1 GiB of text read in all, and never below
    // 256. For example, a 1 MiB text allows 1024 lookups, and a 10 MiB text gives 102, so 256 is
    // used.
    return std::max<std::size_t>(256, (std::size_t{1} << 30) / std::max<std::size_t>(text_bytes, 1));
}

std::expected<Subtrees, std::size_t> Tree::subtrees(std::span<const std::string_view> ids,
                                                    std::size_t max_whole) const {
    Subtrees out(*this);
    CheckedText::SmallDrawings drawings = checked_->small_drawings(ids);
    // Too many ids left to the whole tree: the caller gets their count instead of trees.
    if (drawings.whole.size() > max_whole) return std::unexpected(drawings.whole.size());
    out.whole_count_ = drawings.whole.size();
    // Each small drawing is read, and the nodes it holds for the ids measured, in
    // batches: one request each instead of three for every node.
    for (std::size_t first = 0; first < drawings.drawings.size();) {
        std::size_t end = first, bytes = 0;
        // A batch takes its first drawing whatever its size, then keeps adding while the bytes so
        // far are under 8 MiB. With drawings of 3 MiB each, a batch holds three, or 9 MiB, since 6
        // MiB was still under the limit.
        while (end < drawings.drawings.size() && end - first < BATCH_DRAWINGS && (end == first || bytes < BATCH_BYTES)) {
            bytes += drawings.drawings[end++].text->text().size();
        }
        std::vector<std::vector<std::string_view>> members(end - first);
        Writer request(Message::ParseMany);
        request.u32(static_cast<std::uint32_t>(end - first));
        for (std::size_t k = first; k < end; ++k) {
            const CheckedText::Small& drawing = drawings.drawings[k];
            for (const std::size_t m : drawing.members) members[k - first].push_back(ids[m]);
            // The copy without filters goes along with the parse, and is empty when the text has
            // no filters.
            const auto copy = drawing.text->has_filters() ? drawing.text->without_filters() : nullptr;
            request.u8(options().fonts != nullptr).text(drawing.text->text()).text(copy ? copy->text() : "");
            write_ids(request, *drawing.text, members[k - first]);
        }
        // Sent with no generation, so these trees belong to whichever process answers.
        auto reply = drawing::request(request);
        // Without a reply the reader is empty, and `readable` is false.
        protocol::Reader in = reply ? reply->frame.fields() : protocol::Reader({});
        const bool readable = reply && reply->frame.message() == Message::ParsedMany && in.u32() == end - first;
        for (std::size_t k = first; k < end; ++k) {
            CheckedText::Small& drawing = drawings.drawings[k];
            std::optional<Tree> tree;
            // Each entry starts with a zero byte when it parsed. Otherwise it holds a message,
            // which is skipped to reach the next entry.
            if (readable && in.u8() == 0) {
                tree = read_parsed(in, reply->generation, drawing.text, options());
                if (tree) {
                    // The copy without filters came with the parse, so this tree never sends it
                    // again.
                    tree->unfiltered_sent_ = true;
                    // A tree whose answers do not read is dropped, and its `Remote` releases the
                    // drawing.
                    if (!tree->take_answers(in, members[k - first])) tree.reset();
                }
            } else if (readable) {
                (void)in.text();
            }
            // Not expected: the drawing is cut from one that parsed. The whole tree serves,
            // and says so when its process has ended.
            if (!tree) {
                // The drawing's ids fall back to the whole tree and count toward its lookups.
                out.whole_count_ += drawing.members.size();
                continue;
            }
            // The index the tree is about to take in `trees_`.
            for (const std::size_t m : drawing.members) out.tree_of_.emplace(ids[m], out.trees_.size());
            out.trees_.push_back(std::move(*tree));
        }
        first = end;
    }
    return out;
}

std::expected<std::vector<std::optional<Rect>>, Tree::Unmeasured> Tree::node_boxes(
    std::span<const std::string_view> ids, std::size_t max_whole) const {
    const auto trees = subtrees(ids, max_whole);
    // Only the count of ids left to the whole tree comes back.
    if (!trees) return std::unexpected(Unmeasured(trees.error()));
    // Those the whole tree serves, at once too.
    std::vector<std::string_view> whole;
    for (const std::string_view id : ids)
        if (&trees->tree_for(id) == this) whole.push_back(id);
    // One request measures all the ids the whole tree serves. The loop below then mostly reads
    // answers that are already cached.
    if (auto measured = measure(whole); !measured) return std::unexpected(Unmeasured(std::move(measured.error())));
    std::vector<std::optional<Rect>> boxes;
    boxes.reserve(ids.size());
    for (const std::string_view id : ids) {
        auto box = trees->tree_for(id).node_box(id);
        // The first failure ends the call, and no boxes are returned.
        if (!box) return std::unexpected(Unmeasured(std::move(box.error())));
        boxes.push_back(*box);
    }
    return boxes;
}

const Tree& Subtrees::tree_for(std::string_view id) const {
    const auto found = tree_of_.find(std::string(id));
    // An id that no small drawing holds is served by the whole tree.
    return found != tree_of_.end() ? trees_[found->second] : *whole_;
}

std::expected<std::optional<Rect>, memory::Failure> Tree::layer_box(std::string_view id) const {
    const auto node = find_node(id);
    if (!node) return std::unexpected(node.error());
    if (!*node) return std::nullopt;
    const auto g = geometry(id, (*node)->filtered);
    if (!g) return std::unexpected(g.error());
    // The ink box, where `node_box` gives the logical one.
    return *g ? (*g)->ink : std::nullopt;
}

std::expected<std::optional<Rect>, memory::Failure> Tree::drawing_box() const {
    // The empty id asks for the whole drawing, filters included.
    const auto g = geometry({}, true);
    if (!g) return std::unexpected(g.error());
    return *g ? (*g)->logical : std::nullopt;
}

std::vector<std::expected<void, memory::Failure>> Tree::render_nodes(std::span<const NodeDrawing> drawings) {
    // Each result starts as success, so a drawing skipped for a flat or non-finite transform
    // reports success and draws nothing.
    std::vector<std::expected<void, memory::Failure>> out(drawings.size());
    // Those to draw: a transform that squashes the plane draws nothing (cairo would
    // refuse it), and a node the library does not have is not asked for.
    std::vector<std::size_t> sent;
    for (std::size_t k = 0; k < drawings.size(); ++k) {
        const NodeDrawing& d = drawings[k];
        if (!d.transform.is_finite() || !d.transform.invert()) continue;
        if (!d.id.empty()) {
            const auto node = d.tree->find_node(d.id);
            if (!node) {
                out[k] = std::unexpected(node.error());
                continue;
            }
            if (!*node) {
                // An id the library lacks is a failure here, unlike in `node_box`.
                out[k] = std::unexpected(memory::Failure("no element with the id '" + std::string(d.id) + "'"));
                continue;
            }
        }
        sent.push_back(k);
    }
    const auto bytes_of = [&](std::size_t k) { return drawings[k].pixmap->data().size(); };
    const auto shortage = [&](std::size_t k) {
        const std::string_view id = drawings[k].id;
        return memory::Failure::shortage(id.empty() ? std::string("the SVG library to draw the drawing")
                                                    : fmt::format("the SVG library to draw '{}'", id));
    };
    for (std::size_t first = 0; first < sent.size();) {
        // A batch: drawings of one process, of at most BATCH_BYTES of pixels together
        // (or one larger one alone).
        const Remote& remote = *drawings[sent[first]].tree->remote_;
        std::size_t end = first, bytes = 0;
        // A batch is a run of consecutive drawings of one process whose pixels fit 8 MiB together,
        // its first drawing always taken. With three 3 MiB pixmaps, the first two make one batch,
        // since 9 MiB would pass the limit, and the third makes the next.
        while (end < sent.size() && drawings[sent[end]].tree->remote_->generation == remote.generation &&
               (end == first || bytes + bytes_of(sent[end]) <= BATCH_BYTES)) {
            bytes += bytes_of(sent[end++]);
        }
        const std::span<const std::size_t> batch(sent.begin() + first, sent.begin() + end);
        first = end;
        auto pixels = drawing::Pixels::of_size(bytes);
        if (!pixels) {
            // Without the shared buffer, every drawing of the batch is short of memory, and the
            // other batches still go.
            for (const std::size_t k : batch) out[k] = std::unexpected(memory::Failure::shortage("the pixels the SVG library draws into"));
            continue;
        }
        Writer request(Message::Render);
        request.u32(static_cast<std::uint32_t>(batch.size()));
        std::size_t offset = 0;
        for (const std::size_t k : batch) {
            const NodeDrawing& d = drawings[k];
            // The pixmap's current pixels go in first, so the library draws over them.
            raster::to_cairo_order(*d.pixmap, pixels->bytes().subspan(offset));
            const raster::Transform& t = d.transform;
            request.u32(d.tree->remote_->id).text(d.id).f32(t.sx).f32(t.ky).f32(t.kx).f32(t.sy).f32(t.tx).f32(t.ty);
            // The last field is the pixmap's offset into the shared buffer, in the same order the
            // loop below copies back.
            request.u32(d.pixmap->width()).u32(d.pixmap->height()).u64(offset);
            offset += bytes_of(k);
        }
        // Every drawing in the batch has this process's generation, so one request serves them
        // all.
        auto reply = remote.ask(request, &*pixels);
        protocol::Reader in = reply ? reply->fields() : protocol::Reader({});
        const bool readable = reply && reply->message() == Message::Drawn && in.u32() == batch.size();
        offset = 0;
        for (const std::size_t k : batch) {
            const std::uint8_t outcome = in.u8();
            // Both fields are read for every entry before any is judged, so the reader stays in
            // step.
            const std::string_view message = in.text();
            if (!reply) {
                // Copied, not moved: every drawing of the batch gets the same ended failure.
                out[k] = std::unexpected(reply.error());
            } else if (!readable || !in.ok() || outcome > 2) {
                out[k] = std::unexpected(unexpected_reply());
            } else {
                // After a failure, too, the pixmap holds what was drawn.
                raster::from_cairo_order(pixels->bytes().subspan(offset), *drawings[k].pixmap);
                // Outcome 1 is a shortage, 2 a failure the process states, and 0 a success that
                // leaves the success already in place.
                if (outcome == 1) out[k] = std::unexpected(shortage(k));
                if (outcome == 2) out[k] = std::unexpected(memory::Failure(std::string(message)));
            }
            offset += bytes_of(k);
        }
    }
    return out;
}

std::expected<void, memory::Failure> Tree::render(raster::Pixmap& pixmap, const raster::Transform& transform) const {
    const NodeDrawing drawing{this, {}, &pixmap, transform};
    // The empty id draws the whole drawing, sent as a batch of one.
    return std::move(render_nodes({&drawing, 1}).front());
}

std::expected<void, memory::Failure> Tree::render_node(std::string_view id, raster::Pixmap& pixmap,
                                                       const raster::Transform& transform) const {
    const NodeDrawing drawing{this, id, &pixmap, transform};
    return std::move(render_nodes({&drawing, 1}).front());
}

}  // namespace platform::svglib
