#pragma once
// Inside the GPU layer: the state behind each handle and the device core that runs
// GL on the main thread. Not for use outside platform/gpu.

#ifndef EGL_NO_X11
#define EGL_NO_X11 1  // keeps Xlib's macros (None, Bool, Status) out of these files
#endif
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/x11_present.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace platform::gpu::detail {

struct Access {
    template <class H>
    static const auto& state(const H& handle) noexcept {
        return handle.state_;
    }
    template <class H, class S>
    static H wrap(std::shared_ptr<S> state) {
        H handle;
        handle.state_ = std::move(state);
        return handle;
    }
};

enum class GlKind { Buffer, Texture, Framebuffer, Sampler, Program };

// A number no other object of the process has, so that a frame can tell whether
// it draws with the very objects of the frame before.
std::uint64_t next_serial() noexcept;

// GL objects whose last handle was dropped on any thread; the main thread deletes them.
class ReleaseQueue {
public:
    void push(GlKind kind, GLuint name);
    std::vector<std::pair<GlKind, GLuint>> take();

private:
    std::mutex mutex_;
    std::vector<std::pair<GlKind, GLuint>> items_;
};

// The GL names below are made and read on the main thread only; the other fields are
// fixed when the object is made.
struct BufferState {
    std::string label;
    std::uint64_t size = 0;
    BufferUsage usage = BufferUsage::None;
    std::shared_ptr<ReleaseQueue> releases;
    const std::uint64_t serial = next_serial();
    // Until the GL buffer is made, its initial contents (empty: zeros); from then on
    // a copy of what it holds, read on the main thread to see where a draw lands
    // and whether a write changed anything.
    std::vector<std::byte> contents;
    std::uint64_t version = 0;  // main thread: counts the writes that changed the contents
    GLuint name = 0;
    ~BufferState();
};

enum class TextureKind { Regular, WindowFramebuffer };

struct TextureState {
    std::string label;
    Extent3d size;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    TextureUsage usage = TextureUsage::None;
    TextureKind kind = TextureKind::Regular;
    std::shared_ptr<ReleaseQueue> releases;
    // A queued write covers the whole texture, so it need not be cleared when made.
    std::atomic<bool> covered{false};
    const std::uint64_t serial = next_serial();
    std::uint64_t version = 0;  // main thread: counts the writes and passes that changed it
    // A surface's frame that keeps its pixels from one frame to the next: what
    // drew them, so the next frame draws only what changed.
    std::shared_ptr<struct FrameHistory> history;
    GLuint name = 0;
    GLuint framebuffer = 0;
    ~TextureState();
};

struct SamplerState {
    SamplerDescriptor descriptor;
    std::shared_ptr<ReleaseQueue> releases;
    GLuint name = 0;
    ~SamplerState();
};

struct BindGroupLayoutState {
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
    const BindGroupLayoutEntry* find(std::uint32_t binding) const noexcept;
    std::size_t dynamic_count() const noexcept;
};

// Layouts with identical entries are interchangeable.
bool compatible(const BindGroupLayoutState& a, const BindGroupLayoutState& b) noexcept;

struct BoundBuffer {
    std::shared_ptr<BufferState> buffer;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool dynamic = false;
};
using BoundResource = std::variant<BoundBuffer, std::shared_ptr<TextureState>, std::shared_ptr<SamplerState>>;

struct BindGroupState {
    std::string label;
    const std::uint64_t serial = next_serial();
    std::shared_ptr<BindGroupLayoutState> layout;
    std::vector<std::pair<std::uint32_t, BoundResource>> entries;  // one per layout entry, same order
    const BoundResource* find(std::uint32_t binding) const noexcept;
};

struct Slot {
    std::uint32_t group = 0;
    std::uint32_t binding = 0;
    friend bool operator==(const Slot&, const Slot&) = default;
};

// A sampler2D uniform and the entries it reads.
struct ShaderTexture {
    std::string name;
    Slot texture;
    std::optional<Slot> sampler;
};

// A uniform block and the buffer entry behind it.
struct ShaderUniform {
    std::string name;
    Slot buffer;
    std::uint64_t size = 0;  // the bytes the linked program reads; 0 when it reads none
};

struct ShaderModuleState {
    std::string label;
    std::string source;
    std::vector<ShaderTexture> textures;
    std::vector<ShaderUniform> uniforms;
    // The vertex attribute that the vertex stage writes as its clip position.
    std::optional<std::uint32_t> clip_position;
};

// Reads the binding pragmas of a GLSL text (see gpu.hpp).
Result<ShaderModuleState> parse_shader(std::string label, std::string source);

struct PipelineLayoutState {
    std::string label;
    std::vector<std::shared_ptr<BindGroupLayoutState>> groups;
};

struct RenderPipelineState {
    std::string label;
    std::shared_ptr<ReleaseQueue> releases;
    const std::uint64_t serial = next_serial();
    std::optional<std::uint32_t> clip_position;  // from the vertex shader module
    GLuint program = 0;
    std::shared_ptr<PipelineLayoutState> layout;
    std::vector<VertexBufferLayout> buffers;
    PrimitiveState primitive;
    ColorTargetState target;
    std::vector<ShaderTexture> textures;  // texture unit i reads textures[i]
    std::vector<ShaderUniform> uniforms;  // uniform binding point i reads uniforms[i]
    ~RenderPipelineState();
};

namespace cmd {
struct BeginPass {
    std::string label;
    std::shared_ptr<TextureState> target;
    std::optional<Color> clear;
};
struct SetPipeline {
    std::shared_ptr<RenderPipelineState> pipeline;
};
struct SetBindGroup {
    std::uint32_t index = 0;
    std::shared_ptr<BindGroupState> group;
    std::vector<std::uint32_t> offsets;
};
struct SetVertexBuffer {
    std::uint32_t slot = 0;
    std::shared_ptr<BufferState> buffer;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
struct SetIndexBuffer {
    std::shared_ptr<BufferState> buffer;
    IndexFormat format = IndexFormat::Uint16;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
struct SetBlendConstant {
    Color color;
};
struct Draw {
    Range vertices;
    Range instances;
};
struct DrawIndexed {
    Range indices;
    std::int32_t base_vertex = 0;
    Range instances;
};
}  // namespace cmd

using Command = std::variant<cmd::BeginPass, cmd::SetPipeline, cmd::SetBindGroup, cmd::SetVertexBuffer,
                             cmd::SetIndexBuffer, cmd::SetBlendConstant, cmd::Draw, cmd::DrawIndexed>;

// A frame drawn into a texture that keeps its pixels, as far as the next frame
// needs to know it: every draw of every pass, each with everything it reads and
// the pixels it can touch.
struct DrawRecord {
    std::vector<std::uint64_t> reads;  // serials, versions and arguments
    std::optional<PixelRect> area;     // none: anywhere in the target
};

struct PassRecord {
    std::optional<Color> clear;
    std::vector<DrawRecord> draws;
};

// The passes of `commands`, each from its BeginPass to the next, recorded with the
// contents that the buffers and textures they read have now.
std::vector<PassRecord> record_passes(const std::vector<Command>& commands, Extent3d target);

// The pixels where two frames of the same target can differ, as a few rectangles
// that do not overlap, or none when they may differ anywhere (other passes,
// draws that changed without a known area, or most of the target changed).
std::optional<std::vector<PixelRect>> changed_area(const std::vector<PassRecord>& before,
                                                   const std::vector<PassRecord>& now, Extent3d target);

// The memory of a surface frame that keeps its pixels. When one submit drew the
// whole last frame, the first submit of the next frame need only draw the pixels
// where its draws differ from those: everywhere else the texture already holds
// what they would draw. A frame drawn by several submits is drawn whole, and so is
// the frame after it. Presenting copies only what changed since the last present.
struct FrameHistory {
    // The rectangles to draw the first submit of a frame in, or none for the whole
    // target; the passes become the frame's record.
    std::optional<std::vector<PixelRect>> begin_submit(std::vector<PassRecord> passes, Extent3d target);
    // A submit drawn whole that the history cannot follow (a later submit of the
    // frame, one that also draws other textures, or one that failed).
    void drawn_whole();
    // At present: what changed since the last present (none: everything); the next
    // submit begins a new frame.
    std::optional<std::vector<PixelRect>> take_changes();

private:
    void add(const std::vector<PixelRect>& rects, Extent3d target);

    std::vector<PassRecord> last_;
    bool last_is_whole_frame_ = false;  // last_ drew all the texture holds
    bool submitted_ = false;            // since the last present
    bool all_changed_ = true;
    std::vector<PixelRect> changed_;
};

struct EncoderState {
    std::string label;
    Limits limits;
    std::vector<Command> commands;
    std::optional<std::string> error;
    bool finished = false;

    // What the open pass has set, to check each draw as it is recorded.
    struct Pass {
        std::string label;
        std::shared_ptr<TextureState> target;
        std::shared_ptr<RenderPipelineState> pipeline;
        std::vector<std::optional<cmd::SetBindGroup>> groups;
        std::vector<std::optional<cmd::SetVertexBuffer>> vertex_buffers;
        std::optional<cmd::SetIndexBuffer> index_buffer;
    };
    std::optional<Pass> pass;
    std::uint64_t pass_serial = 0;  // tells a RenderPass whether it is still the open one

    // Keeps the first error; later calls record nothing.
    void fail(std::string_view message);
    bool failed() const noexcept { return error.has_value(); }
};

struct CommandBufferState {
    std::string label;
    std::vector<Command> commands;
    std::atomic<bool> submitted{false};
};

struct EglContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;  // none for the surfaceless context
    EGLContext context = EGL_NO_CONTEXT;
    ~EglContext();
};

enum class EglPlatform { Surfaceless, X11 };

struct AdapterState {
    EglPlatform platform = EglPlatform::Surfaceless;
    void* native_display = nullptr;
    unsigned long visual = 0;  // X11: the window visual the configuration draws to; 0 for no window
    std::shared_ptr<EglContext> context;
    AdapterInfo info;
    GLint max_texture_size = 0;
};

struct PendingWrite {
    std::weak_ptr<BufferState> buffer;
    std::weak_ptr<TextureState> texture;
    std::uint64_t offset = 0;  // buffers
    Origin3d origin;           // textures: rows packed tightly, top first
    Extent3d size;
    std::vector<std::uint8_t> data;
};

struct DeviceCore {
    std::shared_ptr<AdapterState> adapter;
    std::shared_ptr<EglContext> context;
    std::thread::id main_thread;
    Limits limits;
    std::shared_ptr<ReleaseQueue> releases = std::make_shared<ReleaseQueue>();

    std::mutex pending_mutex;
    std::vector<PendingWrite> pending;

    // Main thread only from here on.
    EGLSurface draw_surface = EGL_NO_SURFACE;  // the configured window surface, if any
    GLuint vertex_array = 0;
    GLuint scratch_framebuffer = 0;
    std::atomic<std::uint64_t> gl_errors{0};

    ~DeviceCore();

    bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread; }
    // Checks the thread and makes the context current; `what` names the call for the error.
    Result<void> enter(std::string_view what);
    // Reads every pending GL error; any makes the call `what` fail.
    Result<void> check_gl(std::string_view what);
    // Applies queued writes and deletes released objects.
    void apply_pending();
    void drain_releases();

    void realize(BufferState& buffer);
    void realize(TextureState& texture);
    void realize(SamplerState& sampler);
    // Binds the texture (made if needed) as the draw framebuffer.
    void bind_target(TextureState& texture);

    Result<void> execute(const CommandBufferState& commands);
};

std::string egl_error_name(EGLint code);
std::string gl_error_name(GLenum code);

}  // namespace platform::gpu::detail
