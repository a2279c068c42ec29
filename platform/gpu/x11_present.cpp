#include "platform/gpu/x11_present.hpp"

// The window layer's error trap, so that a server without usable shared memory
// (a remote one) is found out without an error in the log.
#include "platform/window/x11_connection.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace platform::gpu::detail {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }
XImage* as_image(void* image) { return static_cast<XImage*>(image); }

}  // namespace

std::expected<std::unique_ptr<X11Presenter>, std::string> X11Presenter::create(void* display, unsigned long window,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) {
    std::unique_ptr<X11Presenter> presenter(new X11Presenter());
    if (auto made = presenter->make(display, window, width, height); !made) return std::unexpected(made.error());
    return presenter;
}

std::expected<void, std::string> X11Presenter::make(void* native_display, unsigned long window, std::uint32_t width,
                                                    std::uint32_t height) {
    Display* display = as_display(native_display);
    display_ = display;
    window_ = window;
    width_ = width;
    height_ = height;
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return std::unexpected(fmt::format("a window of {} x {} pixels cannot be drawn into", width, height));

    XWindowAttributes attributes{};
    {
        window::detail::ErrorTrap trap(display);
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr)
            return std::unexpected(fmt::format("the X window 0x{:x} cannot be read", window));
    }
    const Visual* visual = attributes.visual;
    if (visual->c_class != TrueColor || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF)
        return std::unexpected(std::string("the window's visual holds no 8-bit red, green and blue"));
    int bits_per_pixel = 0;
    int formats = 0;
    if (XPixmapFormatValues* list = XListPixmapFormats(display, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (list[i].depth == attributes.depth) bits_per_pixel = list[i].bits_per_pixel;
        XFree(list);
    }
    if (bits_per_pixel != 32) return std::unexpected(std::string("the window's pixels are not 32-bit"));

    // Big enough for a changed glyph or two in one piece, small enough that the
    // room costs little memory; a whole frame goes in several pieces.
    capacity_ = std::min(width * height, std::max(width * 16, 256u * 1024));
    const std::size_t bytes = std::size_t{capacity_} * 4;

    // Shared memory spares the socket, where the server offers it in our byte order.
    int major = 0, minor = 0;
    Bool shared_pixmaps = False;
    if (ImageByteOrder(display) == LSBFirst && XShmQueryVersion(display, &major, &minor, &shared_pixmaps)) {
        auto* info = new XShmSegmentInfo{};
        XImage* image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                        nullptr, info, capacity_, 1);
        int id = -1;
        void* memory = nullptr;
        if (image != nullptr && image->bits_per_pixel == 32) {
            id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (id >= 0) memory = shmat(id, nullptr, 0);
        }
        bool attached = false;
        if (memory != nullptr && memory != reinterpret_cast<void*>(-1)) {
            info->shmid = id;
            info->shmaddr = static_cast<char*>(memory);
            info->readOnly = False;
            image->data = info->shmaddr;
            window::detail::ErrorTrap attach_trap(display);
            XShmAttach(display, info);
            attached = !attach_trap.error();
        }
        // Gone once both sides have let go of it, also when the process ends.
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        if (attached) {
            image_ = image;
            shm_info_ = info;
            segment_ = id;
        } else {
            if (memory != nullptr && memory != reinterpret_cast<void*>(-1)) shmdt(memory);
            if (image != nullptr) {
                image->data = nullptr;
                XDestroyImage(image);
            }
            delete info;
        }
    }
    if (image_ == nullptr) {
        own_pixels_ = std::make_unique<std::uint32_t[]>(capacity_);
        XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                     0, reinterpret_cast<char*>(own_pixels_.get()), capacity_, 1, 32,
                                     static_cast<int>(capacity_ * 4));
        if (image == nullptr) return std::unexpected(std::string("Xlib refused the image"));
        // The bytes are B, G, R, X whatever the server's order; Xlib converts on the way.
        image->byte_order = LSBFirst;
        image->bitmap_bit_order = LSBFirst;
        image_ = image;
    }

    // No wait for the server here: it clears the pixmap while the first frame is drawn.
    pixmap_ = XCreatePixmap(display, window, width, height, static_cast<unsigned>(attributes.depth));
    XGCValues values{};
    values.graphics_exposures = False;
    values.foreground = 0;
    GC gc = XCreateGC(display, window, GCGraphicsExposures | GCForeground, &values);
    gc_ = gc;
    // Black until the first frame, should the window be shown before it.
    XFillRectangle(display, pixmap_, gc, 0, 0, width, height);
    XFlush(display);
    return {};
}

X11Presenter::~X11Presenter() {
    Display* display = as_display(display_);
    if (display == nullptr) return;
    {
        // The window may be gone already, with its foreign parent.
        window::detail::ErrorTrap trap(display);
        if (pixmap_ != 0) {
            XSetWindowBackground(display, window_, BlackPixel(display, DefaultScreen(display)));
            XFreePixmap(display, pixmap_);
        }
        if (segment_ >= 0) XShmDetach(display, static_cast<XShmSegmentInfo*>(shm_info_));
        (void)trap.error();
    }
    if (gc_ != nullptr) XFreeGC(display, static_cast<GC>(gc_));
    if (XImage* image = as_image(image_)) {
        if (segment_ >= 0) shmdt(image->data);
        image->data = nullptr;
        XDestroyImage(image);
    }
    delete static_cast<XShmSegmentInfo*>(shm_info_);
    XFlush(display);
}

std::span<std::uint32_t> X11Presenter::piece(std::uint32_t width, std::uint32_t height) {
    if (server_reading_) {
        XSync(as_display(display_), False);
        server_reading_ = false;
    }
    XImage* image = as_image(image_);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->bytes_per_line = static_cast<int>(width * 4);
    return {reinterpret_cast<std::uint32_t*>(image->data), std::size_t{width} * height};
}

void X11Presenter::put_piece(std::uint32_t x, std::uint32_t y) {
    Display* display = as_display(display_);
    GC gc = static_cast<GC>(gc_);
    XImage* image = as_image(image_);
    const auto w = static_cast<unsigned>(image->width), h = static_cast<unsigned>(image->height);
    const int to_x = static_cast<int>(x), to_y = static_cast<int>(y);
    if (segment_ >= 0) {
        XShmPutImage(display, pixmap_, gc, image, 0, 0, to_x, to_y, w, h, False);
        server_reading_ = true;
    } else {
        XPutImage(display, pixmap_, gc, image, 0, 0, to_x, to_y, w, h);
    }
    XCopyArea(display, pixmap_, window_, gc, to_x, to_y, w, h, to_x, to_y);
    if (!background_set_) {
        // From now on the server repaints lost pixels from the last frame itself.
        XSetWindowBackgroundPixmap(display, window_, pixmap_);
        background_set_ = true;
    }
}

void X11Presenter::flush() { XFlush(as_display(display_)); }

}  // namespace platform::gpu::detail
