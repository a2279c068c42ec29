/*
 * These tests feed small texts to parse and Reading::read and compare the result with hand-written
 * expectations. They check element and attribute byte ranges by slicing them back out of the
 * input, and they check namespace splitting, node order with parent and subtree_end links, text,
 * instruction and declaration contents, and the exact messages for refused input. The helpers
 * parse_ok, slice and element_texts turn a Document into strings that can be compared. Each test
 * builds its own text, and the node and depth limits are set through ParseOptions.
 */
#include "platform/xml/xml.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace platform::xml {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view SVG_NS = "http://www.w3.org/2000/svg";
constexpr std::string_view XLINK_NS = "http://www.w3.org/1999/xlink";

// The streamed doc.error() is evaluated only when EXPECT_TRUE fails, so it is never called on a
// value. On failure a default Document with no nodes is returned instead of aborting the test.
Document parse_ok(std::string_view text, const ParseOptions& options = {}) {
    auto doc = parse(text, options);
    EXPECT_TRUE(doc.has_value()) << doc.error();
    return doc ? std::move(*doc) : Document{};
}

// Range is end-exclusive, so the length is end minus start: Range{5, 9} over "<svg><a/></svg>"
// gives "<a/>".
std::string_view slice(std::string_view text, Range r) { return text.substr(r.start, r.size()); }

// The elements of a document as "name=text of its range", in document order.
std::vector<std::string> element_texts(const Document& doc, std::string_view text) {
    // Text, comment and processing-instruction nodes are skipped, and elements come out in node
    // order, which is document order with parents first.
    std::vector<std::string> out;
    for (const Node& n : doc.nodes()) {
        if (n.is_element()) out.push_back(n.local_name + "=" + std::string(slice(text, n.range)));
    }
    return out;
}

// Each element's range must run from its "<" to the end of its end tag or "/>", whatever blanks,
// prolog, BOM, CDATA or multi-byte text precede it. The é and € in the text element are five bytes
// for two characters, so the range of b is counted in bytes.
TEST(XmlReader, ElementRangesCoverTheWholeElement) {
    struct Case {
        std::string text;
        std::vector<std::string> elements;
    };
    const std::vector<Case> cases = {
        {"<svg/>", {"svg=<svg/>"}},
        {"<svg></svg>", {"svg=<svg></svg>"}},
        {"<svg><g id='a'><rect/></g></svg>",
         {"svg=<svg><g id='a'><rect/></g></svg>", "g=<g id='a'><rect/></g>", "rect=<rect/>"}},
        // Empty-element tags with attributes and blanks before "/>".
        {"<svg>\n  <path d=\"M0 0\"  />\n  <circle r='1'/></svg>",
         {"svg=<svg>\n  <path d=\"M0 0\"  />\n  <circle r='1'/></svg>", "path=<path d=\"M0 0\"  />",
          "circle=<circle r='1'/>"}},
        // End tags with blanks before ">".
        {"<svg><g ></g  ></svg >", {"svg=<svg><g ></g  ></svg >", "g=<g ></g  >"}},
        // A declaration, a document type, comments and a BOM before the root.
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- c --><svg><a/></svg>\n<!-- after -->",
         {"svg=<svg><a/></svg>", "a=<a/>"}},
        // Multi-byte characters before an element shift its bytes, not its characters.
        {"<svg><text>\xC3\xA9\xE2\x82\xAC</text><b/></svg>",
         {"svg=<svg><text>\xC3\xA9\xE2\x82\xAC</text><b/></svg>", "text=<text>\xC3\xA9\xE2\x82\xAC</text>", "b=<b/>"}},
        {"<svg><![CDATA[<not/>]]><b/></svg>", {"svg=<svg><![CDATA[<not/>]]><b/></svg>", "b=<b/>"}},
    };
    for (const Case& c : cases) {
        const Document doc = parse_ok(c.text);
        // The whole list is compared, so a missing or extra element fails the case as well as a
        // wrong range.
        EXPECT_EQ(element_texts(doc, c.text), c.elements) << c.text;
    }
}

// The prefixed names resolve through their xmlns:x and xmlns:t declarations. xmlns='' on plain
// clears the default namespace, so plain reports an empty one.
TEST(XmlReader, NamesAreSplitIntoNamespaceAndLocalName) {
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:x='http://www.w3.org/1999/xlink' xmlns:t='urn:t'>"
        "<x:use x:href='#a' href='#b'/><t:tavrin/><plain xmlns=''/></svg>";
    const Document doc = parse_ok(text);
    std::vector<std::pair<std::string, std::string>> names;
    for (const Node& n : doc.nodes()) names.emplace_back(n.namespace_uri, n.local_name);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                         {std::string(SVG_NS), "svg"},
                         {std::string(XLINK_NS), "use"},
                         {"urn:t", "tavrin"},
                         {"", "plain"},
                     }));
    // Namespace declarations are not attributes; the prefixed href has a
    // namespace and the plain one has none.
    EXPECT_TRUE(doc.attributes(doc.node(0)).empty());
    // The xmlns declarations on svg leave node 0 with no attributes, while use keeps both x:href
    // and the plain href.
    const Node& use = doc.node(1);
    ASSERT_EQ(doc.attributes(use).size(), 2u);
    // The two-argument lookup matches only attributes without a namespace, so it finds href='#b'
    // even though x:href comes first.
    EXPECT_EQ(doc.attribute(use, "href")->value, "#b");
    EXPECT_EQ(doc.attribute(use, XLINK_NS, "href")->value, "#a");
    // An attribute's range starts at its prefix, the first byte of the qualified name, and ends at
    // the closing quote.
    EXPECT_EQ(slice(text, doc.attribute(use, XLINK_NS, "href")->range), "x:href='#a'");
    EXPECT_EQ(doc.attribute(use, "id"), nullptr);
}

TEST(XmlReader, ManyNamespacesAreEachKeptOnce) {
    // A namespace declared anew on every element, as a generated or hostile file may do.
    std::string text = "<svg xmlns='urn:root'>";
    // The default namespace repeats every 1000 elements (urn:n0 to urn:n999), while each element's
    // p prefix names a namespace of its own.
    for (int i = 0; i < 3000; ++i) text += fmt::format("<g xmlns='urn:n{}' xmlns:p='urn:p{}' p:a='1'/>", i % 1000, i);
    text += "</svg>";
    const Document doc = parse_ok(text);
    ASSERT_EQ(doc.size(), 3001u);
    EXPECT_EQ(doc.node(0).namespace_uri, "urn:root");
    for (std::uint32_t i = 1; i < doc.size(); ++i) {
        const Node& g = doc.node(i);
        // Node i is the (i-1)th g, so its default namespace is urn:n{(i-1) % 1000}. Node 1001, for
        // example, is back to urn:n0.
        ASSERT_EQ(g.namespace_uri, fmt::format("urn:n{}", (i - 1) % 1000)) << i;
        ASSERT_EQ(doc.attributes(g)[0].namespace_uri, fmt::format("urn:p{}", i - 1)) << i;
        // One text per namespace, however often it is declared.
        if (i > 1000) {
            // Equal data() pointers show that node i and node i-1000 share one stored namespace
            // string, rather than each declaration getting a copy.
            EXPECT_EQ(g.namespace_uri.data(), doc.node(i - 1000).namespace_uri.data()) << i;
        }
    }
}

// The raw text of each attribute stays available through value_range, while value holds the
// expanded form. The entity c already has &#98; expanded inside its declaration, so &c; yields
// "#abc".
TEST(XmlReader, AttributesKeepTheirRangesAndDecodedValues) {
    const std::string text =
        "<!DOCTYPE svg [<!ENTITY c \"#a&#98;c\">]>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\"\n   id = 'one'  fill=\"&c;\" style=\"a:&lt;b&gt;;&#x20;x\""
        " t='line\nbreak\ttab' empty=\"\" q='say \"hi\"'><g/></svg>";
    const Document doc = parse_ok(text);
    struct Expected {
        std::string name, value, whole, raw;
    };
    const std::vector<Expected> expected = {
        {"id", "one", "id = 'one'", "one"},
        {"fill", "#abc", "fill=\"&c;\"", "&c;"},
        {"style", "a:<b>; x", "style=\"a:&lt;b&gt;;&#x20;x\"", "a:&lt;b&gt;;&#x20;x"},
        // Attribute-value normalisation turns line breaks and tabs into blanks.
        {"t", "line break tab", "t='line\nbreak\ttab'", "line\nbreak\ttab"},
        {"empty", "", "empty=\"\"", ""},
        {"q", "say \"hi\"", "q='say \"hi\"'", "say \"hi\""},
    };
    // The xmlns declaration is not listed, which leaves exactly the six written attributes in text
    // order. The doctype adds no node, and doc.root() finds svg.
    const auto attrs = doc.attributes(doc.node(doc.root()));
    ASSERT_EQ(attrs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attrs[i].local_name, expected[i].name);
        EXPECT_EQ(attrs[i].namespace_uri, "");
        EXPECT_EQ(attrs[i].value, expected[i].value) << expected[i].name;
        // The whole range includes the blanks around "=", as in "id = 'one'".
        EXPECT_EQ(slice(text, attrs[i].range), expected[i].whole);
        EXPECT_EQ(slice(text, attrs[i].value_range), expected[i].raw);
    }
}

TEST(XmlReader, NodesLinkParentsChildrenAndSubtreeEnds) {
    const std::string text = "<?pi x?><!-- c --><svg>t<g><a/>u<!-- v --></g><b/></svg>";
    const Document doc = parse_ok(text);
    // pi, comment, svg, "t", g, a, "u", comment, b
    struct Expected {
        NodeKind kind;
        std::string name;
        std::uint32_t parent, subtree_end;
        std::string range;
    };
    // "t" is a leaf, so its subtree_end is its own index plus one (3 to 4). g at 4 holds nodes 5
    // to 7, so its subtree_end is 8. The instruction and comment beside the root have no parent.
    const std::vector<Expected> expected = {
        {NodeKind::ProcessingInstruction, "pi", NO_NODE, 1, "<?pi x?>"},
        {NodeKind::Comment, "", NO_NODE, 2, "<!-- c -->"},
        {NodeKind::Element, "svg", NO_NODE, 9, "<svg>t<g><a/>u<!-- v --></g><b/></svg>"},
        {NodeKind::Text, "", 2, 4, "t"},
        {NodeKind::Element, "g", 2, 8, "<g><a/>u<!-- v --></g>"},
        {NodeKind::Element, "a", 4, 6, "<a/>"},
        {NodeKind::Text, "", 4, 7, "u"},
        {NodeKind::Comment, "", 4, 8, "<!-- v -->"},
        {NodeKind::Element, "b", 2, 9, "<b/>"},
    };
    ASSERT_EQ(doc.size(), expected.size());
    EXPECT_EQ(doc.root(), 2u);
    for (std::uint32_t i = 0; i < doc.size(); ++i) {
        const Node& n = doc.node(i);
        EXPECT_EQ(n.kind, expected[i].kind) << i;
        EXPECT_EQ(n.local_name, expected[i].name) << i;
        EXPECT_EQ(n.parent, expected[i].parent) << i;
        EXPECT_EQ(n.subtree_end, expected[i].subtree_end) << i;
        EXPECT_EQ(slice(text, n.range), expected[i].range) << i;
    }
    std::vector<std::uint32_t> children;
    // The iterator starts at 3 and jumps by subtree_end: 3, 4, 8, then 9. Nine equals svg's
    // subtree_end, which ends the loop, and the descendants 5 to 7 are skipped.
    for (std::uint32_t c : doc.children(2)) children.push_back(c);
    EXPECT_EQ(children, (std::vector<std::uint32_t>{3, 4, 8}));
}

TEST(XmlReader, TextSplitByReferencesIsOneNode) {
    // References, a CRLF, CDATA and a character reference all fall between the tags of s, yet the
    // document has just two nodes.
    const std::string text = "<!DOCTYPE s [<!ENTITY e 'ee'>]><s>a&amp;b&e;c\r\nd<![CDATA[<&#41;>]]>&#x64;</s>";
    const Document doc = parse_ok(text);
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc.node(1).kind, NodeKind::Text);
    EXPECT_EQ(slice(text, doc.node(1).range), "a&amp;b&e;c\r\nd<![CDATA[<&#41;>]]>&#x64;");
    // The characters as a reader hands them on: references replaced, line breaks
    // normalised, CDATA opened.
    EXPECT_EQ(doc.content(doc.node(1)), "a&beec\nd<&#41;>d");
}

TEST(XmlReader, ProcessingInstructionsKeepTheirData) {
    const Document doc = parse_ok("<?xml-stylesheet href='a.css'?><svg/>");
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc.node(0).kind, NodeKind::ProcessingInstruction);
    // The target goes into local_name, and the data after the separating blank goes into content.
    EXPECT_EQ(doc.node(0).local_name, "xml-stylesheet");
    EXPECT_EQ(doc.content(doc.node(0)), "href='a.css'");
}

TEST(XmlReader, DeclarationsAreListedAsRead) {
    using Kind = Declaration::Kind;
    const std::string text =
        "<?xml version='1.0' encoding='windows-1250'?>\n"
        "<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'svg11.dtd' [\n"
        "  <!ENTITY e '&#100;a&#x74;a'>\n"
        "  <!ENTITY x SYSTEM 'data:,x'>\n"
        "  <!NOTATION n SYSTEM 'viewer'>\n"
        "  <!ATTLIST image href CDATA '&#100;ata:,y' width CDATA #IMPLIED>\n"
        "  <?xml-stylesheet href='s.css'?>\n"
        "]>\n<svg/>";
    // The declared encoding is reported, but the text is still read as UTF-8.
    const Document doc = parse_ok(text);
    EXPECT_EQ(doc.declared_encoding(), "windows-1250");
    // The doctype's external identifier gives its system literal before its public one, both with
    // an empty name. The notation is listed as an external id, and the #IMPLIED width has no
    // default, so nothing is listed for it.
    const std::vector<Declaration> expected = {
        {Kind::ExternalId, "", "svg11.dtd"},
        {Kind::ExternalId, "", "-//W3C//DTD SVG 1.1//EN"},
        {Kind::EntityValue, "e", "data"},
        {Kind::ExternalId, "x", "data:,x"},
        {Kind::ExternalId, "n", "viewer"},
        {Kind::AttributeDefault, "href", "data:,y"},
        {Kind::ProcessingInstruction, "xml-stylesheet", "href='s.css'"},
    };
    EXPECT_EQ(std::vector<Declaration>(doc.declarations().begin(), doc.declarations().end()), expected);
    // Without an XML declaration there is no declared encoding at all, not an empty string.
    EXPECT_EQ(parse_ok("<svg/>").declared_encoding(), std::nullopt);
}

TEST(XmlReader, ParameterEntitiesAreRefused) {
    // Another reader expands them, while this one skips every declaration after
    // a reference: the two would read different documents.
    const std::vector<std::string> texts = {
        "<!DOCTYPE svg [<!ENTITY % p '<!ATTLIST svg a CDATA \"x\">'>]><svg/>",
        "<!DOCTYPE svg [%p;<!ATTLIST svg a CDATA 'x'>]><svg/>",
        "<!DOCTYPE svg SYSTEM 'svg.dtd' [ %p; <!ATTLIST svg a CDATA 'x'>]><svg/>",
        "<?xml version='1.0' standalone='yes'?><!DOCTYPE svg [%p;]><svg/>",
    };
    for (const std::string& text : texts) {
        const auto doc = parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        // "parameter entit" matches both the singular and the plural wording of the message.
        EXPECT_THAT(doc.error(), HasSubstr("parameter entit")) << text;
    }
}

TEST(XmlReader, TextThatIsNotUtf8IsRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string text, error;
    };
    // The offset names the first bad byte. In "<svg a='\xE9'/>", "<svg a='" takes eight bytes, so
    // the lone \xE9 is at offset 8. A NUL byte is reported as a NUL even when the bytes around it
    // are valid UTF-8.
    const std::vector<Case> cases = {
        // UTF-16 without a byte-order mark: valid UTF-8 bytes, but every reader switches to UTF-16.
        {"<\0s\0v\0g\0/\0>\0"s, "the text holds a NUL byte at offset 1: it is not UTF-8"},
        {"\0<\0s\0/\0>"s, "the text holds a NUL byte at offset 0: it is not UTF-8"},
        {"<svg>\0</svg>"s, "the text holds a NUL byte at offset 5: it is not UTF-8"},
        {"\xFF\xFE<\0s\0/\0>\0"s, "the text is not valid UTF-8 at offset 0"},
        {"\xFE\xFF\0<\0s\0/\0>"s, "the text is not valid UTF-8 at offset 0"},
        {"<svg a='\xE9'/>"s, "the text is not valid UTF-8 at offset 8"},
    };
    for (const Case& c : cases) {
        const auto doc = parse(c.text);
        ASSERT_FALSE(doc.has_value()) << c.error;
        EXPECT_EQ(doc.error(), c.error);
    }
    // A UTF-8 byte-order mark is UTF-8.
    EXPECT_TRUE(parse("\xEF\xBB\xBF<svg/>").has_value());
}

TEST(XmlReader, DocumentTypesAreAllowed) {
    // The public and system identifiers are accepted but not fetched. A comment and an instruction
    // inside the internal subset add no nodes, so only svg remains.
    const std::string text =
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
        "  <!-- a comment in the declarations --><?pi in dtd?>\n"
        "  <!ENTITY e \"x\">\n]>\n<svg a=\"&e;\"/>";
    const Document doc = parse_ok(text);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc.attributes(doc.node(0))[0].value, "x");
}

TEST(XmlReader, NothingExternalIsLoaded) {
    // The entity would name a file of this machine; it must stay unread.
    const std::string text = "<!DOCTYPE svg [\n<!ENTITY ext SYSTEM \"file:///etc/hostname\">\n]>\n<svg>&ext;</svg>";
    const Document doc = parse_ok(text);
    for (const Node& n : doc.nodes()) EXPECT_NE(n.kind, NodeKind::Text);
}

TEST(XmlReader, ElementsFromEntitiesAreRefused) {
    const std::vector<std::string> texts = {
        "<!DOCTYPE svg [<!ENTITY r \"<rect id='x'/>\">]>\n<svg>\n  &r;</svg>",
        // Through a second entity, and with text before the element.
        "<!DOCTYPE svg [<!ENTITY i \"<rect/>\"><!ENTITY r \"text &i;\">]>\n<svg>\n  &r;</svg>",
    };
    for (const std::string& text : texts) {
        const auto doc = parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_EQ(doc.error(),
                  "the element <rect> at line 3, column 3 comes from an entity; elements must be written out in "
                  "the document itself");
    }
}

TEST(XmlReader, EntityExpansionIsBounded) {
    // Each level refers to the one below it ten times, so a9 stands for 10^9 copies of a0. It is
    // used twice in the document, once in an attribute and once in content.
    std::string text = "<!DOCTYPE svg [\n<!ENTITY a0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (int i = 1; i < 10; ++i) {
        text += fmt::format("<!ENTITY a{} \"", i);
        for (int k = 0; k < 10; ++k) text += fmt::format("&a{};", i - 1);
        text += "\">\n";
    }
    text += "]>\n<svg x=\"&a9;\">&a9;</svg>";
    const auto doc = parse(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_THAT(doc.error(), HasSubstr("amplification"));
}

TEST(XmlReader, ErrorsGiveLineAndColumn) {
    struct Case {
        std::string text, error;
    };
    // Parse errors give a 1-based line and column. Invalid UTF-8 is reported by byte offset
    // instead.
    const std::vector<Case> cases = {
        {"", "no element found at line 1, column 1"},
        {"<svg>\n  <g></svg>", "mismatched tag at line 2, column 8"},
        {"<svg>\n<g a=1/></svg>", "not well-formed (invalid token) at line 2, column 6"},
        {"<svg>&nope;</svg>", "undefined entity at line 1, column 6"},
        {"<svg a='1' a='2'/>", "duplicate attribute at line 1, column 12"},
        {"<svg/><svg/>", "junk after document element at line 1, column 7"},
        {"<x:svg/>", "unbound prefix at line 1, column 1"},
        {"<svg>\xff</svg>", "the text is not valid UTF-8 at offset 5"},
    };
    for (const Case& c : cases) {
        const auto doc = parse(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error(), c.error) << c.text;
    }
}

TEST(XmlReader, TheDeclaredEncodingIsReadAsUtf8) {
    // The bytes C3 A9 come back unchanged as one UTF-8 é, not as two characters read from
    // ISO-8859-1.
    const std::string text = "<?xml version='1.0' encoding='ISO-8859-1'?><svg a='\xC3\xA9'/>";
    const Document doc = parse_ok(text);
    EXPECT_EQ(doc.attributes(doc.node(0))[0].value, "\xC3\xA9");
}

TEST(XmlReader, TheNodeLimitIsEnforced) {
    // The nodes are svg, a, the text "t" and b, four in all, so a limit of 4 passes and a limit of
    // 3 fails.
    const std::string text = "<svg><a/>t<b/></svg>";
    EXPECT_TRUE(parse(text, {.node_limit = 4}).has_value());
    const auto doc = parse(text, {.node_limit = 3});
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "the document has more than 3 nodes");
}

TEST(XmlReader, TheDepthLimitIsEnforced) {
    // nested(n) puts n g elements inside svg, so the deepest g has n elements around it.
    const auto nested = [](int levels) {
        std::string text = "<svg>";
        for (int k = 0; k < levels; ++k) text += "<g>";
        for (int k = 0; k < levels; ++k) text += "</g>";
        return text + "</svg>";
    };
    EXPECT_TRUE(parse(nested(256)).has_value());
    const auto deep = parse(nested(257));
    ASSERT_FALSE(deep.has_value());
    // "<svg>" takes 5 columns and 256 "<g>" take 768, so the 257th "<g>" starts at column 774.
    EXPECT_EQ(deep.error(), "elements nest more than 256 levels deep at line 1, column 774");
    EXPECT_TRUE(parse(nested(3), {.depth_limit = 3}).has_value());
    // With a limit of 3, three g levels pass and four are refused.
    EXPECT_FALSE(parse(nested(4), {.depth_limit = 3}).has_value());
    // Thousands of levels are refused at the first one too many, at no cost.
    EXPECT_FALSE(parse(nested(100000)).has_value());
}

// The namespace views point into strings held by unique_ptr, so they stay valid after the Document
// is moved.
TEST(XmlReader, ViewsSurviveMovingTheDocument) {
    const std::string text = "<svg xmlns='urn:a' xmlns:b='urn:b'><b:g b:c='1'/></svg>";
    auto first = parse(text);
    ASSERT_TRUE(first.has_value());
    Document moved = std::move(*first);
    EXPECT_EQ(moved.node(1).namespace_uri, "urn:b");
    EXPECT_EQ(moved.attributes(moved.node(1))[0].namespace_uri, "urn:b");
}

// Nothing pairs a text with another text's document: a reading is made by reading.
static_assert(!std::is_constructible_v<Reading, std::string, Document>);
// With only a private constructor, Reading cannot be brace-built from parts either. Reading::read
// is the only way to make one.
static_assert(!std::is_aggregate_v<Reading>);

TEST(XmlReading, HoldsTheTextAndItsDocumentOrLeavesATextThatDoesNotRead) {
    std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="a"/></svg>)";
    const std::string original = text;
    // On success the text is moved into the Reading, and its document must match a fresh parse of
    // the same characters.
    const auto reading = Reading::read(std::move(text));
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ((*reading)->text(), original);
    EXPECT_EQ(element_texts((*reading)->document(), (*reading)->text()),
              element_texts(parse_ok(original), original));

    std::string broken = "<svg><g></svg>";
    const auto refused = Reading::read(std::move(broken));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), parse("<svg><g></svg>").error());
    // A text that does not read is left in the caller's string untouched, and the message is the
    // one parse gives.
    EXPECT_EQ(broken, "<svg><g></svg>");
}

}  // namespace
}  // namespace platform::xml
