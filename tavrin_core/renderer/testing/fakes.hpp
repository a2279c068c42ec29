/*
 * Test doubles for the Renderer and PreparingRenderer interfaces. FakeRenderer appends each call
 * to a shared Log that the test keeps. FakePreparation replays queued poll answers and returns its
 * loading and resize fields as the test set them.
 */
#pragma once
// A renderer and a preparation that only record what they are asked, for tests
// of what drives them.

#include "platform/window/events.hpp"
#include "tavrin_core/renderer/renderer.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin_core::renderer::testing {

// The Log sits behind a shared_ptr, so the test can still read it after handing the renderer away.
struct FakeRenderer final : Renderer {
    struct Log {
        std::vector<ClockTime> frames;
        std::vector<float> brightness;
        std::vector<platform::window::PhysicalSize> resizes;
        std::optional<std::chrono::steady_clock::time_point> next;
    };
    explicit FakeRenderer(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void render(const ClockTime& time) override { log->frames.push_back(time); }
    void resize(std::uint32_t width, std::uint32_t height) override { log->resizes.push_back({width, height}); }
    // Returns whatever the test last put in log->next.
    std::optional<std::chrono::steady_clock::time_point> next_frame_time() const override { return log->next; }
    void set_brightness(float brightness) override { log->brightness.push_back(brightness); }
    std::shared_ptr<Log> log;
};

// Answers each poll with the next of `answers`, then NotReady.
struct FakePreparation final : PreparingRenderer {
    std::deque<Poll> answers;
    std::optional<std::chrono::steady_clock::time_point> loading;
    bool waiting_for_resize = false;
    // Answers are consumed front first; once the queue is empty, each poll returns NotReady.
    Poll poll() override {
        if (answers.empty()) return NotReady{};
        Poll next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
    std::optional<std::chrono::steady_clock::time_point> last_loading_frame() const override { return loading; }
    bool waits_for_resize() const override { return waiting_for_resize; }
};

}  // namespace tavrin_core::renderer::testing
