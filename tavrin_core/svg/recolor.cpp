/*
 * Rewrites the hex colours of an SVG text according to recolor operations and returns the new
 * text, leaving the parsed document untouched. make_plans turns each operation into a plan, a
 * fixed fill or an Oklch tint, and one Recolorer applies the plans in order: for each target id it
 * walks the subtree, collects fill and stroke values from attributes and style declarations
 * through color_ranges, and follows url(#…) references through gradient href chains to their stop
 * colours. Each hex colour found becomes a replacement keyed by its start offset, and the first
 * plan to reach an offset keeps it. output() then splices all replacements into the original text
 * in one pass.
 */
#include "tavrin_core/svg/recolor.hpp"

#include "tavrin_core/svg/internal/recolor_plans.hpp"

#include "calcmark/text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/xml/splice.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace tavrin_core::svg::recolor {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Range;

namespace {

constexpr std::string_view LOG_TARGET = "tavrin_core::svg::recolor";
constexpr std::string_view XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";
constexpr std::array<std::string_view, 2> PAINT_PROPERTIES = {"fill", "stroke"};
constexpr std::array<std::string_view, 1> STOP_PROPERTIES = {"stop-color"};
// Used to wrap hues into [0, 2π).
constexpr double TWO_PI = 6.283185307179586;

using platform::text::hex_value;

// An already checked "#rgb" or "#rrggbb".
settings::Rgb parse_hex_color(std::string_view text) noexcept {
    // A #rgb digit is doubled by multiplying by 17 (0xa gives 0xaa = 170); #rrggbb combines each
    // pair as high × 16 + low.
    const auto channel = [&](std::size_t i) {
        if (text.size() == 4) return static_cast<std::uint8_t>(hex_value(text[1 + i]) * 17);
        return static_cast<std::uint8_t>(hex_value(text[1 + 2 * i]) * 16 + hex_value(text[2 + 2 * i]));
    };
    return {channel(0), channel(1), channel(2)};
}

bool contains(std::span<const std::string_view> names, std::string_view name) noexcept {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Where a chain of gradient references ends.
struct ChainEnd {
    // Walking marks elements on the chain being followed, Stops names the element holding the
    // stops, Quiet ends a loop without a warning, and Warn ends at a missing or non-local
    // reference.
    enum class Kind : std::uint8_t { Walking, Stops, Quiet, Warn };
    Kind kind = Kind::Walking;
    std::uint32_t element = 0;  // the element holding the stops
};

// Holds, across all plans of one call, the id index, the cached chain ends and the replacements
// collected so far; caches that depend on a plan are cleared in apply().
class Recolorer {
public:
    // walked_ starts at zero for every node, and plan numbers start at 1, so no node counts as
    // walked before the first plan.
    Recolorer(std::string_view svg, const Document& doc) : svg_(svg), doc_(doc), walked_(doc.size(), 0) {
        for (std::uint32_t i = 0; i < doc.size(); ++i) {
            const Node& node = doc.node(i);
            if (!node.is_element()) continue;
            if (const std::string* id = processor::element_id(doc, node)) ids_.try_emplace(*id, i);  // first wins
        }
    }

    // Incrementing plan_number_ makes every walked_ mark from earlier plans stale without clearing
    // the vector; converted_ and gradients_done_ are cleared because their content depends on the
    // plan.
    void apply(const RecolorPlan& plan) {
        plan_ = &plan;
        ++plan_number_;
        converted_.clear();
        gradients_done_.clear();
        for (const std::string& id : plan.ids) {
            const auto found = ids_.find(id);
            if (found == ids_.end()) {
                platform::log::warn(LOG_TARGET, "Recolor target {} not found in the drawing", id);
                continue;
            }
            const Node& target = doc_.node(found->second);
            // Nodes are stored in document order, so a subtree is the index range from its root up
            // to subtree_end.
            for (std::uint32_t i = found->second; i < target.subtree_end;) {
                // A subtree this plan has walked (a target named twice, or one
                // inside another) reaches the same colours again: skip it, so
                // nested targets cost one walk, not one per level.
                if (walked_[i] == plan_number_) {
                    i = doc_.node(i).subtree_end;
                    continue;
                }
                walked_[i] = plan_number_;
                const Node& node = doc_.node(i++);
                if (!node.is_element()) continue;
                // Reused buffer: color_ranges appends, so it is emptied before each element.
                ranges_.clear();
                color_ranges(svg_, doc_, node, PAINT_PROPERTIES, ranges_);
                for (const Range& r : ranges_) paint(r);
            }
        }
    }

    std::string output() const {
        std::vector<platform::xml::Edit> edits;
        edits.reserve(replacements_.size());
        // The map is ordered by start, so the edits are built in ascending text order.
        for (const auto& [start, change] : replacements_) edits.push_back({{start, change.first}, change.second});
        return platform::xml::splice(svg_, edits);
    }

private:
    // Handles only url(#id) references and #rgb or #rrggbb values; other colour forms are left as
    // written.
    void paint(Range r) {
        const std::string_view v = svg_.substr(r.start, r.size());
        if (v.starts_with("url(")) {
            const std::string_view rest = v.substr(4);
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos) return;
            // Surrounding space and quotes are stripped, so url( '#g1' ) reaches the id g1.
            std::string_view ref = calcmark::text::trim_white_space(rest.substr(0, close));
            while (!ref.empty() && (ref.front() == '\'' || ref.front() == '"')) ref.remove_prefix(1);
            while (!ref.empty() && (ref.back() == '\'' || ref.back() == '"')) ref.remove_suffix(1);
            if (!ref.starts_with('#')) return;
            gradient(ref.substr(1));
        } else if (is_hex_color(v)) {
            add(r);
        }
    }

    // The stops that url(#g) reaches, followed through `href`s.
    void gradient(std::string_view g) {
        const auto found = ids_.find(g);
        // A missing id and a chain that ends badly both warn, while a loop ends quietly.
        const ChainEnd end = found == ids_.end() ? ChainEnd{ChainEnd::Kind::Warn} : chain_end(found->second);
        if (end.kind == ChainEnd::Kind::Warn) {
            platform::log::warn(LOG_TARGET, "Gradient {} not found or has no stops", g);
        } else if (end.kind == ChainEnd::Kind::Stops && gradients_done_.insert(end.element).second) {
            // Only direct children named stop are read; only their stop-color values that are hex
            // colours are replaced.
            for (std::uint32_t stop : doc_.children(end.element)) {
                const Node& node = doc_.node(stop);
                if (!node.is_element() || node.local_name != "stop") continue;
                ranges_in_stop_.clear();
                color_ranges(svg_, doc_, node, STOP_PROPERTIES, ranges_in_stop_);
                for (const Range& r : ranges_in_stop_) {
                    if (is_hex_color(svg_.substr(r.start, r.size()))) add(r);
                }
            }
        }
    }

    bool has_stops(std::uint32_t element) const {
        for (std::uint32_t child : doc_.children(element)) {
            const Node& node = doc_.node(child);
            if (node.is_element() && node.local_name == "stop") return true;
        }
        return false;
    }

    // Where the chain from an element ends. Every element on a chain shares
    // its end, so each is walked once per call, however many urls use it.
    ChainEnd chain_end(std::uint32_t start) {
        // Elements followed on this call, which all receive the chain's end once it is known.
        std::vector<std::uint32_t> walked;
        ChainEnd end;
        std::uint32_t element = start;
        for (;;) {
            // An element already cached gives its stored end; one still marked Walking was reached
            // twice on this walk, so the chain loops, as in a → b → a, which ends Quiet for both.
            if (const auto known = chains_.find(element); known != chains_.end()) {
                // Met again on this walk: a loop, which ends quietly.
                end = known->second.kind == ChainEnd::Kind::Walking ? ChainEnd{ChainEnd::Kind::Quiet} : known->second;
                break;
            }
            // An element with its own stops ends the chain even if it also has an href.
            if (has_stops(element)) {
                end = {ChainEnd::Kind::Stops, element};
                break;
            }
            walked.push_back(element);
            // Marking before following the href is what lets the lookup above detect a loop.
            chains_[element] = {ChainEnd::Kind::Walking};
            const Node& node = doc_.node(element);
            const platform::xml::Attribute* href = doc_.attribute(node, "href");
            // A plain href is preferred; xlink:href is read only when it is absent.
            if (!href) href = doc_.attribute(node, XLINK_NAMESPACE, "href");
            if (!href || !href->value.starts_with('#')) {
                end = {ChainEnd::Kind::Warn};
                break;
            }
            const auto next = ids_.find(std::string_view(href->value).substr(1));
            if (next == ids_.end()) {
                end = {ChainEnd::Kind::Warn};
                break;
            }
            element = next->second;
        }
        // The stop-holding element is never pushed, so only the elements that pointed onward get
        // the cached end.
        for (std::uint32_t e : walked) chains_[e] = end;
        return end;
    }

    // The first plan to reach a colour decides it.
    void add(Range r) {
        // Keyed by start offset, so a colour already replaced by an earlier plan, or reached twice
        // in this one, keeps its first replacement.
        if (replacements_.contains(r.start)) return;
        const settings::Rgb old = parse_hex_color(svg_.substr(r.start, r.size()));
        // Faces repeat a few colours many times: convert each once per plan.
        const std::uint32_t key = (std::uint32_t{old.r} << 16) | (std::uint32_t{old.g} << 8) | old.b;
        auto [it, fresh] = converted_.try_emplace(key);
        if (fresh) it->second = settings::format_color(recolored(*plan_, old));
        replacements_.emplace(r.start, std::pair{r.end, it->second});
    }

    std::string_view svg_;
    const Document& doc_;
    // Keys view the id strings held by the document, which must outlive the Recolorer.
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    // Depends only on the document, so it is kept across plans.
    std::unordered_map<std::uint32_t, ChainEnd> chains_;
    // By start: the end and the new colour's text. Each colour lies in one attribute or one declaration,
    // so they never overlap.
    std::map<std::size_t, std::pair<std::size_t, std::string>> replacements_;
    const RecolorPlan* plan_ = nullptr;
    std::unordered_map<std::uint32_t, std::string> converted_;
    // Per node, the number of the last plan that walked it (plans count from 1).
    std::vector<std::uint32_t> walked_;
    std::uint32_t plan_number_ = 0;
    std::unordered_set<std::uint32_t> gradients_done_;
    // Separate buffers because gradient() fills ranges_in_stop_ while apply() is still iterating
    // ranges_ through paint().
    std::vector<Range> ranges_;
    std::vector<Range> ranges_in_stop_;
};

}  // namespace

// A tint whose from and to colours are equal would change nothing, so it gets no plan; its Oklch
// endpoints are converted once here rather than per colour.
std::vector<RecolorPlan> make_plans(std::span<const RecolorOp> ops) {
    std::vector<RecolorPlan> plans;
    for (const RecolorOp& op : ops) {
        if (const auto* tint = std::get_if<ColorChange::Tint>(&op.change.change)) {
            if (tint->from == tint->to) continue;
            plans.push_back({op.ids, RecolorPlan::Kind::Tint, {}, rgb_to_oklch(tint->from), rgb_to_oklch(tint->to)});
        } else {
            plans.push_back({op.ids, RecolorPlan::Kind::Fill, std::get<ColorChange::Fill>(op.change.change).color, {}, {}});
        }
    }
    return plans;
}

// Narrows a range to its trimmed text, using the offset of the trimmed view inside the original: "
// #fff " at 10 to 16 becomes 11 to 15.
Range trimmed_range(std::string_view svg, Range range) noexcept {
    const std::string_view text = svg.substr(range.start, range.size());
    const std::string_view trimmed = calcmark::text::trim_white_space(text);
    const auto start = range.start + static_cast<std::size_t>(trimmed.data() - text.data());
    return {start, start + trimmed.size()};
}

void color_ranges(std::string_view svg, const Document& doc, const Node& element,
                  std::span<const std::string_view> properties, std::vector<Range>& out) {
    for (const platform::xml::Attribute& a : doc.attributes(element)) {
        if (a.namespace_uri.empty() && contains(properties, a.local_name)) {
            out.push_back(trimmed_range(svg, a.value_range));
        } else if (a.local_name == "style") {
            // Declarations split at every ";", the property before the first ":".
            const std::string_view value = svg.substr(a.value_range.start, a.value_range.size());
            std::size_t p = 0;
            for (;;) {
                // The last declaration has no ';', so npos is clamped to the value's end.
                const std::size_t stop = std::min(value.find(';', p), value.size());
                const std::string_view declaration = value.substr(p, stop - p);
                const std::size_t colon = declaration.find(':');
                if (colon != std::string_view::npos &&
                    contains(properties, calcmark::text::trim_white_space(declaration.substr(0, colon)))) {
                    // The range runs from after the colon to the declaration's end and is then
                    // trimmed, so "fill: #f00; stroke:#0f0" yields the spans of #f00 and #0f0.
                    out.push_back(trimmed_range(svg, {a.value_range.start + p + colon + 1, a.value_range.start + stop}));
                }
                if (stop == value.size()) break;
                p = stop + 1;
            }
        }
    }
}

bool is_hex_color(std::string_view text) noexcept {
    // The size test comes first, so front() is never read from an empty text.
    if ((text.size() != 4 && text.size() != 7) || text.front() != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return hex_value(c) >= 0; });
}

settings::Rgb recolored(const RecolorPlan& plan, settings::Rgb old) noexcept {
    if (plan.kind == RecolorPlan::Kind::Fill) return plan.fill;
    const Oklch c = rgb_to_oklch(old);
    const Oklch& from = plan.from;
    const Oklch& to = plan.to;
    // A tint never makes a colour lighter than it was.
    const double k = from.l > 0 ? std::min(to.l / from.l, 1.0) : 1.0;
    Oklch out{c.l * k, 0, 0};
    // A source colour with almost no chroma has no hue to shift from.
    if (from.c < 0.0001) {
        // From a grey, every colour takes the target's chroma and hue.
        out.c = to.c;
        out.h = to.h;
    } else {
        // Chroma scales by the ratio of the two chromas and hue rotates by their hue difference.
        out.c = c.c * to.c / from.c;
        out.h = std::fmod(c.h + to.h - from.h, TWO_PI);
        // fmod keeps the sign of its first argument, so a negative hue is moved back into [0, 2π).
        if (out.h < 0) out.h += TWO_PI;
    }
    return oklch_to_rgb(out);
}

namespace {

// The recolouring of a text of which `doc`, when given, is the document; the text
// is read only when there is something to do.
std::expected<std::string, std::string> recolored(std::string_view svg, const platform::xml::Document* doc,
                                                  std::span<const RecolorOp> ops) {
    const std::vector<RecolorPlan> plans = make_plans(ops);
    // With no plans the text is copied unchanged and never parsed.
    if (plans.empty()) return std::string(svg);
    std::optional<platform::xml::Document> own;
    if (!doc) {
        auto read = processor::parse_document(svg);
        if (!read) return std::unexpected(std::move(read.error()));
        // own keeps a document parsed here alive until the end of the call.
        doc = &own.emplace(std::move(*read));
    }
    Recolorer recolorer(svg, *doc);
    for (const RecolorPlan& plan : plans) recolorer.apply(plan);
    return recolorer.output();
}

}  // namespace

// Parses the text itself before recolouring.
std::expected<std::string, std::string> recolor(std::string_view svg, std::span<const RecolorOp> ops) {
    return recolored(svg, nullptr, ops);
}

std::expected<std::string, std::string> recolor(const platform::xml::Reading& reading,
                                                std::span<const RecolorOp> ops) {
    // Reuses the reading's parsed document, so the text is not parsed again.
    return recolored(reading.text(), &reading.document(), ops);
}

}  // namespace tavrin_core::svg::recolor
