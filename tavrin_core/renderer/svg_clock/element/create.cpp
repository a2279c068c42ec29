#include "tavrin_core/renderer/svg_clock/element/create.hpp"

#include "platform/log/log.hpp"
#include "tavrin_core/renderer/svg_clock/element/badge.hpp"
#include "tavrin_core/renderer/svg_clock/log_target.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>

#include <unordered_set>
#include <variant>

namespace tavrin_core::renderer::svg_clock {
std::expected<FaceReading, std::string> FaceReading::of(std::string_view face_text) {
    auto document = platform::xml::parse(face_text);
    if (!document) return std::unexpected(std::move(document.error()));
    auto tree = svg::raster::parse_tree(face_text, *document);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return FaceReading{std::move(*tree), element::FrameSets(*document)};
}

std::expected<platform::svglib::Subtrees, std::string> FaceReading::subtrees_for(
    std::span<const metadata::ClockElement> elements) const {
    std::vector<std::string> groups;
    std::unordered_set<std::string_view> sets;  // glyph sets are drawn once for all their sprites
    for (const auto& clock_element : elements) {
        if (std::holds_alternative<metadata::ElementTransform::Rotate>(clock_element.transform)) {
            groups.push_back(clock_element.id);
            continue;
        }
        const auto& sprite = std::get<metadata::ElementTransform::Sprite>(clock_element.transform);
        if (sprite.glyphs && !sets.insert(sprite.frames).second) continue;
        // A set that cannot be counted fails when its sprite is prepared.
        const auto count = frame_sets.count(sprite.frames);
        for (std::uint32_t i = 0; count && i < *count; ++i) groups.push_back(element::frame_id(sprite.frames, i));
    }
    const std::vector<std::string_view> ids(groups.begin(), groups.end());
    const std::size_t text_bytes = tree.text().size();
    const std::size_t max_whole = platform::svglib::Tree::max_whole_lookups(text_bytes);
    auto subtrees = tree.subtrees(ids, max_whole);
    if (!subtrees) {
        return std::unexpected(fmt::format(
            "Too many parts to draw: {} groups can only be drawn from the whole drawing of {} bytes, and at most {} "
            "can (a group in a switch, one whose id or references name several elements, and every group when a "
            "style sheet has at-rules or selects by position)",
            subtrees.error(), text_bytes, max_whole));
    }
    return std::move(*subtrees);
}

std::expected<void, std::string> check_whole_face_pictures(std::span<const metadata::ClockElement> elements,
                                                           const element::FrameSets& frame_sets,
                                                           svg::raster::PixelSize fitted_size,
                                                           element::TextureBudget& budget) {
    std::size_t count = 0;
    std::uint64_t pictures = 0;
    for (const auto& clock_element : elements) {
        if (std::holds_alternative<metadata::ElementTransform::Rotate>(clock_element.transform)) {
            ++count;
            ++pictures;
            continue;
        }
        const auto& sprite = std::get<metadata::ElementTransform::Sprite>(clock_element.transform);
        if (sprite.glyphs) continue;
        ++count;
        // A set that cannot be counted fails when its sprite is prepared.
        if (const auto frames = frame_sets.count(sprite.frames)) pictures += *frames;
    }
    if (count > MAX_WHOLE_FACE_ELEMENTS) {
        return std::unexpected(fmt::format(
            "The face has {} rotating and in-place sprite elements, each a picture of the whole face; at most {} can "
            "be drawn",
            count, MAX_WHOLE_FACE_ELEMENTS));
    }
    // Only a test: each renderer takes its own share when it is made.
    auto reserved =
        budget.reserve(element::texture_bytes(pictures, fitted_size.width, fitted_size.height),
                       fmt::format("the {} pictures of the whole face that its moving parts need", pictures));
    if (!reserved) return std::unexpected(reserved.error());
    return {};
}

std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::string_view face_text, std::vector<metadata::ClockElement> elements, svg::raster::PixelSize window_size,
    svg::raster::PixelSize face_box, svg::raster::PixelSize fitted_size, element::TextureBudget& budget,
    const timing::MonotonicClock& clock, std::shared_ptr<svg::raster::SideBySide> side_by_side) {
    const auto reading = FaceReading::of(face_text);
    if (!reading) return std::unexpected(svg::processor::parse_failure(reading.error()));
    if (auto checked = check_whole_face_pictures(elements, reading->frame_sets, fitted_size, budget); !checked) {
        return std::unexpected(checked.error());
    }
    const auto subtrees = reading->subtrees_for(elements);
    if (!subtrees) return std::unexpected(subtrees.error());
    element::GlyphSetCache glyph_sets;
    const element::PrepareContext context{device,     queue,          pipelines,           face_text,
                                          reading->tree, *subtrees,   reading->frame_sets, glyph_sets,
                                          window_size, face_box,      fitted_size,         budget,
                                          side_by_side && side_by_side->svg() == face_text ? side_by_side.get()
                                                                                           : nullptr};

    element::ElementRenderers renderers;
    renderers.reserve(elements.size() + 1);
    for (auto& clock_element : elements) {
        platform::log::debug(LOG_TARGET, "  Creating renderer for element '{}'", clock_element.id);
        const timing::Instant start = clock();
        std::string id = clock_element.id;
        auto renderer = element::create_renderer(std::move(clock_element), clock);
        if (!renderer) return std::unexpected(renderer.error());
        if (auto prepared = (*renderer)->prepare(context); !prepared) return std::unexpected(prepared.error());
        renderers.push_back(std::move(*renderer));
        platform::log::debug(LOG_TARGET, "  Element '{}' prepared in {}", id,
                             timing::DurationDebug{clock() - start});
    }
    auto badge = std::make_unique<element::BadgeRenderer>();
    if (auto prepared = badge->prepare(context); !prepared) return std::unexpected(prepared.error());
    renderers.push_back(std::move(badge));
    return renderers;
}

}  // namespace tavrin_core::renderer::svg_clock
