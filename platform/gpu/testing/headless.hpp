#pragma once
// A headless GPU for tests and benchmarks: a device on EGL's surfaceless platform
// (llvmpipe where there is no GPU) and an offscreen surface read back top row first.

#include "platform/gpu/gpu.hpp"

#include <cstdint>
#include <functional>

namespace platform::gpu::testing {

struct Headless {
    Instance instance;
    Surface surface;
    Adapter adapter;
    Device device;
    Queue queue;
    SurfaceConfiguration configuration;

    // Acquires the surface texture, lets `record` fill the encoder for its view,
    // submits, presents and reads the frame back.
    Result<raster::Pixmap> frame(const std::function<void(CommandEncoder&, const TextureView&)>& record);
};

// The device, queue and an offscreen surface configured at width x height.
Result<Headless> headless(std::uint32_t width, std::uint32_t height, TextureFormat format = TextureFormat::Rgba8Unorm);

}  // namespace platform::gpu::testing
