#pragma once
// Worker threads of the clock renderer and the one-shot channels they answer
// through. A worker owns its inputs, runs detached and sends exactly one
// message; the main thread looks at the channel once per frame without
// waiting. Dropping the receiving end abandons the work: the worker's send
// then fails and its result is released on the worker's own thread.

#include "platform/task/task.hpp"
#include "tavrin_core/renderer/svg_clock/log_target.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tavrin_core::renderer::svg_clock::worker {

namespace detail {
template <class T>
struct Slot {
    std::mutex mutex;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::optional<T> value;
};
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
        std::lock_guard lock(slot_->mutex);
        slot_->sender_gone = true;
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

// Runs `work` as a background task and sends what it returns through `sender`.
// An exception ends the task without a message, which the receiver sees as
// Disconnected once a standard exception's text is logged: the sender is part of
// the work, which the task releases after its record.
template <class T, class Work>
void spawn(Sender<T> sender, Work work) {
    platform::task::start({LOG_TARGET, "A worker thread"},
                          [sender = std::move(sender), work = std::move(work)]() mutable {
                              // Nobody waits any more (the receiver was dropped): the message is released here.
                              (void)sender.send(work());
                          });
}

}  // namespace tavrin_core::renderer::svg_clock::worker
