/*
 * Turns a face's clock elements into prepared renderers. create_element_renderers first rejects an
 * unreadable text, and whole-face pictures that exceed the count or the budget. Then
 * PreparationPass::begin parses the render tree, cuts small trees for every drawn group through
 * subtrees_for, and drops a crew made for another reading. Each element's renderer is created and
 * prepared against the pass's one context in element order, and the badge is prepared and appended
 * last. The pass owns the tree, small trees, glyph set cache and crew that the context borrows, so
 * it outlives every prepare call.
 */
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

// Gathers the id of every group the renderers will draw: a rotating element's own id, and for a
// sprite the ids of frames 0 to count - 1 of its set. A glyph sprite adds its set only the first
// time its frames name is seen; an in-place sprite adds its set every time.
std::expected<platform::svglib::Subtrees, std::string> subtrees_for(const platform::svglib::Tree& tree,
                                                                    std::span<const metadata::ClockElement> elements,
                                                                    const element::FrameSets& frame_sets) {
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
        // count is empty for a set that cannot be counted, which stops the loop before any id is
        // added; a set of 3 adds frames 0, 1 and 2.
        for (std::uint32_t i = 0; count && i < *count; ++i) groups.push_back(element::frame_id(sprite.frames, i));
    }
    const std::vector<std::string_view> ids(groups.begin(), groups.end());
    const std::size_t text_bytes = tree.text().size();
    // The test expects (1 << 30) / text bytes here, so a 1,048,576-byte text allows 1024 groups
    // that need the whole tree, and a larger text allows fewer.
    const std::size_t max_whole = platform::svglib::Tree::max_whole_lookups(text_bytes);
    auto subtrees = tree.subtrees(ids, max_whole);
    // On failure the error value is the number of groups that could only be drawn from the whole
    // tree, reported beside the allowed maximum.
    if (!subtrees) {
        return std::unexpected(fmt::format(
            "Too many parts to draw: {} groups can only be drawn from the whole drawing of {} bytes, and at most {} "
            "can (a group in a switch, one whose id or references name several elements, and every group when a "
            "style sheet has at-rules or selects by position)",
            subtrees.error(), text_bytes, max_whole));
    }
    return std::move(*subtrees);
}

// Unlike subtrees_for, it keys sets by the glyph prefix and skips rotating and in-place elements,
// so only glyph frames are listed; each set's ids are appended whole before the next set's.
std::vector<std::string> glyph_frame_ids(std::span<const metadata::ClockElement> elements,
                                         const element::FrameSets& frame_sets) {
    std::vector<std::string> ids;
    std::unordered_set<std::string_view> sets;
    for (const auto& clock_element : elements) {
        const auto* sprite = std::get_if<metadata::ElementTransform::Sprite>(&clock_element.transform);
        if (!sprite || !sprite->glyphs || !sets.insert(sprite->glyphs->prefix).second) continue;
        const auto count = frame_sets.count(sprite->glyphs->prefix);
        if (!count) continue;
        auto frames = element::frame_ids(sprite->glyphs->prefix, *count);
        ids.insert(ids.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    }
    return ids;
}

// The pixels of glyph frames drawn ahead that a pass holds at once.
constexpr std::uint64_t FRAMES_AHEAD_BYTES = 32u << 20;

// context_ is declared last, so when it is built face_, tree_, subtrees_, glyph_sets_ and crew_
// already hold their final values and the references it takes stay valid for the pass's life.
// in.face is empty after this list, which is why the body reads the face through face_.
PreparationPass::PreparationPass(Inputs& in, std::unique_ptr<const platform::svglib::Tree> tree,
                                 platform::svglib::Subtrees subtrees)
    : face_(std::move(in.face)),
      tree_(std::move(tree)),
      subtrees_(std::move(subtrees)),
      crew_(std::move(in.crew)),
      context_{in.device,      in.queue,    in.pipelines,   *face_,    *tree_,     subtrees_, glyph_sets_,
               in.window_size, in.face_box, in.fitted_size, in.budget, crew_.get()} {
    // With no crew the calling thread draws glyph frames itself, so a GroupsAhead is set up over
    // every glyph frame id, at the scale that fits the drawing into the face box, capped at
    // FRAMES_AHEAD_BYTES (32 MiB). With a crew, frames_ahead stays null.
    if (!crew_) {
        frames_ahead_.emplace(subtrees_, glyph_frame_ids(in.elements, face_->frame_sets),
                              svg::raster::fit_scale(tree_->size(), in.face_box.width, in.face_box.height),
                              FRAMES_AHEAD_BYTES);
        // The optional lives inside the heap-allocated, non-copyable pass, so this pointer stays
        // valid as long as the pass does.
        context_.frames_ahead = &*frames_ahead_;
    }
}

// Failure::unparsed is true only when the text fails to parse; a subtree failure carries its
// message unchanged.
std::expected<std::unique_ptr<PreparationPass>, PreparationPass::Failure> PreparationPass::begin(Inputs in) {
    auto parsed = svg::raster::parse_tree(*in.face);
    if (!parsed) return std::unexpected(Failure{true, parsed.error().message()});
    // The small trees refer to the whole one, which therefore never moves.
    auto tree = std::make_unique<const platform::svglib::Tree>(std::move(*parsed));
    auto subtrees = subtrees_for(*tree, in.elements, in.face->frame_sets);
    if (!subtrees) return std::unexpected(Failure{false, std::move(subtrees.error())});
    // A crew of another reading would draw the frames of another text.
    if (in.crew && in.crew->reading() != in.face) in.crew.reset();
    // Built with new because the constructor is private, out of make_unique's reach.
    return std::unique_ptr<PreparationPass>(new PreparationPass(in, std::move(tree), std::move(*subtrees)));
}

// Counts one element for each rotating and each in-place sprite element, and one picture per
// rotate plus one per frame of each in-place sprite; glyph sprites are skipped. For example, a
// rotate, a 3-frame sprite and a sprite whose set cannot be counted give a count of 3 and 4
// pictures, which is 1600 bytes at 10 x 10.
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
    // The count is checked before the budget, so 65 such elements fail here even when the budget
    // could hold all their pictures.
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
    // reserved is never kept, so its bytes return to the budget when it is destroyed on return,
    // and the check leaves used() unchanged.
    if (!reserved) return std::unexpected(reserved.error());
    return {};
}

std::expected<element::ElementRenderers, std::string> create_element_renderers(
    const platform::gpu::Device& device, const platform::gpu::Queue& queue, const gpu::SvgClockPipelines& pipelines,
    std::shared_ptr<const FaceText> face, std::vector<metadata::ClockElement> elements,
    svg::raster::PixelSize window_size, svg::raster::PixelSize face_box, svg::raster::PixelSize fitted_size,
    element::TextureBudget& budget, const timing::MonotonicClock& clock,
    std::shared_ptr<svg::raster::SideBySide> crew) {
    // face->reading holds the parse result of the shared reading; its error becomes the
    // parse-failure message before the budget is touched.
    if (!face->reading) return std::unexpected(svg::processor::parse_failure(face->reading.error()));
    if (auto checked = check_whole_face_pictures(elements, face->frame_sets, fitted_size, budget); !checked) {
        return std::unexpected(checked.error());
    }
    // The pass reads the elements span only while it is built, so the loop below may move the
    // elements out of the vector afterwards.
    auto pass = PreparationPass::begin({device, queue, pipelines, std::move(face), elements, window_size, face_box,
                                        fitted_size, budget, std::move(crew)});
    if (!pass) {
        const auto& failure = pass.error();
        return std::unexpected(failure.unparsed ? svg::processor::parse_failure(failure.message) : failure.message);
    }

    element::ElementRenderers renderers;
    renderers.reserve(elements.size() + 1);
    for (auto& clock_element : elements) {
        platform::log::debug(LOG_TARGET, "  Creating renderer for element '{}'", clock_element.id);
        const timing::Instant start = clock();
        // Copied before the element is moved into create_renderer, so the log line after
        // preparation can still name it.
        std::string id = clock_element.id;
        auto renderer = element::create_renderer(std::move(clock_element), clock);
        if (!renderer) return std::unexpected(renderer.error());
        // Every prepare shares the pass's glyph set cache, subtrees and budget; a failure returns
        // at once and destroys the renderers already in the list.
        if (auto prepared = (*renderer)->prepare((*pass)->context()); !prepared) {
            return std::unexpected(prepared.error());
        }
        renderers.push_back(std::move(*renderer));
        platform::log::debug(LOG_TARGET, "  Element '{}' prepared in {}", id,
                             timing::DurationDebug{clock() - start});
    }
    // The badge is prepared with the same context and goes last, after every element renderer.
    auto badge = std::make_unique<element::BadgeRenderer>();
    if (auto prepared = badge->prepare((*pass)->context()); !prepared) return std::unexpected(prepared.error());
    renderers.push_back(std::move(badge));
    return renderers;
}

}  // namespace tavrin_core::renderer::svg_clock
