/*
 * Implements the texture budget: an atomic count of reserved bytes checked against a fixed limit,
 * reservations that return whatever is not kept when they are dropped, and the saturating byte
 * count of RGBA textures.
 */
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <limits>

namespace tavrin_core::renderer::svg_clock::element {
namespace {

constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

std::uint64_t half_of_physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // When the system reports no usable page count or page size, the budget is effectively
    // unlimited.
    if (pages <= 0 || page_size <= 0) return MAX_U64;
    const auto p = static_cast<std::uint64_t>(pages), s = static_cast<std::uint64_t>(page_size);
    // The overflow is tested before multiplying; a product beyond 64 bits gives half of the
    // largest value.
    return p > MAX_U64 / s ? MAX_U64 / 2 : p * s / 2;
}

TextureBudget TextureBudget::half_of_memory() {
    return TextureBudget(half_of_physical_memory(), "half of this computer's memory");
}

TextureBudget::TextureBudget(std::uint64_t limit, std::string note) : limit_(limit), note_(std::move(note)) {}

std::expected<TextureBudget::Reservation, std::string> TextureBudget::reserve(std::uint64_t bytes, std::string_view what) {
    std::uint64_t used = used_.load();
    for (;;) {
        // bytes is checked against limit_ first, so limit_ - bytes cannot wrap: with limit 100 and
        // used 60, a request of 50 fails because 60 > 50.
        if (bytes > limit_ || used > limit_ - bytes) {
            // The total is saturated only for the message; nothing is taken on this path.
            const std::uint64_t total = bytes > MAX_U64 - used ? MAX_U64 : used + bytes;
            return std::unexpected(fmt::format(
                "Not enough memory for this face: {} would bring its textures to {}, over the limit of {}{}", what,
                megabytes(total), megabytes(limit_), note_.empty() ? "" : fmt::format(" ({})", note_)));
        }
        // On a failed exchange, compare_exchange_weak reloads used, so the loop checks the limit
        // again against the current total from other threads.
        if (used_.compare_exchange_weak(used, used + bytes)) return Reservation(*this, bytes);
    }
}

void TextureBudget::Reservation::keep(std::uint64_t bytes) {
    if (budget_ == nullptr) return;
    // Only the unused part goes back; keeping more than was reserved returns nothing. Clearing
    // budget_ makes the destructor's keep(0) do nothing afterwards.
    if (bytes < bytes_) budget_->used_.fetch_sub(bytes_ - bytes);
    budget_ = nullptr;
}

std::uint64_t texture_bytes(std::uint64_t count, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;  // below 2^64
    // Four bytes a pixel; the overflow test comes before multiplying, and zero pixels gives 0
    // bytes.
    if (pixels != 0 && count > MAX_U64 / 4 / pixels) return MAX_U64;
    return count * pixels * 4;
}

}  // namespace tavrin_core::renderer::svg_clock::element
