/*
 * Describes GPU objects as plain values: enums, flag sets, limits and descriptor structs that
 * callers fill in before asking the device for an object. Only enums that specialise is_flag_set
 * to true get the | operator and has, so a flag set is combined and tested through its underlying
 * integer. Defaults are chosen so that a default-made descriptor is usable as it stands:
 * single-texel extents, nearest filtering, clamped addressing, blending that replaces the target,
 * and a write mask covering all four channels.
 */
#pragma once
// Plain descriptions of GPU objects, in the shape of the WebGPU interface: what the
// callers fill in before they ask the device for an object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform::gpu {

// Bit sets over a flag enum: a | b, has(set, flag).
template <class E>
struct is_flag_set : std::false_type {};
// Enums such as Backend or TextureFormat do not specialise is_flag_set, so | and has are not
// defined for them.
template <class E>
concept FlagEnum = is_flag_set<E>::value;

template <FlagEnum E>
constexpr E operator|(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    // The result can be a value with no name in the enum: Vertex | CopyDst is 32 | 8 = 40.
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}
template <FlagEnum E>
constexpr bool has(E set, E flag) noexcept {
    using U = std::underlying_type_t<E>;
    // Every bit of `flag` must be set, not just any one: has(ColorWrite::Color, ColorWrite::Red)
    // is true (7 & 1 = 1), has(ColorWrite::Color, ColorWrite::All) is false (7 & 15 = 7). has(set,
    // None) is true for any set, because None is 0.
    return (static_cast<U>(set) & static_cast<U>(flag)) == static_cast<U>(flag);
}

enum class Backend { Gl };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class PowerPreference { None, LowPower, HighPerformance };

// The names the interface prints for them: "Gl", "Cpu", "Rgba8Unorm".
std::string_view to_text(Backend backend) noexcept;
std::string_view to_text(DeviceType type) noexcept;

enum class TextureFormat { Rgba8Unorm, Rgba8UnormSrgb };
std::string_view to_text(TextureFormat format) noexcept;
bool is_srgb(TextureFormat format) noexcept;
TextureFormat remove_srgb_suffix(TextureFormat format) noexcept;

// Each named usage is one bit, so a set of usages is any sum of them.
enum class BufferUsage : std::uint32_t {
    None = 0,
    MapRead = 1,
    MapWrite = 2,
    CopySrc = 4,
    CopyDst = 8,
    Index = 16,
    Vertex = 32,
    Uniform = 64,
};
template <>
struct is_flag_set<BufferUsage> : std::true_type {};

enum class TextureUsage : std::uint32_t {
    None = 0,
    CopySrc = 1,
    CopyDst = 2,
    TextureBinding = 4,
    RenderAttachment = 16,
};
template <>
struct is_flag_set<TextureUsage> : std::true_type {};

enum class ShaderStage : std::uint32_t {
    None = 0,
    Vertex = 1,
    Fragment = 2,
};
template <>
struct is_flag_set<ShaderStage> : std::true_type {};

enum class ColorWrite : std::uint32_t {
    None = 0,
    Red = 1,
    Green = 2,
    Blue = 4,
    Alpha = 8,
    // Color is Red | Green | Blue (1 + 2 + 4); All also adds Alpha (7 + 8 = 15).
    Color = 7,
    All = 15,
};
template <>
struct is_flag_set<ColorWrite> : std::true_type {};

struct Limits {
    std::uint32_t max_texture_dimension_2d = 8192;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_vertex_buffers = 8;
    // Offsets into uniform buffers are in bytes and must be a multiple of this value, for example
    // 0, 256 or 512.
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint64_t max_uniform_buffer_binding_size = 65536;
    // 256 shifted left by 20 is 256 × 1,048,576 = 268,435,456 bytes.
    std::uint64_t max_buffer_size = 256ull << 20;
};

struct DeviceDescriptor {
    std::string label;
    Limits required_limits;
};

struct BufferDescriptor {
    std::string label;
    std::uint64_t size = 0;
    BufferUsage usage = BufferUsage::None;
};

// Each dimension defaults to 1, not 0, so a default-made extent is a single texel.
struct Extent3d {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth_or_array_layers = 1;
};

struct Origin3d {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

enum class TextureDimension { D1, D2, D3 };

struct TextureDescriptor {
    std::string label;
    Extent3d size;
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::D2;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    TextureUsage usage = TextureUsage::None;
};

// Where the rows of texture data lie in the bytes given to Queue::write_texture.
struct ImageDataLayout {
    std::uint64_t offset = 0;
    std::optional<std::uint32_t> bytes_per_row;
    std::optional<std::uint32_t> rows_per_image;
};

enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode { Nearest, Linear };

// No comparison and no border colour: nothing here uses them.
struct SamplerDescriptor {
    std::string label;
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Nearest;
    FilterMode min_filter = FilterMode::Nearest;
    FilterMode mipmap_filter = FilterMode::Nearest;
    float lod_min_clamp = 0.0f;
    // With lod_min_clamp at 0, the default range of 0 to 32 covers every mip level.
    float lod_max_clamp = 32.0f;
    std::uint16_t anisotropy_clamp = 1;
};

struct BufferBindingLayout {
    bool has_dynamic_offset = false;
    std::uint64_t min_binding_size = 0;  // 0: no minimum
};

enum class TextureSampleType { FloatFilterable, FloatUnfilterable };

struct TextureBindingLayout {
    TextureSampleType sample_type = TextureSampleType::FloatFilterable;
    bool multisampled = false;
};

enum class SamplerBindingType { Filtering, NonFiltering };

using BindingType = std::variant<BufferBindingLayout, TextureBindingLayout, SamplerBindingType>;

struct BindGroupLayoutEntry {
    std::uint32_t binding = 0;
    ShaderStage visibility = ShaderStage::None;
    // A default-made entry holds the variant's first alternative, so it is a buffer binding with
    // no dynamic offset and no minimum size.
    BindingType type;
};

struct BindGroupLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;
};

struct ShaderModuleDescriptor {
    std::string label;
    // GLSL 330 text; see platform/gpu/gpu.hpp for the conventions it follows.
    std::string source;
};

enum class VertexFormat { Float32, Float32x2, Float32x3, Float32x4 };
enum class VertexStepMode { Vertex, Instance };

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32;
    std::uint64_t offset = 0;
    std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
    // The distance in bytes from one element to the next: a single Float32x2 attribute packed
    // tightly gives a stride of 8.
    std::uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::Vertex;
    std::vector<VertexAttribute> attributes;
};

enum class BlendFactor {
    Zero,
    One,
    Src,
    OneMinusSrc,
    SrcAlpha,
    OneMinusSrcAlpha,
    Dst,
    OneMinusDst,
    DstAlpha,
    OneMinusDstAlpha,
    SrcAlphaSaturated,
    Constant,
    OneMinusConstant,
};
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };

// The defaults give source × 1 + destination × 0, so the source replaces what the target held.
struct BlendComponent {
    BlendFactor src_factor = BlendFactor::One;
    BlendFactor dst_factor = BlendFactor::Zero;
    BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
    BlendComponent color;
    BlendComponent alpha;
    // Source One, destination OneMinusSrcAlpha for colour and alpha: "over" for
    // premultiplied colour.
    static constexpr BlendState premultiplied_alpha_blending() noexcept {
        // Result = source + destination × (1 − source alpha): a source with alpha 0.25 leaves 75%
        // of the destination showing through.
        constexpr BlendComponent over{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
        return {over, over};
    }
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::optional<BlendState> blend;
    ColorWrite write_mask = ColorWrite::All;
};

enum class PrimitiveTopology { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class IndexFormat { Uint16, Uint32 };
enum class FrontFace { Ccw, Cw };
enum class Face { Front, Back };
enum class PolygonMode { Fill, Line, Point };

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    std::optional<IndexFormat> strip_index_format;
    FrontFace front_face = FrontFace::Ccw;
    std::optional<Face> cull_mode;
    PolygonMode polygon_mode = PolygonMode::Fill;
    bool unclipped_depth = false;
    bool conservative = false;
};

struct MultisampleState {
    std::uint32_t count = 1;
    // With every bit set, no sample is masked out.
    std::uint64_t mask = ~std::uint64_t{0};
    bool alpha_to_coverage_enabled = false;
};

struct Color {
    // The default is transparent black, with channels held as doubles.
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};

// Half-open ranges of vertices, indices and instances.
struct Range {
    // {0, 6} covers items 0 to 5, six in all; when start equals end the range is empty.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

enum class PresentMode { Fifo, Immediate };
// Opaque is the only composite alpha mode.
enum class CompositeAlphaMode { Opaque };

}  // namespace platform::gpu
