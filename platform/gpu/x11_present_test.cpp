// The presenter that copies CPU frames into an X window: a failure at any step of
// its making frees what the steps before made (run it under LeakSanitizer to see
// the heap), and a presenter that went without shared memory still shows frames.

#include "platform/gpu/x11_present.hpp"

#include "platform/gpu/testing/x_window.hpp"
#include "platform/window/testing/xvfb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform::gpu::detail {
namespace {

using Step = X11Presenter::Step;

// The shared memory segments mapped into this process.
std::size_t shared_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);) count += line.find("SYSV") != std::string::npos;
    return count;
}

X11Presenter::FailingSteps failing(std::initializer_list<Step> steps) {
    X11Presenter::FailingSteps set;
    for (const Step step : steps) set.set(static_cast<std::size_t>(step));
    return set;
}

TEST(X11Presenter, AFailedStepFreesWhatWasMadeAndSharedMemoryIsOptional) {
    auto server = window::testing::Xvfb::start(320, 240);
    ASSERT_TRUE(server) << server.error();
    auto window = testing::XWindow::open(server->display(), 64, 48);
    ASSERT_TRUE(window) << window.error();
    void* display = (*window)->display();
    const std::size_t mapped_before = shared_mappings();

    const struct {
        std::initializer_list<Step> failing;
        std::optional<std::string> error;  // none: it is made
        bool shares_memory;
    } cases[] = {
        {{}, std::nullopt, true},
        // Each step of the shared room: the pieces go through the socket instead.
        {{Step::SharedImage}, std::nullopt, false},
        {{Step::SharedSegment}, std::nullopt, false},
        {{Step::MapSegment}, std::nullopt, false},
        {{Step::AttachSegment}, std::nullopt, false},
        {{Step::SharedImage, Step::OwnImage}, "Xlib refused the image", false},
        {{Step::Gc}, "Xlib refused the graphics context", false},
        {{Step::AttachSegment, Step::Gc}, "Xlib refused the graphics context", false},
    };
    std::uint32_t colour = 0x102030;
    for (const auto& c : cases) {
        const std::string name = "case with " + std::to_string(c.failing.size()) + " failing steps, first " +
                                 std::to_string(c.failing.size() ? static_cast<int>(*c.failing.begin()) : -1);
        auto presenter = X11Presenter::create(display, (*window)->window(), 64, 48, failing(c.failing));
        if (c.error) {
            ASSERT_FALSE(presenter) << name;
            EXPECT_EQ(presenter.error(), *c.error) << name;
            EXPECT_EQ(shared_mappings(), mapped_before) << name;
            continue;
        }
        ASSERT_TRUE(presenter) << name << ": " << presenter.error();
        EXPECT_EQ(shared_mappings(), mapped_before + (c.shares_memory ? 1 : 0)) << name;

        // A piece of one colour over the top left quarter shows in the window.
        colour += 0x081018;
        const auto piece = (*presenter)->piece(32, 24);
        std::fill(piece.begin(), piece.end(), colour);
        (*presenter)->put_piece(0, 0);
        (*presenter)->flush();
        auto shown = window::testing::capture_window(display, (*window)->window());
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(shown->at(0, 0), colour) << name;
        EXPECT_EQ(shown->at(31, 23), colour) << name;

        presenter->reset();
        EXPECT_EQ(shared_mappings(), mapped_before) << name;
    }

    // Failures before anything is made.
    EXPECT_EQ(X11Presenter::create(display, 0x7fffff0, 64, 48).error(), "the X window 0x7fffff0 cannot be read");
    EXPECT_EQ(X11Presenter::create(display, (*window)->window(), 0, 48).error(),
              "a window of 0 x 48 pixels cannot be drawn into");
}

}  // namespace
}  // namespace platform::gpu::detail
