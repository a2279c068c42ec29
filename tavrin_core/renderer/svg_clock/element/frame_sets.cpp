/*
 * Finds the frame sets of a parsed drawing, meaning element ids made of a prefix, "_" and decimal
 * digits. frame_number reads one id against a given prefix, and collect_frame_numbers applies it
 * to every element for one prefix. FrameSets instead makes a single pass that files each such id's
 * number under the text before its last "_". count accepts a set only when its distinct numbers
 * run from 0 to N-1. frame_count chains parse, pass and count.
 */
#include "tavrin_core/renderer/svg_clock/element/frame_sets.hpp"

#include "tavrin_core/renderer/svg_clock/element/internal/frame_numbers.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavrin_core::renderer::svg_clock::element {

std::optional<std::uint32_t> frame_number(std::string_view id, std::string_view prefix) {
    // At least one character must follow the "_": with prefix "hour", the id "hour_" (5
    // characters, not above 4 + 1) is rejected.
    if (id.size() <= prefix.size() + 1 || !id.starts_with(prefix) || id[prefix.size()] != '_') return std::nullopt;
    std::uint64_t number = 0;
    // The sum is kept in 64 bits so a number too large for 32 is caught before it is cut:
    // "x_4294967296" goes past UINT32_MAX and gives nothing.
    for (char c : id.substr(prefix.size() + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::vector<std::uint32_t> collect_frame_numbers(const platform::xml::Document& document, std::string_view prefix) {
    std::vector<std::uint32_t> numbers;
    for (const auto& node : document.nodes()) {
        if (!node.is_element()) continue;
        const auto* id = document.attribute(node, "id");
        if (id == nullptr) continue;
        if (auto number = frame_number(id->value, prefix)) numbers.push_back(*number);
    }
    return numbers;
}

FrameSets::FrameSets(const platform::xml::Document& document) {
    for (const auto& node : document.nodes()) {
        if (!node.is_element()) continue;
        const auto* id = document.attribute(node, "id");
        if (id == nullptr) continue;
        const std::string_view text = id->value;
        // The split is at the last "_", so "min_hand_3" files 3 under "min_hand". An id whose tail
        // is not all digits, like "a_b", is skipped.
        const std::size_t underscore = text.rfind('_');
        if (underscore == std::string_view::npos) continue;
        const std::string_view prefix = text.substr(0, underscore);
        if (auto number = frame_number(text, prefix)) numbers_[std::string(prefix)].push_back(*number);
    }
}

std::expected<std::uint32_t, std::string> FrameSets::count(std::string_view prefix) const {
    const auto found = numbers_.find(std::string(prefix));
    // The vector is copied so count stays const. The sort and unique that follow make repeated ids
    // count once.
    std::vector<std::uint32_t> numbers = found != numbers_.end() ? found->second : std::vector<std::uint32_t>{};
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.empty())
        return std::unexpected(fmt::format("no frames {}_0, {}_1 and on in the drawing", prefix, prefix));
    // After sort and unique, the set is complete only if each number equals its index. The first
    // mismatch names the smallest gap: {0, 1, 3} fails at 2, and {1, 2} fails at 0.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != i)
            return std::unexpected(
                fmt::format("frame {}_{} is missing: frames are numbered from 0 without gaps", prefix, i));
    return static_cast<std::uint32_t>(numbers.size());
}

std::expected<std::uint32_t, std::string> frame_count(std::string_view svg, std::string_view prefix) {
    auto document = svg::processor::parse_document(svg);
    if (!document) return std::unexpected(std::move(document.error()));
    return FrameSets(*document).count(prefix);
}

std::string frame_id(std::string_view prefix, std::uint32_t number) { return fmt::format("{}_{}", prefix, number); }

std::vector<std::string> frame_ids(std::string_view prefix, std::uint32_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) ids.push_back(frame_id(prefix, i));
    return ids;
}

}  // namespace tavrin_core::renderer::svg_clock::element
