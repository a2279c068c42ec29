#pragma once
// The XML reader of face files: a read-only tree that knows where every
// element and attribute stands in the text, so callers edit a document by
// splicing byte ranges of the original instead of writing it out again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::xml {

// Byte offsets into the parsed text, end exclusive.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const noexcept { return end - start; }
    bool contains(const Range& other) const noexcept { return other.start >= start && other.end <= end; }
    friend bool operator==(const Range&, const Range&) = default;
};

enum class NodeKind : std::uint8_t { Element, Text, Comment, ProcessingInstruction };

// One attribute as written in a start tag (namespace declarations and
// attributes defaulted by a document type are not listed: their defaults are
// among the document's declarations).
struct Attribute {
    std::string local_name;
    std::string_view namespace_uri;  // empty: no namespace (an unprefixed attribute)
    std::string value;               // entity and character references expanded
    Range range;                     // from the first byte of the name to the closing quote, inclusive
    Range value_range;               // the raw value between the quotes
};

inline constexpr std::uint32_t NO_NODE = UINT32_MAX;

struct Node {
    NodeKind kind = NodeKind::Element;
    std::uint32_t parent = NO_NODE;       // NO_NODE for the root element and nodes beside it
    std::uint32_t subtree_end = 0;        // index one past the node's last descendant
    Range range;                          // an element's from "<" to the end of its end tag or "/>"
    std::string local_name;               // an element's local name; a processing instruction's target
    std::string_view namespace_uri;       // an element's namespace; empty for none
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;
    // Where Document::content finds the node's characters.
    std::uint32_t content_start = 0;
    std::uint32_t content_size = 0;

    bool is_element() const noexcept { return kind == NodeKind::Element; }
};

// A text of the document type declaration that a reader of the document may take
// up, as the reader hands it on: what an entity stands for, an external
// identifier, an attribute's default value, a processing instruction's data.
struct Declaration {
    enum class Kind : std::uint8_t { EntityValue, ExternalId, AttributeDefault, ProcessingInstruction };
    Kind kind = Kind::EntityValue;
    std::string name;  // the entity's, the attribute's, the instruction's target; empty for the document type
    std::string value;
    friend bool operator==(const Declaration&, const Declaration&) = default;
};

struct ParseOptions {
    // At most this many nodes; more is a parse error.
    std::uint32_t node_limit = UINT32_MAX;
    // At most this many elements around any element; more is a parse error.
    // The SVG library reads no deeper (libxml2's own limit), so a deeper face
    // is refused here, where the message can say why.
    std::uint32_t depth_limit = 256;
};

class Document {
public:
    // Nodes in document order: parents before children, each subtree contiguous.
    std::span<const Node> nodes() const noexcept { return nodes_; }
    const Node& node(std::uint32_t index) const { return nodes_[index]; }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(nodes_.size()); }
    std::uint32_t root() const noexcept { return root_; }

    // The encoding the XML declaration names, if it names one; the text is read
    // as UTF-8 whatever it says.
    const std::optional<std::string>& declared_encoding() const noexcept { return declared_encoding_; }
    // What the document type declaration holds besides comments, in text order.
    std::span<const Declaration> declarations() const noexcept { return declarations_; }

    std::span<const Attribute> attributes(const Node& node) const noexcept {
        return std::span<const Attribute>(attributes_).subspan(node.first_attribute, node.attribute_count);
    }
    // A text node's characters as the reader hands them on (references replaced,
    // CDATA sections opened); a processing instruction's data; empty for others.
    std::string_view content(const Node& node) const noexcept {
        return std::string_view(contents_).substr(node.content_start, node.content_size);
    }
    // The first attribute with this local name and no namespace.
    const Attribute* attribute(const Node& node, std::string_view local_name) const noexcept;
    // Same, with a namespace.
    const Attribute* attribute(const Node& node, std::string_view namespace_uri,
                               std::string_view local_name) const noexcept;

    // The direct children of a node, in order: `for (auto i : doc.children(n))`.
    class ChildRange;
    ChildRange children(std::uint32_t index) const noexcept;

private:
    friend class Builder;

    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
    std::string contents_;  // the nodes' characters, one after another
    // Namespace texts that the nodes' and attributes' views point into; each is
    // allocated once so the views survive moving the document.
    std::vector<std::unique_ptr<const std::string>> namespaces_;
    std::uint32_t root_ = NO_NODE;
    std::optional<std::string> declared_encoding_;
    std::vector<Declaration> declarations_;
};

class Document::ChildRange {
public:
    class iterator {
    public:
        using value_type = std::uint32_t;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
        std::uint32_t operator*() const noexcept { return index_; }
        iterator& operator++() noexcept {
            index_ = doc_->nodes_[index_].subtree_end;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.index_ == b.index_; }

    private:
        const Document* doc_ = nullptr;
        std::uint32_t index_ = 0;
    };

    ChildRange(const Document* doc, std::uint32_t first, std::uint32_t end) : doc_(doc), first_(first), end_(end) {}
    iterator begin() const noexcept { return iterator(doc_, first_); }
    iterator end() const noexcept { return iterator(doc_, end_); }

private:
    const Document* doc_;
    std::uint32_t first_;
    std::uint32_t end_;
};

inline Document::ChildRange Document::children(std::uint32_t index) const noexcept {
    return ChildRange(this, index + 1, nodes_[index].subtree_end);
}

// Parses UTF-8 text (a declared encoding is overridden); document type
// declarations are allowed. Nothing external is ever loaded; entity expansion is
// bounded by expat's amplification limit. Text that is not UTF-8, or holds a NUL
// byte (as UTF-16 and UTF-32 do, which XML readers switch to on seeing one), is
// refused, as are parameter entities, which this reader does not expand: so
// every reader of an accepted text reads the same characters and declarations.
// Errors read like "mismatched tag at line 3, column 5".
std::expected<Document, std::string> parse(std::string_view text, const ParseOptions& options = {});

// A text and the reader's document of it, read once and shared read-only by
// everything that works from them. Made only by reading, so the document is always
// the text's, and whoever takes a reading may judge the one and edit the other.
class Reading {
public:
    // The text's reading, or the reader's message (as parse gives it). The text is
    // taken only when it reads; otherwise it is left as it was.
    static std::expected<std::shared_ptr<const Reading>, std::string> read(std::string&& text,
                                                                           const ParseOptions& options = {});

    const std::string& text() const noexcept { return text_; }
    const Document& document() const noexcept { return document_; }

private:
    Reading(std::string text, Document document) : text_(std::move(text)), document_(std::move(document)) {}

    std::string text_;
    Document document_;
};

}  // namespace platform::xml
