/*
 * Moves pixels between Pixmap's premultiplied RGBA bytes and cairo's ARGB32 surfaces by reordering
 * each pixel with convert_row, in either direction. blank_surface checks the size and separates
 * cairo running out of memory, a shortage, from other cairo errors, which become faults.
 * surface_from_pixmap and the rectangle copies build on it and go row by row through for_each_row,
 * so padded surface rows are honoured. draw_in_place instead lends the pixmap's own buffer to
 * cairo between two in-place reorderings. Any direct copy into or out of a surface is preceded by
 * a flush, and a write is followed by mark_dirty, so cairo's cached drawing and the raw bytes
 * agree.
 */
#include "platform/raster/cairo_image.hpp"

#include "platform/memory/shortage.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace platform::raster {
namespace {

// RGBA bytes and native 0xAARRGGBB words hold the same four values; on little-endian
// machines the words' bytes are B, G, R, A, so the conversion swaps R and B either way.
void convert_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t pixels, bool to_cairo, bool opaque) {
    // The swap only exchanges bytes 0 and 2, so it is its own inverse and serves both directions;
    // to_cairo is unused here. Example: RGBA bytes 10 20 30 40 load as 0x40302010, swap to
    // 0x40102030 and store as 30 20 10 40, which is B, G, R, A.
    if constexpr (std::endian::native == std::endian::little) {
        // RGB24 surfaces leave the top byte unused; OR-ing 0xff000000 makes the stored alpha 255
        // when copying out of them.
        const std::uint32_t alpha = opaque ? 0xff000000u : 0;
        auto swap = [alpha](std::uint32_t w) {
            // Keeps G and A in place, moves bits 16 to 23 down to 0 to 7 and bits 0 to 7 up to 16
            // to 23.
            return (w & 0xff00ff00u) | ((w >> 16) & 0xffu) | ((w & 0xffu) << 16) | alpha;
        };
        std::uint32_t x = 0;
        // Four pixels a step, which the compiler turns into vector operations.
        for (; x + 4 <= pixels; x += 4) {
            std::uint32_t w[4];
            // Each word is read fully before it is written, so src and dst may be the same buffer,
            // as draw_in_place uses it.
            std::memcpy(w, src + std::size_t{x} * 4, 16);
            for (auto& v : w) v = swap(v);
            std::memcpy(dst + std::size_t{x} * 4, w, 16);
        }
        // The last pixels count % 4; for 7 pixels the vector loop takes 0 to 3 and this loop 4 to
        // 6.
        for (; x < pixels; ++x) {
            std::uint32_t w;
            std::memcpy(&w, src + std::size_t{x} * 4, 4);
            w = swap(w);
            std::memcpy(dst + std::size_t{x} * 4, &w, 4);
        }
    } else {
        // In memory the native word's bytes here are A, R, G, B, so each direction builds or
        // splits the word explicitly.
        for (std::uint32_t x = 0; x < pixels; ++x, src += 4, dst += 4) {
            std::uint32_t word;
            if (to_cairo) {
                word = (std::uint32_t{src[3]} << 24) | (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) |
                       std::uint32_t{src[2]};
                std::memcpy(dst, &word, 4);
            } else {
                std::memcpy(&word, src, 4);
                dst[0] = static_cast<std::uint8_t>(word >> 16);
                dst[1] = static_cast<std::uint8_t>(word >> 8);
                dst[2] = static_cast<std::uint8_t>(word);
                dst[3] = opaque ? 255 : static_cast<std::uint8_t>(word >> 24);
            }
        }
    }
}

std::string surface_error(cairo_surface_t* surface) {
    return cairo_status_to_string(cairo_surface_status(surface));
}

// Rows of cairo surfaces may be padded; pixmap rows are not. fn(row in the surface,
// the same row's first pixel of the rectangle in the pixmap) for each row of the rectangle.
template <class RowFn>
void for_each_row(cairo_surface_t* surface, std::uint32_t pixmap_width, PixelRect rect, RowFn&& fn) {
    // The surface row starts at y * stride, which may exceed width * 4. The pixmap offset has no
    // padding: width 10, row 3, left 2 gives (3 * 10 + 2) * 4 = 128.
    unsigned char* base = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    for (std::uint32_t y = rect.top; y < rect.bottom; ++y) {
        fn(base + y * stride + std::size_t{rect.left} * 4, (std::size_t{y} * pixmap_width + rect.left) * 4);
    }
}

PixelRect whole(const Pixmap& pixmap) noexcept { return {0, 0, pixmap.width(), pixmap.height()}; }

}  // namespace

// Uses the same side bounds and the same message text as Pixmap::create's refusal.
std::expected<SurfacePtr, memory::Failure> blank_surface(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > MAX_PIXMAP_SIDE || height > MAX_PIXMAP_SIDE) {
        return std::unexpected(memory::Failure(fmt::format(
            "Cannot create a pixmap of {}x{} pixels (sides must be 1 to {})", width, height, MAX_PIXMAP_SIDE)));
    }
    SurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    // cairo reports a failed creation through the status of the returned surface. Only no-memory
    // becomes a shortage; the SurfacePtr still destroys that surface.
    if (cairo_surface_status(surface.get()) == CAIRO_STATUS_NO_MEMORY) {
        return std::unexpected(
            memory::Failure::shortage(fmt::format("a drawing surface of {}x{} pixels", width, height)));
    }
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(memory::Failure(surface_error(surface.get())));
    }
    return surface;
}

std::expected<SurfacePtr, memory::Failure> surface_from_pixmap(const Pixmap& pixmap) {
    // A failure is passed on unchanged, so a shortage keeps its kind.
    auto surface = blank_surface(pixmap.width(), pixmap.height());
    if (!surface) return surface;
    copy_pixmap_to_surface(pixmap, surface->get(), whole(pixmap));
    return surface;
}

std::expected<void, memory::Failure> draw_in_place(
    Pixmap& pixmap, const std::function<std::expected<void, memory::Failure>(cairo_surface_t*)>& draw) {
    const std::uint32_t width = pixmap.width(), height = pixmap.height();
    // Rows are width * 4 bytes apart, because the pixmap stores no padding.
    const auto swap_order = [&](bool to_cairo) {
        std::uint8_t* row = pixmap.data().data();
        for (std::uint32_t y = 0; y < height; ++y, row += std::size_t{width} * 4) {
            convert_row(row, row, width, to_cairo, false);
        }
    };
    // Pixmap rows have no padding, which is also cairo's stride for ARGB32.
    swap_order(true);
    // cairo wraps the pixmap's buffer without copying it, so the pixmap must not be resized or
    // freed while the surface lives.
    SurfacePtr surface(cairo_image_surface_create_for_data(pixmap.data().data(), CAIRO_FORMAT_ARGB32,
                                                           static_cast<int>(width), static_cast<int>(height),
                                                           static_cast<int>(width) * 4));
    // When the surface is in error, draw is never called, but the bytes below are still swapped
    // back.
    std::expected<void, memory::Failure> drawn =
        cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS
            ? draw(surface.get())
            : std::unexpected(memory::Failure(surface_error(surface.get())));
    // The flush lands cairo's pending drawing in the buffer, and reset ends the surface, before
    // the swap back; otherwise cairo could write pixels after they are reordered.
    cairo_surface_flush(surface.get());
    surface.reset();
    // Runs whatever draw returned, so the pixmap is always in its own order on return.
    swap_order(false);
    return drawn;
}

// Rows without padding make the whole pixmap one long row. If out is shorter than width * height *
// 4 (24 bytes for 3x2), nothing is written and no error is given.
void to_cairo_order(const Pixmap& pixmap, std::span<std::uint8_t> out) noexcept {
    const std::size_t pixels = std::size_t{pixmap.width()} * pixmap.height();
    if (out.size() < pixels * 4) return;
    convert_row(pixmap.data().data(), out.data(), static_cast<std::uint32_t>(pixels), true, false);
}

void from_cairo_order(std::span<const std::uint8_t> in, Pixmap& pixmap) noexcept {
    const std::size_t pixels = std::size_t{pixmap.width()} * pixmap.height();
    if (in.size() < pixels * 4) return;
    convert_row(in.data(), pixmap.data().data(), static_cast<std::uint32_t>(pixels), false, false);
}

// The flush comes before touching the surface's memory, and mark_dirty afterwards makes cairo drop
// anything cached from the old bytes.
void copy_pixmap_to_surface(const Pixmap& pixmap, cairo_surface_t* surface, PixelRect rect) noexcept {
    cairo_surface_flush(surface);
    const std::uint8_t* src = pixmap.data().data();
    for_each_row(surface, pixmap.width(), rect, [&](unsigned char* row, std::size_t at) {
        convert_row(src + at, row, rect.right - rect.left, true, false);
    });
    cairo_surface_mark_dirty(surface);
}

void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap) noexcept {
    copy_surface_to_pixmap(surface, pixmap, whole(pixmap));
}

void copy_surface_to_pixmap(cairo_surface_t* surface, Pixmap& pixmap, PixelRect rect) noexcept {
    cairo_surface_flush(surface);
    // RGB24 keeps no alpha, so copies from it come out fully opaque.
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    std::uint8_t* dst = pixmap.data().data();
    for_each_row(surface, pixmap.width(), rect, [&](const unsigned char* row, std::size_t at) {
        convert_row(row, dst + at, rect.right - rect.left, false, opaque);
    });
}

std::expected<Pixmap, std::string> pixmap_from_surface(cairo_surface_t* surface) {
    // decode_png passes the result of cairo's PNG reader, which may be an error surface, so its
    // status is checked first.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return std::unexpected(surface_error(surface));
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        return std::unexpected(fmt::format("unsupported cairo pixel format {}", static_cast<int>(format)));
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width < 0 || height < 0) return std::unexpected(std::string("invalid image size"));
    auto pixmap = Pixmap::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // A decoded image that cannot be made is only reported: the message is enough.
    if (!pixmap) return std::unexpected(pixmap.error().message());
    copy_surface_to_pixmap(surface, *pixmap);
    return std::move(*pixmap);
}

std::expected<ContextPtr, std::string> create_context(cairo_surface_t* surface) {
    // A failed context is returned in an error state rather than as null; its status is read, and
    // ContextPtr destroys it on either path.
    ContextPtr cr(cairo_create(surface));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(std::string(cairo_status_to_string(cairo_status(cr.get()))));
    }
    return cr;
}

cairo_matrix_t to_cairo_matrix(const Transform& t) noexcept {
    cairo_matrix_t m;
    // cairo maps x' = xx * x + xy * y + x0 and y' = yx * x + yy * y + y0. Thus sx, ky, kx, sy fill
    // xx, yx, xy, yy, which matches the reach computation in pixmap.cpp.
    cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
    return m;
}

}  // namespace platform::raster
