#pragma once
// A thin GPU interface in the shape of WebGPU over OpenGL 3.3 core through EGL.
//
// Objects are reference-counted handles: copying one shares the object. Every
// failure is a value with a readable text.
//
// Threads: OpenGL runs on one thread only, the one that requested the device (the
// main thread). Any thread may create buffers, textures, samplers, bind groups and
// shader modules, record command encoders and write buffers and textures through
// the queue: the GL objects are made on the main thread when first used, and the
// writes are applied there before the next submit (or Device::poll). Releasing a
// handle anywhere queues the GL object's deletion for the main thread. Submitting,
// creating pipelines and everything on a surface belong to the main thread; a
// call from another thread fails with a text.
//
// Shaders are GLSL 330 texts with both stages in one text: the vertex stage is
// compiled with VERTEX_SHADER defined, the fragment stage with FRAGMENT_SHADER, and
// the entry point of each stage is renamed to main, so a text holds `void vs_main()`
// and `void fs_main()` under those guards. GLSL 330 cannot say which bind group
// entry a uniform reads, so the text says it in pragmas that GL compilers ignore:
//     #pragma bind_texture <sampler2D uniform> <group> <binding> [<group> <binding>]
//         a texture entry, optionally with the sampler entry it is sampled through;
//     #pragma bind_uniform <uniform block> <group> <binding>
//         a uniform buffer entry.
// A vertex stage that writes one of its attributes unchanged as the clip position
// (x, y, z of the attribute, w = 1) says so, which lets a surface tell where a draw
// can land (below):
//     #pragma clip_position <vertex location>
//
// GL stores what is drawn into a texture bottom row first: a shader that reads a
// drawn texture by fragment position keeps GL's lower-left origin, and read-backs
// (Surface::read_back) turn the rows so that the top row comes first.

#include "platform/gpu/types.hpp"
#include "platform/raster/pixmap.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::gpu {

namespace detail {
struct AdapterState;
struct BindGroupLayoutState;
struct BindGroupState;
struct BufferState;
struct CommandBufferState;
struct DeviceCore;
struct EncoderState;
struct PipelineLayoutState;
struct RenderPipelineState;
struct SamplerState;
struct ShaderModuleState;
struct SurfaceState;
struct TextureState;
struct Access;
}  // namespace detail

template <class T>
using Result = std::expected<T, std::string>;

class Buffer {
public:
    Buffer() = default;
    const std::string& label() const;
    std::uint64_t size() const;
    BufferUsage usage() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const Buffer&, const Buffer&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::BufferState> state_;
};

class Texture;

// The whole of a texture, its one mip level as a 2D view.
class TextureView {
public:
    TextureView() = default;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const TextureView&, const TextureView&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::TextureState> state_;
};

class Texture {
public:
    Texture() = default;
    const std::string& label() const;
    Extent3d size() const;
    TextureFormat format() const;
    TextureUsage usage() const;
    TextureView create_view() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const Texture&, const Texture&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::TextureState> state_;
};

class Sampler {
public:
    Sampler() = default;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const Sampler&, const Sampler&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::SamplerState> state_;
};

class BindGroupLayout {
public:
    BindGroupLayout() = default;
    const std::string& label() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const BindGroupLayout&, const BindGroupLayout&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::BindGroupLayoutState> state_;
};

struct BufferBinding {
    Buffer buffer;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size;  // none: to the end of the buffer
};

using BindingResource = std::variant<BufferBinding, TextureView, Sampler>;

struct BindGroupEntry {
    std::uint32_t binding = 0;
    BindingResource resource;
};

struct BindGroupDescriptor {
    std::string label;
    BindGroupLayout layout;
    std::vector<BindGroupEntry> entries;
};

class BindGroup {
public:
    BindGroup() = default;
    const std::string& label() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const BindGroup&, const BindGroup&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::BindGroupState> state_;
};

class ShaderModule {
public:
    ShaderModule() = default;
    const std::string& label() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    friend struct detail::Access;
    std::shared_ptr<detail::ShaderModuleState> state_;
};

struct PipelineLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayout> bind_group_layouts;
};

class PipelineLayout {
public:
    PipelineLayout() = default;
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    friend struct detail::Access;
    std::shared_ptr<detail::PipelineLayoutState> state_;
};

struct VertexState {
    ShaderModule module;
    std::string entry_point;
    std::vector<VertexBufferLayout> buffers;
};

struct FragmentState {
    ShaderModule module;
    std::string entry_point;
    std::vector<ColorTargetState> targets;
};

struct RenderPipelineDescriptor {
    std::string label;
    PipelineLayout layout;
    VertexState vertex;
    PrimitiveState primitive;
    MultisampleState multisample;
    std::optional<FragmentState> fragment;
};

class RenderPipeline {
public:
    RenderPipeline() = default;
    const std::string& label() const;
    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const RenderPipeline&, const RenderPipeline&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::RenderPipelineState> state_;
};

// A clear colour, or none to keep what the target holds.
struct Operations {
    std::optional<Color> clear;
    bool store = true;
};

struct RenderPassColorAttachment {
    TextureView view;
    Operations ops;
};

struct RenderPassDescriptor {
    std::string label;
    std::vector<RenderPassColorAttachment> color_attachments;
};

// Records into its encoder; ends with end() or when it goes out of scope. A wrong
// call is kept as the encoder's error, which finish() reports.
class RenderPass {
public:
    RenderPass(RenderPass&& other) noexcept
        : encoder_(std::exchange(other.encoder_, nullptr)), serial_(other.serial_) {}
    RenderPass& operator=(RenderPass&&) = delete;
    ~RenderPass() { end(); }

    void set_pipeline(const RenderPipeline& pipeline);
    void set_bind_group(std::uint32_t index, const BindGroup& group,
                        std::span<const std::uint32_t> dynamic_offsets = {});
    void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0,
                           std::optional<std::uint64_t> size = std::nullopt);
    void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0,
                          std::optional<std::uint64_t> size = std::nullopt);
    void set_blend_constant(const Color& color);
    void draw(Range vertices, Range instances);
    void draw_indexed(Range indices, std::int32_t base_vertex, Range instances);
    void end();

private:
    friend class CommandEncoder;
    RenderPass(detail::EncoderState* encoder, std::uint64_t serial) : encoder_(encoder), serial_(serial) {}
    bool usable(std::string_view call);
    bool check_draw(std::string_view call, Range vertices, Range instances, bool indexed);

    detail::EncoderState* encoder_;  // the encoder must outlive its passes
    std::uint64_t serial_;
};

class CommandBuffer {
private:
    friend struct detail::Access;
    std::shared_ptr<detail::CommandBufferState> state_;
};

class CommandEncoder {
public:
    CommandEncoder() = default;
    // At most one pass is open at a time; beginning another ends the open one.
    RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);
    // The recorded commands, or the first recording error.
    Result<CommandBuffer> finish();

private:
    friend struct detail::Access;
    std::shared_ptr<detail::EncoderState> state_;
};

class Queue {
public:
    Queue() = default;
    // Both copy the data at once and apply it on the main thread before the next
    // submit, as a WebGPU queue orders its writes.
    Result<void> write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const;
    Result<void> write_texture(const Texture& texture, Origin3d origin, std::span<const std::byte> data,
                               const ImageDataLayout& layout, Extent3d size) const;
    // The same for rows packed tightly, top first, which it takes instead of copying.
    Result<void> write_texture(const Texture& texture, Origin3d origin, std::vector<std::uint8_t> rows,
                               Extent3d size) const;
    Result<void> submit(std::vector<CommandBuffer> command_buffers) const;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::DeviceCore> state_;
};

class Device {
public:
    Device() = default;
    const Limits& limits() const;

    Result<Buffer> create_buffer(const BufferDescriptor& descriptor) const;
    // A buffer whose size is that of `contents`, filled with them.
    Result<Buffer> create_buffer_init(std::string label, std::span<const std::byte> contents, BufferUsage usage) const;
    Result<Texture> create_texture(const TextureDescriptor& descriptor) const;
    Result<Sampler> create_sampler(const SamplerDescriptor& descriptor) const;
    Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
    Result<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) const;
    Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) const;
    Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
    // Main thread: compiles and links the shader stages.
    Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
    CommandEncoder create_command_encoder(std::string label) const;

    // Main thread: applies the queued writes and deletes released GL objects.
    Result<void> poll() const;
    // Main thread: poll, then wait until the GPU has finished all submitted work.
    Result<void> wait_idle() const;
    // How many GL errors the device has met since it was made; each also failed
    // the call that met it.
    std::uint64_t gl_error_count() const;

    explicit operator bool() const noexcept { return state_ != nullptr; }
    friend bool operator==(const Device&, const Device&) = default;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::DeviceCore> state_;
};

struct AdapterInfo {
    std::string name;
    std::string vendor;
    std::string driver_info;
    DeviceType device_type = DeviceType::Other;
    Backend backend = Backend::Gl;
};

class Surface;

struct RequestAdapterOptions {
    PowerPreference power_preference = PowerPreference::None;
    bool force_fallback_adapter = false;
    const Surface* compatible_surface = nullptr;
};

class Adapter {
public:
    AdapterInfo get_info() const;
    bool is_surface_supported(const Surface& surface) const;
    // The device and its queue; the calling thread becomes the device's main thread.
    Result<std::pair<Device, Queue>> request_device(const DeviceDescriptor& descriptor = {}) const;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::AdapterState> state_;
};

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats;
    std::vector<PresentMode> present_modes;
    std::vector<CompositeAlphaMode> alpha_modes;
    TextureUsage usages = TextureUsage::None;
};

struct SurfaceConfiguration {
    TextureUsage usage = TextureUsage::RenderAttachment;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PresentMode present_mode = PresentMode::Fifo;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
    std::vector<TextureFormat> view_formats;
    std::uint32_t desired_maximum_frame_latency = 2;
};

class SurfaceTexture {
public:
    Texture texture;
    bool suboptimal = false;
    // Shows the frame: a window on a GPU swaps its buffers, a window on a CPU
    // adapter gets the pixels that changed since the last present, an offscreen
    // surface keeps the frame for read_back.
    Result<void> present();

private:
    friend struct detail::Access;
    std::shared_ptr<detail::SurfaceState> state_;
};

// The native window a surface draws into: an Xlib Display* and an X window id. The
// window layer must have installed its X error handlers.
struct XlibWindow {
    void* display = nullptr;
    unsigned long window = 0;
};

// Offscreen surfaces, and windows on a CPU adapter, draw every frame into one
// texture that keeps the last frame. The first submit of a frame that records all
// of its passes draws only where its draws differ from the last frame's (see
// clip_position above; a draw of an unknown area counts as anywhere): the picture
// is the same as if the frame were drawn whole. Such a window is shown by copying
// the changed pixels into it, and the server repaints lost pixels itself, as
// swapping a whole frame would cost a CPU adapter and the X server more than the
// drawing.
class Surface {
public:
    SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
    Result<void> configure(const Device& device, const SurfaceConfiguration& configuration) const;
    Result<SurfaceTexture> get_current_texture() const;

    // Offscreen surfaces only: the last presented frame, top row first.
    Result<raster::Pixmap> read_back() const;
    // Offscreen surfaces only: the next get_current_texture fails, as a lost window
    // surface would, so callers can test their recovery.
    void lose_next_frame() const;

private:
    friend struct detail::Access;
    std::shared_ptr<detail::SurfaceState> state_;
};

// Where an instance finds the adapters asked for without a surface.
struct InstanceDescriptor {
    // An Xlib Display*: such adapters come from the EGL display of that X display,
    // the one its windows present through, so a process that probes for an adapter
    // and then draws to a window runs one instance of the driver (on a CPU adapter,
    // one pool of rasteriser threads). Without one: EGL's surfaceless platform.
    void* x_display = nullptr;
};

// Starts loading the GPU driver for the adapters of an instance made with this
// descriptor on a thread of its own and returns at once, so that a
// request_adapter soon after finds it loaded (on a CPU adapter loading takes about
// a tenth of a second). Changes nothing else: failures show in request_adapter.
// The preload is a background task that nothing waits for: the X display must stay
// open until the process ends, as it may still be loading then.
void preload_driver(const InstanceDescriptor& descriptor);

class Instance {
public:
    explicit Instance(InstanceDescriptor descriptor = {});
    // For an X window; the adapter that presents to it uses EGL's X11 platform.
    Result<Surface> create_surface(const XlibWindow& window) const;
    // A surface without a window, for tests and benchmarks: frames are kept in a
    // texture and read back.
    Surface create_offscreen_surface() const;
    // With a window surface, an adapter on that window's display; otherwise one
    // on the descriptor's display, which presents to no surface of a window.
    Result<Adapter> request_adapter(const RequestAdapterOptions& options = {}) const;

private:
    InstanceDescriptor descriptor_;
};

}  // namespace platform::gpu
