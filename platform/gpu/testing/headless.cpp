/*
 * Builds the test GPU in the order each step needs: an offscreen surface, an adapter chosen to be
 * compatible with it, a device and queue from that adapter, then the surface configured for the
 * device. The frame method then runs one frame through acquire, record, finish, submit, present
 * and read back, and stops at the first step that fails, returning that step's error.
 */
#include "platform/gpu/testing/headless.hpp"

namespace platform::gpu::testing {

Result<Headless> headless(std::uint32_t width, std::uint32_t height, TextureFormat format) {
    Headless gpu;
    gpu.surface = gpu.instance.create_offscreen_surface();
    // The surface has to exist before the adapter is requested, since the request points at it as
    // the surface it must support.
    auto adapter = gpu.instance.request_adapter(RequestAdapterOptions{.compatible_surface = &gpu.surface});
    if (!adapter) return std::unexpected(adapter.error());
    gpu.adapter = *adapter;
    auto device = gpu.adapter.request_device();
    if (!device) return std::unexpected(device.error());
    gpu.device = device->first;
    gpu.queue = device->second;
    // Only format, width and height are set; every other field keeps the default of
    // SurfaceConfiguration.
    gpu.configuration.format = format;
    gpu.configuration.width = width;
    gpu.configuration.height = height;
    if (auto configured = gpu.surface.configure(gpu.device, gpu.configuration); !configured)
        return std::unexpected(configured.error());
    return gpu;
}

Result<raster::Pixmap> Headless::frame(const std::function<void(CommandEncoder&, const TextureView&)>& record) {
    auto frame = surface.get_current_texture();
    if (!frame) return std::unexpected(frame.error());
    auto encoder = device.create_command_encoder("Test Encoder");
    // `record` returns nothing, so any failure it causes can only come back as the error of finish
    // or of a later step.
    record(encoder, frame->texture.create_view());
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(commands.error());
    if (auto submitted = queue.submit({*commands}); !submitted) return std::unexpected(submitted.error());
    if (auto presented = frame->present(); !presented) return std::unexpected(presented.error());
    // The read comes after present, so it returns the frame that was just presented.
    return surface.read_back();
}

}  // namespace platform::gpu::testing
