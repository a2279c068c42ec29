// Frames that keep their pixels: what a frame drew, and where the next one differs.

#include "platform/gpu/state.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace platform::gpu::detail {

// Decides which parts of a target that keeps its pixels must be redrawn, and hands out serial
// numbers from a shared atomic counter starting at 1. record_passes walks a command list as
// run_commands does and, for each draw, stores a fingerprint of what it reads plus the pixel box
// it can touch, found from vertex positions in the buffers' CPU-side contents. changed_area lines
// up two such records pass by pass and draw by draw, and gathers the old and new boxes of each
// changed draw into non-overlapping rectangles. It gives up when the shapes differ, a box is
// unknown or the result is too large. FrameHistory keeps the last record and the changes gathered
// since take_changes.
std::uint64_t next_serial() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A damaged area this many times the target's is drawn whole instead.
constexpr double WHOLE_SHARE = 0.5;
// More rectangles than this are drawn whole too: each one runs the passes again.
constexpr std::size_t MOST_RECTS = 8;

// What a pass has set when a draw comes.
struct Bound {
    // Same slots as PassState in execute.cpp plus the blend constant, all reset together at each
    // BeginPass as run_commands resets its state.
    const RenderPipelineState* pipeline = nullptr;
    std::array<const cmd::SetBindGroup*, 8> groups{};
    std::array<const cmd::SetVertexBuffer*, 16> vertex_buffers{};
    const cmd::SetIndexBuffer* index_buffer = nullptr;
    Color blend;
};

// Stores a double's exact bit pattern, so fingerprints compare bit for bit: 0.0 and -0.0 differ
// there.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Appends in a fixed order what outside the draw command decides its output: the pipeline's
// serial, the four blend channels, then for each group the layout uses its serial, dynamic offsets
// and the versions of its buffers and textures, then each vertex slot's buffer serial, offset and
// version. Needs a pipeline set and every group and slot it uses bound.
void add_reads(std::vector<std::uint64_t>& reads, const Bound& bound) {
    const auto& pipeline = *bound.pipeline;
    reads.push_back(pipeline.serial);
    for (double channel : {bound.blend.r, bound.blend.g, bound.blend.b, bound.blend.a}) reads.push_back(bits(channel));
    for (std::size_t g = 0; g < pipeline.layout->groups.size(); ++g) {
        const auto& set = *bound.groups[g];
        reads.push_back(set.group->serial);
        reads.insert(reads.end(), set.offsets.begin(), set.offsets.end());
        for (const auto& [binding, resource] : set.group->entries) {
            if (auto* buffer = std::get_if<BoundBuffer>(&resource)) reads.push_back(buffer->buffer->version);
            if (auto* texture = std::get_if<std::shared_ptr<TextureState>>(&resource))
                reads.push_back((*texture)->version);
        }
    }
    for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
        const auto& set = *bound.vertex_buffers[slot];
        reads.insert(reads.end(), {set.buffer->serial, set.offset, set.buffer->version});
    }
}

// The clip-space x and y of one vertex, when the buffer holds them.
std::optional<std::array<float, 2>> clip_xy(const BufferState& buffer, std::uint64_t at) {
    // Compares at with the size first so size - at cannot wrap; the 8 bytes are two floats copied
    // with memcpy, which needs no alignment, and a NaN or infinite value makes the position
    // unknown.
    if (at > buffer.contents.size() || buffer.contents.size() - at < 8) return std::nullopt;
    std::array<float, 2> xy{};
    std::memcpy(xy.data(), buffer.contents.data() + at, 8);
    if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) return std::nullopt;
    return xy;
}

// The pixels a draw can touch: the box of its vertices' clip positions, grown by a
// pixel. Known only when the pipeline names its clip position attribute, read per
// vertex from a buffer the pass has bound.
std::optional<PixelRect> draw_area(const Bound& bound, const Range& vertices, std::int32_t base_vertex, bool indexed,
                                   Extent3d target) {
    const auto& pipeline = *bound.pipeline;
    // Without a named clip position attribute the box is unknown, and if this draw changes,
    // changed_area then asks for a whole redraw.
    if (!pipeline.clip_position) return std::nullopt;
    const VertexBufferLayout* layout = nullptr;
    const VertexAttribute* attribute = nullptr;
    std::size_t slot = 0;
    // Stops after the first slot holding that location; within that slot the last matching
    // attribute wins.
    for (std::size_t s = 0; s < pipeline.buffers.size() && !attribute; ++s) {
        for (const auto& a : pipeline.buffers[s].attributes) {
            if (a.shader_location == *pipeline.clip_position) {
                layout = &pipeline.buffers[s];
                attribute = &a;
                slot = s;
            }
        }
    }
    // Per-instance positions and a single Float32 component give no per-vertex x and y, so the box
    // is unknown for them too.
    if (!attribute || layout->step_mode != VertexStepMode::Vertex || attribute->format == VertexFormat::Float32)
        return std::nullopt;
    const auto& vertex_set = *bound.vertex_buffers[slot];
    const BufferState& vertex_buffer = *vertex_set.buffer;

    float left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
    bool any = false;
    // Widens the box by one vertex's position; a negative vertex number or a position outside the
    // buffer's contents returns false, and any false makes the whole box unknown.
    const auto take = [&](std::int64_t vertex) {
        if (vertex < 0) return false;
        const std::uint64_t at =
            vertex_set.offset + static_cast<std::uint64_t>(vertex) * layout->array_stride + attribute->offset;
        const auto xy = clip_xy(vertex_buffer, at);
        if (!xy) return false;
        left = std::min(left, (*xy)[0]);
        right = std::max(right, (*xy)[0]);
        bottom = std::min(bottom, (*xy)[1]);
        top = std::max(top, (*xy)[1]);
        any = true;
        return true;
    };
    if (indexed) {
        const auto& index_set = *bound.index_buffer;
        const auto& contents = index_set.buffer->contents;
        const bool short_indices = index_set.format == IndexFormat::Uint16;
        const std::uint64_t size = short_indices ? 2 : 4;
        const std::uint32_t restart = short_indices ? 0xFFFFu : 0xFFFFFFFFu;
        // Indices are read from the index buffer's contents; one past the end makes the box
        // unknown, and restart values are skipped only when the pipeline sets a strip index
        // format, as apply_pipeline_state enables restart.
        for (std::uint32_t i = vertices.start; i < vertices.end; ++i) {
            const std::uint64_t at = index_set.offset + std::uint64_t{i} * size;
            if (at + size > contents.size()) return std::nullopt;
            std::uint32_t index = 0;
            if (short_indices) {
                std::uint16_t small = 0;
                std::memcpy(&small, contents.data() + at, 2);
                index = small;
            } else {
                std::memcpy(&index, contents.data() + at, 4);
            }
            if (pipeline.primitive.strip_index_format && index == restart) continue;
            // base_vertex may be negative and the sum is done in 64 bits: index 2 with base_vertex
            // -5 gives -3, so the box is unknown.
            if (!take(std::int64_t{index} + base_vertex)) return std::nullopt;
        }
    } else {
        for (std::uint32_t v = vertices.start; v < vertices.end; ++v)
            if (!take(v)) return std::nullopt;
    }
    // No vertex read, as for an empty range or only restart indices: the draw touches nothing and
    // gives an empty rectangle, not an unknown one.
    if (!any) return PixelRect{};
    // Rows counted from the top: clip y = 1 is the first row.
    const double width = target.width, height = target.height;
    // Maps clip x and y to pixels and pads one pixel on each side. Example: 800 by 600, x from
    // -0.5 to 0.0 gives columns 199 to 401; y from 0.5 to 1.0 gives rows -1 to 151, clamped to 0
    // to 151, so the rectangle is {199, 0, 202, 151}.
    const double x0 = std::floor((left + 1.0) * 0.5 * width) - 1.0;
    const double x1 = std::ceil((right + 1.0) * 0.5 * width) + 1.0;
    const double y0 = std::floor((1.0 - top) * 0.5 * height) - 1.0;
    const double y1 = std::ceil((1.0 - bottom) * 0.5 * height) + 1.0;
    const auto clamp = [](double v, double limit) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, limit)); };
    const std::uint32_t x = clamp(x0, width), y = clamp(y0, height);
    const std::uint32_t x_end = clamp(x1, width), y_end = clamp(y1, height);
    // A box wholly off one side clamps to zero width or height and counts as empty.
    if (x_end <= x || y_end <= y) return PixelRect{};
    return PixelRect{x, y, x_end - x, y_end - y};
}

bool empty(const PixelRect& r) { return r.width == 0 || r.height == 0; }

// Edges are half-open, so rectangles that only touch do not overlap: {0,0,10,10} and {10,0,5,5}
// stay apart.
bool overlap(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The bounding box of both, which may cover pixels neither held.
PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const std::uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    const std::uint32_t x_end = std::max(a.x + a.width, b.x + b.width);
    const std::uint32_t y_end = std::max(a.y + a.height, b.y + b.height);
    return {x, y, x_end - x, y_end - y};
}

// Adds a rectangle to a list that stays free of overlaps: whatever it meets is
// united with it.
void add_rect(std::vector<PixelRect>& rects, PixelRect rect) {
    // Empty rectangles are dropped. After each merge the scan restarts, since the grown rectangle
    // may now meet one already passed. Example: list {0,0,10,10} and {20,0,10,10}; adding
    // {5,0,20,5} unites with the first into {0,0,25,10}, which then meets the second, leaving one
    // {0,0,30,10}.
    if (empty(rect)) return;
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = rects.begin(); it != rects.end(); ++it) {
            if (overlap(*it, rect)) {
                rect = unite(*it, rect);
                rects.erase(it);
                merged = true;
                break;
            }
        }
    }
    rects.push_back(rect);
}

// The lists passed here are built by add_rect, so the summed area is the area covered. Example:
// 800 by 600 gives a limit of 240000 pixels, and a ninth rectangle is too much whatever its size.
bool too_much(const std::vector<PixelRect>& rects, Extent3d target) {
    double area = 0;
    for (const auto& r : rects) area += static_cast<double>(r.width) * r.height;
    return rects.size() > MOST_RECTS || area > WHOLE_SHARE * target.width * target.height;
}

}  // namespace

// Tracks state as run_commands does, so each draw is fingerprinted with the state it will be drawn
// with. Every draw must follow a BeginPass, and an indexed draw a SetIndexBuffer.
std::vector<PassRecord> record_passes(const std::vector<Command>& commands, Extent3d target) {
    std::vector<PassRecord> passes;
    Bound bound;
    for (const auto& command : commands) {
        if (auto* begin = std::get_if<cmd::BeginPass>(&command)) {
            passes.push_back(PassRecord{begin->clear, {}});
            bound = Bound{};
        } else if (auto* set = std::get_if<cmd::SetPipeline>(&command)) {
            bound.pipeline = set->pipeline.get();
        } else if (auto* group = std::get_if<cmd::SetBindGroup>(&command)) {
            bound.groups[group->index] = group;
        } else if (auto* vertex = std::get_if<cmd::SetVertexBuffer>(&command)) {
            bound.vertex_buffers[vertex->slot] = vertex;
        } else if (auto* index = std::get_if<cmd::SetIndexBuffer>(&command)) {
            bound.index_buffer = index;
        } else if (auto* blend = std::get_if<cmd::SetBlendConstant>(&command)) {
            bound.blend = blend->color;
        } else if (auto* draw = std::get_if<cmd::Draw>(&command)) {
            DrawRecord record;
            // The leading 0 or 1 separates plain from indexed draws, so their ranges are never
            // compared as the same kind.
            record.reads = {0, draw->vertices.start, draw->vertices.end, draw->instances.start, draw->instances.end};
            add_reads(record.reads, bound);
            record.area = draw_area(bound, draw->vertices, 0, false, target);
            passes.back().draws.push_back(std::move(record));
        } else if (auto* indexed = std::get_if<cmd::DrawIndexed>(&command)) {
            const auto& index_set = *bound.index_buffer;
            DrawRecord record;
            record.reads = {1,
                            indexed->indices.start,
                            indexed->indices.end,
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(indexed->base_vertex)),
                            indexed->instances.start,
                            indexed->instances.end,
                            index_set.buffer->serial,
                            static_cast<std::uint64_t>(index_set.format),
                            index_set.offset,
                            index_set.buffer->version};
            add_reads(record.reads, bound);
            record.area = draw_area(bound, indexed->indices, indexed->base_vertex, true, target);
            passes.back().draws.push_back(std::move(record));
        }
    }
    return passes;
}

// Returns nullopt, meaning redraw everything, when the lists differ in pass count, draw counts,
// whether a pass clears or its clear color; otherwise the rectangles to redraw, empty when no
// fingerprint changed.
std::optional<std::vector<PixelRect>> changed_area(const std::vector<PassRecord>& before,
                                                   const std::vector<PassRecord>& now, Extent3d target) {
    if (before.size() != now.size()) return std::nullopt;
    std::vector<PixelRect> rects;
    for (std::size_t p = 0; p < now.size(); ++p) {
        const auto& was = before[p];
        const auto& is = now[p];
        if (was.draws.size() != is.draws.size() || was.clear.has_value() != is.clear.has_value()) return std::nullopt;
        if (was.clear && !(was.clear->r == is.clear->r && was.clear->g == is.clear->g &&
                           was.clear->b == is.clear->b && was.clear->a == is.clear->a))
            return std::nullopt;
        for (std::size_t d = 0; d < is.draws.size(); ++d) {
            // A changed draw adds where it drew before, so those pixels are replaced, and where it
            // draws now; both boxes must be known.
            if (was.draws[d].reads == is.draws[d].reads) continue;
            if (!was.draws[d].area || !is.draws[d].area) return std::nullopt;
            add_rect(rects, *was.draws[d].area);
            add_rect(rects, *is.draws[d].area);
        }
    }
    if (too_much(rects, target)) return std::nullopt;
    return rects;
}

std::optional<std::vector<PixelRect>> FrameHistory::begin_submit(std::vector<PassRecord> passes, Extent3d target) {
    // A second submission before take_changes cannot be diffed against the first, so the whole
    // frame counts as changed.
    if (submitted_) {
        drawn_whole();
        return std::nullopt;
    }
    submitted_ = true;
    std::optional<std::vector<PixelRect>> area;
    // Diffs only against a whole-frame record; after drawn_whole the flag is false and last_
    // empty, so this submission draws whole but is kept for the next one.
    if (last_is_whole_frame_) area = changed_area(last_, passes, target);
    last_ = std::move(passes);
    last_is_whole_frame_ = true;
    if (area)
        add(*area, target);
    else
        all_changed_ = true;
    return area;
}

// Used when passes reach the target outside begin_submit or a submission fails: no record is kept
// for the next diff, and the whole target counts as changed.
void FrameHistory::drawn_whole() {
    submitted_ = true;
    last_is_whole_frame_ = false;
    last_.clear();
    all_changed_ = true;
}

// Returns the rectangles changed since the last call, or nullopt if everything changed, then
// clears them and allows one more begin_submit.
std::optional<std::vector<PixelRect>> FrameHistory::take_changes() {
    submitted_ = false;
    std::optional<std::vector<PixelRect>> changes;
    if (!all_changed_) changes = std::move(changed_);
    all_changed_ = false;
    changed_.clear();
    return changes;
}

// Once all_changed_ is set no rectangles are kept; when the gathered ones pass too_much the whole
// target counts instead.
void FrameHistory::add(const std::vector<PixelRect>& rects, Extent3d target) {
    if (all_changed_) return;
    for (const auto& rect : rects) add_rect(changed_, rect);
    if (too_much(changed_, target)) all_changed_ = true;
}

}  // namespace platform::gpu::detail
