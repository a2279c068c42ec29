/*
 * Tests CpuSurface against a real X server from the fixture: what it refuses, that presented
 * pixels read back exactly, that a frame presented while hidden shows on mapping, and that a
 * destroyed window or a lost connection gives errors or dropped requests instead of a crash.
 */
#include "platform/window/cpu_surface.hpp"

#include "platform/log/log.hpp"
#include "platform/window/testing/x_test_fixture.hpp"

#include <X11/Xlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::window {
namespace {

using testing::RecordingHandler;
using ::testing::HasSubstr;

class CpuSurfaceTest : public testing::XServerTest {
protected:
    // EXPECT rather than ASSERT, so a failed creation is reported and the test goes on with a null
    // window.
    std::shared_ptr<Window> make_window(PhysicalSize size, bool visible) {
        WindowAttributes attributes;
        attributes.inner_size = size;
        attributes.visible = visible;
        auto window = loop().create_window(attributes);
        EXPECT_TRUE(window) << window.error();
        return window ? *window : nullptr;
    }

    // Runs the loop until the window has been exposed (mapped and drawn).
    void wait_until_exposed(const std::shared_ptr<Window>& window, bool show) {
        RecordingHandler handler;
        if (show) handler.on_resumed = [&](ActiveEventLoop&) { window->set_visible(true); };
        // The loop runs until a RedrawRequested for this window is recorded, which the loop queues
        // on its last Expose.
        handler.done = [&] { return handler.seen<RedrawRequested>(window->id()); };
        run(handler);
    }

    std::vector<std::uint32_t> read_back(const Window& window) {
        auto capture = testing::capture_window(loop().native_display(), window.id());
        EXPECT_TRUE(capture) << capture.error();
        return capture ? capture->pixels : std::vector<std::uint32_t>{};
    }
};

// Each channel stays within a byte for the sizes used here: x*4 reaches 252 at x = 63 and y*5
// reaches 235 at y = 47; x = 3, y = 2 gives 0x0C0A05.
std::vector<std::uint32_t> pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) pixels.push_back((x * 4) << 16 | (y * 5) << 8 | ((x + y) & 0xFF));
    }
    return pixels;
}

TEST_F(CpuSurfaceTest, RefusesWhatItCannotHold) {
    auto window = make_window({40, 30}, false);
    auto surface = CpuSurface::create(window);
    ASSERT_TRUE(surface) << surface.error();
    CpuSurface& s = **surface;
    EXPECT_EQ(s.buffer().error(), "the surface has no size yet");
    EXPECT_EQ(s.present().error(), "the surface has no size yet");
    // Zero, one past MAX_SIDE, and a height with the top bit set are all refused by the same
    // bounds check, and each failure leaves the size at 0 by 0.
    for (const auto& [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {32768u, 10u}, {10u, 0x80000000u}}) {
        auto resized = s.resize(w, h);
        ASSERT_FALSE(resized) << w << "x" << h;
        EXPECT_THAT(resized.error(), HasSubstr("sides must be 1 to 32767"));
    }
    EXPECT_EQ(s.size(), (PhysicalSize{0, 0}));
    ASSERT_TRUE(s.resize(40, 30));
    ASSERT_TRUE(s.buffer());
    EXPECT_EQ(s.buffer()->size(), 1200u);
    EXPECT_FALSE(CpuSurface::create(nullptr));
}

TEST_F(CpuSurfaceTest, PresentsTheBufferPixelForPixel) {
    auto window = make_window({64, 48}, true);
    // The window is mapped and exposed before the surface is made, so the read-back sees a shown
    // window.
    wait_until_exposed(window, false);
    auto surface = CpuSurface::create(window);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE((*surface)->resize(64, 48));
    const auto expected = pattern(64, 48);
    std::copy(expected.begin(), expected.end(), (*surface)->buffer()->begin());
    ASSERT_TRUE((*surface)->present());
    EXPECT_EQ(read_back(*window), expected);

    // A new size starts black and shows at the new size.
    ASSERT_TRUE((*surface)->resize(32, 24));
    EXPECT_EQ((*surface)->buffer()->front(), 0u);
    (*surface)->buffer()->front() = 0xFFFFFF;
    ASSERT_TRUE((*surface)->present());
    const auto shown = read_back(*window);
    // The read-back covers the whole 64 by 48 window; the white pixel drawn into the smaller frame
    // shows at its top left, with black next to it.
    ASSERT_EQ(shown.size(), 64u * 48u);
    EXPECT_EQ(shown[0], 0xFFFFFFu);
    EXPECT_EQ(shown[1], 0u);
}

TEST_F(CpuSurfaceTest, AFramePresentedWhileHiddenShowsWhenTheWindowIsMapped) {
    auto window = make_window({50, 20}, false);
    auto surface = CpuSurface::create(window);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE((*surface)->resize(50, 20));
    const auto expected = pattern(50, 20);
    std::copy(expected.begin(), expected.end(), (*surface)->buffer()->begin());
    ASSERT_TRUE((*surface)->present());
    // The handler draws nothing, so the pixels read back can only come from the background pixmap
    // set while the window was hidden.
    wait_until_exposed(window, true);
    EXPECT_EQ(read_back(*window), expected);
}

TEST_F(CpuSurfaceTest, FailsOnAWindowThatIsGone) {
    Display* display = static_cast<Display*>(loop().native_display());
    // A window made through Xlib alone serves as the foreign parent; destroying it destroys the
    // child as well.
    const ::Window foreign = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 30, 30, 0, 0, 0);
    WindowAttributes attributes;
    attributes.inner_size = PhysicalSize{30, 30};
    attributes.parent = foreign;
    auto window = loop().create_window(attributes);
    ASSERT_TRUE(window) << window.error();
    auto surface = CpuSurface::create(*window);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE((*surface)->resize(30, 30));
    XDestroyWindow(display, foreign);
    RecordingHandler handler;
    handler.done = [&] { return handler.seen<Destroyed>((*window)->id()); };
    // Runs until the loop has reported the child's Destroyed event.
    run(handler);
    EXPECT_EQ((*surface)->present().error(), "the window is gone");
    // 10 by 10 passes the size check, so this error comes from the gone window.
    EXPECT_EQ((*surface)->resize(10, 10).error(), "the window is gone");
}

TEST_F(CpuSurfaceTest, ALostConnectionIsSurvived) {
    platform::log::Capture log;
    auto window = make_window({40, 30}, true);
    auto surface = CpuSurface::create(window);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE((*surface)->resize(40, 30));
    ASSERT_TRUE((*surface)->present());
    RecordingHandler handler;
    handler.on_resumed = [&](ActiveEventLoop& loop) {
        // Stopping the server and clearing the wake-up leaves the loop nothing to do but notice
        // the lost connection, so run returns an error.
        server().stop();
        loop.set_wake_up(std::nullopt);
    };
    ASSERT_FALSE(loop().run(handler));
    // Requests on the dead connection are dropped; nothing may crash or hang.
    EXPECT_TRUE((*surface)->resize(20, 10));
    (*surface)->buffer()->front() = 0xFFFFFF;
    EXPECT_TRUE((*surface)->present());
    // The surface goes first, and its destructor still sends its requests on the dead connection.
    surface->reset();
    window.reset();
}

}  // namespace
}  // namespace platform::window
