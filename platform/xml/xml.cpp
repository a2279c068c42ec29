#include "platform/xml/xml.hpp"

#include "platform/text/utf8.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_set>

namespace platform::xml {

const Attribute* Document::attribute(const Node& node, std::string_view local_name) const noexcept {
    return attribute(node, {}, local_name);
}

const Attribute* Document::attribute(const Node& node, std::string_view namespace_uri,
                                     std::string_view local_name) const noexcept {
    for (const Attribute& a : attributes(node)) {
        if (a.local_name == local_name && a.namespace_uri == namespace_uri) return &a;
    }
    return nullptr;
}

namespace {

// Separates a namespace from the local name in the names expat hands out; it
// cannot occur in XML 1.0 text, so neither in names nor in namespace names.
constexpr char NAMESPACE_SEPARATOR = '\x01';

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct RawAttribute {
    std::string_view name;
    Range range;
    Range value_range;
};

// The attributes of a start tag as written, namespace declarations left out.
// The tag has already been checked by expat, so this only finds the places.
bool scan_start_tag(std::string_view text, std::size_t start, std::size_t end, std::vector<RawAttribute>& out) {
    out.clear();
    std::size_t p = start + 1;
    while (p < end && !is_xml_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;
    for (;;) {
        while (p < end && is_xml_space(text[p])) ++p;
        if (p >= end) return false;
        if (text[p] == '/' || text[p] == '>') return true;
        const std::size_t name_start = p;
        while (p < end && !is_xml_space(text[p]) && text[p] != '=') ++p;
        const std::string_view name = text.substr(name_start, p - name_start);
        while (p < end && is_xml_space(text[p])) ++p;
        if (p >= end || text[p] != '=') return false;
        ++p;
        while (p < end && is_xml_space(text[p])) ++p;
        if (p >= end || (text[p] != '"' && text[p] != '\'')) return false;
        const char quote = text[p];
        const std::size_t value_start = p + 1;
        const std::size_t value_end = text.find(quote, value_start);
        if (value_end == std::string_view::npos || value_end >= end) return false;
        p = value_end + 1;
        if (name == "xmlns" || name.starts_with("xmlns:")) continue;
        out.push_back({name, {name_start, p}, {value_start, value_end}});
    }
}

// Why the text is not one that every XML reader reads as UTF-8, or none. A NUL
// byte is no XML character, and readers take one near the start as the sign of
// UTF-16 or UTF-32 (expat and libxml2 both switch, whatever they were told).
std::optional<std::string> not_utf8(std::string_view text) {
    const std::size_t nul = text.find('\0');
    const std::size_t invalid = text::first_invalid_utf8(text).value_or(std::string_view::npos);
    if (nul < invalid) return fmt::format("the text holds a NUL byte at offset {}: it is not UTF-8", nul);
    if (invalid != std::string_view::npos) return fmt::format("the text is not valid UTF-8 at offset {}", invalid);
    return std::nullopt;
}

// A parameter entity reference as the reader hands it on inside a document type
// declaration: "%name;".
bool is_parameter_entity_reference(std::string_view token) noexcept {
    return token.size() > 2 && token.front() == '%' && token.back() == ';';
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

class Builder {
public:
    Builder(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

    std::expected<Document, std::string> run() {
        if (auto refused = not_utf8(text_)) return std::unexpected(std::move(*refused));
        std::unique_ptr<XML_ParserStruct, ParserDeleter> owner(XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR));
        if (!owner) return std::unexpected("out of memory");
        parser_ = owner.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Builder::on_start, &Builder::on_end);
        XML_SetCharacterDataHandler(parser_, &Builder::on_text);
        XML_SetCommentHandler(parser_, &Builder::on_comment);
        XML_SetProcessingInstructionHandler(parser_, &Builder::on_processing_instruction);
        XML_SetDoctypeDeclHandler(parser_, &Builder::on_doctype_start, &Builder::on_doctype_end);
        XML_SetXmlDeclHandler(parser_, &Builder::on_xml_declaration);
        XML_SetEntityDeclHandler(parser_, &Builder::on_entity);
        XML_SetNotationDeclHandler(parser_, &Builder::on_notation);
        XML_SetAttlistDeclHandler(parser_, &Builder::on_attribute_list);
        // No external entity handler is set and parameter entities are never
        // parsed, so nothing outside the text is ever read.
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

        // Every node starts with "<" or stands between two tags, and every
        // attribute has its "=": enough room at once for ordinary documents.
        doc_.nodes_.reserve(std::min<std::size_t>(2 * static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '<')), options_.node_limit));
        doc_.attributes_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '=')));

        // XML_Parse takes an int length: feed larger texts in pieces.
        constexpr std::size_t piece = std::size_t{1} << 30;
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(piece, text_.size() - at);
            const bool last = at + n == text_.size();
            if (XML_Parse(parser_, text_.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK) {
                if (error_) return std::unexpected(std::move(*error_));
                return std::unexpected(fmt::format("{} at line {}, column {}",
                                                   XML_ErrorString(XML_GetErrorCode(parser_)),
                                                   XML_GetErrorLineNumber(parser_),
                                                   XML_GetErrorColumnNumber(parser_) + 1));
            }
            at += n;
        } while (at < text_.size());
        return std::move(doc_);
    }

private:
    static Builder& self(void* data) { return *static_cast<Builder*>(data); }

    std::string where() const {
        return fmt::format("line {}, column {}", XML_GetCurrentLineNumber(parser_),
                           XML_GetCurrentColumnNumber(parser_) + 1);
    }

    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
        XML_StopParser(parser_, XML_FALSE);
    }

    // The byte range of the event being reported, when it lies in the text.
    std::optional<Range> event_range() const {
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        if (index < 0 || count < 0) return std::nullopt;
        const auto start = static_cast<std::size_t>(index);
        const auto end = start + static_cast<std::size_t>(count);
        if (end > text_.size()) return std::nullopt;
        return Range{start, end};
    }

    std::uint32_t parent() const noexcept { return open_.empty() ? NO_NODE : open_.back(); }

    // Appends a node, or stops the parse at the node limit.
    Node* add_node(NodeKind kind, Range range) {
        const std::size_t index = doc_.nodes_.size();
        if (index >= options_.node_limit || index >= NO_NODE) {
            fail(fmt::format("the document has more than {} nodes", options_.node_limit));
            return nullptr;
        }
        Node& node = doc_.nodes_.emplace_back();
        node.kind = kind;
        node.parent = parent();
        node.subtree_end = static_cast<std::uint32_t>(index + 1);
        node.range = range;
        return &node;
    }

    // Looked up by hash: a document may declare a new namespace on every element.
    std::string_view intern_namespace(std::string_view uri) {
        if (uri.empty()) return {};
        if (const auto known = interned_.find(uri); known != interned_.end()) return *known;
        const std::string& owned = *doc_.namespaces_.emplace_back(std::make_unique<const std::string>(uri));
        return *interned_.insert(owned).first;
    }

    // Splits an expat name "namespace<sep>local" into its two parts.
    std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
        const std::size_t sep = name.rfind(NAMESPACE_SEPARATOR);
        if (sep == std::string_view::npos) return {{}, name};
        return {intern_namespace(name.substr(0, sep)), name.substr(sep + 1)};
    }

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
        self(data).start_element(name, atts);
    }
    void start_element(std::string_view name, const XML_Char** atts) {
        const auto tag = event_range();
        const auto [ns, local] = split_name(name);
        // Inside an entity expansion expat reports the place of the entity
        // reference: such elements have no text of their own to splice.
        if (!tag || tag->size() < 2 || text_[tag->start] != '<') {
            fail(fmt::format("the element <{}> at {} comes from an entity; elements must be written out in the "
                             "document itself",
                             local, where()));
            return;
        }
        if (open_.size() > options_.depth_limit) {
            fail(fmt::format("elements nest more than {} levels deep at {}", options_.depth_limit, where()));
            return;
        }
        const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
        Node* node = add_node(NodeKind::Element, *tag);
        if (!node) return;
        node->local_name = local;
        node->namespace_uri = ns;
        node->first_attribute = static_cast<std::uint32_t>(doc_.attributes_.size());
        if (open_.empty()) doc_.root_ = index;
        open_.push_back(index);

        const int specified = XML_GetSpecifiedAttributeCount(parser_) / 2;
        if (!scan_start_tag(text_, tag->start, tag->end, raw_) || raw_.size() != static_cast<std::size_t>(specified)) {
            fail(fmt::format("the attributes of <{}> at {} could not be located", local, where()));
            return;
        }
        for (int i = 0; i < specified; ++i) {
            const auto [attr_ns, attr_local] = split_name(atts[2 * i]);
            const RawAttribute& raw = raw_[static_cast<std::size_t>(i)];
            if (!raw.name.ends_with(attr_local)) {
                fail(fmt::format("the attributes of <{}> at {} could not be located", local, where()));
                return;
            }
            Attribute& a = doc_.attributes_.emplace_back();
            a.local_name = attr_local;
            a.namespace_uri = attr_ns;
            a.value = atts[2 * i + 1];
            a.range = raw.range;
            a.value_range = raw.value_range;
        }
        doc_.nodes_[index].attribute_count = static_cast<std::uint32_t>(specified);
    }

    static void XMLCALL on_end(void* data, const XML_Char*) { self(data).end_element(); }
    void end_element() {
        if (open_.empty()) return;
        const std::uint32_t index = open_.back();
        open_.pop_back();
        Node& node = doc_.nodes_[index];
        // For an empty-element tag expat reports the end at the end of "/>".
        if (const auto tag = event_range()) node.range.end = std::max(node.range.end, tag->end);
        node.subtree_end = static_cast<std::uint32_t>(doc_.nodes_.size());
    }

    static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
        self(data).text(std::string_view(s, static_cast<std::size_t>(len)));
    }
    void text(std::string_view characters) {
        const Range range = event_range().value_or(Range{});
        if (!doc_.nodes_.empty()) {
            Node& last = doc_.nodes_.back();
            // Expat hands out a text in pieces; one run between markup is one node.
            if (last.kind == NodeKind::Text && last.parent == parent()) {
                last.range.end = std::max(last.range.end, range.end);
                add_content(last, characters);  // nothing else was read since its last piece
                return;
            }
        }
        if (Node* node = add_node(NodeKind::Text, range)) add_content(*node, characters);
    }

    static void XMLCALL on_comment(void* data, const XML_Char*) { self(data).other(NodeKind::Comment, {}, {}); }
    static void XMLCALL on_processing_instruction(void* data, const XML_Char* target, const XML_Char* content) {
        self(data).other(NodeKind::ProcessingInstruction, target, content);
    }
    void other(NodeKind kind, std::string_view target, std::string_view content) {
        if (in_dtd_) {
            // Declarations are not part of the tree, but an instruction there is read all the same.
            if (kind == NodeKind::ProcessingInstruction) {
                declare(Declaration::Kind::ProcessingInstruction, target, content);
            }
            return;
        }
        if (Node* node = add_node(kind, event_range().value_or(Range{}))) {
            node->local_name = target;
            add_content(*node, content);
        }
    }

    // Appends characters to the node's, which end the document's contents so far.
    void add_content(Node& node, std::string_view characters) {
        if (characters.empty()) return;
        if (doc_.contents_.size() + characters.size() > UINT32_MAX) {
            fail("the document holds more than 4 GiB of characters");
            return;
        }
        if (node.content_size == 0) node.content_start = static_cast<std::uint32_t>(doc_.contents_.size());
        doc_.contents_.append(characters);
        node.content_size += static_cast<std::uint32_t>(characters.size());
    }

    void declare(Declaration::Kind kind, std::string_view name, std::string_view value) {
        doc_.declarations_.push_back({kind, std::string(name), std::string(value)});
    }
    void declare_external(std::string_view name, const XML_Char* system_id, const XML_Char* public_id) {
        if (system_id) declare(Declaration::Kind::ExternalId, name, system_id);
        if (public_id) declare(Declaration::Kind::ExternalId, name, public_id);
    }

    static void XMLCALL on_xml_declaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
        if (encoding) self(data).doc_.declared_encoding_ = encoding;
    }

    static void XMLCALL on_doctype_start(void* data, const XML_Char*, const XML_Char* system_id,
                                         const XML_Char* public_id, int) {
        Builder& b = self(data);
        b.in_dtd_ = true;
        b.declare_external({}, system_id, public_id);
        // The default handler sees what no other handler takes: parameter entity references among them.
        XML_SetDefaultHandlerExpand(b.parser_, &Builder::on_declaration_text);
    }
    static void XMLCALL on_doctype_end(void* data) {
        Builder& b = self(data);
        b.in_dtd_ = false;
        XML_SetDefaultHandlerExpand(b.parser_, nullptr);
    }

    // This reader never expands parameter entities, but other readers do, and
    // expat skips every declaration after a reference it does not expand: a
    // document using them would read differently here and there.
    static void XMLCALL on_declaration_text(void* data, const XML_Char* s, int len) {
        Builder& b = self(data);
        if (is_parameter_entity_reference(std::string_view(s, static_cast<std::size_t>(len))))
            b.refuse_parameter_entities();
    }
    void refuse_parameter_entities() {
        fail(fmt::format("the document type declaration uses a parameter entity at {}; parameter entities are not "
                         "read",
                         where()));
    }

    static void XMLCALL on_entity(void* data, const XML_Char* name, int is_parameter_entity, const XML_Char* value,
                                  int value_length, const XML_Char*, const XML_Char* system_id,
                                  const XML_Char* public_id, const XML_Char*) {
        Builder& b = self(data);
        if (is_parameter_entity) {
            b.refuse_parameter_entities();
            return;
        }
        if (value) {
            b.declare(Declaration::Kind::EntityValue, name,
                      std::string_view(value, static_cast<std::size_t>(value_length)));
        }
        b.declare_external(name, system_id, public_id);
    }

    static void XMLCALL on_notation(void* data, const XML_Char* name, const XML_Char*, const XML_Char* system_id,
                                    const XML_Char* public_id) {
        self(data).declare_external(name, system_id, public_id);
    }

    static void XMLCALL on_attribute_list(void* data, const XML_Char*, const XML_Char* attribute, const XML_Char*,
                                          const XML_Char* default_value, int) {
        if (default_value) self(data).declare(Declaration::Kind::AttributeDefault, attribute, default_value);
    }

    std::string_view text_;
    const ParseOptions& options_;
    XML_Parser parser_ = nullptr;
    Document doc_;
    std::vector<std::uint32_t> open_;
    std::vector<RawAttribute> raw_;
    std::unordered_set<std::string_view> interned_;  // views of doc_.namespaces_
    std::optional<std::string> error_;
    bool in_dtd_ = false;
};

std::expected<Document, std::string> parse(std::string_view text, const ParseOptions& options) {
    return Builder(text, options).run();
}

std::expected<std::shared_ptr<const Reading>, std::string> Reading::read(std::string&& text,
                                                                        const ParseOptions& options) {
    auto document = parse(text, options);
    if (!document) return std::unexpected(std::move(document.error()));
    return std::shared_ptr<const Reading>(new Reading(std::move(text), std::move(*document)));
}

}  // namespace platform::xml
