#pragma once
// Stateless operations over a face's SVG text: finding one element, and
// cutting the text into layer texts around the places of the clock elements.
// Every edit cuts byte ranges out of the input; nothing is written out anew.

#include "platform/svglib/checked_text.hpp"
#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::svg {

// Which element marks a place in the drawing; the text is borrowed.
struct ElementSelector {
    enum class Kind : std::uint8_t { Id, Prefix };

    Kind kind = Kind::Id;
    std::string_view text;

    // The element whose id is exactly the text.
    static constexpr ElementSelector id(std::string_view text) noexcept { return {Kind::Id, text}; }
    // The element whose id is the text, "_" and one or more ASCII digits.
    static constexpr ElementSelector prefix(std::string_view text) noexcept { return {Kind::Prefix, text}; }
    friend bool operator==(const ElementSelector&, const ElementSelector&) = default;
};

// One layer of a face: its text, cut from the face's text, and what was cut.
struct LayerText {
    LayerText(std::string text) : text(std::move(text)) {}  // NOLINT: a text is a layer that cuts nothing
    LayerText(std::string text, platform::xml::Cuts cut) : text(std::move(text)), cut(std::move(cut)) {}

    std::string text;
    // The ranges of the face's text cut to make it.
    platform::xml::Cuts cut;
    // The drawing the SVG library reads of it: the face's checked drawing with the same
    // cuts, so that a layer is not read or checked again; none until it is made.
    std::shared_ptr<const platform::svglib::CheckedText> drawing;

    friend bool operator==(const LayerText& layer, std::string_view text) noexcept { return layer.text == text; }
};

// One optional layer per segment; entry 0 is always present.
using LayerList = std::vector<std::optional<LayerText>>;

namespace processor {

// The message of a face text that does not parse, without the reader's reason
// ("Failed to parse SVG") and with it ("Failed to parse SVG: {}").
inline constexpr std::string_view PARSE_FAILED = "Failed to parse SVG";
std::string parse_failure(std::string_view reason);

// The face text as a document, or parse_failure with the XML reader's reason.
std::expected<platform::xml::Document, std::string> parse_document(std::string_view svg);

// The element's `id` (the attribute without a namespace), if it has one.
const std::string* element_id(const platform::xml::Document& doc, const platform::xml::Node& node) noexcept;

// The first element in document order that the selector matches; elements in
// `metadata` never match. Nothing when none does.
const platform::xml::Node* find_element(const platform::xml::Document& doc, ElementSelector selector);

// find_element for every selector, in one pass over the document, so a face
// with many elements costs no more than one with few.
std::vector<const platform::xml::Node*> find_elements(const platform::xml::Document& doc,
                                                      std::span<const ElementSelector> selectors);

// Each present layer is nearly a whole copy of the face, which is read and
// rasterised once per layer into a texture of the face's size. So a face
// with thousands of clock elements and something drawn between each two
// cannot ask for gigabytes of text (1 MB and 5000 elements would take 5 GB)
// or minutes of rasterising, the present layers are limited in number and in
// the text they hold together.
struct LayerLimits {
    std::size_t present_layers = 64;
    std::size_t text_bytes = std::size_t{64} << 20;
};

// Layer texts around the places of `cuts`: exactly cuts.size() + 1 entries.
// Elements whose ids `remove_ids`/`remove_prefixes` name are cut from every
// layer; each present layer keeps of the drawn elements only its own. Fails,
// before any layer is made, with "the face would have {} layers, more than
// {}" or "the layers would hold more than {} bytes of text" when the present
// layers exceed the limits.
std::expected<LayerList, std::string> split_at_elements(std::string_view svg,
                                                        std::span<const std::string_view> remove_ids,
                                                        std::span<const std::string_view> remove_prefixes,
                                                        std::span<const ElementSelector> cuts,
                                                        LayerLimits limits = {});
// The same for a text the XML reader has read already.
std::expected<LayerList, std::string> split_at_elements(const platform::xml::Reading& reading,
                                                        std::span<const std::string_view> remove_ids,
                                                        std::span<const std::string_view> remove_prefixes,
                                                        std::span<const ElementSelector> cuts,
                                                        LayerLimits limits = {});

}  // namespace processor
}  // namespace tavrin_core::svg
