/*
 * Draws a window's pixels from a CPU buffer through X. create checks that the window's visual has
 * direct red, green and blue masks, finds its bits per pixel and makes a graphics context; resize
 * makes a server pixmap of the window's depth and a matching zeroed buffer; present uploads the
 * buffer into that pixmap and makes it the window background. The surface shares ownership of its
 * Window, which the destructor still uses, and a window already destroyed turns resize and present
 * into errors.
 */
#include "platform/window/cpu_surface.hpp"

#include "platform/window/x11_connection.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

#include <bit>
#include <cstdlib>

namespace platform::window {
namespace {

// The buffer's own 0x00RRGGBB layout in 32-bit pixels: only then can present hand the buffer to
// Xlib without converting it.
bool is_direct(unsigned long red, unsigned long green, unsigned long blue, int bits_per_pixel) {
    return red == 0xFF0000 && green == 0xFF00 && blue == 0xFF && bits_per_pixel == 32;
}

// One 8-bit channel scaled into the bits of a visual's mask.
unsigned long place(std::uint32_t channel, unsigned long mask) {
    // Rounds the 8-bit channel to the mask's width: for a 5-bit mask 0xF800, shift is 11 and top
    // is 31, so 255 gives (255*31+127)/255 = 31 and 128 gives 4095/255 = 16, each then shifted
    // into place.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long top = mask >> shift;
    return ((channel * top + 127) / 255) << shift;
}

}  // namespace

std::expected<std::unique_ptr<CpuSurface>, std::string> CpuSurface::create(std::shared_ptr<Window> window) {
    if (!window) return std::unexpected(std::string("no window"));
    auto* display = static_cast<Display*>(window->native_display());
    if (window->is_destroyed()) return std::unexpected(std::string("the window is gone"));

    XVisualInfo wanted{};
    wanted.visualid = window->native_visual_id();
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    if (info == nullptr || count == 0) return std::unexpected(std::string("the window's visual is unknown"));
    // Copied before XFree releases the list it points into.
    const XVisualInfo visual = *info;
    XFree(info);
    // Only TrueColor visuals have the fixed masks that place and is_direct rely on.
    if (visual.c_class != TrueColor) {
        return std::unexpected(std::string("the window's visual has no direct red, green and blue"));
    }
    int bits_per_pixel = 0;
    int formats = 0;
    XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
    for (int i = 0; i < formats; ++i) {
        // When several formats share the depth, the last one listed wins; zero afterwards means
        // none matched.
        if (list[i].depth == visual.depth) bits_per_pixel = list[i].bits_per_pixel;
    }
    if (list != nullptr) XFree(list);
    if (bits_per_pixel == 0) return std::unexpected(fmt::format("no pixel format for depth {}", visual.depth));

    detail::ErrorTrap trap(display);
    GC gc = XCreateGC(display, window->native_window(), 0, nullptr);
    // A GC that came back despite an error is freed, so a failed create holds nothing on the
    // server.
    if (auto error = trap.error()) {
        if (gc != nullptr) XFreeGC(display, gc);
        return std::unexpected(fmt::format("Cannot draw into the window: {}", *error));
    }
    return std::unique_ptr<CpuSurface>(new CpuSurface(
        std::move(window), gc, Format{visual.red_mask, visual.green_mask, visual.blue_mask, bits_per_pixel}));
}

CpuSurface::~CpuSurface() {
    auto* display = static_cast<Display*>(window_->native_display());
    // On a lost connection Xlib drops these quietly.
    if (!window_->is_destroyed() && pixmap_ != 0) {
        // A presented frame is the window background; a plain black background replaces it so the
        // pixmap freed next is no longer in use as one.
        XSetWindowBackground(display, window_->native_window(), BlackPixel(display, DefaultScreen(display)));
    }
    if (pixmap_ != 0) XFreePixmap(display, pixmap_);
    XFreeGC(display, gc_);
    // Sends these requests now, as nothing after the surface may flush them.
    XFlush(display);
}

std::expected<void, std::string> CpuSurface::usable() const {
    // A lost connection needs no check here: Xlib drops the requests and the
    // event loop ends with the error.
    if (window_->is_destroyed()) return std::unexpected(std::string("the window is gone"));
    return {};
}

std::expected<void, std::string> CpuSurface::resize(std::uint32_t width, std::uint32_t height) {
    // Sizes are checked before the window, so a bad size is refused even on a window that is gone.
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
        return std::unexpected(
            fmt::format("Cannot make a surface of {}x{} pixels (sides must be 1 to {})", width, height, MAX_SIDE));
    }
    if (auto ok = usable(); !ok) return ok;
    // The same size keeps the buffer and its pixels; they are not cleared.
    if (size_ == PhysicalSize{width, height}) return {};
    auto* display = static_cast<Display*>(window_->native_display());
    detail::ErrorTrap trap(display);
    // The new pixmap is made before the old one is freed, so a failure leaves the previous pixmap,
    // size and buffer as they were. It takes the window's depth, which a background pixmap must
    // match.
    const Pixmap pixmap = XCreatePixmap(display, window_->native_window(), width, height,
                                        static_cast<unsigned>(window_->depth()));
    if (auto error = trap.error()) {
        return std::unexpected(fmt::format("Cannot make a surface of {}x{} pixels: {}", width, height, *error));
    }
    if (pixmap_ != 0) XFreePixmap(display, pixmap_);
    pixmap_ = pixmap;
    size_ = {width, height};
    // 40 by 30 gives 1200 values, all 0, which is black.
    pixels_.assign(std::size_t{width} * height, 0);
    return {};
}

std::expected<std::span<std::uint32_t>, std::string> CpuSurface::buffer() {
    if (pixels_.empty()) return std::unexpected(std::string("the surface has no size yet"));
    // The span points into pixels_, which a resize to a new size may reallocate, so it is not kept
    // across one.
    return std::span<std::uint32_t>(pixels_);
}

std::expected<void, std::string> CpuSurface::present() {
    if (pixels_.empty()) return std::unexpected(std::string("the surface has no size yet"));
    if (auto ok = usable(); !ok) return ok;
    auto* display = static_cast<Display*>(window_->native_display());
    const int width = static_cast<int>(size_.width);
    const int height = static_cast<int>(size_.height);

    XImage image{};
    image.width = width;
    image.height = height;
    image.format = ZPixmap;
    // Native byte order lets Xlib read each uint32 of the buffer as the pixel value it holds.
    image.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = window_->depth();
    image.red_mask = format_.red_mask;
    image.green_mask = format_.green_mask;
    image.blue_mask = format_.blue_mask;
    std::vector<char> converted;
    if (is_direct(format_.red_mask, format_.green_mask, format_.blue_mask, format_.bits_per_pixel)) {
        image.bits_per_pixel = 32;
        image.bytes_per_line = width * 4;
        image.data = reinterpret_cast<char*>(pixels_.data());
        // XInitImage fills the image's function table, which XPutImage and XPutPixel use.
        if (!XInitImage(&image)) return std::unexpected(std::string("Xlib refused the image"));
    } else {
        // Another pixel layout: let Xlib pack each pixel.
        image.bits_per_pixel = format_.bits_per_pixel;
        image.bytes_per_line = 0;  // computed by XInitImage
        if (!XInitImage(&image)) return std::unexpected(std::string("Xlib refused the image"));
        converted.assign(static_cast<std::size_t>(image.bytes_per_line) * static_cast<std::size_t>(height), 0);
        image.data = converted.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * size_.width + static_cast<std::size_t>(x)];
                XPutPixel(&image, x, y,
                          place((p >> 16) & 0xFF, format_.red_mask) | place((p >> 8) & 0xFF, format_.green_mask) |
                              place(p & 0xFF, format_.blue_mask));
            }
        }
    }
    const ::Window window = window_->native_window();
    // The image goes into the pixmap, which becomes the background; XClearWindow then repaints the
    // whole window from it.
    XPutImage(display, pixmap_, gc_, &image, 0, 0, 0, 0, size_.width, size_.height);
    XSetWindowBackgroundPixmap(display, window, pixmap_);
    XClearWindow(display, window);
    XFlush(display);
    return {};
}

}  // namespace platform::window
