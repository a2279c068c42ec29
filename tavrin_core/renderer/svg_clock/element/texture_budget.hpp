#pragma once
// How many bytes of textures one preparation pass may create, so that a face file
// with thousands of frames fails with a clear message instead of exhausting the
// machine's memory. Each renderer reserves the bytes of its textures before it
// rasterises them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin_core::renderer::svg_clock::element {

class TextureBudget {
public:
    // A pass may use half of the machine's physical memory.
    static TextureBudget half_of_memory();
    // A budget of `limit` bytes; `note` says where the limit comes from, for the message.
    explicit TextureBudget(std::uint64_t limit, std::string note = {});

    // Bytes taken from a budget; what is not kept goes back when it is dropped.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() { keep(0); }

        // The textures were made: the bytes stay taken.
        void keep() { keep(bytes_); }
        // Only `bytes` of the reservation were used; the rest goes back.
        void keep(std::uint64_t bytes);

    private:
        friend class TextureBudget;
        Reservation(TextureBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
        TextureBudget* budget_;
        std::uint64_t bytes_;
    };

    // Takes `bytes` from the budget for `what` (such as "the 3000 frames of 'seg'"), or
    // fails without taking anything when the pass would go over its limit. Any thread.
    std::expected<Reservation, std::string> reserve(std::uint64_t bytes, std::string_view what);

    std::uint64_t limit() const noexcept { return limit_; }
    std::uint64_t used() const noexcept { return used_.load(); }

private:
    std::uint64_t limit_;
    std::string note_;
    std::atomic<std::uint64_t> used_{0};
};

// The bytes of `count` RGBA textures of width x height pixels, saturated at the
// largest unsigned 64-bit number.
std::uint64_t texture_bytes(std::uint64_t count, std::uint32_t width, std::uint32_t height);

// Half of the machine's physical memory in bytes.
std::uint64_t half_of_physical_memory();

}  // namespace tavrin_core::renderer::svg_clock::element
