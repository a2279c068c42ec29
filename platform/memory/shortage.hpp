#pragma once
// The failure of a step that says whether memory ran short: a face that cannot be
// drawn in the memory left is not a broken face. Every layer that meets a shortage
// passes it on unchanged; callers that only report a failure read its message. It is
// made from a text and read as one only by name, so no boundary drops the kind unseen.
// So is the end of the process that did the work (the drawing process), which is
// neither the face's fault alone nor a failure to try again.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace platform::memory {

class Failure {
public:
    // A fault of what was being made.
    explicit Failure(std::string message) : message_(std::move(message)) {}
    // An allocation that failed: "Not enough memory for {what}".
    static Failure shortage(std::string_view what);
    // The process that did the work ended before it was done; the message says why.
    static Failure ended(std::string message);

    bool is_shortage() const noexcept { return kind_ == Kind::Shortage; }
    bool is_ended() const noexcept { return kind_ == Kind::Ended; }
    // Neither: the message is about what was being made.
    bool is_fault() const noexcept { return kind_ == Kind::Fault; }
    const std::string& message() const noexcept { return message_; }

    friend bool operator==(const Failure& failure, std::string_view text) noexcept { return failure.message_ == text; }
    friend bool operator==(const Failure&, const Failure&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure.message_; }

private:
    enum class Kind { Fault, Shortage, Ended };
    std::string message_;
    Kind kind_ = Kind::Fault;
};

}  // namespace platform::memory
