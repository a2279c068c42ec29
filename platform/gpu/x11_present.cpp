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
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::gpu::detail {
namespace {

using Step = X11Presenter::Step;

struct XFreeDeleter {
    void operator()(void* data) const noexcept { XFree(data); }
};

// An image whose pixels belong to someone else.
struct ImageDeleter {
    void operator()(XImage* image) const noexcept {
        image->data = nullptr;
        XDestroyImage(image);
    }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

// A shared memory segment mapped here and, once attached, by the server too.
struct SharedSegment {
    explicit SharedSegment(Display* d) : display(d) {}
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;
    ~SharedSegment() {
        if (attached) XShmDetach(display, &info);
        if (info.shmaddr != nullptr) shmdt(info.shmaddr);
    }

    Display* display;
    XShmSegmentInfo info{};  // the image points at it, so it stays where it is
    bool attached = false;
};

// A segment's id, removed on the way out: the segment itself goes once both
// sides have let go of it, also when the process ends.
struct SegmentId {
    int id = -1;
    ~SegmentId() {
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
};

// The pixmap the pieces go through. Once it is the window's background, the window
// lets go of it first.
class FramePixmap {
public:
    FramePixmap(Display* display, ::Window window, unsigned width, unsigned height, unsigned depth)
        : display_(display), window_(window), id_(XCreatePixmap(display, window, width, height, depth)) {}
    FramePixmap(const FramePixmap&) = delete;
    FramePixmap& operator=(const FramePixmap&) = delete;
    ~FramePixmap() {
        if (background_) {
            // The window may be gone already, with its foreign parent.
            window::detail::ErrorTrap trap(display_);
            XSetWindowBackground(display_, window_, BlackPixel(display_, DefaultScreen(display_)));
            (void)trap.error();
        }
        XFreePixmap(display_, id_);
    }

    Pixmap id() const noexcept { return id_; }
    bool is_background() const noexcept { return background_; }
    // From now on the server repaints lost pixels from the last frame itself.
    void make_background() {
        XSetWindowBackgroundPixmap(display_, window_, id_);
        background_ = true;
    }

private:
    Display* display_;
    ::Window window_;
    Pixmap id_;
    bool background_ = false;
};

struct GcDeleter {
    Display* display;
    void operator()(GC gc) const noexcept { XFreeGC(display, gc); }
};
using Gc = std::unique_ptr<std::remove_pointer_t<GC>, GcDeleter>;

// Room for pieces in memory that the server reads itself, with the image over it;
// nothing when a step fails, and nothing made for it stays.
struct SharedRoom {
    std::unique_ptr<SharedSegment> segment;
    Image image;
};
std::optional<SharedRoom> shared_room(Display* display, const XWindowAttributes& attributes, std::uint32_t capacity,
                                      X11Presenter::FailingSteps failing) {
    const auto fails = [&](Step step) { return failing.test(static_cast<std::size_t>(step)); };
    auto segment = std::make_unique<SharedSegment>(display);
    Image image(fails(Step::SharedImage) ? nullptr
                                         : XShmCreateImage(display, attributes.visual,
                                                           static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                                                           &segment->info, capacity, 1));
    if (!image || image->bits_per_pixel != 32) return std::nullopt;
    const SegmentId id{fails(Step::SharedSegment) ? -1
                                                  : shmget(IPC_PRIVATE, std::size_t{capacity} * 4, IPC_CREAT | 0600)};
    if (id.id < 0) return std::nullopt;
    void* const unmapped = reinterpret_cast<void*>(-1);
    void* memory = fails(Step::MapSegment) ? unmapped : shmat(id.id, nullptr, 0);
    if (memory == unmapped) return std::nullopt;
    segment->info.shmid = id.id;
    segment->info.shmaddr = static_cast<char*>(memory);
    segment->info.readOnly = False;
    image->data = segment->info.shmaddr;
    if (fails(Step::AttachSegment)) return std::nullopt;
    window::detail::ErrorTrap trap(display);
    XShmAttach(display, &segment->info);
    segment->attached = !trap.error();
    if (!segment->attached) return std::nullopt;
    return SharedRoom{std::move(segment), std::move(image)};
}

}  // namespace

struct X11Presenter::Xlib {
    Xlib(Display* d, ::Window w) : display(d), window(w) {}

    Display* display;
    ::Window window;
    // In the order they are made, so each goes before what it uses.
    std::unique_ptr<SharedSegment> segment;       // none without shared memory
    std::unique_ptr<std::uint32_t[]> own_pixels;  // the room without shared memory
    Image image;                                  // over the room
    std::optional<FramePixmap> pixmap;
    Gc gc{nullptr, GcDeleter{display}};
};

std::expected<std::unique_ptr<X11Presenter>, std::string> X11Presenter::create(void* display, unsigned long window,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height,
                                                                              FailingSteps failing) {
    std::unique_ptr<X11Presenter> presenter(new X11Presenter());
    if (auto made = presenter->make(display, window, width, height, failing); !made)
        return std::unexpected(std::move(made.error()));
    return presenter;
}

std::expected<void, std::string> X11Presenter::make(void* native_display, unsigned long window, std::uint32_t width,
                                                    std::uint32_t height, FailingSteps failing) {
    Display* display = static_cast<Display*>(native_display);
    width_ = width;
    height_ = height;
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return std::unexpected(fmt::format("a window of {} x {} pixels cannot be drawn into", width, height));
    x_ = std::make_unique<Xlib>(display, window);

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
    int format_count = 0;
    const std::unique_ptr<XPixmapFormatValues, XFreeDeleter> formats(XListPixmapFormats(display, &format_count));
    for (int i = 0; formats && i < format_count; ++i)
        if (formats.get()[i].depth == attributes.depth) bits_per_pixel = formats.get()[i].bits_per_pixel;
    if (bits_per_pixel != 32) return std::unexpected(std::string("the window's pixels are not 32-bit"));

    // Big enough for a changed glyph or two in one piece, small enough that the
    // room costs little memory; a whole frame goes in several pieces.
    capacity_ = std::min(width * height, std::max(width * 16, 256u * 1024));

    // Shared memory spares the socket, where the server offers it in our byte order.
    int major = 0, minor = 0;
    Bool shared_pixmaps = False;
    if (ImageByteOrder(display) == LSBFirst && XShmQueryVersion(display, &major, &minor, &shared_pixmaps)) {
        if (auto room = shared_room(display, attributes, capacity_, failing)) {
            x_->segment = std::move(room->segment);
            x_->image = std::move(room->image);
        }
    }
    if (!x_->image) {
        x_->own_pixels = std::make_unique<std::uint32_t[]>(capacity_);
        x_->image.reset(failing.test(static_cast<std::size_t>(Step::OwnImage))
                            ? nullptr
                            : XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                                           ZPixmap, 0, reinterpret_cast<char*>(x_->own_pixels.get()), capacity_, 1,
                                           32, static_cast<int>(capacity_ * 4)));
        if (!x_->image) return std::unexpected(std::string("Xlib refused the image"));
        // The bytes are B, G, R, X whatever the server's order; Xlib converts on the way.
        x_->image->byte_order = LSBFirst;
        x_->image->bitmap_bit_order = LSBFirst;
    }

    // No wait for the server here: it clears the pixmap while the first frame is drawn.
    x_->pixmap.emplace(display, window, width, height, static_cast<unsigned>(attributes.depth));
    XGCValues values{};
    values.graphics_exposures = False;
    values.foreground = 0;
    x_->gc.reset(failing.test(static_cast<std::size_t>(Step::Gc))
                     ? nullptr
                     : XCreateGC(display, window, GCGraphicsExposures | GCForeground, &values));
    if (!x_->gc) return std::unexpected(std::string("Xlib refused the graphics context"));
    // Black until the first frame, should the window be shown before it.
    XFillRectangle(display, x_->pixmap->id(), x_->gc.get(), 0, 0, width, height);
    XFlush(display);
    return {};
}

X11Presenter::~X11Presenter() {
    if (!x_) return;
    Display* display = x_->display;
    x_.reset();
    XFlush(display);
}

std::span<std::uint32_t> X11Presenter::piece(std::uint32_t width, std::uint32_t height) {
    if (server_reading_) {
        XSync(x_->display, False);
        server_reading_ = false;
    }
    XImage* image = x_->image.get();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->bytes_per_line = static_cast<int>(width * 4);
    return {reinterpret_cast<std::uint32_t*>(image->data), std::size_t{width} * height};
}

void X11Presenter::put_piece(std::uint32_t x, std::uint32_t y) {
    Display* display = x_->display;
    GC gc = x_->gc.get();
    XImage* image = x_->image.get();
    const Pixmap pixmap = x_->pixmap->id();
    const auto w = static_cast<unsigned>(image->width), h = static_cast<unsigned>(image->height);
    const int to_x = static_cast<int>(x), to_y = static_cast<int>(y);
    if (x_->segment) {
        XShmPutImage(display, pixmap, gc, image, 0, 0, to_x, to_y, w, h, False);
        server_reading_ = true;
    } else {
        XPutImage(display, pixmap, gc, image, 0, 0, to_x, to_y, w, h);
    }
    XCopyArea(display, pixmap, x_->window, gc, to_x, to_y, w, h, to_x, to_y);
    if (!x_->pixmap->is_background()) x_->pixmap->make_background();
}

void X11Presenter::flush() { XFlush(x_->display); }

}  // namespace platform::gpu::detail
