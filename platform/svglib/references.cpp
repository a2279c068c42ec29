#include "platform/svglib/references.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/svglib/internal/embedded.hpp"
#include "platform/svglib/markup.hpp"
#include "platform/text/ascii.hpp"

namespace platform::svglib::references {
namespace {

using text::ascii_iequals;
using text::ascii_lower;
using xml::Document;
using xml::Node;

constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

using embedded::internal::css_blank;

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && css_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && css_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The ids url(#id) references name in a value or style sheet; function names ignore case.
void add_url_ids(std::string_view raw, std::vector<std::string>& ids) {
    std::string unescaped;
    if (raw.find('\\') != std::string_view::npos) {
        unescaped = embedded::internal::css_unescaped(raw);
        raw = unescaped;
    }
    for (std::size_t at = raw.find('('); at != std::string_view::npos; at = raw.find('(', at + 1)) {
        if (at < 3 || ascii_lower(raw[at - 3]) != 'u' || ascii_lower(raw[at - 2]) != 'r' ||
            ascii_lower(raw[at - 1]) != 'l') {
            continue;
        }
        const std::size_t close = raw.find(')', at);
        std::string_view inside = raw.substr(at + 1, close == std::string_view::npos ? close : close - at - 1);
        inside = trim(inside);
        if (!inside.empty() && (inside.front() == '"' || inside.front() == '\'')) inside.remove_prefix(1);
        if (!inside.empty() && (inside.back() == '"' || inside.back() == '\'')) inside.remove_suffix(1);
        inside = trim(inside);
        // A reference into another document ("a.svg#x") is never loaded; "#x" and "x" after a
        // '#' both name an element of this one, so any text after a '#' counts.
        if (const std::size_t hash = inside.find('#'); hash != std::string_view::npos) {
            ids.emplace_back(inside.substr(hash + 1));
        }
    }
}

// Declarations "name: value" of a style attribute or style sheet, names in lower case.
// Selectors and braces read as declarations without a colon or with a name never asked for.
std::vector<std::pair<std::string, std::string_view>> declarations(std::string_view css) {
    std::vector<std::pair<std::string, std::string_view>> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= css.size(); ++i) {
        if (i < css.size() && css[i] != ';' && css[i] != '{' && css[i] != '}') continue;
        const std::string_view part = css.substr(start, i - start);
        start = i + 1;
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim(part.substr(0, colon)));
        // A selector before a brace may end a name: "g{opacity:.5" reads "g" then "opacity".
        if (const std::size_t space = name.find_last_of(" \t\r\n"); space != std::string::npos) {
            name = name.substr(space + 1);
        }
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        out.emplace_back(std::move(name), trim(part.substr(colon + 1)));
    }
    return out;
}

// A number at the start of `s` as CSS and SVG write them ("+1", ".5", "1e3"); moves past it.
std::optional<double> take_number(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && (css_blank(s[i]) || s[i] == ',')) ++i;
    s.remove_prefix(i);
    std::string_view rest = s;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() ||
        std::string_view(rest.data(), static_cast<std::size_t>(end - rest.data())).find_first_of("nN") !=
            std::string_view::npos) {
        return std::nullopt;  // from_chars also reads "inf" and "nan", which no SVG number is
    }
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return value;
}

// A length: pixels, or a multiple of something else (em, ex, %).
struct Length {
    double value = 0;
    enum class Unit { Px, Em, Percent } unit = Unit::Px;
};

std::optional<Length> parse_length(std::string_view s) {
    s = trim(s);
    const auto number = take_number(s);
    if (!number) return std::nullopt;
    std::string unit(trim(s));
    std::transform(unit.begin(), unit.end(), unit.begin(), ascii_lower);
    if (unit.ends_with("!important")) unit = std::string(trim(unit.substr(0, unit.size() - 10)));
    const double v = std::abs(*number);
    if (unit.empty() || unit == "px") return Length{v};
    if (unit == "pt") return Length{v * 96 / 72};
    if (unit == "pc") return Length{v * 16};
    if (unit == "in") return Length{v * 96};
    if (unit == "cm") return Length{v * 96 / 2.54};
    if (unit == "mm") return Length{v * 96 / 25.4};
    if (unit == "q") return Length{v * 96 / 101.6};
    if (unit == "em" || unit == "ex" || unit == "rem" || unit == "ch") return Length{v, Length::Unit::Em};
    if (unit == "%") return Length{v / 100, Length::Unit::Percent};
    return std::nullopt;  // the library ignores what it cannot read
}

// Font-size keywords, at their largest reading; "larger" grows the parent's.
std::optional<Length> parse_font_size(std::string_view s) {
    s = trim(s);
    static constexpr std::pair<std::string_view, double> KEYWORDS[] = {
        {"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
        {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
    for (const auto& [word, px] : KEYWORDS)
        if (ascii_iequals(s, word)) return Length{px};
    if (ascii_iequals(s, "larger")) return Length{1.2, Length::Unit::Em};
    if (ascii_iequals(s, "smaller")) return Length{1, Length::Unit::Em};
    return parse_length(s);
}

// An upper bound of how much a transform list stretches any length (the Frobenius
// norm of each step's linear part bounds its largest singular value).
double transform_scale(std::string_view s) {
    double scale = 1;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = s.find('(', at);
        if (open == std::string_view::npos) break;
        std::size_t name_start = open;
        while (name_start > at && (std::isalnum(static_cast<unsigned char>(s[name_start - 1])) != 0)) --name_start;
        std::string name(s.substr(name_start, open - name_start));
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        const std::size_t close = s.find(')', open);
        std::string_view args = s.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
        std::vector<double> n;
        while (true) {
            const auto v = take_number(args);
            if (!v) break;
            n.push_back(*v);
            while (!args.empty() && std::isalpha(static_cast<unsigned char>(args.front())) != 0) args.remove_prefix(1);
        }
        const auto arg = [&](std::size_t i, double fallback) { return i < n.size() ? n[i] : fallback; };
        double step = 1;
        if (name == "matrix") {
            step = std::hypot(std::hypot(arg(0, 1), arg(1, 0)), std::hypot(arg(2, 0), arg(3, 1)));
        } else if (name == "scale") {
            step = std::max(std::abs(arg(0, 1)), std::abs(arg(1, arg(0, 1))));
        } else if (name == "scalex" || name == "scaley") {
            step = std::max(1.0, std::abs(arg(0, 1)));
        } else if (name.starts_with("skew")) {
            // Any angle: tan reaches any size near 90 degrees, and units may be rad or turn.
            double t = 0;
            for (const double a : n) t = std::max(t, std::abs(std::tan(a * M_PI / 180)));
            step = std::sqrt(2 + t * t) * (n.empty() ? 1 : 1e3);
            for (const double a : n)
                if (std::abs(a) > 1e-9 && std::abs(std::cos(a * M_PI / 180)) < 1e-3) step = UNBOUNDED;
        } else if (name == "translate" || name == "translatex" || name == "translatey" || name == "rotate") {
            step = 1;
        } else if (!name.empty()) {
            // Anything else read conservatively: as large as its largest argument.
            for (const double a : n) step = std::max(step, std::abs(a));
        }
        scale *= std::isfinite(step) ? step : UNBOUNDED;
        if (close == std::string_view::npos) break;
        at = close + 1;
    }
    return scale;
}

std::vector<double> numbers(std::string_view s) {
    std::vector<double> out;
    while (!s.empty()) {
        if (auto v = take_number(s)) {
            out.push_back(*v);
        } else if (!s.empty()) {  // trailing blanks are taken with the failed number
            s.remove_prefix(1);
        }
    }
    return out;
}

bool is_none(std::string_view v) { return ascii_iequals(trim(v), "none"); }

// Tarjan's strongly connected components without recursion: components come out
// sinks first, so each one's successors are numbered before it.
struct Components {
    std::vector<std::uint32_t> of;                    // by node; NO_NODE for nodes not in the graph
    std::vector<std::vector<std::uint32_t>> members;  // by component
};

Components strongly_connected(std::uint32_t count, const std::vector<std::uint32_t>& first,
                              const std::vector<std::uint32_t>& targets, const std::vector<bool>& in_graph) {
    Components out;
    out.of.assign(count, xml::NO_NODE);
    std::vector<std::uint32_t> index(count, xml::NO_NODE), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<std::uint32_t> stack;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // node, next edge
    std::uint32_t next_index = 0;
    for (std::uint32_t start = 0; start < count; ++start) {
        if (!in_graph[start] || index[start] != xml::NO_NODE) continue;
        calls.emplace_back(start, first[start]);
        index[start] = low[start] = next_index++;
        stack.push_back(start);
        on_stack[start] = true;
        while (!calls.empty()) {
            auto& [v, edge] = calls.back();
            if (edge < first[v + 1]) {
                const std::uint32_t w = targets[edge++];
                if (index[w] == xml::NO_NODE) {
                    index[w] = low[w] = next_index++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    calls.emplace_back(w, first[w]);
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const std::uint32_t done = v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            if (low[done] != index[done]) continue;
            const auto component = static_cast<std::uint32_t>(out.members.size());
            out.members.emplace_back();
            std::uint32_t w = 0;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                out.of[w] = component;
                out.members.back().push_back(w);
            } while (w != done);
        }
    }
    return out;
}

class Checker {
public:
    Checker(std::string_view text, const Document& doc, const std::vector<bool>& outside, double max_scale)
        : text_(text), doc_(doc), n_(doc.size()), virtual_(doc.size()), max_scale_(std::max(1.0, max_scale)) {
        live_.assign(n_ + 1, false);
        for (std::uint32_t i = 0; i < n_; ++i) {
            const Node& node = doc_.node(i);
            const bool out = (i < outside.size() && outside[i]) || (node.parent != xml::NO_NODE && !live_[node.parent]);
            live_[i] = node.is_element() && !out;
        }
        live_[virtual_] = true;
        // Each style attribute is read once: every pass asks it for properties.
        style_of_.assign(n_, xml::NO_NODE);
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i]) continue;
            if (const xml::Attribute* style = doc_.attribute(doc_.node(i), "style")) {
                style_of_[i] = static_cast<std::uint32_t>(styles_.size());
                styles_.push_back(declarations(style->value));
            }
        }
    }

    std::expected<std::vector<Cut>, std::string> run() {
        read_style_sheets();
        kinds_.assign(n_ + 1, {});
        for (std::uint32_t i = 0; i < n_; ++i)
            if (live_[i]) kinds_[i] = read_surface_kind(i);
        build_graph();
        components_ = strongly_connected(n_ + 1, first_, targets_, live_);
        if (auto depth = longest_path(); depth > MAX_DEPTH) {
            return std::unexpected(
                fmt::format("The drawing's references nest {} deep, over the limit of {}", depth, MAX_DEPTH));
        }
        removed_.assign(n_ + 1, false);
        feimage_of_filtered();
        surfaces();
        bound_scales();
        patterns();
        kernels();
        texts();
        strokes();
        return std::move(cuts_);
    }

private:
    // --- Reading -------------------------------------------------------------

    const xml::Attribute* plain(std::uint32_t e, std::string_view name) const {
        return doc_.attribute(doc_.node(e), name);
    }

    // Every value the element gives a property, by attribute and style attribute.
    std::vector<std::string_view> property(std::uint32_t e, std::string_view name) const {
        std::vector<std::string_view> out;
        if (const xml::Attribute* a = plain(e, name)) out.push_back(a->value);
        if (e < n_ && style_of_[e] != xml::NO_NODE) {
            for (const auto& [key, value] : styles_[style_of_[e]])
                if (key == name) out.push_back(value);
        }
        return out;
    }

    void read_style_sheets() {
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i] || doc_.node(i).local_name != "style") continue;
            std::string css;
            for (std::uint32_t j = i + 1; j < doc_.node(i).subtree_end; ++j)
                if (doc_.node(j).kind == xml::NodeKind::Text) css += doc_.content(doc_.node(j));
            if (css.find('\\') != std::string::npos) css = embedded::internal::css_unescaped(css);
            add_url_ids(css, sheet_ids_);
            for (const auto& [key, value] : declarations(css)) {
                if ((key == "mask" || key == "filter") && !is_none(value)) sheet_surfaces_ = true;
                if (key == "opacity" && !(parse_length(value) && parse_length(value)->value >= 1)) {
                    sheet_surfaces_ = true;
                }
                if (key == "transform") sheet_scale_ = std::max(sheet_scale_, transform_scale(value));
                if (key == "stroke-width") {
                    if (const auto width = parse_length(value)) sheet_strokes_.push_back(*width);
                }
                if (key == "font-size" || key == "font") {
                    // In the shorthand the size is the word before any "/" or family: read each word.
                    for (std::size_t at = 0; at < value.size();) {
                        const std::size_t end = std::min(value.find_first_of(" /", at), value.size());
                        if (const auto size = parse_font_size(value.substr(at, end - at))) {
                            if (size->unit == Length::Unit::Px)
                                sheet_font_ = std::max(sheet_font_, size->value);
                            else
                                sheet_font_factor_ = std::max(sheet_font_factor_, size->value);
                        }
                        at = end + 1;
                    }
                }
            }
        }
    }

    // --- The graph -----------------------------------------------------------

    void build_graph() {
        std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_id;
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i]) continue;
            // Several elements may share an id: an edge to each keeps the bounds sound.
            if (const xml::Attribute* id = plain(i, "id")) by_id[id->value].push_back(i);
        }
        // Edges are made in order of their source, so they need no sorting.
        first_.assign(n_ + 2, 0);
        targets_.clear();
        std::vector<std::string> ids;
        const auto link = [&](const std::string& id) {
            if (const auto found = by_id.find(id); found != by_id.end())
                targets_.insert(targets_.end(), found->second.begin(), found->second.end());
        };
        for (std::uint32_t i = 0; i < n_; ++i) {
            first_[i] = static_cast<std::uint32_t>(targets_.size());
            if (!live_[i]) continue;
            for (const std::uint32_t child : doc_.children(i))
                if (live_[child]) targets_.push_back(child);
            ids.clear();
            for (const xml::Attribute& a : doc_.attributes(doc_.node(i))) {
                if (a.local_name == "href") {
                    if (const std::string_view v = trim(a.value); v.starts_with('#')) ids.emplace_back(v.substr(1));
                }
                add_url_ids(a.value, ids);
            }
            for (const std::string& id : ids) link(id);
            if (!sheet_ids_.empty()) targets_.push_back(virtual_);
        }
        first_[virtual_] = static_cast<std::uint32_t>(targets_.size());
        for (const std::string& id : sheet_ids_) link(id);
        first_[virtual_ + 1] = static_cast<std::uint32_t>(targets_.size());
    }

    template <typename F>
    void each_successor(std::uint32_t node, F&& f) const {
        for (std::uint32_t e = first_[node]; e < first_[node + 1]; ++e) f(targets_[e]);
    }

    std::uint32_t component_count() const { return static_cast<std::uint32_t>(components_.members.size()); }

    // The most elements on any path, a component counting as many as it holds.
    std::uint64_t longest_path() const {
        std::vector<std::uint64_t> below(component_count(), 0);
        std::uint64_t longest = 0;
        for (std::uint32_t c = 0; c < component_count(); ++c) {
            std::uint64_t next = 0;
            for (const std::uint32_t m : components_.members[c])
                each_successor(m, [&](std::uint32_t t) {
                    if (const std::uint32_t d = components_.of[t]; d != c) next = std::max(next, below[d]);
                });
            below[c] = components_.members[c].size() + next;
            longest = std::max(longest, below[c]);
        }
        return longest;
    }

    bool alive(std::uint32_t node) const { return live_[node] && !removed_[node]; }

    void cut_element(std::uint32_t e, std::string_view what, std::string reason) {
        cuts_.push_back({doc_.node(e).range, what, std::move(reason)});
        for (std::uint32_t j = e; j < doc_.node(e).subtree_end; ++j) removed_[j] = true;
    }

    // A filter's content, so that what it filters draws nothing (a filter that is
    // missing would leave it drawn unfiltered).
    void cut_filter(std::uint32_t f, std::string reason) {
        if (!cut_filters_.insert(f).second) return;
        const Node& node = doc_.node(f);
        cuts_.push_back({markup::content_range(text_, node.range), "filter", std::move(reason)});
        for (std::uint32_t j = f + 1; j < node.subtree_end; ++j) removed_[j] = true;
    }

    // --- feImage of filtered elements ---------------------------------------

    // An feImage draws its element with that element's filters: of a filtered
    // element, it nests one filter's surfaces inside another's, as deep as the
    // chain goes. An feImage of an element that reaches no filter stays.
    void feimage_of_filtered() {
        std::vector<bool> reaches(component_count(), false);
        for (std::uint32_t c = 0; c < component_count(); ++c) {
            bool r = false;
            for (const std::uint32_t m : components_.members[c]) {
                // A filter or mask it names counts even when it names nothing: the
                // library aborts on such an feImage drawn in less than a pixel.
                if (m < n_ && (doc_.node(m).local_name == "filter" || masked_or_filtered(m))) r = true;
                each_successor(m, [&](std::uint32_t t) { r = r || reaches[components_.of[t]]; });
            }
            reaches[c] = r;
        }
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i] || doc_.node(i).local_name != "feImage") continue;
            const std::uint32_t filter = doc_.node(i).parent;
            if (filter == xml::NO_NODE || doc_.node(filter).local_name != "filter") continue;
            bool filtered = false;
            for (const xml::Attribute& a : doc_.attributes(doc_.node(i))) {
                if (a.local_name != "href" || !trim(a.value).starts_with('#')) continue;
                each_successor(i, [&](std::uint32_t t) { filtered = filtered || reaches[components_.of[t]]; });
            }
            if (filtered)
                cut_filter(filter, "an feImage in it draws an element that is filtered or masked");
        }
    }

    // --- Surfaces held at once ----------------------------------------------

    std::string_view surface_kind(std::uint32_t e) const { return kinds_[e]; }

    std::string_view read_surface_kind(std::uint32_t e) const {
        for (const std::string_view v : property(e, "mask"))
            if (!is_none(v)) return "masked element";
        for (const std::string_view v : property(e, "filter"))
            if (!is_none(v)) return "filtered element";
        for (const std::string_view v : property(e, "opacity")) {
            const auto l = parse_length(v);
            if (!l || l->value < 1) return "translucent element";
        }
        if (sheet_surfaces_) return "masked element";
        return {};
    }

    bool masked_or_filtered(std::uint32_t e) const {
        const std::string_view kind = surface_kind(e);
        return kind == "masked element" || kind == "filtered element";
    }

    // Masked, filtered and translucent elements each hold a surface of the drawn
    // area while their content is drawn (clip paths and patterns, measured, do not).
    // Past the limit along a path, the element is left out whole: it and what it
    // refers to draw nothing, so nothing nests further (a mask or filter that is only
    // missing would leave it drawn).
    void surfaces() {
        bound_along_paths(
            [&](std::uint32_t m) { return surface_kind(m).empty() ? 0.0 : 1.0; }, MAX_SURFACES,
            [&](std::uint32_t m, double held) {
                cut_element(m, surface_kind(m),
                            fmt::format("it is drawn inside {} masks, filters and group opacities at once, over the "
                                        "limit of {}",
                                        held, MAX_SURFACES));
            });
    }

    // Walks the components from the sources down, each holding its members' weights
    // on top of the most any path above it holds. Past the limit, the members that
    // weigh anything are cut and hold nothing for what lies below.
    template <typename Weight, typename Cut>
    void bound_along_paths(Weight weight, double limit, Cut cut) {
        std::vector<double> above(component_count(), 0);
        for (std::uint32_t c = component_count(); c-- > 0;) {
            const auto& members = components_.members[c];
            double held = above[c];
            for (const std::uint32_t m : members)
                if (m < n_ && alive(m)) held += weight(m);
            if (held > limit) {
                for (const std::uint32_t m : members)
                    if (m < n_ && alive(m) && weight(m) > 0) cut(m, held);
                held = above[c];
            }
            for (const std::uint32_t m : members) {
                if (!alive(m)) continue;
                each_successor(m, [&](std::uint32_t t) {
                    if (const std::uint32_t d = components_.of[t]; d != c) above[d] = std::max(above[d], held);
                });
            }
        }
    }

    // --- Scales --------------------------------------------------------------

    // The viewport size percentages refer to, bounded by every size the drawing writes.
    double viewport_bound() const {
        double bound = 1;
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i]) continue;
            const std::string_view name = doc_.node(i).local_name;
            if (name != "svg" && name != "symbol") continue;
            for (const std::string_view key : {"width", "height"})
                if (const xml::Attribute* a = plain(i, key);
                    a && parse_length(a->value) && parse_length(a->value)->unit == Length::Unit::Px) {
                    bound = std::max(bound, parse_length(a->value)->value);
                }
            if (const xml::Attribute* vb = plain(i, "viewBox"))
                for (const double v : numbers(vb->value)) bound = std::max(bound, std::abs(v));
        }
        return bound;
    }

    // A length attribute in user units, percentages of the viewport bound.
    std::optional<double> user_length(std::uint32_t e, std::string_view name) const {
        const xml::Attribute* a = plain(e, name);
        if (!a) return std::nullopt;
        const auto l = parse_length(a->value);
        if (!l) return std::nullopt;
        if (l->unit == Length::Unit::Percent) return l->value * viewport_;
        if (l->unit == Length::Unit::Em) return l->value * font_user_[e];
        return l->value;
    }

    // How much an element stretches what it draws inside it: its transform, and a
    // viewBox fitted to a viewport (nested drawings, symbols, markers, patterns).
    double own_scale(std::uint32_t e) const {
        double scale = 1;
        for (const std::string_view v : property(e, "transform")) scale *= std::max(1.0, transform_scale(v));
        scale *= sheet_scale_;
        const std::string_view name = doc_.node(e).local_name;
        if (name == "pattern")
            if (const xml::Attribute* t = plain(e, "patternTransform")) scale *= transform_scale(t->value);
        if (e != doc_.root() && (name == "svg" || name == "symbol" || name == "marker" || name == "pattern")) {
            if (const xml::Attribute* vb = plain(e, "viewBox")) {
                const auto v = numbers(vb->value);
                if (v.size() == 4) {
                    const double side = std::min(std::abs(v[2]), std::abs(v[3]));
                    scale *= side > 0 ? std::max(1.0, viewport_ / side) : 1;
                }
            }
        }
        // Markers scale with the stroke width; pattern and mask content in bounding-box units with the box.
        if (name == "marker") scale *= std::max(1.0, viewport_);
        const std::string_view units = name == "pattern" ? "patternContentUnits"
                                       : name == "mask"    ? "maskContentUnits"
                                       : name == "filter"  ? "primitiveUnits"
                                                           : std::string_view();
        if (const xml::Attribute* a = units.empty() ? nullptr : plain(e, units);
            a && trim(a->value) == "objectBoundingBox") {
            scale *= box_;
        }
        return std::isfinite(scale) ? scale : UNBOUNDED;
    }

    // Each element's value of an inherited property: what its own declarations make
    // of what it inherits from its parent or referrer. In a cycle each member may
    // inherit from any other.
    template <typename Own>
    std::vector<double> inherited(double initial, Own own_value) const {
        std::vector<double> out(n_ + 1, initial);
        std::vector<double> in(component_count(), 0);
        for (std::uint32_t c = component_count(); c-- > 0;) {
            const double from = in[c] > 0 ? in[c] : initial;
            double top = from;
            for (const std::uint32_t m : components_.members[c]) {
                if (m >= n_) continue;
                double own = own_value(m, from);
                if (components_.members[c].size() > 1 && own > from) own = UNBOUNDED;
                out[m] = own;
                top = std::max(top, own);
            }
            for (const std::uint32_t m : components_.members[c])
                each_successor(m, [&](std::uint32_t t) {
                    if (const std::uint32_t d = components_.of[t]; d != c) in[d] = std::max(in[d], top);
                });
        }
        return out;
    }

    // The font size each element draws text at, in its user units: its own, or its
    // parent's (or referrer's) times a relative size; style sheets may set any.
    void bound_fonts() {
        font_user_ = inherited(12, [&](std::uint32_t m, double size) {  // 12: the library's default
            double own = std::max(size, sheet_font_);
            own = std::max(own, size * sheet_font_factor_);
            for (const std::string_view key : {"font-size", "font"}) {
                for (const std::string_view v : property(m, key)) {
                    for (std::size_t at = 0; at < v.size();) {
                        const std::size_t end = std::min(v.find_first_of(" /", at), v.size());
                        if (const auto l = parse_font_size(v.substr(at, end - at))) {
                            own = std::max(own, l->unit == Length::Unit::Px ? l->value : size * l->value);
                        }
                        at = end + 1;
                        if (key == "font-size") break;
                    }
                }
            }
            return own;
        });
    }

    // A stroke width in user units: em of the element's font, a percentage of the viewport.
    double stroke_length(std::uint32_t e, const Length& l) const {
        if (l.unit == Length::Unit::Em) return l.value * font_user_[e];
        if (l.unit == Length::Unit::Percent) return l.value * viewport_;
        return l.value;
    }

    // The stroke width each element draws at, in its user units: its own, or its
    // parent's (or referrer's); style sheets may set any.
    void bound_strokes() {
        stroke_user_ = inherited(1, [&](std::uint32_t m, double width) {
            double own = width;
            for (const Length& l : sheet_strokes_) own = std::max(own, stroke_length(m, l));
            for (const std::string_view v : property(m, "stroke-width"))
                if (const auto l = parse_length(v)) own = std::max(own, stroke_length(m, *l));
            return own;
        });
    }

    // The largest extent any shape's geometry writes, in its user units: what a
    // shape's bounding box is at most, for sizes given in its units. (A group's box
    // gathers its children's through their transforms, which this does not bound.)
    double box_bound() const {
        double bound = 1;
        static constexpr std::string_view GEOMETRY[] = {"x",  "y",  "width", "height", "cx", "cy", "r", "rx",
                                                        "ry", "x1", "y1",    "x2",     "y2", "dx", "dy"};
        static constexpr std::string_view SHAPES[] = {"rect", "circle", "ellipse", "line", "path", "polyline",
                                                      "polygon", "text", "image", "use"};
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!live_[i]) continue;
            const std::string_view name = doc_.node(i).local_name;
            if (std::find(std::begin(SHAPES), std::end(SHAPES), name) == std::end(SHAPES)) continue;
            double extent = 0;
            for (const xml::Attribute& a : doc_.attributes(doc_.node(i))) {
                if (!a.namespace_uri.empty()) continue;
                if (std::find(std::begin(GEOMETRY), std::end(GEOMETRY), a.local_name) != std::end(GEOMETRY)) {
                    if (const auto v = user_length(i, a.local_name)) extent += std::abs(*v);
                } else if (a.local_name == "d" || a.local_name == "points") {
                    // Every coordinate of a path or polygon is at most the sum of its numbers.
                    for (const double v : numbers(a.value)) extent += std::abs(v);
                }
            }
            if (doc_.node(i).local_name == "text") {
                std::size_t characters = 0;
                for (std::uint32_t j = i + 1; j < doc_.node(i).subtree_end; ++j)
                    if (doc_.node(j).kind == xml::NodeKind::Text) characters += doc_.content(doc_.node(j)).size();
                double font = 0;
                for (std::uint32_t j = i; j < doc_.node(i).subtree_end; ++j)
                    if (live_[j]) font = std::max(font, font_user_[j]);
                extent += font * static_cast<double>(characters + 1);
            }
            bound = std::max(bound, extent);
        }
        return bound;
    }

    // A reference to a pattern, which paints the referring element and what it holds.
    bool paint_edge(std::uint32_t from, std::uint32_t to) const {
        return to < n_ && doc_.node(to).local_name == "pattern" && doc_.node(to).parent != from;
    }

    // For each element, a bound of the device pixels per user unit of what it draws
    // (the scale its own attributes add not included), and for each the most any of
    // its descendants or targets adds below it: a paint server a group names is
    // painted on its descendants, at their scales.
    void bound_scales() {
        viewport_ = viewport_bound();
        bound_fonts();
        bound_strokes();
        box_ = box_bound();
        own_.assign(n_ + 1, 1);
        for (std::uint32_t i = 0; i < n_; ++i)
            if (live_[i]) own_[i] = own_scale(i);
        const std::uint32_t count = component_count();
        std::vector<double> comp_own(count, 1), below(count, 1);
        for (std::uint32_t c = 0; c < count; ++c) {
            const auto& members = components_.members[c];
            double own = 1;
            for (const std::uint32_t m : members) own = members.size() > 1 ? own * std::max(1.0, own_[m]) : own_[m];
            if (members.size() > 1 && own > 1) own = UNBOUNDED;  // a cycle that grows grows without end
            comp_own[c] = own;
            // What a paint server is painted on: descendants and use targets, not the
            // content of the patterns it names (their scale is the pattern's own).
            double next = 1;
            for (const std::uint32_t m : members)
                each_successor(m, [&](std::uint32_t t) {
                    if (const std::uint32_t d = components_.of[t]; d != c && !paint_edge(m, t)) {
                        next = std::max(next, below[d]);
                    }
                });
            below[c] = std::max(1.0, own) * next;
        }
        scale_.assign(n_ + 1, 0);
        std::vector<double> in(count, 0);
        for (std::uint32_t c = count; c-- > 0;) {
            const double at = in[c] > 0 ? in[c] : max_scale_;
            for (const std::uint32_t m : components_.members[c]) scale_[m] = at;
            for (const std::uint32_t m : components_.members[c])
                each_successor(m, [&](std::uint32_t t) {
                    const std::uint32_t d = components_.of[t];
                    if (d == c) return;
                    const double pushed = at * (paint_edge(m, t) ? below[c] : comp_own[c]);
                    in[d] = std::max(in[d], pushed);
                });
        }
    }

    // --- Pattern tiles --------------------------------------------------------

    // An attribute of a pattern or of the patterns it inherits from by href.
    const xml::Attribute* pattern_attribute(std::uint32_t p, std::string_view name) const {
        std::unordered_set<std::uint32_t> seen;
        for (std::uint32_t at = p; seen.insert(at).second;) {
            if (const xml::Attribute* a = plain(at, name)) return a;
            std::uint32_t next = xml::NO_NODE;
            each_successor(at, [&](std::uint32_t t) {
                if (next == xml::NO_NODE && t < n_ && doc_.node(t).local_name == "pattern" && doc_.node(t).parent != at)
                    next = t;
            });
            if (next == xml::NO_NODE) break;
            at = next;
        }
        return nullptr;
    }

    // One side of a region: a length in user units, or a fraction of the box the
    // bounding-box units stand for; a percentage of the viewport in user units.
    double region_side(const Length& l, bool user) const {
        if (l.unit == Length::Unit::Percent) return l.value * (user ? viewport_ : box_);
        return user ? l.value : l.value * box_;
    }

    double tile_pixels(std::uint32_t p) const {
        const xml::Attribute* units = pattern_attribute(p, "patternUnits");
        const bool user = units && trim(units->value) == "userSpaceOnUse";
        double area = 1;
        for (const std::string_view key : {"width", "height"}) {
            const xml::Attribute* a = pattern_attribute(p, key);
            const auto l = a ? parse_length(a->value) : std::nullopt;
            if (!l) return 0;  // no size: no tile
            area *= region_side(*l, user);
        }
        double scale = scale_[p];
        if (const xml::Attribute* t = pattern_attribute(p, "patternTransform")) scale *= transform_scale(t->value);
        const double pixels = area * scale * scale;
        return std::isfinite(pixels) ? pixels : UNBOUNDED;
    }

    // Tiles of patterns filled with patterns are held together; past the limit
    // along a path the pattern is left out whole, so what it fills falls back as for
    // a missing paint server (its fallback colour, or none).
    void patterns() {
        bound_along_paths(
            [&](std::uint32_t m) { return doc_.node(m).local_name == "pattern" ? tile_pixels(m) : 0.0; },
            MAX_TILE_PIXELS,
            [&](std::uint32_t m, double held) {
                cut_element(m, "pattern",
                            fmt::format("its tile is drawn at up to {:.0f} pixels with the tiles it is drawn inside, "
                                        "over the limit of {:.0f}",
                                        held, MAX_TILE_PIXELS));
            });
    }

    // --- Lighting and convolution -------------------------------------------

    // A lighting or convolution step with a kernelUnitLength draws its input at one
    // pixel a kernel unit, whatever the drawing's scale: the filter region in user
    // units over the unit, squared. A region in bounding-box units is bounded by the
    // largest extent the drawing writes.
    void kernels() {
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!alive(i)) continue;
            const std::string_view name = doc_.node(i).local_name;
            if (name != "feDiffuseLighting" && name != "feSpecularLighting" && name != "feConvolveMatrix") continue;
            const xml::Attribute* unit = plain(i, "kernelUnitLength");
            const std::uint32_t filter = doc_.node(i).parent;
            if (!unit || filter == xml::NO_NODE || doc_.node(filter).local_name != "filter") continue;
            const auto k = numbers(unit->value);
            if (k.empty() || k.size() > 2 || k[0] <= 0 || k.back() <= 0) continue;  // read as absent
            const xml::Attribute* units = plain(filter, "filterUnits");
            const bool user = units && trim(units->value) == "userSpaceOnUse";
            const xml::Attribute* primitive = plain(filter, "primitiveUnits");
            const bool box_units = primitive && trim(primitive->value) == "objectBoundingBox";
            double area = 1;
            for (const std::string_view key : {"width", "height"}) {
                const xml::Attribute* a = plain(filter, key);
                auto l = a ? parse_length(a->value) : std::nullopt;
                if (!l) l = Length{1.2, Length::Unit::Percent};  // the default 120%
                area *= region_side(*l, user);
            }
            // In bounding-box units the unit is a fraction of a box that may be tiny.
            const double pixels =
                box_units && user ? UNBOUNDED : area / (k.front() * k.back()) / (box_units ? box_ * box_ : 1);
            if (pixels > MAX_KERNEL_PIXELS) {
                cut_filter(filter, fmt::format("its {} draws at up to {:.0f} pixels, over the limit of {:.0f}", name,
                                               pixels, MAX_KERNEL_PIXELS));
            }
        }
    }

    // --- Font sizes -----------------------------------------------------------

    // The library aborts on a font size of about two million pixels on the device.
    void texts() {
        static constexpr std::string_view TEXTS[] = {"text"};
        leave_out_past(TEXTS, font_user_, MAX_FONT_PIXELS, "text", "its font size on the screen is up to {:.0f} pixels");
    }

    // cairo's stroker makes a polygon that grows with the width of a round cap, join
    // or curve: seconds and gigabytes from about 1e10 pixels on.
    void strokes() {
        static constexpr std::string_view SHAPES[] = {"rect", "circle", "ellipse", "line", "path",
                                                      "polyline", "polygon", "text"};
        leave_out_past(SHAPES, stroke_user_, MAX_STROKE_PIXELS, "stroked element",
                       "its stroke on the screen is up to {:.0f} pixels wide");
    }

    // Cuts each element of these names in which a length in user units, at the scale
    // it is drawn at, passes the limit.
    void leave_out_past(std::span<const std::string_view> names, const std::vector<double>& user, double limit,
                        std::string_view what, std::string_view reason) {
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!alive(i) || std::find(names.begin(), names.end(), doc_.node(i).local_name) == names.end()) continue;
            double largest = 0;
            for (std::uint32_t j = i; j < doc_.node(i).subtree_end; ++j)
                if (alive(j)) largest = std::max(largest, user[j] * scale_[j] * own_[j]);
            if (largest > limit) {
                cut_element(i, what,
                            fmt::format(fmt::runtime(std::string(reason) + ", over the limit of {:.0f}"), largest,
                                        limit));
            }
        }
    }

    std::string_view text_;
    const Document& doc_;
    const std::uint32_t n_;
    const std::uint32_t virtual_;  // the node style sheets' url() references leave from
    const double max_scale_;
    std::vector<bool> live_;
    std::vector<bool> removed_;
    std::vector<std::string> sheet_ids_;
    bool sheet_surfaces_ = false;
    double sheet_scale_ = 1;
    double sheet_font_ = 0;
    double sheet_font_factor_ = 0;
    std::vector<std::uint32_t> first_, targets_;
    Components components_;
    double viewport_ = 1, box_ = 1;
    std::vector<std::string_view> kinds_;  // by node: what surface it holds while drawn, if any
    std::vector<std::uint32_t> style_of_;  // by node: its style attribute's declarations in styles_
    std::vector<std::vector<std::pair<std::string, std::string_view>>> styles_;
    std::vector<double> font_user_, stroke_user_, own_, scale_;
    std::vector<Length> sheet_strokes_;
    std::unordered_set<std::uint32_t> cut_filters_;
    std::vector<Cut> cuts_;
};

}  // namespace

std::expected<std::vector<Cut>, std::string> check(std::string_view text, const xml::Document& document,
                                                   const std::vector<bool>& outside, double max_scale) {
    if (document.root() == xml::NO_NODE) return std::vector<Cut>{};
    return Checker(text, document, outside, max_scale).run();
}

}  // namespace platform::svglib::references
