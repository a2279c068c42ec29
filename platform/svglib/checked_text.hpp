#pragma once
// A drawing the SVG library may read: a text the XML reader has read, checked once
// for what it makes the library load and what it costs it (embedded.hpp), with
// every edit the check and the library need made from that one reading as one set
// of cuts from one walk: the `metadata` elements cut, and what is past a limit left
// out. Only the check makes one, and the library reads nothing else (Tree::parse),
// so no text reaches it unchecked or differently from how it was checked. The
// smaller drawings made of it (for a few nodes, with the root cropped, or without
// filters) are made from it as edits of that reading, without a second check.

#include "platform/svglib/markup.hpp"
#include "platform/xml/splice.hpp"
#include "platform/xml/xml.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform::svglib {

class CheckedText {
public:
    // The drawing of a reading, or why it is refused. Images and filters left out
    // are warned about, once per process for each reason.
    static std::expected<std::shared_ptr<const CheckedText>, std::string> check(
        std::shared_ptr<const xml::Reading> reading);
    // Reads the text and checks it: the XML reader's error or the check's.
    static std::expected<std::shared_ptr<const CheckedText>, std::string> read(std::string text);

    // The text the library reads.
    const std::string& text() const noexcept { return text_; }
    // The reading it was made from. A drawing made from another checked text has
    // that one's reading, whose text agrees with its own up to the end of the
    // root's start tag.
    const xml::Reading& reading() const noexcept { return *reading_; }
    // What decoding the drawing's images costs, in pixels (at most
    // limits::MAX_IMAGE_PIXELS).
    std::uint64_t image_pixels() const noexcept { return image_pixels_; }
    // For each id outside `metadata`: the facts of its first element.
    const std::unordered_map<std::string, markup::ElementFacts>& elements() const noexcept { return *elements_; }
    // Whether the drawing names a filter anywhere.
    bool has_filters() const noexcept { return !unfilters_.empty(); }
    // The same drawing without filter effects (for measuring, which the library
    // does by running every filter over the whole canvas); none when it names none.
    std::shared_ptr<const CheckedText> without_filters() const;

    // The same drawing with its root's start tag edited (a crop): the edits are
    // ranges of the reading's text inside that tag, in order, that write plain
    // attributes (letters, digits, blanks, quotes, "=", ".", "+" and "-").
    std::expected<std::shared_ptr<const CheckedText>, std::string> with_root_edits(
        std::span<const xml::Edit> edits) const;

    // The same drawing with more of its reading's text cut (the layers of a face:
    // whole elements), judged as this one was, without a second check; its facts,
    // filters and images are this drawing's. Only for a drawing checked from its
    // reading.
    std::expected<std::shared_ptr<const CheckedText>, std::string> with_cuts(const xml::Cuts& cuts) const;

    // Small drawings of some of the nodes the ids name (markup::small_drawings),
    // whose images together cost at most what this drawing's may; none for a drawing
    // made from another, whose document is not at hand.
    struct Small {
        std::shared_ptr<const CheckedText> text;
        std::vector<std::size_t> members;  // indices into the ids
    };
    struct SmallDrawings {
        std::vector<Small> drawings;
        std::vector<std::size_t> whole;  // indices into the ids the whole drawing serves
    };
    SmallDrawings small_drawings(std::span<const std::string_view> ids) const;

private:
    // A text checked from its reading: where the reading's offsets fall in it, and
    // each element whose embedded image stays, by node of the reading.
    struct Checked {
        xml::Shift shift;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> images;
    };
    // A text made from another checked text (a crop, the copy without filters, a
    // small drawing): its reading's offsets are not at hand.
    struct MadeFromAnother {};

    CheckedText() = default;
    // A drawing made from this one: its reading, facts and images, a text of its own.
    std::shared_ptr<CheckedText> made_from(std::string text, std::vector<markup::Unfilter> unfilters,
                                           std::uint64_t image_pixels) const;

    std::shared_ptr<const xml::Reading> reading_;
    std::string text_;
    std::variant<Checked, MadeFromAnother> origin_ = MadeFromAnother{};
    std::shared_ptr<const std::unordered_map<std::string, markup::ElementFacts>> elements_;
    std::vector<markup::Unfilter> unfilters_;
    std::uint64_t image_pixels_ = 0;
};

}  // namespace platform::svglib
