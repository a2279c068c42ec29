// A window surface on a private X server: what is presented is what the server shows.

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/testing/x_window.hpp"
#include "platform/window/testing/xvfb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace platform::gpu {
namespace {

// A quarter of the target in one flat colour.
constexpr const char* QUARTER_SHADER = R"(#version 330 core
#pragma clip_position 0
#ifdef VERTEX_SHADER
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef FRAGMENT_SHADER
layout(location = 0) out vec4 color;
void fs_main() { color = vec4(1.0, 0.0, 0.0, 1.0); }
#endif
)";

TEST(GpuWindowSurface, PresentedFrameIsWhatTheServerShows) {
    auto server = window::testing::Xvfb::start(320, 240);
    ASSERT_TRUE(server) << server.error();
    auto window = testing::XWindow::open(server->display(), 64, 48);
    ASSERT_TRUE(window) << window.error();

    Instance instance;
    EXPECT_EQ(instance.create_surface({(*window)->display(), 0x7fffff0}).error(),
              "the X window 0x7fffff0 cannot be read");
    auto surface = instance.create_surface({(*window)->display(), (*window)->window()});
    ASSERT_TRUE(surface) << surface.error();
    auto adapter = instance.request_adapter(RequestAdapterOptions{PowerPreference::None, false, &*surface});
    ASSERT_TRUE(adapter) << adapter.error();
    EXPECT_TRUE(adapter->is_surface_supported(*surface));
    auto capabilities = surface->get_capabilities(*adapter);
    ASSERT_FALSE(capabilities.formats.empty());
    ASSERT_FALSE(capabilities.present_modes.empty());
    auto device = adapter->request_device();
    ASSERT_TRUE(device) << device.error();
    auto& [gpu, queue] = *device;

    SurfaceConfiguration configuration;
    configuration.format = capabilities.formats[0];
    configuration.width = 64;
    configuration.height = 48;
    configuration.present_mode = capabilities.present_modes[0];
    ASSERT_TRUE(surface->configure(gpu, configuration));

    auto module = *gpu.create_shader_module({"Quarter Shader", QUARTER_SHADER});
    auto layout = *gpu.create_pipeline_layout({"Quarter Layout", {}});
    VertexBufferLayout vertices{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}};
    const ColorTargetState target{configuration.format, std::nullopt, ColorWrite::All};
    auto pipeline = gpu.create_render_pipeline({"Quarter Pipeline", layout, {module, "vs_main", {vertices}},
                                                PrimitiveState{}, MultisampleState{},
                                                FragmentState{module, "fs_main", {target}}});
    ASSERT_TRUE(pipeline) << pipeline.error();
    const std::array<float, 12> quarter{-1, 0, 0, 0, 0, 1, -1, 0, 0, 1, -1, 1};
    auto buffer = *gpu.create_buffer(
        {"Quarter", sizeof(quarter), BufferUsage::Vertex | BufferUsage::CopyDst});
    ASSERT_TRUE(queue.write_buffer(buffer, 0, std::as_bytes(std::span(quarter))));

    const auto draw = [&](Color clear) {
        auto frame = surface->get_current_texture();
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_FALSE(frame->suboptimal);
        auto encoder = gpu.create_command_encoder("Window Encoder");
        {
            auto pass = encoder.begin_render_pass({"Window Pass", {{frame->texture.create_view(), {clear}}}});
            pass.set_pipeline(*pipeline);
            pass.set_vertex_buffer(0, buffer);
            pass.draw({0, 6}, {0, 1});
        }
        auto commands = encoder.finish();
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(queue.submit({*commands}));
        auto presented = frame->present();
        ASSERT_TRUE(presented) << presented.error();
    };
    const auto shows_quarter = [&](std::uint32_t left, std::uint32_t top, std::uint32_t rest) {
        auto shown = window::testing::capture_window((*window)->display(), (*window)->window());
        ASSERT_TRUE(shown) << shown.error();
        ASSERT_EQ(shown->width, 64u);
        ASSERT_EQ(shown->height, 48u);
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const bool inside = x >= left && x < left + 32 && y >= top && y < top + 24;
                ASSERT_EQ(shown->at(x, y), inside ? 0xFF0000u : rest) << x << ", " << y;
            }
    };

    // Two frames: the second must replace the first.
    draw(Color{0, 1, 0, 1});
    draw(Color{0, 0, 1, 1});
    shows_quarter(0, 0, 0x0000FFu);

    // A frame where only the quarter moved, and one where nothing did.
    const std::array<float, 12> moved{0, -1, 1, -1, 1, 0, 0, -1, 1, 0, 0, 0};
    ASSERT_TRUE(queue.write_buffer(buffer, 0, std::as_bytes(std::span(moved))));
    draw(Color{0, 0, 1, 1});
    shows_quarter(32, 24, 0x0000FFu);
    draw(Color{0, 0, 1, 1});
    shows_quarter(32, 24, 0x0000FFu);

    // The server repaints a window it lost from the last frame, without a new one.
    (*window)->remap();
    shows_quarter(32, 24, 0x0000FFu);
    EXPECT_EQ(gpu.gl_error_count(), 0u);
}

// The process's threads by id, with their names.
std::map<std::string, std::string> threads() {
    std::map<std::string, std::string> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, out[task.path().filename().string()]);
    }
    return out;
}

// A CPU adapter runs a pool of rasteriser threads for each instance of the driver,
// for as long as its EGL display lives. The pool's threads are all started before
// the device is made (they name themselves later, as they get to run): so a second
// instance would show as threads that were not there before, whatever their names.
TEST(GpuWindowSurface, AnAdapterForNoWindowSharesTheWindowsDriver) {
    auto server = window::testing::Xvfb::start(320, 240);
    ASSERT_TRUE(server) << server.error();
    auto window = testing::XWindow::open(server->display(), 64, 48);
    ASSERT_TRUE(window) << window.error();

    const Instance instance({(*window)->display()});
    auto probe = instance.request_adapter();
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_TRUE(probe->request_device());
    auto surface = instance.create_surface({(*window)->display(), (*window)->window()});
    ASSERT_TRUE(surface) << surface.error();
    EXPECT_FALSE(probe->is_surface_supported(*surface));
    const auto before = threads();

    auto adapter = instance.request_adapter(RequestAdapterOptions{PowerPreference::None, false, &*surface});
    ASSERT_TRUE(adapter) << adapter.error();
    ASSERT_TRUE(adapter->request_device());
    std::string started;
    for (const auto& [id, name] : threads())
        if (!before.contains(id)) started += " " + id + " (" + name + ")";
    EXPECT_EQ(started, "");
}

}  // namespace
}  // namespace platform::gpu
