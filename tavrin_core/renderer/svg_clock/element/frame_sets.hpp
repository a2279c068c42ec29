#pragma once
// The frame sets a sprite chooses from: the groups whose ids are a prefix, "_" and a
// number (prefix_0, prefix_1, ...).

#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin_core::renderer::svg_clock::element {

// The frame sets of one drawing, read in one pass over it: the numbers of the ids
// of the form prefix, "_" and digits, by prefix. A face with thousands of sprites
// reads its drawing once, not once per sprite.
class FrameSets {
public:
    // No frames at all.
    FrameSets() = default;
    explicit FrameSets(const platform::xml::Document& document);
    // As frame_count, for this drawing.
    std::expected<std::uint32_t, std::string> count(std::string_view prefix) const;

private:
    // By prefix: digits hold no "_", so an id belongs to the prefix before its last "_".
    std::unordered_map<std::string, std::vector<std::uint32_t>> numbers_;
};

// The number N of a complete frame set: the ids prefix_0 to prefix_{N-1}, each at
// least once, found anywhere in the drawing. Fails with "Failed to parse SVG: {}",
// "no frames {}_0, {}_1 and on in the drawing" or "frame {}_{} is missing: frames
// are numbered from 0 without gaps".
std::expected<std::uint32_t, std::string> frame_count(std::string_view svg, std::string_view prefix);

// The id of frame `number` of the prefix: "{prefix}_{number}".
std::string frame_id(std::string_view prefix, std::uint32_t number);

// The ids of frames 0 to count - 1 of the prefix.
std::vector<std::string> frame_ids(std::string_view prefix, std::uint32_t count);

}  // namespace tavrin_core::renderer::svg_clock::element
