#include "platform/svglib/markup.hpp"

#include "platform/xml/splice.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace platform::svglib::markup {
namespace {

using xml::Document;
using xml::Node;
using xml::Range;

constexpr std::string_view filter_word = "filter";

class Scanner {
public:
    Scanner(std::string_view text, const Document& doc) : text_(text), doc_(doc), filtered_(doc.size(), false) {}

    Scan run() {
        // Elements with an id, each the first of its id, for the filter facts at the end.
        std::vector<std::pair<ElementFacts*, std::uint32_t>> first_of_id;
        for (std::uint32_t i = 0; i < doc_.size();) {
            const Node& node = doc_.node(i);
            if (node.is_element() && node.local_name == "metadata") {
                cuts_.push_back({node.range, {}});
                cut_bytes_ += node.range.size();
                i = node.subtree_end;  // nothing inside it reaches librsvg
                continue;
            }
            if (node.is_element()) {
                read_element(i, node);
                if (const xml::Attribute* id = doc_.attribute(node, "id")) {
                    const bool group = node.local_name == "g" && node.namespace_uri == svg_namespace;
                    const auto [it, first] = elements_.try_emplace(id->value, ElementFacts{group, false});
                    if (first) first_of_id.emplace_back(&it->second, i);
                }
            } else if (node.kind == xml::NodeKind::Text && node.parent != xml::no_node &&
                       doc_.node(node.parent).local_name == "style") {
                // A style sheet's text, CDATA sections included; comments are nodes of their own.
                note_filter_words(node.range);
            }
            ++i;
        }
        // A filter counts for every element around it; each parent comes before its children.
        for (std::uint32_t i = doc_.size(); i-- > 0;) {
            const std::uint32_t parent = doc_.node(i).parent;
            if (filtered_[i] && parent != xml::no_node) filtered_[parent] = true;
        }
        for (const auto& [facts, index] : first_of_id) facts->filtered = filtered_[index];
        return {xml::splice(text_, cuts_), std::move(elements_), std::move(filter_words_)};
    }

private:
    void read_element(std::uint32_t index, const Node& node) {
        bool filtered = node.local_name == "use";
        for (const xml::Attribute& a : doc_.attributes(node)) {
            if (!a.namespace_uri.empty()) continue;
            if (a.local_name == "filter") {
                filtered = filtered || a.value != "none";
                note_filter_word(a.range.start);
            } else if (a.local_name == "style") {
                const std::string_view raw = text_.substr(a.value_range.start, a.value_range.size());
                filtered = filtered || raw.find(filter_word) != std::string_view::npos;
                note_filter_words(a.value_range);
            }
        }
        filtered_[index] = filtered;
    }

    // Offsets move by the bytes of the metadata cut before them: nodes come in text order.
    void note_filter_word(std::size_t at) { filter_words_.push_back(at - cut_bytes_); }

    void note_filter_words(Range range) {
        const std::string_view part = text_.substr(range.start, range.size());
        for (auto at = part.find(filter_word); at != std::string_view::npos;
             at = part.find(filter_word, at + filter_word.size())) {
            note_filter_word(range.start + at);
        }
    }

    std::string_view text_;
    const Document& doc_;
    std::vector<bool> filtered_;  // by node: the element itself names a filter, then also one inside it
    std::vector<xml::Edit> cuts_;
    std::size_t cut_bytes_ = 0;
    std::vector<std::size_t> filter_words_;
    // Node-based: the facts pointers kept for the filter pass stay valid as it grows.
    std::unordered_map<std::string, ElementFacts> elements_;
};

// --- Placement drawings ----------------------------------------------------

// Ancestors that only place what they hold: a transform, a viewport.
constexpr std::array<std::string_view, 3> placing_names = {"svg", "g", "a"};
// What a measured element may be made of.
constexpr std::array<std::string_view, 10> plain_names = {"g",        "path",    "rect",  "circle", "ellipse",
                                                          "line",     "polyline", "polygon", "title", "desc"};

// A drawing's placement of an element looks at no more than the element and
// its ancestors; a chunk of this many elements keeps each measurement short,
// and more when the part every drawing repeats (the text before the root, the
// style sheets) is large, so that it is not read too many times.
constexpr std::size_t min_chunk_elements = 64;
constexpr std::size_t max_chunk_elements = 1024;
constexpr std::size_t chunk_content_bytes = 256 << 10;

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CSS function names ignore ASCII case: url(, URL(, Url(.
bool refers_to_element(std::string_view text) noexcept {
    for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
        if (at >= 3 && ascii_lower(text[at - 3]) == 'u' && ascii_lower(text[at - 2]) == 'r' &&
            ascii_lower(text[at - 1]) == 'l') {
            return true;
        }
    }
    return false;
}

// Whether a style sheet could make an element's place depend on more than its
// ancestors: a reference to another element, an at-rule, or a selector that
// looks at siblings or positions (pseudo-classes, "+", "~"). Anything the
// reading below is unsure of counts as such.
bool reaches_past_ancestors(std::string_view css) noexcept {
    if (refers_to_element(css)) return true;
    int depth = 0;
    for (std::size_t i = 0; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            if (end == std::string_view::npos) return true;
            i = end + 1;
        } else if (c == '"' || c == '\'') {
            if (depth == 0) return true;
            std::size_t end = i + 1;
            while (end < css.size() && css[end] != c) end += css[end] == '\\' ? 2 : 1;
            if (end >= css.size()) return true;
            i = end;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth < 0) return true;
        } else if (depth == 0 && std::string_view("@:+~\\&").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool is_one_of(const Node& node, std::span<const std::string_view> names) noexcept {
    return node.namespace_uri == svg_namespace && std::ranges::find(names, node.local_name) != names.end();
}

// The element's name as written, prefix included.
std::string_view qualified_name(std::string_view text, const Node& node) noexcept {
    const std::string_view tag = text.substr(node.range.start + 1, node.range.size() - 1);
    return tag.substr(0, std::min(tag.size(), tag.find_first_of(" \t\r\n/>")));
}

// Where an element's start tag ends (after its ">"); quoted values may hold ">".
std::size_t start_tag_end(std::string_view text, const Node& node) noexcept {
    std::size_t i = node.range.start + 1 + qualified_name(text, node).size();
    while (i < node.range.end) {
        const char c = text[i];
        if (c == '>') return i + 1;
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos) return node.range.end;
        }
        ++i;
    }
    return node.range.end;
}

class PlacementBuilder {
public:
    PlacementBuilder(std::string_view text, const Document& doc, std::span<const std::string_view> ids)
        : text_(text), doc_(doc), ids_(ids) {}

    Placements run() {
        Placements out;
        if (doc_.root() == xml::no_node) {
            for (std::size_t k = 0; k < ids_.size(); ++k) out.whole.push_back(k);
            return out;
        }
        bool style_reaches = false;
        std::unordered_map<std::string_view, Found> found;
        for (const std::string_view id : ids_) found.try_emplace(id);
        for (std::uint32_t i = 0; i < doc_.size(); ++i) {
            const Node& node = doc_.node(i);
            if (!node.is_element()) {
                if (node.kind == xml::NodeKind::Text && node.parent != xml::no_node &&
                    doc_.node(node.parent).local_name == "style") {
                    style_reaches = style_reaches || reaches_past_ancestors(text_.substr(node.range.start, node.range.size()));
                }
                continue;
            }
            if (node.local_name == "style") styles_.push_back(node.range);
            if (const xml::Attribute* id = doc_.attribute(node, "id")) {
                if (const auto it = found.find(id->value); it != found.end()) {
                    if (it->second.node == xml::no_node) it->second.node = i;
                    else it->second.repeated = true;
                }
            }
        }
        if (style_reaches) {
            for (std::size_t k = 0; k < ids_.size(); ++k) out.whole.push_back(k);
            return out;
        }
        mark_placeable();

        // The measured elements in document order, each with the indices of its ids.
        std::vector<std::pair<std::uint32_t, std::size_t>> members;
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            const Found& f = found.at(ids_[k]);
            if (f.node == xml::no_node || f.repeated || !placeable_[f.node]) {
                out.whole.push_back(k);
            } else {
                members.emplace_back(f.node, k);
            }
        }
        std::sort(members.begin(), members.end());

        const Node& root = doc_.node(doc_.root());
        std::string fixed(text_.substr(0, start_tag_end(text_, root)));
        for (const Range& style : styles_) fixed.append(text_.substr(style.start, style.size()));
        const std::size_t chunk = std::clamp(min_chunk_elements + fixed.size() / 1024, min_chunk_elements,
                                             max_chunk_elements);
        for (std::size_t first = 0; first < members.size();) {
            Placements::Drawing drawing;
            drawing.text = fixed;
            std::vector<std::uint32_t> open;  // ancestors below the root whose start tags are written
            std::size_t written_end = 0, elements = 0, last = first;
            for (; last < members.size() && elements < chunk &&
                   drawing.text.size() - fixed.size() < chunk_content_bytes;
                 ++last) {
                const std::uint32_t index = members[last].first;
                drawing.members.push_back(members[last].second);
                const Node& node = doc_.node(index);
                // Already written, inside an element measured before it or under another id.
                if (node.range.start < written_end) continue;
                ++elements;
                std::vector<std::uint32_t> chain;
                for (std::uint32_t a = node.parent; a != doc_.root(); a = doc_.node(a).parent) chain.push_back(a);
                std::reverse(chain.begin(), chain.end());
                std::size_t common = 0;
                while (common < open.size() && common < chain.size() && open[common] == chain[common]) ++common;
                for (; open.size() > common; open.pop_back()) close(drawing.text, open.back());
                for (std::size_t j = common; j < chain.size(); ++j) {
                    const Node& ancestor = doc_.node(chain[j]);
                    drawing.text.append(text_.substr(ancestor.range.start,
                                                     start_tag_end(text_, ancestor) - ancestor.range.start));
                    open.push_back(chain[j]);
                }
                drawing.text.append(text_.substr(node.range.start, node.range.size()));
                written_end = node.range.end;
            }
            for (; !open.empty(); open.pop_back()) close(drawing.text, open.back());
            close(drawing.text, doc_.root());
            out.drawings.push_back(std::move(drawing));
            first = last;
        }
        return out;
    }

private:
    struct Found {
        std::uint32_t node = xml::no_node;
        bool repeated = false;
    };

    void close(std::string& out, std::uint32_t index) const {
        out += "</";
        out += qualified_name(text_, doc_.node(index));
        out += '>';
    }

    bool refers_anywhere(const Node& node) const {
        for (const xml::Attribute& a : doc_.attributes(node)) {
            if (refers_to_element(a.value)) return true;
        }
        return false;
    }

    // placeable_[i]: element i is plain all through and every ancestor only places it.
    void mark_placeable() {
        const std::uint32_t n = doc_.size();
        std::vector<bool> plain(n, true);
        for (std::uint32_t i = n; i-- > 0;) {
            const Node& node = doc_.node(i);
            if (node.is_element() && (!is_one_of(node, plain_names) || refers_anywhere(node))) plain[i] = false;
            if (!plain[i] && node.parent != xml::no_node) plain[node.parent] = false;
        }
        std::vector<bool> placing(n, false);  // the element and all above it only place what they hold
        placeable_.assign(n, false);
        for (std::uint32_t i = 0; i < n; ++i) {
            const Node& node = doc_.node(i);
            if (!node.is_element()) continue;
            const bool above = node.parent == xml::no_node || placing[node.parent];
            placing[i] = above && is_one_of(node, placing_names) && !refers_anywhere(node);
            placeable_[i] = above && node.parent != xml::no_node && plain[i];
        }
    }

    std::string_view text_;
    const Document& doc_;
    std::span<const std::string_view> ids_;
    std::vector<Range> styles_;
    std::vector<bool> placeable_;
};

}  // namespace

Placements placement_drawings(std::string_view text, const xml::Document& document,
                              std::span<const std::string_view> ids) {
    return PlacementBuilder(text, document, ids).run();
}

Scan scan(std::string_view text) {
    const auto doc = xml::parse(text);
    if (!doc) return {std::string(text), {}, {}};
    return scan(text, *doc);
}

Scan scan(std::string_view text, const Document& document) { return Scanner(text, document).run(); }

std::string without_filters(std::string_view text, std::span<const std::size_t> filter_words) {
    std::vector<xml::Edit> edits;
    edits.reserve(filter_words.size());
    for (const std::size_t at : filter_words) edits.push_back({{at, at + filter_word.size()}, "fi-ter"});
    return xml::splice(text, edits);
}

}  // namespace platform::svglib::markup
