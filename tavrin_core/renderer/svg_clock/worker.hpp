#pragma once
// Worker threads of the clock renderer and the one-shot channels they answer
// through. A worker owns its inputs, runs detached and sends exactly one
// message; the main thread looks at the channel once per frame without
// waiting. Dropping the receiving end abandons the work: the worker's send
// then fails and its result is released on the worker's own thread.

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/svg_clock/log_target.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin_core::renderer::svg_clock::worker {

namespace detail {
struct SlotState {
    std::mutex mutex;
    bool sender_gone = false;
    bool receiver_gone = false;

    void close_sender() {
        std::lock_guard lock(mutex);
        sender_gone = true;
    }
};

template <class T>
struct Slot : SlotState {
    std::optional<T> value;
};

// While a spawned worker runs: the channels whose sender died as an exception
// left the work. They close once the worker's failure is logged, so the log tells
// why before the receiver sees the worker gone.
inline thread_local std::vector<std::shared_ptr<SlotState>>* closing_after_failure = nullptr;
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// Nothing has been sent yet.
struct Empty {};
// The sender went away without sending (the worker died).
struct Disconnected {};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            abandon();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ~Receiver() { abandon(); }

    // The message when it has come; never blocks.
    std::variant<Empty, Disconnected, T> try_recv() {
        std::lock_guard lock(slot_->mutex);
        if (slot_->value) {
            std::variant<Empty, Disconnected, T> value(std::in_place_type<T>, std::move(*slot_->value));
            slot_->value.reset();
            slot_->sender_gone = true;  // one message only
            return value;
        }
        if (slot_->sender_gone) return Disconnected{};
        return Empty{};
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Receiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

    void abandon() {
        if (!slot_) return;
        {
            std::lock_guard lock(slot_->mutex);
            slot_->receiver_gone = true;
        }
        slot_.reset();
    }

    std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!slot_) return;
        if (detail::closing_after_failure && std::uncaught_exceptions() > 0) {
            try {
                detail::closing_after_failure->push_back(slot_);
                return;
            } catch (...) {
                // No room to wait: it closes now.
            }
        }
        slot_->close_sender();
    }

    // Hands the message over, or gives it back when nobody waits for it any
    // more, so that the caller releases it.
    std::optional<T> send(T value) {
        std::lock_guard lock(slot_->mutex);
        if (slot_->receiver_gone || slot_->sender_gone) return std::optional<T>(std::move(value));
        slot_->value.emplace(std::move(value));
        slot_->sender_gone = true;
        return std::nullopt;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Sender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

    std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto slot = std::make_shared<detail::Slot<T>>();
    return {Sender<T>(slot), Receiver<T>(slot)};
}

// Runs `work` on a detached thread. An exception ends the thread without a
// message, which the receiver sees as Disconnected; a standard exception's text
// is logged first. A thread that cannot be started is fatal.
template <class Work>
void spawn(Work work) {
    try {
        std::thread([work = std::move(work)]() mutable {
            std::vector<std::shared_ptr<detail::SlotState>> closing;
            detail::closing_after_failure = &closing;
            try {
                work();
            } catch (const std::exception& error) {
                platform::log::error(LOG_TARGET, "A worker thread ended with an exception: {}", error.what());
            } catch (...) {
                // Nothing to tell: the receiver sees the worker gone.
            }
            detail::closing_after_failure = nullptr;
            for (const auto& slot : closing) slot->close_sender();
        }).detach();
    } catch (const std::system_error& error) {
        platform::log::broken_invariant(LOG_TARGET,
                                        std::string("a worker thread can always be started: ") + error.what());
    }
}

}  // namespace tavrin_core::renderer::svg_clock::worker
