#include "tavrin_core/svg/raster.hpp"

#include "tavrin_core/svg/internal/raster_steps.hpp"

#include "platform/log/log.hpp"
#include "platform/memory/shortage.hpp"
#include "platform/svglib/limits.hpp"
#include "platform/task/task.hpp"
#include "tavrin_core/saturate.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

namespace tavrin_core::svg::raster {

using platform::raster::Pixmap;
using platform::svglib::Tree;

namespace {

using platform::raster::Transform;
using platform::svglib::Rect;
using platform::svglib::Size;

constexpr std::string_view LOG_TARGET = "tavrin_core::svg::raster";

// Pixels with less alpha than this do not count as visible.
constexpr std::uint8_t VISIBLE_ALPHA = 16;

std::once_flag system_fonts_once;
std::shared_ptr<const platform::svglib::FontDatabase> system_fonts;

std::string not_found(std::string_view id) { return fmt::format("Element '{}' not found in SVG", id); }
std::string not_a_group(std::string_view id) { return fmt::format("Element '{}' must be a group <g>", id); }
std::string no_visible_area(std::string_view id) { return fmt::format("Element '{}' has no visible area", id); }

// The group checks shared by both group renderings.
std::expected<platform::svglib::NodeInfo, std::string> find_group(const Tree& tree, std::string_view id) {
    const auto node = tree.find_node(id);
    if (!node) return std::unexpected(node.error().message());
    if (!*node) return std::unexpected(not_found(id));
    if (!(*node)->group) return std::unexpected(not_a_group(id));
    return **node;
}

// Columns and rows of the pixels with at least `min_alpha`, end exclusive.
struct PixelBox {
    std::uint32_t left, top, right, bottom;
};

std::optional<PixelBox> pixels_with_alpha(const Pixmap& pixmap, std::uint8_t min_alpha) {
    const std::uint32_t w = pixmap.width(), h = pixmap.height();
    const std::uint8_t* data = pixmap.data().data();
    std::optional<PixelBox> box;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = data + std::size_t{y} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (row[std::size_t{x} * 4 + 3] < min_alpha) continue;
            if (!box) {
                box = PixelBox{x, y, x + 1, y + 1};
            } else {
                box->left = std::min(box->left, x);
                box->right = std::max(box->right, x + 1);
                box->bottom = y + 1;
            }
        }
    }
    return box;
}

// The pixels of the box, or the failure to allocate them.
std::expected<Pixmap, platform::memory::Failure> crop(const Pixmap& source, const PixelBox& box) {
    auto out = Pixmap::create(box.right - box.left, box.bottom - box.top);
    if (!out) return out;
    const std::size_t row_bytes = std::size_t{out->width()} * 4;
    for (std::uint32_t y = 0; y < out->height(); ++y) {
        std::memcpy(out->data().data() + y * row_bytes,
                    source.data().data() + (std::size_t{box.top + y} * source.width() + box.left) * 4, row_bytes);
    }
    return std::move(*out);
}

// The pixel size of the box at the scale, each side rounded up.
PixelSize box_size(const Rect& box, float scale) {
    return {saturating_u32(std::ceil(box.width() * scale)), saturating_u32(std::ceil(box.height() * scale))};
}

// A transparent pixmap covering the box at the scale, or why the raster library refuses it.
std::expected<Pixmap, platform::memory::Failure> box_pixmap(const Rect& box, float scale) {
    const PixelSize size = box_size(box, scale);
    return Pixmap::create(size.width, size.height);
}

// A shortage of memory and the drawing process's end read as they are; any other
// failure of `id` as the face's.
std::string failure_of(std::string_view id, const platform::memory::Failure& failure) {
    return failure.is_fault() ? no_visible_area(id) : failure.message();
}

// What a failure to parse a drawing cut from one that parsed says: the drawing
// process's end as it is, anything else as the library's fault.
std::string parse_failure_of(const platform::memory::Failure& failure) {
    return failure.is_fault() ? std::string(processor::PARSE_FAILED) : failure.message();
}

bool fits_pixmap(PixelSize size) {
    return size.width > 0 && size.height > 0 && size.width <= platform::raster::MAX_PIXMAP_SIDE &&
           size.height <= platform::raster::MAX_PIXMAP_SIDE;
}

// A filtered group's layer box leaves the filter's reach out, so the box grows by half
// its larger side each way (filter regions up to twice the group's size).
Rect filter_reach(const Rect& box) {
    const float margin = std::max(box.width(), box.height()) * 0.5f;
    return {box.left - margin, box.top - margin, box.right + margin, box.bottom + margin};
}

// The trimmed group of a pixmap whose pixel (0, 0) lies at (origin_x, origin_y).
std::expected<TrimmedGroup, std::string> trimmed(Pixmap pixmap, float origin_x, float origin_y, float scale,
                                                 std::string_view id) {
    const auto visible = pixels_with_alpha(pixmap, VISIBLE_ALPHA);
    if (!visible) return std::unexpected(no_visible_area(id));
    return TrimmedGroup{std::move(pixmap),
                        origin_x,
                        origin_y,
                        origin_x + static_cast<float>(visible->left) / scale,
                        origin_y + static_cast<float>(visible->top) / scale,
                        origin_x + static_cast<float>(visible->right) / scale,
                        origin_y + static_cast<float>(visible->bottom) / scale};
}

// A copy of the drawing whose canvas is exactly `box` (drawing coordinates), with the
// transform from the copy's coordinates to the original's scale: librsvg clips filter
// effects to the canvas, so a filtered group outside it is drawn from such a copy.
struct Rerooted {
    Tree tree;
    float unit_scale;  // drawing units of the original per unit of the copy
};

std::optional<Rerooted> reroot(const Tree& tree, const Rect& box) {
    // Undo the root's viewBox fit (centred, uniform) to get the box in the root's own units.
    float s = 1, tx = 0, ty = 0;
    if (const auto vb = tree.view_box()) {
        const Size size = tree.size();
        s = std::fmin(size.width / vb->width(), size.height / vb->height());
        tx = (size.width - vb->width() * s) * 0.5f - vb->left * s;
        ty = (size.height - vb->height() * s) * 0.5f - vb->top * s;
    }
    if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
    const Bounds user{(box.left - tx) / s, (box.top - ty) / s, box.width() / s, box.height() / s};
    // The crop changes the root's start tag only, where the tree's text and its reading's agree.
    const bounds::CropEdits crop = bounds::crop_edits(tree.checked()->reading(), user);
    auto text = tree.checked()->with_root_edits(crop.edits());
    if (!text) return std::nullopt;
    auto copy = Tree::parse(std::move(*text), tree.options());
    if (!copy) return std::nullopt;
    return Rerooted{std::move(*copy), s};
}

// A filtered group: drawn into its box grown by the filter's reach, and cropped to the
// pixels drawn.
std::expected<TrimmedGroup, std::string> render_filtered_trimmed(const Tree& tree, std::string_view id,
                                                                 const Rect& box, float scale) {
    Rect grown = filter_reach(box);
    auto pixmap = box_pixmap(grown, scale);
    if (!pixmap && pixmap.error().is_fault()) {
        grown = box;  // too large to grow: the group's own box at least
        pixmap = box_pixmap(grown, scale);
    }
    if (!pixmap) return std::unexpected(failure_of(id, pixmap.error()));
    const Size size = tree.size();
    const bool on_canvas =
        grown.left >= 0 && grown.top >= 0 && grown.right <= size.width && grown.bottom <= size.height;
    std::optional<Rerooted> copy;
    if (!on_canvas) copy = reroot(tree, grown);
    // On the canvas, or when no copy can be made: in place, with what the canvas lets through.
    const Transform in_place = Transform::from_scale(scale, scale) * Transform::from_translate(-grown.left, -grown.top);
    const float copy_scale = copy ? scale * copy->unit_scale : 0;
    const auto drawn = copy ? copy->tree.render_node(id, *pixmap, Transform::from_scale(copy_scale, copy_scale))
                            : tree.render_node(id, *pixmap, in_place);
    if (!drawn) return std::unexpected(failure_of(id, drawn.error()));
    const auto painted = pixels_with_alpha(*pixmap, 1);
    if (!painted) return std::unexpected(no_visible_area(id));
    auto cropped = crop(*pixmap, *painted);
    if (!cropped) return std::unexpected(failure_of(id, cropped.error()));
    return trimmed(std::move(*cropped), grown.left + static_cast<float>(painted->left) / scale,
                   grown.top + static_cast<float>(painted->top) / scale, scale, id);
}

}  // namespace

std::shared_ptr<const platform::svglib::FontDatabase> load_system_fonts() {
    std::call_once(system_fonts_once, [] {
        system_fonts = platform::svglib::FontDatabase::system();
        platform::log::debug(LOG_TARGET, "Loaded system fonts: {} faces", system_fonts->face_count());
    });
    return system_fonts;
}

namespace {

Tree::Options tree_options(std::string_view svg) {
    Tree::Options options;
    if (svg.find("<text") != std::string_view::npos || svg.find("<tspan") != std::string_view::npos) {
        options.fonts = load_system_fonts();
    }
    return options;
}

}  // namespace

std::expected<Tree, platform::memory::Failure> parse_tree(std::shared_ptr<const platform::svglib::CheckedText> svg) {
    Tree::Options options = tree_options(svg->text());
    return Tree::parse(std::move(svg), options);
}

std::expected<Tree, platform::memory::Failure> parse_tree(std::string_view svg) {
    auto checked = platform::svglib::CheckedText::read(std::string(svg));
    if (!checked) return std::unexpected(platform::memory::Failure(std::move(checked.error())));
    return parse_tree(std::move(*checked));
}

std::expected<Tree, platform::memory::Failure> parse_tree(const TextReading& reading) {
    const auto& checked = reading.checked();
    if (!checked) return std::unexpected(platform::memory::Failure(checked.error()));
    return parse_tree(*checked);
}

const std::expected<std::shared_ptr<const platform::svglib::CheckedText>, std::string>& TextReading::checked() const {
    std::call_once(checked_->once, [&] {
        checked_->checked = reading ? platform::svglib::CheckedText::check(*reading)
                                    : std::unexpected(reading.error());
    });
    return *checked_->checked;
}

std::shared_ptr<const TextReading> TextReading::read(std::string text) {
    auto out = std::make_shared<TextReading>();
    out->reading = platform::xml::Reading::read(std::move(text));
    // A text that does not read is left where it was.
    if (!out->reading) out->unread_text = std::move(text);
    return out;
}

float fit_scale(Size drawing, std::uint32_t width, std::uint32_t height) {
    // fmin passes over a NaN operand.
    return std::fmin(static_cast<float>(width) / drawing.width, static_cast<float>(height) / drawing.height);
}

PixelSize scaled_size(Size drawing, float scale) {
    return {saturating_u32(drawing.width * scale), saturating_u32(drawing.height * scale)};
}

namespace {

// A layer's tree: from its drawing when it was cut from a checked face, or else from its text.
std::expected<Tree, platform::memory::Failure> layer_tree(const LayerText& layer) {
    return layer.drawing ? parse_tree(layer.drawing) : parse_tree(layer.text);
}

std::expected<PixelSize, std::string> fitted_size_of(const std::expected<Tree, platform::memory::Failure>& tree,
                                                     std::uint32_t width, std::uint32_t height) {
    if (!tree) return std::unexpected(parse_failure_of(tree.error()));
    return scaled_size(tree->size(), fit_scale(tree->size(), width, height));
}

}  // namespace

std::expected<PixelSize, std::string> fitted_size(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    return fitted_size_of(parse_tree(svg), width, height);
}

std::expected<PixelSize, std::string> layer_fitted_size(const LayerText& layer, std::uint32_t width,
                                                        std::uint32_t height) {
    return fitted_size_of(layer_tree(layer), width, height);
}

namespace {

struct FittedPixmap {
    Pixmap pixmap;
    float scale = 0;  // pixels per drawing unit
};

// The fit scale of the tree's drawing in the box and a transparent pixmap of the
// fitted size, or "Failed to create pixmap" (a shortage of memory as it is).
std::expected<FittedPixmap, std::string> fitted_pixmap(const Tree& tree, std::uint32_t width, std::uint32_t height) {
    const float scale = fit_scale(tree.size(), width, height);
    const PixelSize size = scaled_size(tree.size(), scale);
    auto pixmap = Pixmap::create(size.width, size.height);
    if (!pixmap) {
        if (pixmap.error().is_shortage()) return std::unexpected(pixmap.error().message());
        return std::unexpected(std::string("Failed to create pixmap"));
    }
    return FittedPixmap{std::move(*pixmap), scale};
}

}  // namespace

namespace {

std::expected<Pixmap, std::string> rasterize_tree(const std::expected<Tree, platform::memory::Failure>& tree,
                                                  std::uint32_t width, std::uint32_t height) {
    if (!tree) return std::unexpected(parse_failure_of(tree.error()));
    auto fitted = fitted_pixmap(*tree, width, height);
    if (!fitted) return std::unexpected(fitted.error());
    if (auto drawn = tree->render(fitted->pixmap, Transform::from_scale(fitted->scale, fitted->scale)); !drawn) {
        if (!drawn.error().is_fault()) return std::unexpected(drawn.error().message());
        return std::unexpected(fmt::format("Failed to render SVG: {}", drawn.error().message()));
    }
    return std::move(fitted->pixmap);
}

}  // namespace

std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    return rasterize_tree(parse_tree(svg), width, height);
}

std::expected<Pixmap, std::string> rasterize_layer(const LayerText& layer, std::uint32_t width, std::uint32_t height) {
    return rasterize_tree(layer_tree(layer), width, height);
}

std::expected<Pixmap, std::string> render_group_full(const Tree& tree, std::string_view id, std::uint32_t width,
                                                     std::uint32_t height) {
    if (auto group = find_group(tree, id); !group) return std::unexpected(group.error());
    auto fitted = fitted_pixmap(tree, width, height);
    if (!fitted) return std::unexpected(fitted.error());
    const auto box = tree.layer_box(id);
    if (!box) return std::unexpected(box.error().message());
    if (!*box) return std::unexpected(no_visible_area(id));
    // librsvg draws a node with every transform above it, where it lies in the whole
    // drawing, so the fit scale alone puts it over its place in the layers.
    if (auto drawn = tree.render_node(id, fitted->pixmap, Transform::from_scale(fitted->scale, fitted->scale));
        !drawn) {
        return std::unexpected(failure_of(id, drawn.error()));
    }
    return std::move(fitted->pixmap);
}

std::optional<PixelSize> trimmed_size_bound(const Tree& tree, std::string_view id, float scale) {
    const auto node = tree.find_node(id);
    if (!node || !*node || !(*node)->group) return std::nullopt;
    const auto box = tree.layer_box(id);
    if (!box || !*box) return std::nullopt;
    if ((*node)->filtered) {
        // As render_filtered_trimmed: the grown box, or the group's own when that is too large.
        const PixelSize grown = box_size(filter_reach(**box), scale);
        if (fits_pixmap(grown)) return grown;
    }
    const PixelSize size = box_size(**box, scale);
    if (!fits_pixmap(size)) return std::nullopt;
    return size;
}

namespace {

// A group of render_group_trimmed ready to be drawn: its box and the pixmap it is drawn
// into, the box's top-left corner on pixel (0, 0).
struct Unfilled {
    Rect box;
    Pixmap pixmap;
    Transform placed;
};

// The group to draw, or already its result: a failure, or a filtered group, which is
// drawn on its own.
std::variant<Unfilled, std::expected<TrimmedGroup, std::string>> begin_trimmed(const Tree& tree, std::string_view id,
                                                                               float scale) {
    const auto group = find_group(tree, id);
    if (!group) return std::unexpected(group.error());
    const auto measured = tree.layer_box(id);
    if (!measured) return std::unexpected(measured.error().message());
    if (!*measured) return std::unexpected(no_visible_area(id));
    const Rect& box = **measured;
    if (group->filtered) return render_filtered_trimmed(tree, id, box, scale);
    auto pixmap = box_pixmap(box, scale);
    if (!pixmap) return std::unexpected(failure_of(id, pixmap.error()));
    const Transform placed = Transform::from_scale(scale, scale) * Transform::from_translate(-box.left, -box.top);
    return Unfilled{box, std::move(*pixmap), placed};
}

std::expected<TrimmedGroup, std::string> finish_trimmed(Unfilled drawn, const std::expected<void, platform::memory::Failure>& done,
                                                        std::string_view id, float scale) {
    if (!done) return std::unexpected(failure_of(id, done.error()));
    return trimmed(std::move(drawn.pixmap), drawn.box.left, drawn.box.top, scale, id);
}

}  // namespace

std::expected<TrimmedGroup, std::string> render_group_trimmed(const Tree& tree, std::string_view id, float scale) {
    auto begun = begin_trimmed(tree, id, scale);
    auto* unfilled = std::get_if<Unfilled>(&begun);
    if (!unfilled) return std::move(std::get<std::expected<TrimmedGroup, std::string>>(begun));
    const auto done = tree.render_node(id, unfilled->pixmap, unfilled->placed);
    return finish_trimmed(std::move(*unfilled), done, id, scale);
}

std::vector<std::expected<TrimmedGroup, std::string>> render_groups_trimmed(const platform::svglib::Subtrees& trees,
                                                                            std::span<const std::string> ids,
                                                                            float scale) {
    std::vector<std::variant<Unfilled, std::expected<TrimmedGroup, std::string>>> begun;
    begun.reserve(ids.size());  // never moved: the drawings point at its pixmaps
    std::vector<platform::svglib::NodeDrawing> drawings;
    std::vector<std::size_t> drawn;  // the index of each drawing's group
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const Tree& tree = trees.tree_for(ids[k]);
        begun.push_back(begin_trimmed(tree, ids[k], scale));
        if (auto* unfilled = std::get_if<Unfilled>(&begun.back())) {
            drawings.push_back({&tree, ids[k], &unfilled->pixmap, unfilled->placed});
            drawn.push_back(k);
        }
    }
    const auto done = Tree::render_nodes(drawings);
    std::vector<std::expected<TrimmedGroup, std::string>> out;
    out.reserve(ids.size());
    std::size_t next = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (auto* unfilled = std::get_if<Unfilled>(&begun[k])) {
            out.push_back(finish_trimmed(std::move(*unfilled), done[next++], ids[k], scale));
        } else {
            out.push_back(std::move(std::get<std::expected<TrimmedGroup, std::string>>(begun[k])));
        }
    }
    return out;
}

GroupsAhead::GroupsAhead(const platform::svglib::Subtrees& trees, std::vector<std::string> order, float scale,
                         std::uint64_t byte_limit)
    : trees_(trees), order_(std::move(order)), scale_(scale), byte_limit_(byte_limit) {
    for (std::size_t k = 0; k < order_.size(); ++k) position_.emplace(order_[k], k);
}

std::vector<std::expected<TrimmedGroup, std::string>> GroupsAhead::trimmed(std::span<const std::string> ids,
                                                                           float scale) {
    if (scale != scale_) return render_groups_trimmed(trees_, ids, scale);
    std::vector<std::string> batch;
    std::size_t last = next_;
    for (const std::string& id : ids) {
        if (drawn_.contains(id)) continue;
        batch.push_back(id);
        if (const auto found = position_.find(id); found != position_.end() && found->second >= next_) {
            last = std::max(last, found->second + 1);
        }
    }
    if (!batch.empty()) {
        // And the groups that follow them, as many as the pixels held ahead allow.
        std::uint64_t bytes = 0;
        for (; last < order_.size(); ++last) {
            const std::string& id = order_[last];
            if (drawn_.contains(id) || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
            const auto bound = trimmed_size_bound(trees_.tree_for(id), id, scale_);
            const std::uint64_t size = bound ? std::uint64_t{bound->width} * bound->height * 4 : 0;
            if (size > byte_limit_ - bytes) break;
            bytes += size;
            batch.push_back(id);
        }
        next_ = std::max(next_, last);
        auto results = render_groups_trimmed(trees_, batch, scale_);
        for (std::size_t k = 0; k < batch.size(); ++k) drawn_.insert_or_assign(batch[k], std::move(results[k]));
    }
    std::vector<std::expected<TrimmedGroup, std::string>> out;
    out.reserve(ids.size());
    for (const std::string& id : ids) {
        auto found = drawn_.find(id);
        // An id asked for twice is drawn again.
        if (found == drawn_.end()) {
            out.push_back(render_group_trimmed(trees_.tree_for(id), id, scale));
            continue;
        }
        out.push_back(std::move(found->second));
        drawn_.erase(found);
    }
    return out;
}

namespace {

// Groups a helper measures in one request while it plans.
constexpr std::size_t MEASURED_AT_ONCE = 32;

// One group asked for or drawn ahead, at one scale.
struct Group {
    std::string id;
    float scale = 0;
    bool taken = false;  // a thread is drawing it
    std::optional<std::expected<TrimmedGroup, std::string>> drawn;
};

}  // namespace

struct SideBySide::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Group> groups;  // in the order they are to be drawn
    struct Plan {
        std::vector<std::string> ids;
        PixelSize box;
        std::uint64_t byte_limit = 0;
    };
    std::optional<Plan> plan;
    // Groups handed out already, which a late plan leaves out.
    std::set<std::pair<std::string, float>> delivered;
    // Set under the mutex; read without it too, while a plan is measured.
    std::atomic<bool> stop{false};

    // The first group not yet taken, or none; under the mutex.
    Group* next() {
        for (auto& group : groups)
            if (!group.taken) return &group;
        return nullptr;
    }

    void draw(const Tree& tree, Group& group, std::unique_lock<std::mutex>& lock) {
        group.taken = true;
        lock.unlock();
        // A group taken is always given a result, or whoever waits for it would wait for ever.
        std::expected<TrimmedGroup, std::string> drawn = std::unexpected(std::string());
        try {
            drawn = render_group_trimmed(tree, group.id, group.scale);
        } catch (const std::bad_alloc&) {
            drawn =
                std::unexpected(platform::memory::Failure::shortage(fmt::format("drawing '{}'", group.id)).message());
        } catch (const std::exception& error) {
            drawn = std::unexpected(fmt::format("Element '{}' could not be drawn: {}", group.id, error.what()));
        }
        lock.lock();
        group.drawn = std::move(drawn);
        changed.notify_all();
    }

    // Turns the plan into groups to draw ahead; under the mutex, which it leaves
    // while it reads the tree.
    void plan_ahead(const Tree& tree, Plan plan, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        const float scale = fit_scale(tree.size(), plan.box.width, plan.box.height);
        std::vector<std::string> ahead;
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < plan.ids.size(); ++k) {
            if (stop) break;
            auto& id = plan.ids[k];
            // A few groups measured at once, a request for them all; few enough that the
            // crew stops soon when it is dropped.
            if (k % MEASURED_AT_ONCE == 0) {
                const std::size_t end = std::min(plan.ids.size(), k + MEASURED_AT_ONCE);
                const std::vector<std::string_view> batch(plan.ids.begin() + k, plan.ids.begin() + end);
                (void)tree.measure(batch);
            }
            const auto bound = trimmed_size_bound(tree, id, scale);
            const std::uint64_t size = bound ? std::uint64_t{bound->width} * bound->height * 4 : 0;
            if (!bound || size > plan.byte_limit - bytes) continue;
            bytes += size;
            ahead.push_back(std::move(id));
        }
        lock.lock();
        for (auto& id : ahead) {
            const bool known = delivered.contains({id, scale}) ||
                               std::any_of(groups.begin(), groups.end(),
                                           [&](const Group& g) { return g.id == id && g.scale == scale; });
            if (!known) groups.push_back(Group{std::move(id), scale, false, std::nullopt});
        }
        changed.notify_all();
    }
};

SideBySide::SideBySide(std::shared_ptr<const TextReading> reading)
    : reading_(std::move(reading)), shared_(std::make_shared<Shared>()) {
    // Half the cores: the loading frames and the GPU's own threads run beside the crew.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    // Each helper's tree decodes the drawing's images anew: the helpers' trees
    // together decode at most what one drawing may.
    const auto& checked = reading_->checked();
    if (const std::uint64_t pixels = checked ? (*checked)->image_pixels() : 0; pixels > 0) {
        threads = static_cast<unsigned>(
            std::min<std::uint64_t>(threads, 1 + platform::svglib::limits::MAX_IMAGE_PIXELS / pixels));
    }
    for (unsigned i = 1; i < threads; ++i) {
        platform::task::start({LOG_TARGET, "A drawing helper thread"}, [shared = shared_, reading = reading_] {
            // Work ahead gives way to the thread that sets up the first frames.
            setpriority(PRIO_PROCESS, 0, 10);
            // A tree that cannot be made leaves the work to the others.
            auto own = parse_tree(*reading);
            if (!own) return;
            std::unique_lock lock(shared->mutex);
            for (;;) {
                shared->changed.wait(lock, [&] { return shared->stop || shared->plan || shared->next(); });
                if (shared->stop) return;
                if (auto plan = std::exchange(shared->plan, std::nullopt)) {
                    shared->plan_ahead(*own, std::move(*plan), lock);
                } else if (Group* group = shared->next()) {
                    shared->draw(*own, *group, lock);
                }
            }
        });
    }
}

SideBySide::~SideBySide() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
}

void SideBySide::draw_ahead(std::vector<std::string> ids, PixelSize box, std::uint64_t byte_limit) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->plan = Shared::Plan{std::move(ids), box, byte_limit};
    }
    shared_->changed.notify_all();
}

std::vector<std::expected<TrimmedGroup, std::string>> SideBySide::trimmed(const platform::svglib::Subtrees& own,
                                                                          std::span<const std::string> ids,
                                                                          float scale) {
    auto& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    std::vector<Group*> mine;
    for (const auto& id : ids) {
        auto found = std::find_if(shared.groups.begin(), shared.groups.end(), [&](const Group& group) {
            return group.id == id && group.scale == scale &&
                   std::find(mine.begin(), mine.end(), &group) == mine.end();
        });
        if (found == shared.groups.end()) {
            shared.groups.push_back(Group{id, scale, false, std::nullopt});
            found = std::prev(shared.groups.end());
        }
        mine.push_back(&*found);
    }
    shared.changed.notify_all();
    // This thread draws those of its groups no helper has taken, then waits for the rest.
    for (Group* group : mine)
        if (!group->taken) shared.draw(own.tree_for(group->id), *group, lock);
    shared.changed.wait(lock, [&] { return std::all_of(mine.begin(), mine.end(), [](Group* g) { return g->drawn; }); });
    std::vector<std::expected<TrimmedGroup, std::string>> out;
    out.reserve(mine.size());
    for (Group* group : mine) {
        out.push_back(std::move(*group->drawn));
        shared.delivered.emplace(group->id, group->scale);
    }
    shared.groups.remove_if([&](const Group& group) {
        return std::find(mine.begin(), mine.end(), &group) != mine.end();
    });
    return out;
}

}  // namespace tavrin_core::svg::raster
