// The XML reader of face files, with the promises its tree makes to the code
// that splices byte ranges: every range lies in the text, children lie in
// their parents, and each subtree is one run of the node list.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "platform/xml/xml.hpp"

namespace {

using platform::xml::Document;
using platform::xml::NO_NODE;
using platform::xml::Node;
using platform::xml::Range;
using tavrin_fuzz::check;

// An empty range is allowed, even one at the very end: {3,3} in a text of 3 bytes passes, while
// {2,4} in it does not.
bool inside(const Range& r, std::size_t size) noexcept { return r.start <= r.end && r.end <= size; }

void check_tree(const Document& doc, std::string_view text) {
    const std::uint32_t root = doc.root();
    // A text with no root gives NO_NODE, and only then is the root check skipped.
    if (root != NO_NODE) {
        check(root < doc.size() && doc.node(root).is_element() && doc.node(root).parent == NO_NODE,
              "the root is an element without a parent");
    }
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const Node& node = doc.node(i);
        // A node with no parent is bounded by the node count, and a child by its parent's subtree
        // end. For example, if the parent has subtree_end 5, a child at index 3 needs a
        // subtree_end of 4 or 5.
        const std::uint32_t limit = node.parent == NO_NODE ? doc.size() : doc.node(node.parent).subtree_end;
        check(node.subtree_end > i && node.subtree_end <= limit, "a subtree lies within its parent's");
        check(node.parent == NO_NODE || node.parent < i, "a parent comes before its children");
        check(inside(node.range, text.size()), "a node's range lies in the text");
        if (!node.is_element()) {
            // Text and other non-element nodes are leaves, so their subtree is the node itself,
            // ending at i + 1.
            check(node.attribute_count == 0 && node.subtree_end == i + 1, "only elements have attributes and children");
            continue;
        }
        // At least two bytes: the '<' and something after it.
        check(node.range.size() >= 2 && text[node.range.start] == '<', "an element's range starts at its '<'");
        if (node.parent != NO_NODE) {
            check(doc.node(node.parent).range.contains(node.range), "an element lies in its parent");
        }
        for (const platform::xml::Attribute& a : doc.attributes(node)) {
            check(node.range.contains(a.range) && a.range.contains(a.value_range) && inside(a.value_range, text.size()),
                  "an attribute and its value lie in the element's start tag");
            // The closing quote is the attribute's last byte, and it matches the byte just before
            // the value. In a="x", both quotes sit around the value range.
            check(a.range.end - a.value_range.end == 1 && text[a.value_range.end] == text[a.value_range.start - 1],
                  "an attribute's value stands between its quotes");
            (void)doc.attribute(node, a.namespace_uri, a.local_name);
        }
        for (const std::uint32_t child : doc.children(i)) {
            check(child < node.subtree_end && doc.node(child).parent == i, "children are the nodes of their parent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavrin_fuzz::as_text(data, size);
    // Read without a node limit first, as the baseline the limited read is held against.
    const auto doc = platform::xml::parse(text);
    if (doc) check_tree(*doc, text);
    // The same text under a small node limit is read whole or refused.
    const auto limited = platform::xml::parse(text, {.node_limit = 16});
    if (limited) {
        check(limited->size() <= 16, "the node limit holds");
        check_tree(*limited, text);
    }
    // The reverse does not have to hold. A text that parses without a limit may be refused under
    // 16 nodes.
    check(!limited || doc, "a text refused without a limit is refused with one");
    return 0;
}
