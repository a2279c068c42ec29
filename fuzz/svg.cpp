// The preparation of a face's SVG text: the check of the data it embeds, the
// bounds crop, recolouring, finding elements and cutting the text into layers.
// The ids, prefixes and markers these take come from the ids the text itself
// holds, so the fuzzer reaches them by writing elements.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "platform/svglib/checked_text.hpp"
#include "platform/svglib/embedded.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/processor.hpp"
#include "tavrin_core/svg/recolor.hpp"

#include <algorithm>

namespace {

namespace svg = tavrin_core::svg;
namespace processor = tavrin_core::svg::processor;
using svg::ElementSelector;
using tavrin_core::metadata::ClockElement;
using tavrin_core::metadata::ElementTransform;
using tavrin_core::metadata::GlyphPlacement;
using tavrin_fuzz::check;

constexpr std::size_t MAX_IDS = 8;

// The first distinct ids in document order, then one that no element has.
std::vector<std::string> ids_of(const platform::xml::Document& doc) {
    std::vector<std::string> ids;
    for (const auto& node : doc.nodes()) {
        if (ids.size() == MAX_IDS) break;
        const std::string* id = node.is_element() ? processor::element_id(doc, node) : nullptr;
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    ids.emplace_back("absent");
    return ids;
}

// "hand_12" gives "hand"; an id without "_" stands for itself.
std::string_view stem(std::string_view id) { return id.substr(0, std::min(id.rfind('_'), id.size())); }

void embedded_data(std::string_view text, std::span<const std::string> ids) {
    // Every checked text is one the library reads as checked: read again, it passes
    // the check with nothing more to leave out.
    const auto checked = platform::svglib::CheckedText::read(std::string(text));
    if (!checked) return;
    // Small drawings are cut from the checked text through the first reading's places.
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    const auto small = (*checked)->small_drawings(views);
    std::size_t members = small.whole.size();
    for (const auto& drawing : small.drawings) members += drawing.members.size();
    check(members == views.size(), "every id in one small drawing or the whole");
    const auto again = platform::xml::parse((*checked)->text());
    if (!again) return;  // a shorter text can cross the reader's amplification limit
    const auto verdict = platform::svglib::embedded::check((*checked)->text(), *again);
    check(verdict.has_value(), "a checked text passes the check again");
    // The copy without filters is the same document but for the renamed word.
    if (const auto unfiltered = (*checked)->without_filters()) {
        const auto copy = platform::xml::parse(unfiltered->text());
        check(copy && copy->size() == again->size(), "the copy without filters reads as the same nodes");
    }
    for (const auto& left : verdict->left_out) check(!left.reason.empty(), "a reason for each part left out");
}

void crop(std::string_view text, std::span<const std::string> ids) {
    for (const std::string& id : ids) {
        const auto bounds = svg::bounds::find_bounds(text, id);
        if (!bounds) continue;
        const auto cropped = svg::bounds::apply_bounds(text, *bounds);
        check(cropped && processor::parse_document(*cropped), "a text cropped to its own bounds still parses");
    }
    (void)svg::bounds::apply_bounds(text, {-1.5f, 0, 1e30f, 3e-20f});
}

void recolor(std::string_view text, std::span<const std::string> ids) {
    const std::size_t half = ids.size() / 2;
    const std::vector<svg::RecolorOp> ops = {
        {{ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(half)},
         {svg::ColorChange::Tint{{0xb0, 0xcb, 0x1f}, {0x12, 0x34, 0x56}}}},
        {{ids.begin() + static_cast<std::ptrdiff_t>(half), ids.end()}, {svg::ColorChange::Fill{{0xff, 0x00, 0x80}}}},
        {{ids.begin(), ids.end()}, {svg::ColorChange::Tint{{0, 0, 0}, {0xff, 0xff, 0xff}}}},
    };
    const auto recolored = svg::recolor::recolor(text, ops);
    check(!recolored || processor::parse_document(*recolored), "a recoloured text still parses");
}

void find(const platform::xml::Document& doc, std::span<const std::string> ids) {
    std::vector<ElementSelector> selectors;
    for (const std::string& id : ids) {
        selectors.push_back(ElementSelector::id(id));
        selectors.push_back(ElementSelector::prefix(stem(id)));
    }
    const auto found = processor::find_elements(doc, selectors);
    check(found.size() == selectors.size(), "one answer per selector");
    for (std::size_t k = 0; k < selectors.size(); ++k) {
        check(processor::find_element(doc, selectors[k]) == found[k], "one pass finds what single searches find");
    }
}

void cut(std::string_view text, std::span<const std::string> ids) {
    // The first id is removed, the second's stem is a removed frame prefix, and
    // every id (the removed ones too) marks a cut.
    const std::vector<std::string_view> remove_ids(ids.begin(), ids.begin() + 1);
    const std::vector<std::string_view> remove_prefixes = {stem(ids.size() > 1 ? ids[1] : ids[0])};
    std::vector<ElementSelector> cuts;
    for (const std::string& id : ids) cuts.push_back(ElementSelector::id(id));
    cuts.push_back(ElementSelector::prefix(remove_prefixes.front()));
    const auto layers = processor::split_at_elements(text, remove_ids, remove_prefixes, cuts);
    check(!layers || (layers->size() == cuts.size() + 1 && layers->front()), "cuts + 1 layers, the first present");
}

// Clock elements over the ids: rotates about the next id, sprites in place
// and sprites placed at the next id, in turn; the last id is hidden.
void split(std::string_view text, std::span<const std::string> ids) {
    static const auto zero = tavrin_core::metadata::ValueExpression::compile("0", tavrin_core::settings::Settings{});
    std::vector<ClockElement> elements;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string& next = ids[(k + 1) % ids.size()];
        switch (k % 3) {
            case 0: elements.push_back({ids[k], ElementTransform::Rotate{*zero, std::nullopt, next}}); break;
            case 1: elements.push_back({ids[k], ElementTransform::Sprite{*zero, std::string(stem(ids[k])), {}}}); break;
            default: {
                GlyphPlacement glyphs{std::string(stem(ids[k])), next, std::nullopt, std::nullopt};
                elements.push_back({ids[k], ElementTransform::Sprite{*zero, glyphs.prefix, glyphs}});
            }
        }
    }
    const std::vector<std::string> hidden = {ids.back()};
    const auto layers = tavrin_core::renderer::svg_clock::layers::split_layers(text, elements, hidden);
    const auto visible = tavrin_core::renderer::svg_clock::layers::layer_cuts(elements, hidden).size();
    check(layers.size() == visible + 1 && layers.front(), "visible elements + 1 layers, the first present");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavrin_fuzz::as_text(data, size);
    const auto doc = processor::parse_document(text);
    // A text that does not parse fails each step with a message.
    const std::vector<std::string> ids = doc ? ids_of(*doc) : std::vector<std::string>{"absent"};
    crop(text, ids);
    recolor(text, ids);
    if (doc) {
        embedded_data(text, ids);
        find(*doc, ids);
    }
    cut(text, ids);
    split(text, ids);
    return 0;
}
