/*
 * Tests the one-shot channel and spawn. The channel tests drive Sender and Receiver directly on
 * one thread. The spawn tests poll the receiver from the test thread until the detached worker has
 * sent, thrown or dropped its result. Tracked and FailureSeenByTheLog observe, from inside the
 * worker, when values die and when the channel closes relative to logging.
 */
#include "tavrin_core/renderer/svg_clock/worker.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace tavrin_core::renderer::svg_clock::worker {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;

// Counts how many of its kind are alive, and on which thread the last one died.
struct Tracked {
    // These static counters are shared by every Tracked across tests and threads, hence atomic.
    static inline std::atomic<int> alive{0};
    static inline std::atomic<std::thread::id> died_on{};
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    // A move counts as a new live object, so alive reaches 0 only once every moved-from object is
    // destroyed too.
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
    // The first send is taken and returns nothing. The sender is then marked gone, so the second
    // send gets its value back.
    EXPECT_EQ(sender.send(7), std::nullopt);
    // One message only.
    EXPECT_EQ(sender.send(8), 8);
    const auto got = receiver.try_recv();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 7);
    // After the one message is taken, the channel reports Disconnected instead of Empty.
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
}

TEST(WorkerChannel, SenderGoneWithoutAMessageIsDisconnected) {
    auto [sender, receiver] = channel<int>();
    { auto gone = std::move(sender); }
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
}

// Waits until the worker's channel is no longer empty.
void wait_for_news(Receiver<int>& receiver) {
    // Polls about once a millisecond for up to 10 000 tries. try_recv consumes any message it
    // finds, so this helper suits only workers expected to throw.
    for (int i = 0; i < 10'000 && std::holds_alternative<Empty>(receiver.try_recv()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(WorkerSpawn, SendsWhatTheWorkReturns) {
    auto [sender, receiver] = channel<int>();
    spawn(std::move(sender), [] { return 42; });
    std::variant<Empty, Disconnected, int> got = Empty{};
    // Keeps the first non-Empty answer, since a second try_recv after the message would read
    // Disconnected.
    for (int i = 0; i < 10'000 && std::holds_alternative<Empty>(got); ++i) {
        got = receiver.try_recv();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 42);
}

TEST(WorkerSpawn, AnExceptionOfNoStandardKindReadsAsDisconnectedUnlogged) {
    Capture capture;
    auto [sender, receiver] = channel<int>();
    // An int is not a std::exception, so there is no text to log, and the receiver sees
    // Disconnected.
    spawn(std::move(sender), []() -> int { throw 7; });
    wait_for_news(receiver);
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
    EXPECT_TRUE(capture.records().empty());
}

// Reads, while spawn logs it, whether the worker's channel is still open.
struct FailureSeenByTheLog : std::exception {
    Receiver<int>* receiver;
    std::atomic<bool>* open_while_logged;
    FailureSeenByTheLog(Receiver<int>* r, std::atomic<bool>* open) : receiver(r), open_while_logged(open) {}
    // Runs while the failure is logged. Empty at that point means the sender still exists, so the
    // log comes before the channel closes.
    const char* what() const noexcept override {
        *open_while_logged = std::holds_alternative<Empty>(receiver->try_recv());
        return "the face has no layers";
    }
};

TEST(WorkerSpawn, AWorkerThatThrowsLogsWhyBeforeItsChannelCloses) {
    Capture capture;
    auto [sender, receiver] = channel<int>();
    std::atomic<bool> open_while_logged{false};
    spawn(std::move(sender), [receiver = &receiver, open = &open_while_logged]() -> int {
        throw FailureSeenByTheLog(receiver, open);
    });
    wait_for_news(receiver);
    EXPECT_TRUE(std::holds_alternative<Disconnected>(receiver.try_recv()));
    EXPECT_TRUE(open_while_logged);
    // The single record is an error under the renderer's log target and carries the exception's
    // what() text.
    EXPECT_EQ(capture.records(),
              (std::vector<Record>{{Level::Error, "tavrin_core::renderer::svg::renderer",
                                    "A worker thread ended with an exception: the face has no layers"}}));
}

TEST(WorkerSpawn, AnAbandonedResultIsReleasedOnTheWorkersThread) {
    auto [sender, receiver] = channel<Tracked>();
    std::promise<void> go;
    auto started = go.get_future().share();
    std::promise<std::thread::id> worker;
    auto worker_id = worker.get_future();
    // The work waits on `started`, so the receiver is dropped before it returns. send then gives
    // the Tracked back, and the lambda releases it on the worker thread.
    spawn(std::move(sender), [started, worker = std::move(worker)]() mutable {
        started.wait();
        worker.set_value(std::this_thread::get_id());
        return Tracked(5);
    });
    { auto abandoned = std::move(receiver); }
    // Lets the worker go only after the receiver is gone.
    go.set_value();
    const auto id = worker_id.get();
    // Released once one has died and none is left.
    for (int i = 0; i < 10'000 && (Tracked::died_on.load() == std::thread::id() || Tracked::alive.load() > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Tracked::alive.load(), 0);
    // The last Tracked died on the worker thread, which differs from this test's thread.
    EXPECT_EQ(Tracked::died_on.load(), id);
    EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock::worker
