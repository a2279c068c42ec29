/*
 * Builds ClockElement values for tests from formula text, so a test can state a rotate, sprite or
 * glyph element in one call.
 */
#pragma once
// Clock elements for tests, as the metadata parser would make them.

#include "tavrin_core/metadata/clock_metadata.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::renderer::svg_clock::element::testing {

// Compiles with default settings; a compile error is recorded as a non-fatal test failure that
// carries the compiler's message.
inline metadata::ValueExpression formula(std::string_view text) {
    auto compiled = metadata::ValueExpression::compile(text, settings::Settings{});
    EXPECT_TRUE(compiled) << compiled.error();
    return std::move(*compiled);
}

inline metadata::ClockElement rotate(std::string id, std::string_view angle,
                                     std::optional<metadata::Point> center = std::nullopt) {
    // The third field of Rotate is left empty.
    return {std::move(id), metadata::ElementTransform::Rotate{formula(angle), center, std::nullopt}};
}

inline metadata::ClockElement sprite(std::string id, std::string_view value, std::string frames) {
    // The sprite has no glyph placement, so it is the plain frame-set kind that SpriteRenderer
    // expects.
    return {std::move(id), metadata::ElementTransform::Sprite{formula(value), std::move(frames), std::nullopt}};
}

inline metadata::ClockElement glyph(std::string id, std::string_view value, std::string prefix,
                                    std::optional<metadata::Point> marker_position,
                                    std::optional<metadata::Duration> fade = std::nullopt) {
    // The placement takes a copy of prefix before prefix is moved into the transform below; its
    // marker id is the element id with "_at" appended, so "hour" gives "hour_at".
    metadata::GlyphPlacement placement{prefix, id + "_at", marker_position, fade};
    return {std::move(id),
            metadata::ElementTransform::Sprite{formula(value), std::move(prefix), std::move(placement)}};
}

}  // namespace tavrin_core::renderer::svg_clock::element::testing
