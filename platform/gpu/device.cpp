// Making objects, the queue and the device's main-thread work.

#include "platform/gpu/glsl.hpp"
#include "platform/gpu/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace platform::gpu {

using detail::Access;

// Validates descriptors and wraps the results in shared state objects, while the GL objects behind
// them are made lazily by the realize overloads on the device's main thread. Every GL-touching
// path first calls DeviceCore::enter, which refuses other threads and makes the context current.
// Queue writes only copy their bytes into a mutex-guarded pending list, which poll and submit
// apply after first deleting the GL names that state destructors pushed onto the release queue.
// Render pipelines are the exception: they compile and link at once, so create_render_pipeline
// must run on the main thread.
std::string_view to_text(Backend) noexcept { return "Gl"; }

// Values outside the listed enumerators, such as an integer cast to DeviceType, fall through the
// switch and print as "Other".
std::string_view to_text(DeviceType type) noexcept {
    switch (type) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    }
    return "Other";
}

// Only the sRGB format is told apart; every other format prints as "Rgba8Unorm".
std::string_view to_text(TextureFormat format) noexcept {
    return format == TextureFormat::Rgba8UnormSrgb ? "Rgba8UnormSrgb" : "Rgba8Unorm";
}

bool is_srgb(TextureFormat format) noexcept { return format == TextureFormat::Rgba8UnormSrgb; }

// Returns Rgba8Unorm for every input, sRGB or not.
TextureFormat remove_srgb_suffix(TextureFormat) noexcept { return TextureFormat::Rgba8Unorm; }

namespace detail {

// Locked because state destructors call this from whichever thread drops the last handle; the GL
// deletion itself waits for drain_releases on the main thread.
void ReleaseQueue::push(GlKind kind, GLuint name) {
    std::lock_guard lock(mutex_);
    items_.emplace_back(kind, name);
}

// Swapping the list out under the lock lets the GL deletions run unlocked, and names pushed while
// they run wait for the next drain.
std::vector<std::pair<GlKind, GLuint>> ReleaseQueue::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
}

// A name of 0 means the buffer was never realized, so there is nothing to delete.
BufferState::~BufferState() {
    if (name != 0) releases->push(GlKind::Buffer, name);
}

// The framebuffer is queued before the texture, so drain_releases deletes the framebuffer before
// the texture attached to it.
TextureState::~TextureState() {
    if (framebuffer != 0) releases->push(GlKind::Framebuffer, framebuffer);
    if (name != 0) releases->push(GlKind::Texture, name);
}

SamplerState::~SamplerState() {
    if (name != 0) releases->push(GlKind::Sampler, name);
}

RenderPipelineState::~RenderPipelineState() {
    if (program != 0) releases->push(GlKind::Program, program);
}

// Linear search that returns nullptr when the binding is absent; it does not depend on the entries
// being sorted.
const BindGroupLayoutEntry* BindGroupLayoutState::find(std::uint32_t binding) const noexcept {
    for (const auto& entry : entries)
        if (entry.binding == binding) return &entry;
    return nullptr;
}

// Only buffer entries with has_dynamic_offset count; texture and sampler entries never do.
std::size_t BindGroupLayoutState::dynamic_count() const noexcept {
    return std::count_if(entries.begin(), entries.end(), [](const BindGroupLayoutEntry& entry) {
        auto* buffer = std::get_if<BufferBindingLayout>(&entry.type);
        return buffer != nullptr && buffer->has_dynamic_offset;
    });
}

namespace {
// The index test comes first, so the std::get calls on b below always find the alternative a
// holds.
bool same_type(const BindingType& a, const BindingType& b) noexcept {
    if (a.index() != b.index()) return false;
    if (auto* x = std::get_if<BufferBindingLayout>(&a)) {
        auto& y = std::get<BufferBindingLayout>(b);
        return x->has_dynamic_offset == y.has_dynamic_offset && x->min_binding_size == y.min_binding_size;
    }
    if (auto* x = std::get_if<TextureBindingLayout>(&a)) {
        auto& y = std::get<TextureBindingLayout>(b);
        return x->sample_type == y.sample_type && x->multisampled == y.multisampled;
    }
    // Neither a buffer nor a texture, and of the same index, so both sides hold a
    // SamplerBindingType.
    return std::get<SamplerBindingType>(a) == std::get<SamplerBindingType>(b);
}
}  // namespace

// Compares entries position by position and ignores labels; because create_bind_group_layout sorts
// entries by binding, layouts made from the same entries in a different order still match.
bool compatible(const BindGroupLayoutState& a, const BindGroupLayoutState& b) noexcept {
    if (&a == &b) return true;
    if (a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto& x = a.entries[i];
        const auto& y = b.entries[i];
        if (x.binding != y.binding || x.visibility != y.visibility || !same_type(x.type, y.type)) return false;
    }
    return true;
}

// Linear search over (binding, resource) pairs; nullptr when the group has no such binding.
const BoundResource* BindGroupState::find(std::uint32_t binding) const noexcept {
    for (const auto& [number, resource] : entries)
        if (number == binding) return &resource;
    return nullptr;
}

// Codes outside the list are printed in hex, so a code of 255 gives "EGL error 0x00FF".
std::string egl_error_name(EGLint code) {
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return fmt::format("EGL error 0x{:04X}", code);
    }
}

// Unknown codes are printed as hex the same way, with at least four digits.
std::string gl_error_name(GLenum code) {
    switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return fmt::format("GL error 0x{:04X}", code);
    }
}

DeviceCore::~DeviceCore() {
    // GL may only be touched on the main thread; elsewhere the context takes its
    // objects with it when EGL finally destroys it.
    if (!on_main_thread() || !enter("release the device")) return;
    // Names queued by state objects that died before the device are deleted here; the scratch
    // framebuffer and vertex array belong to the device itself.
    drain_releases();
    if (scratch_framebuffer != 0) glDeleteFramebuffers(1, &scratch_framebuffer);
    if (vertex_array != 0) glDeleteVertexArrays(1, &vertex_array);
}

// Calls eglMakeCurrent only when the current context or draw surface differs, so repeated calls on
// the main thread are cheap; the what text prefixes both error messages.
Result<void> DeviceCore::enter(std::string_view what) {
    if (!on_main_thread())
        return std::unexpected(fmt::format("{}: OpenGL runs on the device's main thread only", what));
    if (eglGetCurrentContext() != context->context || eglGetCurrentSurface(EGL_DRAW) != draw_surface) {
        if (eglMakeCurrent(context->display, draw_surface, draw_surface, context->context) != EGL_TRUE)
            return std::unexpected(
                fmt::format("{}: the OpenGL context cannot be made current ({})", what, egl_error_name(eglGetError())));
    }
    return {};
}

// glGetError returns one flag per call, so it is read repeatedly until GL_NO_ERROR, at most 32
// times; two flags give "what: OpenGL reported GL_INVALID_ENUM, GL_OUT_OF_MEMORY", and each flag
// is counted in gl_errors.
Result<void> DeviceCore::check_gl(std::string_view what) {
    std::string errors;
    for (int i = 0; i < 32; ++i) {
        GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        gl_errors.fetch_add(1);
        if (!errors.empty()) errors += ", ";
        errors += gl_error_name(code);
    }
    if (errors.empty()) return {};
    return std::unexpected(fmt::format("{}: OpenGL reported {}", what, errors));
}

// Needs the context current, so it is called only after enter succeeds; names are deleted in the
// order they were queued.
void DeviceCore::drain_releases() {
    for (auto [kind, name] : releases->take()) {
        switch (kind) {
        case GlKind::Buffer: glDeleteBuffers(1, &name); break;
        case GlKind::Texture: glDeleteTextures(1, &name); break;
        case GlKind::Framebuffer: glDeleteFramebuffers(1, &name); break;
        case GlKind::Sampler: glDeleteSamplers(1, &name); break;
        case GlKind::Program: glDeleteProgram(name); break;
        }
    }
}

// The pending list is swapped out under pending_mutex, so threads queuing writes wait only for the
// swap while the GL uploads run unlocked; writes apply in queue order, so a later write to the
// same bytes wins.
void DeviceCore::apply_pending() {
    std::vector<PendingWrite> writes;
    {
        std::lock_guard lock(pending_mutex);
        writes = std::exchange(pending, {});
    }
    for (auto& write : writes) {
        // A write whose buffer or texture has since been destroyed fails the weak_ptr lock and is
        // dropped.
        if (auto buffer = write.buffer.lock()) {
            // Realizing first sizes contents to the full buffer, so offset plus data size, already
            // checked by write_buffer, lies inside it.
            realize(*buffer);
            // Frames that keep their pixels redraw what reads a buffer only when its contents changed.
            std::byte* kept = buffer->contents.data() + write.offset;
            // Unchanged bytes skip both the upload and the version bump; writing the same 64 bytes
            // every frame leaves version as it was.
            if (std::memcmp(kept, write.data.data(), write.data.size()) == 0) continue;
            std::memcpy(kept, write.data.data(), write.data.size());
            ++buffer->version;
            // Binding to GL_COPY_WRITE_BUFFER leaves the array, element and uniform bindings that
            // drawing uses untouched.
            glBindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(write.offset),
                            static_cast<GLsizeiptr>(write.data.size()), write.data.data());
        } else if (auto texture = write.texture.lock()) {
            realize(*texture);
            // Texture writes are not compared, so every applied texture write raises version.
            ++texture->version;
            glBindTexture(GL_TEXTURE_2D, texture->name);
            // The rows arrive tightly packed at width times 4 bytes, so alignment 1 and row length
            // 0 make GL read them back to back whatever pixel-store state was left before.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(write.origin.x), static_cast<GLint>(write.origin.y),
                            static_cast<GLsizei>(write.size.width), static_cast<GLsizei>(write.size.height), GL_RGBA,
                            GL_UNSIGNED_BYTE, write.data.data());
        }
        // The texture holds the pixels now: a layer's megabytes are not kept twice while the others upload.
        std::vector<std::uint8_t>().swap(write.data);
    }
}

// A name of 0 means not yet created; later calls return at once.
void DeviceCore::realize(BufferState& buffer) {
    if (buffer.name != 0) return;
    glGenBuffers(1, &buffer.name);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name);
    // WebGPU buffers start as zeros.
    buffer.contents.resize(buffer.size, std::byte{0});
    // For create_buffer_init the contents already hold size bytes, so the resize above keeps them
    // and this upload carries the initial data; the CPU copy stays as what apply_pending compares
    // against.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(buffer.size), buffer.contents.data(), GL_DYNAMIC_DRAW);
}

void DeviceCore::realize(TextureState& texture) {
    // Only Regular textures get a GL texture of their own; the window framebuffer kind has none.
    if (texture.name != 0 || texture.kind != TextureKind::Regular) return;
    glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    // One level only: without this, mip-filtered sampling reads black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The sRGB internal format makes sampling convert the stored values from sRGB to linear.
    const GLint internal = is_srgb(texture.format) ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    // Storage is allocated with no data, leaving the pixels undefined until cleared or written.
    glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(texture.size.width),
                 static_cast<GLsizei>(texture.size.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // covered is set by queue_texture_write when a queued write spans the whole texture, which
    // would overwrite the clear, so it is skipped.
    if (texture.covered.load()) return;
    // WebGPU textures start transparent black; GL leaves them undefined.
    if (scratch_framebuffer == 0) glGenFramebuffers(1, &scratch_framebuffer);
    GLint previous = 0;
    // The caller's draw framebuffer is saved here and rebound at the end, so realizing a texture
    // does not change the current target.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratch_framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
    // A pipeline may have left colour channels masked, and glClear honours the mask, so all four
    // are enabled before clearing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Detached so the scratch framebuffer keeps no texture attached between uses.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
}

namespace {
// Values outside the listed enumerators fall back to GL_CLAMP_TO_EDGE.
GLint gl_wrap(AddressMode mode) {
    switch (mode) {
    case AddressMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return GL_REPEAT;
    case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
    }
    return GL_CLAMP_TO_EDGE;
}
}  // namespace

// Builds a GL sampler object once, from the descriptor kept by create_sampler.
void DeviceCore::realize(SamplerState& sampler) {
    if (sampler.name != 0) return;
    const auto& d = sampler.descriptor;
    glGenSamplers(1, &sampler.name);
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_S, gl_wrap(d.address_mode_u));
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_T, gl_wrap(d.address_mode_v));
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_R, gl_wrap(d.address_mode_w));
    glSamplerParameteri(sampler.name, GL_TEXTURE_MAG_FILTER,
                        d.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    // GL folds the minification and mipmap filters into one enum: Linear with a Nearest mipmap
    // filter gives GL_LINEAR_MIPMAP_NEAREST.
    GLint min = 0;
    if (d.min_filter == FilterMode::Linear)
        min = d.mipmap_filter == FilterMode::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    else
        min = d.mipmap_filter == FilterMode::Linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    glSamplerParameteri(sampler.name, GL_TEXTURE_MIN_FILTER, min);
    // create_sampler has already refused clamps with a negative minimum or a maximum below the
    // minimum.
    glSamplerParameterf(sampler.name, GL_TEXTURE_MIN_LOD, d.lod_min_clamp);
    glSamplerParameterf(sampler.name, GL_TEXTURE_MAX_LOD, d.lod_max_clamp);
}

// Binds where a pass draws: framebuffer 0 for the window, otherwise a framebuffer owned by the
// texture.
void DeviceCore::bind_target(TextureState& texture) {
    if (texture.kind == TextureKind::WindowFramebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        return;
    }
    realize(texture);
    // The framebuffer is made and the texture attached on first use only; later calls just bind
    // it.
    if (texture.framebuffer == 0) {
        glGenFramebuffers(1, &texture.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.framebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
        return;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.framebuffer);
}

}  // namespace detail

// Handles

const std::string& Buffer::label() const { return state_->label; }
std::uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }

const std::string& Texture::label() const { return state_->label; }
Extent3d Texture::size() const { return state_->size; }
TextureFormat Texture::format() const { return state_->format; }
TextureUsage Texture::usage() const { return state_->usage; }
// The view shares the texture's state, so each view covers the whole texture.
TextureView Texture::create_view() const { return Access::wrap<TextureView>(state_); }

const std::string& BindGroupLayout::label() const { return state_->label; }
const std::string& BindGroup::label() const { return state_->label; }
const std::string& ShaderModule::label() const { return state_->label; }
const std::string& RenderPipeline::label() const { return state_->label; }

// Device

namespace {

// Builds messages such as "Failed to create buffer 'quad': it has no usage".
std::unexpected<std::string> creation_error(std::string_view kind, std::string_view label, std::string_view why) {
    return std::unexpected(fmt::format("Failed to create {} '{}': {}", kind, label, why));
}

// Anything that is neither a buffer nor a texture layout is named a sampler; buffer layouts are
// called uniform buffers, the only buffer usage create_bind_group accepts.
std::string_view binding_kind(const BindingType& type) {
    if (std::holds_alternative<BufferBindingLayout>(type)) return "a uniform buffer";
    if (std::holds_alternative<TextureBindingLayout>(type)) return "a texture";
    return "a sampler";
}

}  // namespace

const Limits& Device::limits() const { return state_->limits; }

// Validates and records only; no GL work happens, so enter is not called and the GL buffer waits
// for realize.
Result<Buffer> Device::create_buffer(const BufferDescriptor& descriptor) const {
    const auto& label = descriptor.label;
    if (descriptor.usage == BufferUsage::None) return creation_error("buffer", label, "it has no usage");
    if (has(descriptor.usage, BufferUsage::MapRead) || has(descriptor.usage, BufferUsage::MapWrite))
        return creation_error("buffer", label, "mapped buffers are not offered");
    // A size of 0 passes; only sizes over the device limit are refused.
    if (descriptor.size > state_->limits.max_buffer_size)
        return creation_error(
            "buffer", label,
            fmt::format("{} bytes is over the limit of {}", descriptor.size, state_->limits.max_buffer_size));
    auto buffer = std::make_shared<detail::BufferState>();
    buffer->label = descriptor.label;
    buffer->size = descriptor.size;
    buffer->usage = descriptor.usage;
    // Each buffer carries the device's release queue so its destructor can queue its GL name for
    // deletion on the main thread.
    buffer->releases = state_->releases;
    return Access::wrap<Buffer>(std::move(buffer));
}

Result<Buffer> Device::create_buffer_init(std::string label, std::span<const std::byte> contents,
                                          BufferUsage usage) const {
    // The size comes from the contents; a failed creation is returned unchanged.
    auto buffer = create_buffer(BufferDescriptor{std::move(label), contents.size(), usage});
    // The bytes go into the CPU copy only and are uploaded when realize first creates the GL
    // buffer.
    if (buffer) Access::state(*buffer)->contents.assign(contents.begin(), contents.end());
    return buffer;
}

// Validates the descriptor without GL work; the texture is allocated and cleared later by realize.
Result<Texture> Device::create_texture(const TextureDescriptor& descriptor) const {
    const auto& label = descriptor.label;
    const auto max = state_->limits.max_texture_dimension_2d;
    if (descriptor.dimension != TextureDimension::D2)
        return creation_error("texture", label, "only 2D textures are offered");
    if (descriptor.mip_level_count != 1)
        return creation_error("texture", label,
                              fmt::format("{} mip levels asked, only 1 is offered", descriptor.mip_level_count));
    if (descriptor.sample_count != 1)
        return creation_error("texture", label,
                              fmt::format("{} samples asked, only 1 is offered", descriptor.sample_count));
    if (descriptor.size.depth_or_array_layers != 1)
        return creation_error("texture", label, "only one layer is offered");
    const auto [width, height, layers] = descriptor.size;
    // With a limit of 8192, 8192 x 1 is accepted while 0 x 16 and 8193 x 16 are refused.
    if (width == 0 || height == 0 || width > max || height > max)
        return creation_error("texture", label,
                              fmt::format("{} x {} is outside 1 to {} pixels a side", width, height, max));
    if (descriptor.usage == TextureUsage::None) return creation_error("texture", label, "it has no usage");
    auto texture = std::make_shared<detail::TextureState>();
    texture->label = descriptor.label;
    texture->size = descriptor.size;
    texture->format = descriptor.format;
    texture->usage = descriptor.usage;
    texture->releases = state_->releases;
    return Access::wrap<Texture>(std::move(texture));
}

// Like the other creators, this records the descriptor; the GL sampler is made by realize.
Result<Sampler> Device::create_sampler(const SamplerDescriptor& descriptor) const {
    if (descriptor.anisotropy_clamp != 1)
        return creation_error("sampler", descriptor.label, "anisotropic filtering is not offered");
    // Written as negated comparisons so a NaN bound fails too; 0 to 32 is accepted, 2 to 1
    // refused.
    if (!(descriptor.lod_min_clamp >= 0.0f) || !(descriptor.lod_max_clamp >= descriptor.lod_min_clamp))
        return creation_error("sampler", descriptor.label,
                              fmt::format("the level-of-detail clamp {} to {} is no range from 0 up",
                                          descriptor.lod_min_clamp, descriptor.lod_max_clamp));
    auto sampler = std::make_shared<detail::SamplerState>();
    sampler->descriptor = descriptor;
    sampler->releases = state_->releases;
    return Access::wrap<Sampler>(std::move(sampler));
}

Result<BindGroupLayout> Device::create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const {
    const auto& label = descriptor.label;
    auto layout = std::make_shared<detail::BindGroupLayoutState>();
    layout->label = descriptor.label;
    layout->entries = descriptor.entries;
    // Sorting makes duplicate bindings adjacent, so {3, 0, 3} becomes {0, 3, 3} and the second 3
    // is refused; the stored entries stay sorted, which compatible relies on.
    std::sort(layout->entries.begin(), layout->entries.end(),
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const auto& entry = layout->entries[i];
        if (i > 0 && layout->entries[i - 1].binding == entry.binding)
            return creation_error("bind group layout", label, fmt::format("binding {} appears twice", entry.binding));
        if (entry.visibility == ShaderStage::None)
            return creation_error("bind group layout", label,
                                  fmt::format("binding {} is visible to no stage", entry.binding));
        if (auto* texture = std::get_if<TextureBindingLayout>(&entry.type); texture && texture->multisampled)
            return creation_error("bind group layout", label, "multisampled textures are not offered");
    }
    return Access::wrap<BindGroupLayout>(std::move(layout));
}

// With as many entries as the layout, and every distinct layout binding found among them, the
// descriptor's bindings are exactly the layout's; entries are stored in layout order.
Result<BindGroup> Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
    const auto& label = descriptor.label;
    const auto fail = [&](std::string why) { return creation_error("bind group", label, why); };
    const auto& layout = Access::state(descriptor.layout);
    if (!layout) return fail("it has no layout");
    if (descriptor.entries.size() != layout->entries.size())
        return fail(fmt::format("it has {} entries, its layout '{}' {}", descriptor.entries.size(), layout->label,
                                layout->entries.size()));
    auto group = std::make_shared<detail::BindGroupState>();
    group->label = descriptor.label;
    group->layout = layout;
    for (const auto& layout_entry : layout->entries) {
        const auto binding = layout_entry.binding;
        auto found = std::find_if(descriptor.entries.begin(), descriptor.entries.end(),
                                  [&](const BindGroupEntry& e) { return e.binding == binding; });
        if (found == descriptor.entries.end()) return fail(fmt::format("binding {} is missing", binding));
        const auto expected_kind = binding_kind(layout_entry.type);

        if (auto* buffer_layout = std::get_if<BufferBindingLayout>(&layout_entry.type)) {
            auto* binding_value = std::get_if<BufferBinding>(&found->resource);
            if (!binding_value || !binding_value->buffer)
                return fail(fmt::format("binding {} must be {}", binding, expected_kind));
            const auto& buffer = Access::state(binding_value->buffer);
            if (!has(buffer->usage, BufferUsage::Uniform))
                return fail(fmt::format("buffer '{}' of binding {} has no uniform usage", buffer->label, binding));
            const auto offset = binding_value->offset;
            // Checked before the subtraction below, so buffer->size - offset cannot wrap around.
            if (offset > buffer->size)
                return fail(fmt::format("binding {} starts at {}, past the end of buffer '{}' ({} bytes)", binding,
                                        offset, buffer->label, buffer->size));
            // Without a size the binding takes the rest: a 256-byte buffer bound at offset 192
            // gets 64 bytes.
            const auto size = binding_value->size.value_or(buffer->size - offset);
            if (size == 0 || size > buffer->size - offset)
                return fail(fmt::format("binding {} wants {} bytes from {} of buffer '{}', which has {}", binding, size,
                                        offset, buffer->label, buffer->size));
            if (offset % state_->limits.min_uniform_buffer_offset_alignment != 0)
                return fail(fmt::format("binding {} offset {} is not a multiple of {}", binding, offset,
                                        state_->limits.min_uniform_buffer_offset_alignment));
            // The layout's min_binding_size sets the lower bound; a minimum of 0 accepts any size
            // that passed the check above.
            if (size < buffer_layout->min_binding_size || size > state_->limits.max_uniform_buffer_binding_size)
                return fail(fmt::format("binding {} has {} bytes, outside {} to {}", binding, size,
                                        buffer_layout->min_binding_size,
                                        state_->limits.max_uniform_buffer_binding_size));
            group->entries.emplace_back(binding,
                                        detail::BoundBuffer{buffer, offset, size, buffer_layout->has_dynamic_offset});
        } else if (std::holds_alternative<TextureBindingLayout>(layout_entry.type)) {
            auto* view = std::get_if<TextureView>(&found->resource);
            // A missing alternative and an empty view handle are refused alike.
            if (!view || !*view) return fail(fmt::format("binding {} must be {}", binding, expected_kind));
            const auto& texture = Access::state(*view);
            if (!has(texture->usage, TextureUsage::TextureBinding))
                return fail(
                    fmt::format("texture '{}' of binding {} has no texture-binding usage", texture->label, binding));
            group->entries.emplace_back(binding, texture);
        } else {
            auto* sampler = std::get_if<Sampler>(&found->resource);
            if (!sampler || !*sampler) return fail(fmt::format("binding {} must be {}", binding, expected_kind));
            const auto& state = Access::state(*sampler);
            const auto& d = state->descriptor;
            // Any one linear filter counts as filtering; only NonFiltering layout entries refuse
            // it, other sampler types accept either.
            const bool filters = d.mag_filter == FilterMode::Linear || d.min_filter == FilterMode::Linear ||
                                 d.mipmap_filter == FilterMode::Linear;
            if (std::get<SamplerBindingType>(layout_entry.type) == SamplerBindingType::NonFiltering && filters)
                return fail(
                    fmt::format("sampler '{}' of binding {} filters, its layout entry does not", d.label, binding));
            group->entries.emplace_back(binding, state);
        }
    }
    return Access::wrap<BindGroup>(std::move(group));
}

// Parsing only; no GL shader exists until a pipeline compiles the module's stages.
Result<ShaderModule> Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
    auto state = detail::parse_shader(descriptor.label, descriptor.source);
    if (!state) return std::unexpected(state.error());
    return Access::wrap<ShaderModule>(std::make_shared<detail::ShaderModuleState>(std::move(*state)));
}

Result<PipelineLayout> Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
    // Refused before any group is checked; an empty handle at index i names that index in the
    // error.
    if (descriptor.bind_group_layouts.size() > state_->limits.max_bind_groups)
        return creation_error("pipeline layout", descriptor.label,
                              fmt::format("{} bind groups is over the limit of {}",
                                          descriptor.bind_group_layouts.size(), state_->limits.max_bind_groups));
    auto layout = std::make_shared<detail::PipelineLayoutState>();
    layout->label = descriptor.label;
    for (std::size_t i = 0; i < descriptor.bind_group_layouts.size(); ++i) {
        const auto& group = Access::state(descriptor.bind_group_layouts[i]);
        if (!group)
            return creation_error("pipeline layout", descriptor.label, fmt::format("bind group {} has no layout", i));
        layout->groups.push_back(group);
    }
    return Access::wrap<PipelineLayout>(std::move(layout));
}

namespace {

// A shader's or program's info log without its trailing line ends.
template <class GetLength, class GetLog>
std::string info_log(GLuint object, GetLength get_length, GetLog get_log) {
    // The reported length counts the terminating null; max(length, 1) keeps the buffer non-empty
    // when there is no log, and a log "error\n" of length 7 comes back as "error".
    GLint length = 0;
    get_length(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    get_log(object, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// A shader object, deleted when it goes: a linked program keeps what it needs.
class ShaderObject {
public:
    // Owns one GL shader name; moving leaves the source at 0 so only one object deletes it, and
    // move assignment is refused.
    explicit ShaderObject(GLenum kind) : name_(glCreateShader(kind)) {}
    ShaderObject(ShaderObject&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    ShaderObject& operator=(ShaderObject&&) = delete;
    ~ShaderObject() {
        if (name_ != 0) glDeleteShader(name_);
    }
    GLuint name() const noexcept { return name_; }

private:
    GLuint name_;
};

// Compiles one stage; the shader, or the compiler's log.
Result<ShaderObject> compile_stage(const detail::ShaderModuleState& module, ShaderStage stage, std::string_view entry) {
    const auto stage_name = stage == ShaderStage::Vertex ? "vertex" : "fragment";
    // GLSL text is produced per stage from the module source and the entry point; a failure names
    // the stage and module.
    auto text = glsl_stage_source(module.source, stage, entry);
    if (!text) return std::unexpected(fmt::format("the {} stage of '{}': {}", stage_name, module.label, text.error()));
    ShaderObject shader(stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text->c_str();
    glShaderSource(shader.name(), 1, &source, nullptr);
    glCompileShader(shader.name());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.name(), GL_COMPILE_STATUS, &ok);
    // On success the shader moves out in the Result; on failure it is destroyed and deleted after
    // its log is read.
    if (ok == GL_TRUE) return shader;
    const std::string log = info_log(shader.name(), glGetShaderiv, glGetShaderInfoLog);
    return std::unexpected(fmt::format("the {} stage of '{}' does not compile: {}", stage_name, module.label, log));
}

}  // namespace

// Unlike the other creators, this compiles and links at once, so it enters the context first and
// fails off the main thread.
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
    const auto& label = descriptor.label;
    const auto fail = [&](std::string why) { return creation_error("render pipeline", label, why); };
    if (auto entered = state_->enter("create a render pipeline"); !entered) return fail(entered.error());

    const auto& layout = Access::state(descriptor.layout);
    const auto& vertex_module = Access::state(descriptor.vertex.module);
    if (!layout) return fail("it has no pipeline layout");
    if (!vertex_module) return fail("it has no vertex shader module");
    // A fragment stage is required, with a module behind it.
    if (!descriptor.fragment || !Access::state(descriptor.fragment->module)) return fail("it has no fragment stage");
    const auto& fragment = *descriptor.fragment;
    const auto& fragment_module = Access::state(fragment.module);
    if (fragment.targets.size() != 1)
        return fail(fmt::format("it has {} colour targets, exactly 1 is offered", fragment.targets.size()));
    const auto& multisample = descriptor.multisample;
    if (multisample.count != 1 || multisample.alpha_to_coverage_enabled)
        return fail("multisampling and alpha to coverage are not offered");
    const auto& primitive = descriptor.primitive;
    if (primitive.unclipped_depth || primitive.conservative)
        return fail("unclipped depth and conservative rasterisation are not offered");
    const bool strip = primitive.topology == PrimitiveTopology::LineStrip ||
                       primitive.topology == PrimitiveTopology::TriangleStrip;
    // A strip index format is accepted only with LineStrip or TriangleStrip.
    if (primitive.strip_index_format && !strip) return fail("a strip index format needs a strip topology");
    if (descriptor.vertex.buffers.size() > state_->limits.max_vertex_buffers)
        return fail(fmt::format("{} vertex buffers is over the limit of {}", descriptor.vertex.buffers.size(),
                                state_->limits.max_vertex_buffers));
    // Bit n is set once location n is used, across all vertex buffers, which catches a location
    // given twice in different buffers.
    std::uint32_t locations = 0;
    for (const auto& buffer : descriptor.vertex.buffers) {
        for (const auto& attribute : buffer.attributes) {
            // The attribute size is taken as 4 bytes per step of the format's enumerator value; a
            // value of 2 counts as 12 bytes.
            const std::uint64_t size = 4 * (static_cast<std::uint64_t>(attribute.format) + 1);
            // Checked before shifting, so the shifts below stay inside the 32-bit mask.
            if (attribute.shader_location >= 16)
                return fail(fmt::format("vertex location {} is over the limit of 15", attribute.shader_location));
            if (locations & (1u << attribute.shader_location))
                return fail(fmt::format("vertex location {} is given twice", attribute.shader_location));
            locations |= 1u << attribute.shader_location;
            // A stride of 0 skips the check; with stride 16, an attribute of 12 bytes at offset 8
            // ends at 20 and is refused.
            if (buffer.array_stride != 0 && attribute.offset + size > buffer.array_stride)
                return fail(fmt::format("vertex location {} ends past the stride of {} bytes",
                                        attribute.shader_location, buffer.array_stride));
        }
    }

    // Every binding the shaders name must be an entry of the right kind in the layout.
    auto pipeline = std::make_shared<detail::RenderPipelineState>();
    // Names used by both stages are kept once, vertex stage first; this order later sets texture
    // units and uniform binding points.
    for (const auto* module : {vertex_module.get(), fragment_module.get()}) {
        for (const auto& texture : module->textures)
            if (std::none_of(pipeline->textures.begin(), pipeline->textures.end(),
                             [&](const auto& t) { return t.name == texture.name; }))
                pipeline->textures.push_back(texture);
        for (const auto& uniform : module->uniforms)
            if (std::none_of(pipeline->uniforms.begin(), pipeline->uniforms.end(),
                             [&](const auto& u) { return u.name == uniform.name; }))
                pipeline->uniforms.push_back(uniform);
    }
    // type_index follows the BindingType alternatives: 0 buffer, 1 texture, 2 sampler; a group
    // index past the layout or an absent binding also fails.
    const auto check_slot = [&](const std::string& name, detail::Slot slot, std::size_t type_index) -> Result<void> {
        const BindGroupLayoutEntry* entry =
            slot.group < layout->groups.size() ? layout->groups[slot.group]->find(slot.binding) : nullptr;
        if (!entry || entry->type.index() != type_index) {
            const auto kind = type_index == 0 ? "uniform buffer" : type_index == 1 ? "texture" : "sampler";
            return std::unexpected(fmt::format(
                "the shaders read \"{}\" from group {} binding {}, where the layout has no {} entry", name,
                slot.group, slot.binding, kind));
        }
        return {};
    };
    for (const auto& texture : pipeline->textures) {
        if (auto ok = check_slot(texture.name, texture.texture, 1); !ok) return fail(ok.error());
        // Only textures the shaders pair with a sampler have a sampler slot to check.
        if (texture.sampler)
            if (auto ok = check_slot(texture.name, *texture.sampler, 2); !ok) return fail(ok.error());
    }
    for (const auto& uniform : pipeline->uniforms)
        if (auto ok = check_slot(uniform.name, uniform.buffer, 0); !ok) return fail(ok.error());

    // Compiled only after the layout checks pass; each ShaderObject deletes its shader when this
    // function returns.
    auto vertex_shader = compile_stage(*vertex_module, ShaderStage::Vertex, descriptor.vertex.entry_point);
    if (!vertex_shader) return fail(vertex_shader.error());
    auto fragment_shader = compile_stage(*fragment_module, ShaderStage::Fragment, fragment.entry_point);
    if (!fragment_shader) return fail(fragment_shader.error());
    // The pipeline owns the program from the start, so every way out releases it.
    pipeline->releases = state_->releases;
    pipeline->program = glCreateProgram();
    const GLuint program = pipeline->program;
    glAttachShader(program, vertex_shader->name());
    glAttachShader(program, fragment_shader->name());
    glLinkProgram(program);
    // Detaching after the link leaves the program working and lets the shader objects be deleted
    // at return.
    glDetachShader(program, vertex_shader->name());
    glDetachShader(program, fragment_shader->name());
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // On this return the pipeline state is destroyed, and its destructor queues the program for
    // deletion.
    if (linked != GL_TRUE) {
        return fail(fmt::format("the shaders do not link: {}", info_log(program, glGetProgramiv, glGetProgramInfoLog)));
    }
    // GLSL 330 has no binding layouts: texture unit i and uniform binding point i are
    // given here, in the order of the pragmas.
    glUseProgram(program);
    // Texture i samples from unit i; a location of -1 means the linker dropped the uniform, so it
    // is skipped.
    for (std::size_t i = 0; i < pipeline->textures.size(); ++i) {
        GLint location = glGetUniformLocation(program, pipeline->textures[i].name.c_str());
        if (location >= 0) glUniform1i(location, static_cast<GLint>(i));
    }
    for (std::size_t i = 0; i < pipeline->uniforms.size(); ++i) {
        GLuint index = glGetUniformBlockIndex(program, pipeline->uniforms[i].name.c_str());
        // GL_INVALID_INDEX means the block is not active in the linked program; its binding point
        // and size are left as parsed.
        if (index == GL_INVALID_INDEX) continue;
        glUniformBlockBinding(program, index, static_cast<GLuint>(i));
        GLint size = 0;
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        // The block size comes from GL; a negative value is stored as 0.
        pipeline->uniforms[i].size = static_cast<std::uint64_t>(std::max(size, 0));
    }
    glUseProgram(0);
    pipeline->label = label;
    pipeline->clip_position = vertex_module->clip_position;
    pipeline->layout = layout;
    pipeline->buffers = descriptor.vertex.buffers;
    pipeline->primitive = primitive;
    pipeline->target = fragment.targets[0];
    // Catches errors raised while linking or setting units and binding points; failing here also
    // releases the program.
    if (auto checked = state_->check_gl("create a render pipeline"); !checked) return fail(checked.error());
    return Access::wrap<RenderPipeline>(std::move(pipeline));
}

// Needs no GL work; the encoder takes its own copy of the device limits.
CommandEncoder Device::create_command_encoder(std::string label) const {
    auto encoder = std::make_shared<detail::EncoderState>();
    encoder->label = std::move(label);
    encoder->limits = state_->limits;
    return Access::wrap<CommandEncoder>(std::move(encoder));
}

Result<void> Device::poll() const {
    if (auto entered = state_->enter("poll the device"); !entered) return entered;
    // What was dropped goes first, so that it is not kept beside what replaces it.
    state_->drain_releases();
    // Queued writes reach GL only here or in submit, on the main thread.
    state_->apply_pending();
    return state_->check_gl("poll the device");
}

Result<void> Device::wait_idle() const {
    if (auto polled = poll(); !polled) return polled;
    // Blocks until GL has finished every command issued so far.
    glFinish();
    return state_->check_gl("wait for the device");
}

// Counts each GL error flag check_gl has read since the device was made.
std::uint64_t Device::gl_error_count() const { return state_->gl_errors.load(); }

// Queue

Result<void> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const {
    // Needs no GL work and takes no context, so any thread may call it; the bytes are applied at
    // the next poll or submit.
    const auto& state = Access::state(buffer);
    if (!state) return std::unexpected(std::string("Failed to write buffer: there is no buffer"));
    const auto fail = [&](std::string why) {
        return std::unexpected(fmt::format("Failed to write buffer '{}': {}", state->label, why));
    };
    if (!has(state->usage, BufferUsage::CopyDst)) return fail("it has no copy-destination usage");
    if (offset % 4 != 0 || data.size() % 4 != 0)
        return fail(fmt::format("offset {} and size {} must be multiples of 4", offset, data.size()));
    // Written to avoid overflow: with 256 bytes, 8 bytes at offset 252 fail because 8 > 256 - 252.
    if (offset > state->size || data.size() > state->size - offset)
        return fail(fmt::format("{} bytes at {} do not fit in {} bytes", data.size(), offset, state->size));
    detail::PendingWrite write;
    write.buffer = state;
    write.offset = offset;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // The bytes are copied, so the caller may reuse its span at once.
    write.data.assign(bytes, bytes + data.size());
    std::lock_guard lock(state_->pending_mutex);
    state_->pending.push_back(std::move(write));
    return {};
}

namespace {

// Why a write of width x height pixels at the origin does not fit the texture, or nothing.
std::optional<std::string> texture_write_refused(const detail::TextureState& state, Origin3d origin, Extent3d size) {
    // Surface textures have no GL texture that a write could reach.
    if (state.kind != detail::TextureKind::Regular) return std::string("a surface's texture cannot be written");
    if (!has(state.usage, TextureUsage::CopyDst)) return std::string("it has no copy-destination usage");
    if (origin.z != 0 || size.depth_or_array_layers != 1) return std::string("textures have one layer");
    const auto& whole = state.size;
    // Subtractions come after the origin checks, so they cannot wrap: on a texture 100 wide, 20
    // pixels at x 90 fail because 20 > 10.
    if (origin.x > whole.width || size.width > whole.width - origin.x || origin.y > whole.height ||
        size.height > whole.height - origin.y)
        return fmt::format("{} x {} at ({}, {}) does not fit in {} x {}", size.width, size.height, origin.x, origin.y,
                           whole.width, whole.height);
    return std::nullopt;
}

void queue_texture_write(detail::DeviceCore& core, const std::shared_ptr<detail::TextureState>& state,
                         Origin3d origin, Extent3d size, std::vector<std::uint8_t> rows) {
    const auto& whole = state->size;
    // A write covering the whole texture marks it covered before it is queued, so a realize during
    // the next apply skips its clear; textures already realized are not affected.
    if (origin.x == 0 && origin.y == 0 && size.width == whole.width && size.height == whole.height)
        state->covered.store(true);
    detail::PendingWrite write;
    write.texture = state;
    write.origin = origin;
    write.size = size;
    write.data = std::move(rows);
    std::lock_guard lock(core.pending_mutex);
    core.pending.push_back(std::move(write));
}

}  // namespace

Result<void> Queue::write_texture(const Texture& texture, Origin3d origin, std::span<const std::byte> data,
                                  const ImageDataLayout& layout, Extent3d size) const {
    const auto& state = Access::state(texture);
    if (!state) return std::unexpected(std::string("Failed to write texture: there is no texture"));
    const auto fail = [&](std::string why) {
        return std::unexpected(fmt::format("Failed to write texture '{}': {}", state->label, why));
    };
    if (auto refused = texture_write_refused(*state, origin, size)) return fail(*refused);
    // Rows are 4 bytes per pixel: a width of 10 gives 40-byte rows.
    const std::uint64_t row = std::uint64_t{size.width} * 4;
    // One row needs no pitch, several do.
    if (size.height > 1 && !layout.bytes_per_row) return fail("several rows need a row pitch");
    const std::uint64_t pitch = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row));
    if (pitch < row) return fail(fmt::format("a row pitch of {} bytes is less than the {} bytes of a row", pitch, row));
    if (layout.rows_per_image && *layout.rows_per_image < size.height)
        return fail(
            fmt::format("{} rows per image is less than the {} rows written", *layout.rows_per_image, size.height));
    // The last row needs only its own bytes, not a full pitch: offset 16, pitch 64, 3 rows of 40
    // bytes need 16 + 128 + 40 = 184.
    const std::uint64_t needed = size.height == 0 ? 0 : layout.offset + pitch * (size.height - 1) + row;
    if (data.size() < needed) return fail(fmt::format("{} bytes given, {} needed", data.size(), needed));
    // A zero-area write passes validation but queues nothing.
    if (size.width == 0 || size.height == 0) return {};

    // Repacks to tight rows, dropping the pitch padding, to match the unpack settings in
    // apply_pending.
    std::vector<std::uint8_t> rows(row * size.height);
    for (std::uint32_t y = 0; y < size.height; ++y)
        std::memcpy(rows.data() + row * y, data.data() + layout.offset + pitch * y, row);
    queue_texture_write(*state_, state, origin, size, std::move(rows));
    return {};
}

Result<void> Queue::write_texture(const Texture& texture, Origin3d origin, std::vector<std::uint8_t> rows,
                                  Extent3d size) const {
    const auto& state = Access::state(texture);
    if (!state) return std::unexpected(std::string("Failed to write texture: there is no texture"));
    const auto fail = [&](std::string why) {
        return std::unexpected(fmt::format("Failed to write texture '{}': {}", state->label, why));
    };
    if (auto refused = texture_write_refused(*state, origin, size)) return fail(*refused);
    const std::uint64_t needed = std::uint64_t{size.width} * 4 * size.height;
    // The rows must already be tightly packed: 10 x 3 pixels need exactly 120 bytes, and they are
    // moved, not copied.
    if (rows.size() != needed) return fail(fmt::format("{} bytes given, {} needed", rows.size(), needed));
    if (size.width == 0 || size.height == 0) return {};
    queue_texture_write(*state_, state, origin, size, std::move(rows));
    return {};
}

Result<void> Queue::submit(std::vector<CommandBuffer> command_buffers) const {
    if (auto entered = state_->enter("Failed to submit"); !entered) return entered;
    for (const auto& buffer : command_buffers) {
        const auto& state = Access::state(buffer);
        // The atomic exchange marks each command buffer, so one submitted twice, even from two
        // threads, is refused the second time.
        if (!state || state->submitted.exchange(true))
            return std::unexpected(fmt::format("Failed to submit: command buffer '{}' was submitted before",
                                               state ? state->label : std::string()));
    }
    // What was dropped goes first, so that it is not kept beside what replaces it.
    state_->drain_releases();
    // Pending writes are applied before any command runs, so commands see every write queued
    // before this submit.
    state_->apply_pending();
    for (const auto& buffer : command_buffers)
        if (auto executed = state_->execute(*Access::state(buffer)); !executed) return executed;
    return state_->check_gl("Failed to submit");
}

}  // namespace platform::gpu
