#pragma once
// A fixture for window tests: a private X server, an event loop on it, a
// second connection that plays the user, the window manager or a foreign
// client, and a handler that records what the loop reports.

#include "platform/window/event_loop.hpp"
#include "platform/window/testing/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace platform::window::testing {

struct RecordingHandler : ApplicationHandler {
    std::function<void(ActiveEventLoop&)> on_resumed;
    std::function<void(ActiveEventLoop&)> on_about_to_wait;
    std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_event;
    // Checked after every event and before every sleep; true ends the run.
    std::function<bool()> done;
    // Ends a run that never gets done, so a broken test fails instead of hanging.
    EventLoop::Clock::duration give_up_after = std::chrono::seconds(10);

    std::vector<std::pair<WindowId, WindowEvent>> events;
    int about_to_wait_calls = 0;
    bool gave_up = false;

    void resumed(ActiveEventLoop& loop) override {
        give_up_at_ = EventLoop::Clock::now() + give_up_after;
        if (on_resumed) on_resumed(loop);
    }
    void about_to_wait(ActiveEventLoop& loop) override {
        ++about_to_wait_calls;
        if (on_about_to_wait) on_about_to_wait(loop);
        if (loop.exiting() || (done && done())) return loop.exit();
        if (EventLoop::Clock::now() >= give_up_at_) {
            gave_up = true;
            return loop.exit();
        }
        if (!loop.wake_up() || *loop.wake_up() > give_up_at_) loop.set_wake_up(give_up_at_);
    }
    void window_event(ActiveEventLoop& loop, WindowId id, const WindowEvent& event) override {
        events.emplace_back(id, event);
        if (on_event) on_event(loop, id, event);
        if (done && done()) loop.exit();
    }

    template <class E>
    std::vector<E> of(WindowId id) const {
        std::vector<E> out;
        for (const auto& [window, event] : events) {
            if (window == id && std::holds_alternative<E>(event)) out.push_back(std::get<E>(event));
        }
        return out;
    }
    template <class E>
    bool seen(WindowId id) const {
        return !of<E>(id).empty();
    }

private:
    EventLoop::Clock::time_point give_up_at_{};
};

class XServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(1024, 768); }

    void start(std::uint32_t width, std::uint32_t height) {
        auto server = Xvfb::start(width, height);
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
        auto loop = EventLoop::create(server_->display());
        ASSERT_TRUE(loop) << loop.error();
        loop_.emplace(std::move(*loop));
    }

    void TearDown() override {
        loop_.reset();
        server_.reset();
    }

    // Runs the loop until `handler.done` says so; fails the test on giving up.
    void run(RecordingHandler& handler) {
        auto result = loop_->run(handler);
        ASSERT_TRUE(result) << result.error();
        ASSERT_FALSE(handler.gave_up) << "the awaited events did not come";
    }

    // Runs one round: resumed does `action`, the loop ends before its first sleep.
    void run_once(RecordingHandler& handler, std::function<void(ActiveEventLoop&)> action) {
        handler.on_resumed = std::move(action);
        handler.on_about_to_wait = [](ActiveEventLoop& loop) { loop.exit(); };
        run(handler);
    }

    EventLoop& loop() { return *loop_; }
    Xvfb& server() { return *server_; }

    std::optional<Xvfb> server_;
    std::optional<EventLoop> loop_;
};

}  // namespace platform::window::testing
