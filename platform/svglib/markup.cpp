#include "platform/svglib/markup.hpp"

#include "platform/xml/splice.hpp"

#include <cstdint>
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

}  // namespace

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
