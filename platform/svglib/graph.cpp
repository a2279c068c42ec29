/*
 * Builds the graph of a drawing's elements, finds its cycles and measures its longest path. The
 * constructor marks which nodes are in the drawing and indexes their ids. It then lays out each
 * node's edges in one array by source, with first_ holding the offsets. Last, it runs Tarjan's
 * algorithm to number the strongly connected components. depth and the header's templates rely on
 * every component being numbered after those it reaches, and the sheet node takes index n, after
 * the document's nodes.
 */
#include "platform/svglib/graph.hpp"

#include "platform/svglib/css.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace platform::svglib::references {
// Only the local name is checked, so an href in any namespace counts; blanks around the value are
// trimmed first, so " #a " names a.
std::optional<std::string_view> href_id(const xml::Attribute& a) {
    if (a.local_name != "href") return std::nullopt;
    std::string_view v = a.value;
    while (!v.empty() && css::blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && css::blank(v.back())) v.remove_suffix(1);
    if (!v.starts_with('#')) return std::nullopt;
    return v.substr(1);
}

Graph::Graph(const xml::Document& doc, const xml::NodesCut& outside, const std::vector<std::string>& sheet_ids) {
    const std::uint32_t n = doc.size();
    const std::uint32_t sheet = n;
    in_.assign(n + 1, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        const xml::Node& node = doc.node(i);
        // A node's flag reads its parent's, which was set earlier in this loop, so parents must
        // come before their children; an element under a cut or non-element parent is outside too.
        const bool parent_in = node.parent == xml::NO_NODE || in_[node.parent];
        in_[i] = node.is_element() && !outside[i] && parent_in;
    }
    in_[sheet] = true;

    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_id;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!in_[i]) continue;
        // Several elements may share an id: an edge to each keeps the bounds sound.
        if (const xml::Attribute* id = doc.attribute(doc.node(i), "id")) by_id[id->value].push_back(i);
    }
    // Edges are made in order of their source, so they need no sorting.
    first_.assign(n + 2, 0);
    std::vector<std::string> ids;
    const auto link = [&](const std::string& id) {
        if (const auto found = by_id.find(id); found != by_id.end())
            targets_.insert(targets_.end(), found->second.begin(), found->second.end());
    };
    // A node outside the drawing still gets its offset, so its range is empty; every target pushed
    // is inside the drawing, because children are filtered and by_id holds only such elements.
    for (std::uint32_t i = 0; i < n; ++i) {
        first_[i] = static_cast<std::uint32_t>(targets_.size());
        if (!in_[i]) continue;
        for (const std::uint32_t child : doc.children(i))
            if (in_[child]) targets_.push_back(child);
        ids.clear();
        for (const xml::Attribute& a : doc.attributes(doc.node(i))) {
            if (const auto id = href_id(a)) ids.emplace_back(*id);
            css::add_url_ids(a.value, ids);
        }
        for (const std::string& id : ids) link(id);
        if (!sheet_ids.empty()) targets_.push_back(sheet);
    }
    first_[sheet] = static_cast<std::uint32_t>(targets_.size());
    for (const std::string& id : sheet_ids) link(id);
    first_[sheet + 1] = static_cast<std::uint32_t>(targets_.size());

    // Tarjan's strongly connected components without recursion: components come
    // out sinks first.
    const std::uint32_t count = n + 1;
    component_.assign(count, xml::NO_NODE);
    std::vector<std::uint32_t> index(count, xml::NO_NODE), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<std::uint32_t> stack;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // node, next edge
    std::uint32_t next_index = 0;
    for (std::uint32_t start = 0; start < count; ++start) {
        if (!in_[start] || index[start] != xml::NO_NODE) continue;
        calls.emplace_back(start, first_[start]);
        index[start] = low[start] = next_index++;
        stack.push_back(start);
        on_stack[start] = true;
        while (!calls.empty()) {
            // edge is advanced before emplace_back, which can move calls and leave v and edge
            // dangling; the continue makes the loop take them afresh.
            auto& [v, edge] = calls.back();
            if (edge < first_[v + 1]) {
                const std::uint32_t w = targets_[edge++];
                if (index[w] == xml::NO_NODE) {
                    index[w] = low[w] = next_index++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    calls.emplace_back(w, first_[w]);
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const std::uint32_t done = v;
            calls.pop_back();
            // The finished node's low passes to its caller, as the recursive form would do on
            // return.
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            // Only a node whose low still equals its own index roots a component; the stack above
            // it, down to it, is that component.
            if (low[done] != index[done]) continue;
            const auto component = static_cast<std::uint32_t>(members_.size());
            members_.emplace_back();
            std::uint32_t w = 0;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                component_[w] = component;
                members_.back().push_back(w);
            } while (w != done);
        }
    }
}

std::uint64_t Graph::depth() const {
    std::vector<std::uint64_t> below(component_count(), 0);
    std::uint64_t longest = 0;
    // Components are numbered sinks first, so every successor's below is ready; for a chain a → b
    // where b is a two-node cycle, below[b] is 2 and below[a] is 3.
    for (std::uint32_t c = 0; c < component_count(); ++c) {
        std::uint64_t next = 0;
        for (const std::uint32_t m : members(c))
            for (const std::uint32_t t : successors(m))
                if (const std::uint32_t d = component_of(t); d != c) next = std::max(next, below[d]);
        below[c] = members(c).size() + next;
        longest = std::max(longest, below[c]);
    }
    return longest;
}

}  // namespace platform::svglib::references
