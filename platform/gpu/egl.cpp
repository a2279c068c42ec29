// Instance, adapters and surfaces over EGL: the surfaceless platform for headless
// work, the X11 platform for windows.

#include "platform/gpu/state.hpp"
#include "platform/gpu/x11_window.hpp"
#include "platform/task/task.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

namespace platform::gpu {

using detail::Access;

namespace detail {

// A context left at EGL_NO_CONTEXT was never created, as when eglCreateContext fails in
// open_adapter, so there is nothing to free. If the context is current on this thread it is
// released first, so that eglDestroyContext frees it at once instead of waiting until it stops
// being current.
EglContext::~EglContext() {
    if (context == EGL_NO_CONTEXT) return;
    if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // On another thread EGL destroys it once the main thread lets go of it.
    eglDestroyContext(display, context);
}

// Shared by a Surface and the SurfaceTexture it hands out. A frame reaches the screen by one of
// three paths: a window draws into an EGL window surface and swaps it; a window on a CPU adapter
// draws into `frame` and is copied out by the presenter; an offscreen surface draws into `frame`
// and keeps it for read_back.
struct SurfaceState {
    enum class Kind { Window, Offscreen } kind = Kind::Offscreen;
    // The X display, window and visual are set only by create_surface, for windows; the visual
    // must match the adapter and the EGL configuration.
    void* x_display = nullptr;
    unsigned long x_window = 0;
    unsigned long visual = 0;
    // Made by configure, only for windows without a presenter; they stay empty for offscreen
    // surfaces and copied windows.
    EGLDisplay egl_display = EGL_NO_DISPLAY;
    EGLSurface egl_surface = EGL_NO_SURFACE;
    // A window on a CPU adapter: frames are drawn into `frame` and their changed
    // pixels copied into the window.
    std::unique_ptr<X11Presenter> presenter;

    // Set by configure; the destructor also needs it to unbind the surface from the device.
    std::shared_ptr<DeviceCore> device;
    std::optional<SurfaceConfiguration> configuration;
    // present compares this with the texture it is given to refuse a stale frame; configure resets
    // it.
    std::shared_ptr<TextureState> acquired;  // handed out and not yet presented
    // Offscreen surfaces and copied windows: the one texture every frame is drawn
    // into; it keeps the last frame.
    std::shared_ptr<TextureState> frame;
    bool presented = false;  // offscreen: a frame was presented, for read_back
    // Set by lose_next_frame; the next get_current_texture fails once and clears it.
    bool lose_next = false;

    // True when frames go through the `frame` texture rather than the window's own framebuffer.
    bool keeps_frames() const noexcept { return kind == Kind::Offscreen || presenter != nullptr; }

    // If the device still draws to this surface, it is unbound before destruction so the device is
    // not left pointing at a destroyed surface. The context is rebound surfaceless only on the
    // main thread and only when it is current there.
    ~SurfaceState() {
        if (egl_surface == EGL_NO_SURFACE) return;
        if (device && device->draw_surface == egl_surface) {
            if (device->on_main_thread() && eglGetCurrentContext() == device->context->context)
                eglMakeCurrent(egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, device->context->context);
            device->draw_surface = EGL_NO_SURFACE;
        }
        eglDestroySurface(egl_display, egl_surface);
    }
};

}  // namespace detail

namespace {

// Reads and clears EGL's last error, so it must be called straight after the EGL call that failed.
std::string egl_error() { return detail::egl_error_name(eglGetError()); }

// Matches whole space-separated names, not substrings. Example: with list "A B" and name "B", "A"
// fails, the prefix "A " is dropped, and "B" with no further space matches. A name that is only
// the start of a longer entry does not match. A null list, as from a failed query, has no
// extensions.
bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Substring tests on the GL strings; the first group that matches wins, so the software renderers
// are tested first. A renderer naming both "virgl" and "Intel" is a VirtualGpu. Cpu decides
// force_fallback_adapter and whether a window is copied through a presenter.
DeviceType classify(std::string_view renderer, std::string_view vendor) {
    const auto contains = [](std::string_view text, std::string_view part) { return text.find(part) != text.npos; };
    if (contains(renderer, "llvmpipe") || contains(renderer, "softpipe") || contains(renderer, "SwiftShader") ||
        contains(renderer, "swrast"))
        return DeviceType::Cpu;
    if (contains(renderer, "virgl") || contains(renderer, "SVGA3D") || contains(renderer, "VirtualBox"))
        return DeviceType::VirtualGpu;
    if (contains(vendor, "Intel") || contains(renderer, "Intel")) return DeviceType::IntegratedGpu;
    if (contains(vendor, "NVIDIA") || contains(renderer, "Radeon") || contains(renderer, "AMD"))
        return DeviceType::DiscreteGpu;
    return DeviceType::Other;
}

// Keeps the calling thread's current context while an adapter borrows the thread.
class CurrentContextGuard {
public:
    // Captures the display, draw and read surfaces, and context current on the calling thread.
    CurrentContextGuard()
        : display_(eglGetCurrentDisplay()), draw_(eglGetCurrentSurface(EGL_DRAW)),
          read_(eglGetCurrentSurface(EGL_READ)), context_(eglGetCurrentContext()) {}
    // Restores the saved binding. If no context was current before, whatever was made current
    // since is released; the current display is used because the saved one is EGL_NO_DISPLAY in
    // that case.
    ~CurrentContextGuard() {
        if (context_ != EGL_NO_CONTEXT)
            eglMakeCurrent(display_, draw_, read_, context_);
        else if (EGLDisplay display = eglGetCurrentDisplay(); display != EGL_NO_DISPLAY)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // Not copyable: each copy would restore the binding again.
    CurrentContextGuard(const CurrentContextGuard&) = delete;
    CurrentContextGuard& operator=(const CurrentContextGuard&) = delete;

private:
    EGLDisplay display_;
    EGLSurface draw_;
    EGLSurface read_;
    EGLContext context_;
};

// The window configurations of an X11 display, the one whose visual is the window's.
Result<EGLConfig> window_config(EGLDisplay display, unsigned long visual) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,              EGL_NONE};
    EGLint count = 0;
    if (eglChooseConfig(display, attributes, nullptr, 0, &count) != EGL_TRUE || count == 0)
        return std::unexpected(std::string("EGL offers no OpenGL configuration for windows"));
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    // The second call may lower `count`; the loop below still walks the whole vector.
    eglChooseConfig(display, attributes, configs.data(), count, &count);
    for (EGLConfig config : configs) {
        EGLint id = 0;
        if (eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &id) == EGL_TRUE &&
            static_cast<unsigned long>(id) == visual)
            return config;
    }
    return std::unexpected(fmt::format("no EGL configuration draws to the window's visual 0x{:x}", visual));
}

// Each adapter owns a fresh OpenGL 3.3 core context. The steps are: get and initialise the
// display, bind desktop OpenGL, require surfaceless contexts, pick a configuration, create the
// context, then make it current briefly to read the GL strings and the texture size limit. A
// visual of 0 means no window.
Result<std::shared_ptr<detail::AdapterState>> open_adapter(detail::EglPlatform platform, void* native_display,
                                                           unsigned long visual) {
    const bool x11 = platform == detail::EglPlatform::X11;
    const auto platform_name = x11 ? "X11" : "surfaceless";
    const EGLenum egl_platform = x11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_SURFACELESS_MESA;
    // The surfaceless platform has no native display, so it takes EGL_DEFAULT_DISPLAY.
    EGLDisplay display = eglGetPlatformDisplay(egl_platform, x11 ? native_display : EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return std::unexpected(fmt::format("EGL offers no {} display ({})", platform_name, egl_error()));
    // Displays are never terminated: EGL shares one per native display within the process.
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return std::unexpected(fmt::format("EGL cannot initialise its {} display ({})", platform_name, egl_error()));
    // The bound API is per thread and decides what kind of context eglCreateContext makes below.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
        return std::unexpected(fmt::format("EGL offers no desktop OpenGL ({})", egl_error()));
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // Required because the context is made current below with no surface, and devices draw into
    // their own framebuffers.
    if (!has_extension(extensions, "EGL_KHR_surfaceless_context"))
        return std::unexpected(std::string("EGL cannot make a context current without a surface"));

    // An adapter for a window draws with the window's configuration; one for no
    // window draws into its own framebuffers only and needs none.
    EGLConfig config = nullptr;
    // A visual of 0 takes the no-configuration path even on X11.
    if (x11 && visual != 0) {
        auto found = window_config(display, visual);
        if (!found) return std::unexpected(found.error());
        config = *found;
    } else if (!has_extension(extensions, "EGL_KHR_no_config_context")) {
        return std::unexpected(std::string("EGL cannot make a context without a configuration"));
    }

    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    auto context = std::make_shared<detail::EglContext>();
    context->display = display;
    context->config = config;
    // With no configuration, EGL_NO_CONFIG_KHR is passed, as EGL_KHR_no_config_context allows.
    context->context =
        eglCreateContext(display, config != nullptr ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context->context == EGL_NO_CONTEXT)
        return std::unexpected(fmt::format("EGL cannot make an OpenGL 3.3 core context ({})", egl_error()));

    auto adapter = std::make_shared<detail::AdapterState>();
    adapter->platform = platform;
    adapter->native_display = native_display;
    adapter->visual = visual;
    adapter->context = context;
    // Constructed after the context exists and before it is made current, so every return below,
    // including a failed eglMakeCurrent, restores the thread's earlier binding and leaves the new
    // context not current.
    CurrentContextGuard guard;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context) != EGL_TRUE)
        return std::unexpected(fmt::format("the OpenGL context cannot be made current ({})", egl_error()));
    // A null string becomes empty; classify then finds no match and returns Other.
    const auto text = [](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value != nullptr ? value : "");
    };
    adapter->info.name = text(GL_RENDERER);
    adapter->info.vendor = text(GL_VENDOR);
    adapter->info.driver_info = text(GL_VERSION);
    adapter->info.device_type = classify(adapter->info.name, adapter->info.vendor);
    adapter->info.backend = Backend::Gl;
    // request_device checks the requested 2D texture limit against this.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &adapter->max_texture_size);
    return adapter;
}

// Offscreen surfaces offer an sRGB format and CopySrc for read_back, with Fifo only. Windows offer
// Rgba8Unorm with Fifo or Immediate, which configure maps to a swap interval of 1 or 0.
SurfaceCapabilities capabilities_of(const detail::SurfaceState& surface) {
    if (surface.kind == detail::SurfaceState::Kind::Offscreen)
        return {{TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb},
                {PresentMode::Fifo},
                {CompositeAlphaMode::Opaque},
                TextureUsage::RenderAttachment | TextureUsage::CopySrc};
    return {{TextureFormat::Rgba8Unorm},
            {PresentMode::Fifo, PresentMode::Immediate},
            {CompositeAlphaMode::Opaque},
            TextureUsage::RenderAttachment};
}

// Linear search; the lists here hold only a few entries.
template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Fills in only the description of a texture matching the configuration. `kind` tells whether it
// is an ordinary texture or stands for the window's own framebuffer. It shares the device's
// `releases`.
std::shared_ptr<detail::TextureState> frame_texture(const detail::DeviceCore& device,
                                                    const SurfaceConfiguration& config, detail::TextureKind kind) {
    auto texture = std::make_shared<detail::TextureState>();
    texture->label = "Surface Texture";
    texture->size = {config.width, config.height, 1};
    texture->format = config.format;
    texture->usage = config.usage;
    texture->kind = kind;
    texture->releases = device.releases;
    return texture;
}

// Copies the pixels of the frame that changed since the last present into the window.
Result<void> show_changes(detail::DeviceCore& core, detail::TextureState& frame, detail::X11Presenter& presenter) {
    const auto changes = frame.history->take_changes();
    const detail::PixelRect whole{0, 0, frame.size.width, frame.size.height};
    const std::span<const detail::PixelRect> rects = changes ? std::span(*changes) : std::span(&whole, 1);
    if (rects.empty()) return {};
    core.bind_target(frame);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.framebuffer);
    for (const auto& r : rects) {
        if (r.width == 0) continue;
        // At least one row, so the loop advances even when a single row exceeds the capacity.
        const std::uint32_t rows = std::max(1u, presenter.capacity() / r.width);
        // `top` counts from the top of the frame, while GL counts from the bottom. Example: in a
        // frame 200 high, the strip at top 0 with height 65 is read from GL row 135.
        for (std::uint32_t top = r.y; top < r.y + r.height; top += rows) {
            const std::uint32_t height = std::min(rows, r.y + r.height - top);
            const auto piece = presenter.piece(r.width, height);
            // GL gives the bottom row first: the rows land upside down and are turned in place.
            glReadPixels(static_cast<GLint>(r.x), static_cast<GLint>(frame.size.height - top - height),
                         static_cast<GLsizei>(r.width), static_cast<GLsizei>(height), GL_BGRA, GL_UNSIGNED_BYTE,
                         piece.data());
            const auto row = [&](std::uint32_t y) { return piece.begin() + std::size_t{y} * r.width; };
            // Swaps rows from both ends toward the middle; with an odd height, the middle row
            // stays where it is.
            for (std::uint32_t i = 0, j = height - 1; i < j; ++i, --j) std::swap_ranges(row(i), row(i + 1), row(j));
            // GL errors are checked before the piece is put, so a failed read is never shown.
            if (auto checked = core.check_gl("reading the frame back"); !checked) return checked;
            presenter.put_piece(r.x, top);
        }
    }
    // One flush after all pieces.
    presenter.flush();
    return {};
}

}  // namespace

// Starts a background thread that gets and initialises the display the adapters will ask for, with
// X11 if the instance has an X display and surfaceless otherwise. Its result is ignored:
// open_adapter repeats both calls and reports its own errors.
void preload_driver(const InstanceDescriptor& descriptor) {
    // The very EGL display the instance's adapters will use: a display of its own
    // would be a second instance of the driver, kept for the whole run.
    task::start({"platform::gpu", "The driver preload thread"}, [x_display = descriptor.x_display] {
        EGLDisplay display = x_display != nullptr
                                 ? eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x_display, nullptr)
                                 : eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY) eglInitialize(display, nullptr, nullptr);
    });
}

Instance::Instance(InstanceDescriptor descriptor) : descriptor_(descriptor) {}

// Only checks the window and looks up its visual; no EGL work happens until configure.
Result<Surface> Instance::create_surface(const XlibWindow& window) const {
    if (window.display == nullptr || window.window == 0)
        return std::unexpected(std::string("the window has no X display or window id"));
    auto visual = detail::x11_window_visual(window.display, window.window);
    if (!visual) return std::unexpected(visual.error());
    auto state = std::make_shared<detail::SurfaceState>();
    state->kind = detail::SurfaceState::Kind::Window;
    state->x_display = window.display;
    state->x_window = window.window;
    state->visual = *visual;
    return Access::wrap<Surface>(std::move(state));
}

// A default SurfaceState is Offscreen.
Surface Instance::create_offscreen_surface() const {
    return Access::wrap<Surface>(std::make_shared<detail::SurfaceState>());
}

// A window surface gets an X11 adapter for that window's display and visual. Otherwise an instance
// with an X display gets an X11 adapter with visual 0, and one without gets a surfaceless adapter.
// An offscreen compatible surface does not affect the choice. force_fallback_adapter does not look
// for another adapter: it fails unless the adapter is a Cpu one.
Result<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
    const detail::SurfaceState* surface =
        options.compatible_surface != nullptr ? Access::state(*options.compatible_surface).get() : nullptr;
    const bool window = surface != nullptr && surface->kind == detail::SurfaceState::Kind::Window;
    auto adapter = window ? open_adapter(detail::EglPlatform::X11, surface->x_display, surface->visual)
                   : descriptor_.x_display != nullptr ? open_adapter(detail::EglPlatform::X11, descriptor_.x_display, 0)
                                                      : open_adapter(detail::EglPlatform::Surfaceless, nullptr, 0);
    if (!adapter) return std::unexpected(adapter.error());
    if (options.force_fallback_adapter && (*adapter)->info.device_type != DeviceType::Cpu)
        return std::unexpected(fmt::format("no fallback adapter: the adapter is {}", (*adapter)->info.name));
    return Access::wrap<Adapter>(std::move(*adapter));
}

AdapterInfo Adapter::get_info() const { return state_->info; }

// Any adapter can draw to an offscreen surface. A window needs an X11 adapter opened for the same
// display pointer and visual, because the context's configuration was chosen for that visual.
bool Adapter::is_surface_supported(const Surface& surface) const {
    const auto& s = *Access::state(surface);
    if (s.kind == detail::SurfaceState::Kind::Offscreen) return true;
    return state_->platform == detail::EglPlatform::X11 && state_->native_display == s.x_display &&
           state_->visual == s.visual;
}

// The limits are checked first: the 2D texture size against GL's maximum, fixed caps of 8 bind
// groups and 16 vertex buffers, and an alignment that is a power of two of at least 256. Example:
// 256 & 255 is 0 and passes; 384 & 383 is 256 and fails. The device shares the adapter's context.
Result<std::pair<Device, Queue>> Adapter::request_device(const DeviceDescriptor& descriptor) const {
    const auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
    const auto& limits = descriptor.required_limits;
    if (limits.max_texture_dimension_2d > static_cast<std::uint32_t>(state_->max_texture_size))
        return fail(fmt::format("the adapter makes 2D textures up to {} pixels a side, not {}",
                                state_->max_texture_size, limits.max_texture_dimension_2d));
    if (limits.max_bind_groups > 8 || limits.max_vertex_buffers > 16)
        return fail("the adapter offers at most 8 bind groups and 16 vertex buffers");
    if (limits.min_uniform_buffer_offset_alignment < 256 ||
        (limits.min_uniform_buffer_offset_alignment & (limits.min_uniform_buffer_offset_alignment - 1)) != 0)
        return fail("the uniform buffer offset alignment must be a power of two of at least 256");

    auto core = std::make_shared<detail::DeviceCore>();
    core->adapter = state_;
    core->context = state_->context;
    // Recorded so that SurfaceState's destructor can tell whether it runs on this thread.
    core->main_thread = std::this_thread::get_id();
    core->limits = limits;
    // The GL calls below run only after enter succeeds.
    if (auto entered = core->enter("Failed to create device"); !entered) return fail(entered.error());
    // One vertex array stays bound for the device's life; a core profile context draws only with a
    // vertex array bound.
    glGenVertexArrays(1, &core->vertex_array);
    glBindVertexArray(core->vertex_array);
    glDisable(GL_DITHER);
    // Alignment 1 makes pixel rows tightly packed, as show_changes and read_back expect.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (auto checked = core->check_gl("Failed to create device"); !checked) return fail(checked.error());
    // The device and the queue wrap the same core.
    Device device = Access::wrap<Device>(core);
    Queue queue = Access::wrap<Queue>(core);
    return std::pair{std::move(device), std::move(queue)};
}

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const {
    // An adapter that cannot present to the surface gets empty capabilities.
    if (!adapter.is_surface_supported(*this)) return {};
    return capabilities_of(*state_);
}

// The configuration is checked against the surface's capabilities and the device's limits before
// any state changes. Then a window picks a presenter or an EGL window surface. Finally the
// configuration is stored, and `frame` is dropped if its size, format or usage no longer matches.
Result<void> Surface::configure(const Device& device, const SurfaceConfiguration& configuration) const {
    const auto fail = [](std::string why) {
        return std::unexpected(fmt::format("Failed to configure surface: {}", why));
    };
    const auto& core = Access::state(device);
    if (!core) return fail("there is no device");
    auto& surface = *state_;
    if (!Access::wrap<Adapter>(core->adapter).is_surface_supported(*this))
        return fail("the device's adapter cannot present to this surface");
    const auto capabilities = capabilities_of(surface);
    const auto max = core->limits.max_texture_dimension_2d;
    if (configuration.width == 0 || configuration.height == 0 || configuration.width > max ||
        configuration.height > max)
        return fail(
            fmt::format("{} x {} is outside 1 to {} pixels a side", configuration.width, configuration.height, max));
    if (!contains(capabilities.formats, configuration.format))
        return fail(fmt::format("the surface does not offer {}", to_text(configuration.format)));
    if (!contains(capabilities.present_modes, configuration.present_mode) ||
        !contains(capabilities.alpha_modes, configuration.alpha_mode))
        return fail("the surface does not offer that present or alpha mode");
    // The usage must include RenderAttachment and offer nothing more than the surface does, so a
    // window asking for CopySrc fails.
    if (!has(configuration.usage, TextureUsage::RenderAttachment) ||
        !has(capabilities.usages, configuration.usage))
        return fail("a surface is drawn into: its usage must be render attachment");
    for (auto format : configuration.view_formats)
        if (format != configuration.format) return fail("other view formats are not offered");
    if (auto entered = core->enter("Failed to configure surface"); !entered) return entered;

    // True on the first configure as well.
    const bool resized = !surface.configuration || surface.configuration->width != configuration.width ||
                         surface.configuration->height != configuration.height;
    // A presenter is made only for a window on a CPU adapter that has no EGL surface yet, on the
    // first configure or after a resize. Once an EGL surface exists, the window stays on the swap
    // path.
    if (surface.kind == detail::SurfaceState::Kind::Window && surface.egl_surface == EGL_NO_SURFACE &&
        (resized || !surface.presenter) && core->adapter->info.device_type == DeviceType::Cpu) {
        // Swapping an EGL window surface sends the whole frame through the socket;
        // copying only the changed pixels costs a CPU adapter and the server little.
        auto presenter = detail::X11Presenter::create(surface.x_display, surface.x_window, configuration.width,
                                                      configuration.height);
        // If the first presenter cannot be made, the window quietly falls back to an EGL surface
        // below. A failure on resize is an error, since the surface already relies on a presenter.
        if (presenter) {
            surface.presenter = std::move(*presenter);
            // The device then draws with no surface, into the frame texture.
            core->draw_surface = EGL_NO_SURFACE;
        } else if (surface.presenter) {
            return fail(presenter.error());
        }
    }
    if (surface.kind == detail::SurfaceState::Kind::Window && !surface.presenter) {
        if (surface.egl_surface == EGL_NO_SURFACE) {
            surface.egl_display = core->context->display;
            // Uses the adapter context's configuration, the one chosen to match the window's
            // visual; the X11 platform takes a pointer to the window id.
            surface.egl_surface = eglCreatePlatformWindowSurface(surface.egl_display, core->context->config,
                                                                 &surface.x_window, nullptr);
            if (surface.egl_surface == EGL_NO_SURFACE)
                return fail(fmt::format("EGL cannot draw to the window ({})", egl_error()));
        }
        core->draw_surface = surface.egl_surface;
        // Entered again after `draw_surface` changes, because EGL applies the swap interval to the
        // surface current with the context.
        if (auto entered = core->enter("Failed to configure surface"); !entered) return entered;
        // Not every driver honours the interval; a refusal leaves the default.
        eglSwapInterval(surface.egl_display, configuration.present_mode == PresentMode::Fifo ? 1 : 0);
    }
    surface.device = core;
    surface.configuration = configuration;
    // Any frame handed out earlier becomes stale, so its present fails.
    surface.acquired.reset();
    const auto* frame = surface.frame.get();
    // A frame whose description still matches survives reconfiguring. Dropping it also clears
    // `presented`, so read_back refuses until the next present.
    if (frame && (frame->size.width != configuration.width || frame->size.height != configuration.height ||
                  frame->format != configuration.format || frame->usage != configuration.usage)) {
        surface.frame.reset();
        surface.presented = false;
    }
    return core->check_gl("Failed to configure surface");
}

// Fails once if lose_next is set. Surfaces that keep frames reuse one `frame` texture, made with a
// change history on first use. EGL windows get a new framebuffer texture on every call; it is
// flagged suboptimal when the window's size differs from the configured one. Example: configured
// at 800 x 600 with the window now 1024 x 768, suboptimal is true.
Result<SurfaceTexture> Surface::get_current_texture() const {
    auto& surface = *state_;
    if (!surface.configuration || !surface.device)
        return std::unexpected(std::string("Failed to get the surface texture: the surface is not configured"));
    auto& core = *surface.device;
    if (auto entered = core.enter("Failed to get the surface texture"); !entered)
        return std::unexpected(entered.error());
    const auto& config = *surface.configuration;
    // The SurfaceTexture holds the surface state, which present needs.
    auto frame = Access::wrap<SurfaceTexture>(state_);
    if (surface.lose_next) {
        surface.lose_next = false;
        return std::unexpected(std::string("Failed to get the surface texture: the surface was lost"));
    }
    if (surface.keeps_frames()) {
        if (!surface.frame) {
            surface.frame = frame_texture(core, config, detail::TextureKind::Regular);
            surface.frame->history = std::make_shared<detail::FrameHistory>();
        }
        surface.acquired = surface.frame;
    } else {
        surface.acquired = frame_texture(core, config, detail::TextureKind::WindowFramebuffer);
        EGLint width = 0, height = 0;
        if (eglQuerySurface(surface.egl_display, surface.egl_surface, EGL_WIDTH, &width) == EGL_TRUE &&
            eglQuerySurface(surface.egl_display, surface.egl_surface, EGL_HEIGHT, &height) == EGL_TRUE)
            frame.suboptimal = static_cast<std::uint32_t>(width) != config.width ||
                               static_cast<std::uint32_t>(height) != config.height;
    }
    // The texture stays `acquired` until present or configure.
    frame.texture = Access::wrap<Texture>(surface.acquired);
    return frame;
}

// Shows the frame by copying changes for a presenter, swapping for an EGL window, or marking an
// offscreen frame as presented.
Result<void> SurfaceTexture::present() {
    const auto fail = [](std::string why) { return std::unexpected(fmt::format("Failed to present: {}", why)); };
    if (!state_) return fail("the frame was presented before");
    // Cleared first, so a second present fails even when this one returns an error.
    auto surface = std::exchange(state_, nullptr);
    if (!surface->device || surface->acquired != Access::state(texture))
        return fail("the frame is no longer the surface's current one");
    auto& core = *surface->device;
    if (auto entered = core.enter("Failed to present"); !entered) return entered;
    // Reset before showing, so the same frame cannot be presented again.
    surface->acquired.reset();
    if (surface->presenter) {
        if (auto shown = show_changes(core, *surface->frame, *surface->presenter); !shown) return fail(shown.error());
    } else if (surface->kind == detail::SurfaceState::Kind::Window) {
        if (eglSwapBuffers(surface->egl_display, surface->egl_surface) != EGL_TRUE)
            return fail(fmt::format("EGL cannot swap the window's buffers ({})", egl_error()));
    } else {
        (void)surface->frame->history->take_changes();
        surface->presented = true;
    }
    return core.check_gl("Failed to present");
}

// Only offscreen surfaces, and only after a present. The whole frame is read as RGBA bytes and its
// rows are reversed into the pixmap.
Result<raster::Pixmap> Surface::read_back() const {
    const auto fail = [](std::string why) { return std::unexpected(fmt::format("Failed to read back: {}", why)); };
    auto& surface = *state_;
    if (surface.kind != detail::SurfaceState::Kind::Offscreen) return fail("only offscreen surfaces are read back");
    if (!surface.presented || !surface.frame || !surface.device) return fail("no frame has been presented");
    auto& core = *surface.device;
    if (auto entered = core.enter("Failed to read back"); !entered) return std::unexpected(entered.error());
    auto& frame = *surface.frame;
    auto pixmap = raster::Pixmap::create(frame.size.width, frame.size.height);
    if (!pixmap) return fail(pixmap.error().message());
    core.bind_target(frame);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.framebuffer);
    // Each row is width x 4 bytes, tightly packed with pack alignment 1.
    const std::size_t row = std::size_t{frame.size.width} * 4;
    std::vector<std::uint8_t> rows(row * frame.size.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(frame.size.width), static_cast<GLsizei>(frame.size.height), GL_RGBA,
                 GL_UNSIGNED_BYTE, rows.data());
    // GL gives the bottom row first.
    auto out = pixmap->data();
    // Example: in a frame 3 high, output row 0 comes from GL row 2 and output row 2 from GL row 0.
    for (std::size_t y = 0; y < frame.size.height; ++y)
        std::memcpy(out.data() + row * y, rows.data() + row * (frame.size.height - 1 - y), row);
    if (auto checked = core.check_gl("Failed to read back"); !checked) return std::unexpected(checked.error());
    return std::move(*pixmap);
}

// Only sets the flag; the loss shows at the next get_current_texture.
void Surface::lose_next_frame() const { state_->lose_next = true; }

}  // namespace platform::gpu
