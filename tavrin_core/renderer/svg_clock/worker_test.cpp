#include "tavrin_core/renderer/svg_clock/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tavrin_core::renderer::svg_clock::worker {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;

// Counts how many of its kind are alive, and on which thread the last one died.
struct Tracked {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<std::thread::id> died_on{};
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(Tracked&& other) noexcept : value(other.value) { ++alive; }
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        --alive;
        died_on = std::this_thread::get_id();
    }
};

TEST(WorkerChannel, GivesOneMessageThenReportsTheSenderGone) {
    auto [sender, receiver] = channel<int>();
    EXPECT_TRUE(std::holds_alternative<Empty>(receiver.try_recv()));
    EXPECT_EQ(sender.send(7), std::nullopt);
    // One message only.
    EXPECT_EQ(sender.send(8), 8);
    const auto got = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 7);
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
}

TEST(WorkerChannel, SenderGoneWithoutAMessageIsDisconnected) {
    auto [sender, receiver] = channel<int>();
    { auto gone = std::move(sender); }
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
}

TEST(WorkerSpawn, AnExceptionInTheWorkerReadsAsDisconnected) {
    Capture capture;  // the exception is logged
    auto [sender, receiver] = channel<int>();
    std::promise<void> done;
    auto finished = done.get_future();
    spawn([sender = std::move(sender), done = std::move(done)]() mutable {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{done};
        auto keep = std::move(sender);
        throw std::runtime_error("worker failed");
    });
    finished.wait();
    // The sender dies while the exception unwinds, just before the signal.
    for (int i = 0; i < 1000 && std::holds_alternative<Empty>(receiver.try_recv()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
}

// Reads, while spawn logs it, whether the worker's channel is still open.
struct FailureSeenByTheLog : std::exception {
    Receiver<int>* receiver;
    std::atomic<bool>* open_while_logged;
    FailureSeenByTheLog(Receiver<int>* r, std::atomic<bool>* open) : receiver(r), open_while_logged(open) {}
    const char* what() const noexcept override {
        *open_while_logged = std::holds_alternative<Empty>(receiver->try_recv());
        return "the face has no layers";
    }
};

TEST(WorkerSpawn, AWorkerThatThrowsLogsWhyBeforeItsChannelCloses) {
    Capture capture;
    auto [sender, receiver] = channel<int>();
    std::atomic<bool> open_while_logged{false};
    spawn([sender = std::move(sender), receiver = &receiver, open = &open_while_logged]() mutable {
        // The sender dies while the exception unwinds, before spawn catches it.
        auto keep = std::move(sender);
        throw FailureSeenByTheLog(receiver, open);
    });
    for (int i = 0; i < 10'000 && std::holds_alternative<Empty>(receiver.try_recv()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
    EXPECT_TRUE(open_while_logged);
    EXPECT_EQ(capture.records(),
              (std::vector<Record>{{Level::Error, "tavrin_core::renderer::svg::renderer",
                                    "A worker thread ended with an exception: the face has no layers"}}));
}

TEST(WorkerSpawn, AnAbandonedResultIsReleasedOnTheWorkersThread) {
    auto [sender, receiver] = channel<Tracked>();
    std::promise<void> go;
    auto started = go.get_future().share();
    std::promise<std::thread::id> done;
    auto worker_id = done.get_future();
    spawn([sender = std::move(sender), started, done = std::move(done)]() mutable {
        started.wait();
        const auto unsent = sender.send(Tracked(5));
        EXPECT_TRUE(unsent.has_value());
        done.set_value(std::this_thread::get_id());
    });
    { auto abandoned = std::move(receiver); }
    go.set_value();
    const auto id = worker_id.get();
    EXPECT_EQ(Tracked::died_on.load(), id);
    EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::worker
