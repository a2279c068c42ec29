#include "platform/svglib/markup.hpp"

#include "platform/svglib/css.hpp"
#include "platform/text/ascii.hpp"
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

constexpr std::string_view FILTER_WORD = "filter";
constexpr std::string_view RENAMED = "fi-ter";

// A text as XML reads it, written to read the same: in an attribute value quoted
// by `quote`, or in element content when `quote` is 0.
std::string escaped(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quote == '"' ? "&quot;" : "\""; break;
            case '\'': out += quote == '\'' ? "&apos;" : "'"; break;
            // Kept as they were read: in a value, the reader makes blanks of them.
            case '\t': out += quote ? "&#9;" : "\t"; break;
            case '\n': out += quote ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// Where a CSS text names "filter" (as a property, or a selector of filter
// elements), however it is spelled: the bytes of each such name in the text.
std::vector<Range> filter_names(std::string_view css) {
    std::vector<Range> out;
    // An unescaped name holds the word in some letter case; an escaped one a backslash.
    const bool maybe = css.find('\\') != std::string_view::npos ||
                       std::search(css.begin(), css.end(), FILTER_WORD.begin(), FILTER_WORD.end(), [](char a, char b) {
                           return text::ascii_lower(a) == b;
                       }) != css.end();
    if (!maybe) return out;
    for (const css::Token& t : css::tokenize(css).list)
        if (t.is(css::TokenKind::Ident, FILTER_WORD)) out.push_back({t.start, t.end});
    return out;
}

// The text with each of the names (in order) renamed.
std::string renamed(std::string_view text, const std::vector<Range>& names) {
    std::string out;
    std::size_t from = 0;
    for (const Range& name : names) {
        out.append(text.substr(from, name.start - from));
        out.append(RENAMED);
        from = name.end;
    }
    out.append(text.substr(from));
    return out;
}

class Scanner {
public:
    Scanner(std::string_view text, const Document& doc, const xml::NodesCut& outside)
        : text_(text), doc_(doc), outside_(outside), filtered_(doc.size(), false) {}

    Scan run() {
        // Elements with an id, each the first of its id, for the filter facts at the end.
        std::vector<std::pair<ElementFacts*, std::uint32_t>> first_of_id;
        for (std::uint32_t i = 0; i < doc_.size();) {
            const Node& node = doc_.node(i);
            if (outside_[i]) {
                i = node.subtree_end;  // nothing inside it reaches librsvg
                continue;
            }
            if (node.is_element()) {
                read_element(i, node);
                if (const xml::Attribute* id = doc_.attribute(node, "id")) {
                    const bool group = node.local_name == "g" && node.namespace_uri == SVG_NAMESPACE;
                    const auto [it, first] = elements_.try_emplace(id->value, ElementFacts{group, false});
                    if (first) first_of_id.emplace_back(&it->second, i);
                }
            } else if (node.kind == xml::NodeKind::Text && node.parent != xml::NO_NODE &&
                       doc_.node(node.parent).local_name == "style") {
                // A style sheet's text, CDATA sections included; comments are nodes of their own.
                const std::string_view css = doc_.content(node);
                unfilter(node.range, css, filter_names(css), 0);
            }
            ++i;
        }
        // A filter counts for every element around it; each parent comes before its children.
        for (std::uint32_t i = doc_.size(); i-- > 0;) {
            const std::uint32_t parent = doc_.node(i).parent;
            if (filtered_[i] && parent != xml::NO_NODE) filtered_[parent] = true;
        }
        for (const auto& [facts, index] : first_of_id) facts->filtered = filtered_[index];
        // Pieces of text that expat read from one entity reference share its range:
        // such a range is edited once, the rest left as they are.
        std::vector<Unfilter> apart;
        apart.reserve(unfilters_.size());
        for (Unfilter& edit : unfilters_) {
            if (!apart.empty() && edit.range.start < apart.back().range.end) continue;
            apart.push_back(std::move(edit));
        }
        return {std::move(elements_), std::move(apart)};
    }

private:
    void read_element(std::uint32_t index, const Node& node) {
        bool filtered = node.local_name == "use";
        for (const xml::Attribute& a : doc_.attributes(node)) {
            if (!a.namespace_uri.empty()) continue;
            if (a.local_name == "filter") {
                filtered = filtered || !css::is_keyword(css::value(a.value), "none");
                unfilters_.push_back({{a.range.start, a.range.start + FILTER_WORD.size()}, std::string(RENAMED)});
            } else if (a.local_name == "style") {
                const std::vector<Range> names = filter_names(a.value);
                filtered = filtered || !names.empty();
                const char quote = a.value_range.start > 0 ? text_[a.value_range.start - 1] : '"';
                unfilter(a.value_range, a.value, names, quote);
            }
        }
        filtered_[index] = filtered;
    }

    // The names renamed where the text is written as it reads; anything else written anew.
    void unfilter(Range range, std::string_view read, const std::vector<Range>& names, char quote) {
        if (names.empty() || range.end <= range.start) return;
        const std::string_view raw = text_.substr(range.start, range.size());
        if (raw == read) {
            for (const Range& name : names) {
                unfilters_.push_back({{range.start + name.start, range.start + name.end}, std::string(RENAMED)});
            }
        } else {
            unfilters_.push_back({range, escaped(renamed(read, names), quote)});
        }
    }

    std::string_view text_;
    const Document& doc_;
    const xml::NodesCut& outside_;
    std::vector<bool> filtered_;  // by node: the element itself names a filter, then also one inside it
    std::vector<Unfilter> unfilters_;
    // Node-based: the facts pointers kept for the filter pass stay valid as it grows.
    std::unordered_map<std::string, ElementFacts> elements_;
};

// --- Small drawings --------------------------------------------------------

// How many nodes one small drawing holds: enough that the part every drawing
// repeats (the text before the root, the style sheets) is read few times, few
// enough that each lookup in it is short.
constexpr std::size_t MIN_CHUNK_NODES = 32;
constexpr std::size_t MAX_CHUNK_NODES = 1024;
constexpr std::size_t CHUNK_CONTENT_BYTES = 256 << 10;

// Whether a style sheet's rules could depend on more than an element's ancestors
// and the elements it refers to: an at-rule, or a selector that looks at siblings
// or positions (pseudo-classes, "+", "~"). Anything the reading is unsure of (a
// parse error, an escape, a string, a "}" that closes nothing) counts as such.
bool selects_past_ancestors(const css::StyleSheet& sheet) {
    if (!sheet.clean || !sheet.at_rules.empty()) return true;
    int depth = 0;
    for (const css::Token& t : sheet.tokens) {
        if (t.kind == css::TokenKind::OpenCurly) ++depth;
        if (t.kind == css::TokenKind::CloseCurly) --depth;
        if (depth > 0) continue;
        if (t.escaped || t.kind == css::TokenKind::Colon || t.kind == css::TokenKind::String) return true;
        if (t.kind == css::TokenKind::Delim && std::string_view("@+~\\&").find(t.text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

class SmallDrawingBuilder {
public:
    SmallDrawingBuilder(const Source& source, std::span<const std::string_view> ids)
        : source_(source), text_(source.text), doc_(source.document), ids_(ids) {}

    SmallDrawings run() {
        SmallDrawings out;
        const auto all_whole = [&] {
            out.whole.resize(ids_.size());
            for (std::size_t k = 0; k < ids_.size(); ++k) out.whole[k] = k;
            return std::move(out);
        };
        if (doc_.root() == xml::NO_NODE) return all_whole();
        if (!read_document()) return all_whole();

        // The nodes in document order, each with the indices of its ids.
        std::vector<std::pair<std::uint32_t, std::size_t>> members;
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            const auto found = first_of_id_.find(ids_[k]);
            if (found == first_of_id_.end() || found->second.repeated || found->second.node == doc_.root() ||
                under_switch_[found->second.node]) {
                out.whole.push_back(k);
            } else {
                members.emplace_back(found->second.node, k);
            }
        }
        std::sort(members.begin(), members.end());

        const Node& root = doc_.node(doc_.root());
        Writer fixed(*this);
        fixed.append_source(0, start_tag_end(root));
        for (const Range& style : styles_) fixed.append(style);
        const std::size_t chunk =
            std::clamp(MIN_CHUNK_NODES + fixed.text.size() / 1024, MIN_CHUNK_NODES, MAX_CHUNK_NODES);
        std::uint64_t pixels_left = source_.image_pixels;

        for (std::size_t first = 0; first < members.size();) {
            // Nodes join until the drawing is full; what they refer to comes along.
            included_.assign(doc_.size(), false);
            scanned_.assign(doc_.size(), false);
            std::vector<std::uint32_t> tops;  // included elements, each with its whole subtree
            std::size_t bytes = 0, nodes = 0, last = first;
            bool unheld = false;  // something referred to cannot stand in a small drawing
            for (; last < members.size() && nodes < chunk && bytes < CHUNK_CONTENT_BYTES; ++last) {
                ++nodes;
                unheld = !include(members[last].first, tops, bytes) || unheld;
            }
            for (const std::uint32_t styled : style_targets_) unheld = !include(styled, tops, bytes) || unheld;
            // The whole drawing decodes its images too: small drawings holding them
            // share one drawing's limit.
            const std::uint64_t pixels = image_pixels();
            if (unheld || pixels > pixels_left) {
                for (std::size_t m = first; m < last; ++m) out.whole.push_back(members[m].second);
            } else {
                pixels_left -= pixels;
                Writer writer = fixed;
                write(writer, tops);
                SmallDrawings::Drawing drawing{std::move(writer.text), {}, std::move(writer.unfilters), pixels};
                for (std::size_t m = first; m < last; ++m) drawing.members.push_back(members[m].second);
                out.drawings.push_back(std::move(drawing));
            }
            first = last;
        }
        std::sort(out.whole.begin(), out.whole.end());
        return out;
    }

private:
    struct Found {
        std::uint32_t node = xml::NO_NODE;
        bool repeated = false;
    };

    // A small drawing's text as it is written, with the filter words it holds.
    struct Writer {
        explicit Writer(const SmallDrawingBuilder& b) : builder(&b) {}
        const SmallDrawingBuilder* builder;
        std::string text;
        std::vector<Unfilter> unfilters;

        // The part of the source text that a range of the document's text became.
        void append(Range range) {
            append_source(builder->source_.shift(range.start), builder->source_.shift(range.end));
        }
        void append_source(std::size_t start, std::size_t end) {
            move_unfilters(builder->source_.unfilters, start, end, text.size(), unfilters);
            text.append(builder->text_.substr(start, end - start));
        }
        void close(std::uint32_t index) {
            text += "</";
            text += builder->qualified_name(builder->doc_.node(index));
            text += '>';
        }
    };

    // What decoding the images in the elements and their subtrees costs.
    std::uint64_t image_pixels() const {
        std::uint64_t pixels = 0;
        for (const auto& [node, image] : source_.images) {
            for (std::uint32_t a = node; a != xml::NO_NODE; a = doc_.node(a).parent) {
                if (included_[a]) {
                    pixels += image;
                    break;
                }
            }
        }
        return pixels;
    }

    // The element's name as written, prefix included.
    std::string_view qualified_name(const Node& node) const noexcept {
        const std::size_t start = source_.shift(node.range.start);
        const std::string_view tag = text_.substr(start + 1, source_.shift(node.range.end) - start - 1);
        return tag.substr(0, std::min(tag.size(), tag.find_first_of(" \t\r\n/>")));
    }

    // Where an element's start tag ends in the source text.
    std::size_t start_tag_end(const Node& node) const noexcept {
        return markup::start_tag_end(text_, {source_.shift(node.range.start), source_.shift(node.range.end)});
    }

    // The ids, style sheets and switches of the whole text; false when a style
    // sheet could select past ancestors and references.
    bool read_document() {
        under_switch_.assign(doc_.size(), false);
        std::vector<std::string> style_refs;
        for (std::uint32_t i = 0; i < doc_.size(); ++i) {
            const Node& node = doc_.node(i);
            if (node.is_element() && node.local_name == "metadata") {
                i = node.subtree_end - 1;  // not in the text librsvg reads
                continue;
            }
            if (node.parent != xml::NO_NODE && under_switch_[node.parent]) under_switch_[i] = true;
            if (!node.is_element()) continue;
            if (node.local_name == "switch") under_switch_[i] = true;
            if (node.local_name == "style") {
                styles_.push_back(node.range);
                const css::StyleSheet sheet = css::style_sheet(style_text(doc_, i));
                if (selects_past_ancestors(sheet)) return false;
                css::add_url_ids(sheet.tokens, style_refs);
            }
            if (const xml::Attribute* id = doc_.attribute(node, "id")) {
                const auto [it, first] = first_of_id_.try_emplace(id->value, Found{i, false});
                if (!first) it->second.repeated = true;
            }
        }
        for (const std::string& id : style_refs) {
            const auto found = first_of_id_.find(id);
            if (found == first_of_id_.end()) continue;
            if (found->second.repeated || found->second.node == doc_.root()) return false;
            style_targets_.push_back(found->second.node);
        }
        return true;
    }

    // Adds the element and, in turn, everything it or its ancestors refer to;
    // false when a reference names an id that several elements have, or the root.
    bool include(std::uint32_t element, std::vector<std::uint32_t>& tops, std::size_t& bytes) {
        bool held = true;
        std::vector<std::uint32_t> pending{element};
        std::vector<std::string> refs;
        while (!pending.empty()) {
            const std::uint32_t e = pending.back();
            pending.pop_back();
            if (included_[e]) continue;
            included_[e] = true;
            tops.push_back(e);
            const Node& node = doc_.node(e);
            bytes += node.range.size();
            refs.clear();
            for (std::uint32_t i = e; i < node.subtree_end; ++i) scan(i, refs);
            for (std::uint32_t a = node.parent; a != xml::NO_NODE; a = doc_.node(a).parent) scan(a, refs);
            for (const std::string& id : refs) {
                const auto found = first_of_id_.find(id);
                if (found == first_of_id_.end()) continue;  // a reference to nothing, here as there
                if (found->second.repeated || found->second.node == doc_.root()) {
                    held = false;
                    continue;
                }
                pending.push_back(found->second.node);
            }
        }
        return held;
    }

    // The references of one element's attributes: url() in any value, and an
    // href (of any namespace) to an id.
    void scan(std::uint32_t index, std::vector<std::string>& refs) {
        if (scanned_[index]) return;
        scanned_[index] = true;
        const Node& node = doc_.node(index);
        if (!node.is_element()) return;
        for (const xml::Attribute& a : doc_.attributes(node)) {
            if (a.local_name == "href" && a.value.starts_with('#')) refs.push_back(a.value.substr(1));
            css::add_url_ids(a.value, refs);
        }
    }

    // The fixed part, then each included element in document order with the start
    // tags of its ancestors, then the end tags.
    void write(Writer& out, std::vector<std::uint32_t>& tops) const {
        std::sort(tops.begin(), tops.end());
        std::vector<std::uint32_t> open;  // ancestors below the root whose start tags are written
        std::size_t written_end = 0;
        for (const std::uint32_t index : tops) {
            const Node& node = doc_.node(index);
            if (node.range.start < written_end) continue;  // inside an element already written
            std::vector<std::uint32_t> chain;
            for (std::uint32_t a = node.parent; a != doc_.root(); a = doc_.node(a).parent) chain.push_back(a);
            std::reverse(chain.begin(), chain.end());
            std::size_t common = 0;
            while (common < open.size() && common < chain.size() && open[common] == chain[common]) ++common;
            for (; open.size() > common; open.pop_back()) out.close(open.back());
            for (std::size_t j = common; j < chain.size(); ++j) {
                const Node& ancestor = doc_.node(chain[j]);
                out.append_source(source_.shift(ancestor.range.start), start_tag_end(ancestor));
                open.push_back(chain[j]);
            }
            out.append(node.range);
            written_end = node.range.end;
        }
        for (; !open.empty(); open.pop_back()) out.close(open.back());
        out.close(doc_.root());
    }

    const Source& source_;
    std::string_view text_;
    const Document& doc_;
    std::span<const std::string_view> ids_;
    std::unordered_map<std::string_view, Found> first_of_id_;
    std::vector<bool> under_switch_;   // by node: a switch or inside one
    std::vector<Range> styles_;
    std::vector<std::uint32_t> style_targets_;  // elements the style sheets refer to
    std::vector<bool> included_;       // by node, for the drawing being made
    std::vector<bool> scanned_;        // by node, for the drawing being made
};

}  // namespace

std::string style_text(const Document& doc, std::uint32_t style) {
    std::string css;
    for (std::uint32_t i = style + 1; i < doc.node(style).subtree_end; ++i)
        if (doc.node(i).kind == xml::NodeKind::Text) css += doc.content(doc.node(i));
    return css;
}

std::size_t start_tag_end(std::string_view text, xml::Range element) noexcept {
    for (std::size_t i = element.start + 1; i < element.end; ++i) {
        const char c = text[i];
        if (c == '>') return i + 1;
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos) break;
        }
    }
    return element.end;
}

xml::Range content_range(std::string_view text, xml::Range element) noexcept {
    const std::size_t start = start_tag_end(text, element);
    if (start >= element.end) return {element.end, element.end};
    return {start, text.rfind('<', element.end - 1)};
}

SmallDrawings small_drawings(const Source& source, std::span<const std::string_view> ids) {
    return SmallDrawingBuilder(source, ids).run();
}

Scan scan(std::string_view text, const Document& document, const xml::NodesCut& outside) {
    return Scanner(text, document, outside).run();
}

std::string without_filters(std::string_view text, std::span<const Unfilter> unfilters) {
    std::vector<xml::Edit> edits;
    edits.reserve(unfilters.size());
    for (const Unfilter& edit : unfilters) edits.push_back({edit.range, edit.replacement});
    return xml::splice(text, edits);
}

void move_unfilters(std::span<const Unfilter> from, std::size_t start, std::size_t end, std::size_t to,
                    std::vector<Unfilter>& out) {
    auto edit = std::lower_bound(from.begin(), from.end(), start,
                                 [](const Unfilter& e, std::size_t at) { return e.range.start < at; });
    for (; edit != from.end() && edit->range.end <= end; ++edit) {
        out.push_back({{edit->range.start - start + to, edit->range.end - start + to}, edit->replacement});
    }
}

}  // namespace platform::svglib::markup
