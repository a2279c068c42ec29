#include "platform/task/task.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::task {
namespace {

using log::Capture;
using log::Level;
using log::Record;

constexpr Origin ORIGIN{"platform::task::test", "A test task"};

// What a task's work holds: on which thread it was released, and how many records
// had been written by then.
struct Held {
    Capture* capture;
    std::thread::id* released_on;
    std::size_t* records_before_release;
    ~Held() {
        *released_on = std::this_thread::get_id();
        *records_before_release = capture->records().size();
    }
};

TEST(Task, LogsHowItEndedThenReleasesItsWorkOnItsOwnThread) {
    struct Case {
        const char* name;
        std::function<void()> work;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"returns", [] {}, {{Level::Debug, "platform::task::test", "A test task ended"}}},
        // The process goes on: an exception leaving a thread would end it.
        {"throws a standard exception", [] { throw std::runtime_error("the face has no layers"); },
         {{Level::Error, "platform::task::test", "A test task ended with an exception: the face has no layers"}}},
        {"throws something else", [] { throw 7; }, {}},
    };
    for (const auto& c : cases) {
        Capture capture;
        std::thread::id released_on;
        std::size_t records_before_release = 0;
        auto held = std::make_unique<Held>(&capture, &released_on, &records_before_release);
        start(ORIGIN, [held = std::move(held), work = c.work] { work(); });
        wait_until_idle();
        EXPECT_EQ(capture.records(), c.records) << c.name;
        EXPECT_NE(released_on, std::thread::id()) << c.name;
        EXPECT_NE(released_on, std::this_thread::get_id()) << c.name;
        EXPECT_EQ(records_before_release, c.records.size()) << c.name;
    }
}

TEST(Task, WaitingUntilIdleWaitsForEveryTaskRunning) {
    std::promise<void> go;
    const auto started = go.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        start(ORIGIN, [started, &finished] {
            started.wait();
            // Long enough that a wait which does not wait sees the tasks unfinished.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
    }
    go.set_value();
    wait_until_idle();
    EXPECT_EQ(finished.load(), 3);
    // Tasks started after idle are waited for again.
    start(ORIGIN, [&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
    });
    wait_until_idle();
    EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace platform::task
