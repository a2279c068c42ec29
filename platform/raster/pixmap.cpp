#include "platform/raster/pixmap.hpp"

#include "platform/memory/shortage.hpp"
#include "platform/raster/cairo_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace platform::raster {
namespace {

std::string size_refusal(std::uint32_t width, std::uint32_t height) {
    return fmt::format("Cannot create a pixmap of {}x{} pixels (sides must be 1 to {})", width, height,
                       MAX_PIXMAP_SIDE);
}

std::uint32_t read_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Whether every chunk from the IHDR chunk up to IEND lies within the bytes.
// libpng allocates (and clears) a chunk's declared length before it reads the
// data, so one corrupt length in a file of a few bytes would otherwise cost up
// to 2 GiB and seconds; a file cut short fails the decoding anyway.
bool chunks_fit(std::span<const std::uint8_t> bytes) noexcept {
    constexpr std::size_t framing = 12;  // length, type and CRC
    std::size_t at = 8;
    for (;;) {
        if (bytes.size() - at < framing) return false;
        const std::uint32_t length = read_be32(bytes.data() + at);
        if (length > 0x7fffffffu || bytes.size() - at - framing < length) return false;
        const bool last = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
        at += framing + length;
        if (last) return true;
    }
}

std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) noexcept {
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

struct ReadCursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

cairo_status_t read_from_memory(void* closure, unsigned char* data, unsigned int length) {
    auto* cursor = static_cast<ReadCursor*>(closure);
    if (cursor->bytes.size() - cursor->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, cursor->bytes.data() + cursor->at, length);
    cursor->at += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_to_vector(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The pixels that the source's rectangle can reach under the transform, with one more
// on each side for its antialiased edges, within a width x height target; none when it
// misses the target.
std::optional<PixelRect> reach(std::uint32_t source_width, std::uint32_t source_height, const Transform& t,
                               std::uint32_t width, std::uint32_t height) noexcept {
    const auto w = static_cast<double>(source_width), h = static_cast<double>(source_height);
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
        const double dx = double{t.sx} * x + double{t.kx} * y + t.tx;
        const double dy = double{t.ky} * x + double{t.sy} * y + t.ty;
        left = std::min(left, dx);
        top = std::min(top, dy);
        right = std::max(right, dx);
        bottom = std::max(bottom, dy);
    }
    left = std::max(std::floor(left) - 1, 0.0);
    top = std::max(std::floor(top) - 1, 0.0);
    right = std::min(std::ceil(right) + 1, static_cast<double>(width));
    bottom = std::min(std::ceil(bottom) + 1, static_cast<double>(height));
    if (!(left < right) || !(top < bottom)) return std::nullopt;
    return PixelRect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(bottom)};
}

}  // namespace

std::expected<Pixmap, memory::Failure> Pixmap::create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > MAX_PIXMAP_SIDE || height > MAX_PIXMAP_SIDE) {
        return std::unexpected(memory::Failure(size_refusal(width, height)));
    }
    try {
        return Pixmap(width, height);
    } catch (const std::bad_alloc&) {
        return std::unexpected(memory::Failure::shortage(fmt::format("a pixmap of {}x{} pixels", width, height)));
    }
}

std::expected<Pixmap, std::string> Pixmap::decode_png(std::span<const std::uint8_t> bytes) {
    // The header is checked here so that a hostile file cannot make the decoder
    // allocate a huge image first: signature, then the IHDR chunk with the size.
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 24 || !std::equal(signature.begin(), signature.end(), bytes.begin()) ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return std::unexpected(std::string("not a PNG image"));
    }
    const std::uint32_t width = read_be32(bytes.data() + 16);
    const std::uint32_t height = read_be32(bytes.data() + 20);
    if (width == 0 || height == 0 || width > MAX_PIXMAP_SIDE || height > MAX_PIXMAP_SIDE) {
        return std::unexpected(size_refusal(width, height));
    }
    if (!chunks_fit(bytes)) return std::unexpected(std::string("truncated PNG image"));
    ReadCursor cursor{bytes};
    SurfacePtr surface(cairo_image_surface_create_from_png_stream(read_from_memory, &cursor));
    return pixmap_from_surface(surface.get());
}

PremultipliedRgba Pixmap::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
    const std::uint8_t* p = data_.data() + (std::size_t{y} * width_ + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Pixmap::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    const std::array<std::uint8_t, 4> px{premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    for (std::size_t i = 0; i < data_.size(); i += 4) std::memcpy(data_.data() + i, px.data(), 4);
}

std::expected<void, std::string> Pixmap::draw_pixmap(const Pixmap& source, const Transform& transform,
                                                     float opacity) {
    // NaN counts as nothing to draw; opacity beyond 1 is full.
    if (!(opacity > 0)) return {};
    opacity = std::min(opacity, 1.0f);
    if (!transform.is_finite() || !transform.invert()) return {};
    const auto rect = reach(source.width(), source.height(), transform, width_, height_);
    if (!rect) return {};

    // Whoever draws a pixmap over another only reports a failure: the message is enough.
    auto src = surface_from_pixmap(source);
    if (!src) return std::unexpected(src.error().message());
    // The target surface keeps this pixmap's coordinates, so the filter samples exactly
    // as over the whole pixmap, but only the reached pixels are copied in and out; the
    // rest of its memory is never touched.
    auto dst = blank_surface(width_, height_);
    if (!dst) return std::unexpected(dst.error().message());
    copy_pixmap_to_surface(*this, dst->get(), *rect);
    auto cr = create_context(dst->get());
    if (!cr) return std::unexpected(cr.error());

    const cairo_matrix_t matrix = to_cairo_matrix(transform);
    cairo_transform(cr->get(), &matrix);
    // The pattern is locked to the user space in effect now: the source's pixel space.
    cairo_set_source_surface(cr->get(), src->get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr->get());
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
    cairo_rectangle(cr->get(), 0, 0, source.width(), source.height());
    cairo_clip(cr->get());
    cairo_paint_with_alpha(cr->get(), opacity);
    if (cairo_status(cr->get()) != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(std::string(cairo_status_to_string(cairo_status(cr->get()))));
    }
    cr->reset();
    copy_surface_to_pixmap(dst->get(), *this, *rect);
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> Pixmap::encode_png() const {
    auto surface = surface_from_pixmap(*this);
    if (!surface) return std::unexpected(surface.error().message());
    std::vector<std::uint8_t> out;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface->get(), write_to_vector, &out);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
    return out;
}

}  // namespace platform::raster
