#include "platform/svglib/embedded.hpp"

#include "platform/raster/image_header.hpp"
#include "platform/svglib/css.hpp"
#include "platform/svglib/internal/embedded.hpp"
#include "platform/svglib/internal/drawing.hpp"
#include "platform/svglib/limits.hpp"
#include "platform/svglib/markup.hpp"
#include "platform/svglib/references.hpp"
#include "platform/svglib/sizes.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/xml/splice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace platform::svglib::embedded {

using text::ascii_iequals;
using text::ascii_istarts_with;
using text::ascii_lower;
using text::hex_value;

namespace internal {
namespace {

bool url_dropped(char c) noexcept { return c == '\t' || c == '\n' || c == '\r'; }

bool ascii_whitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// As the URL parser takes an href: blanks and controls trimmed, tabs and line breaks
// dropped wherever they are.
std::string url_text(std::string_view href) {
    while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20) href.remove_prefix(1);
    while (!href.empty() && static_cast<unsigned char>(href.back()) <= 0x20) href.remove_suffix(1);
    std::string out;
    out.reserve(href.size());
    for (const char c : href)
        if (!url_dropped(c)) out += c;
    return out;
}

std::string_view trim(std::string_view text, bool (*blank)(char) noexcept) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::uint8_t> percent_decoded(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<std::uint8_t>(text[i]));
        }
    }
    return out;
}

int base64_value(std::uint8_t c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The forgiving base64 decoding of data: URLs: whitespace anywhere, padding optional.
std::optional<std::vector<std::uint8_t>> base64_decoded(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> text;
    text.reserve(data.size());
    for (const std::uint8_t c : data)
        if (!ascii_whitespace(static_cast<char>(c))) text.push_back(c);
    if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
        text.pop_back();
        if (!text.empty() && text.back() == '=') text.pop_back();
    }
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t c : text) {
        const int value = base64_value(c);
        if (value < 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

// Takes ";base64" (with blanks before "base64") off the end of a data: URL's type.
bool take_base64_mark(std::string_view& type) {
    std::string_view rest = type;
    if (rest.size() < 6 || !ascii_iequals(rest.substr(rest.size() - 6), "base64")) return false;
    rest.remove_suffix(6);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (rest.empty() || rest.back() != ';') return false;
    rest.remove_suffix(1);
    type = rest;
    return true;
}

bool token_text(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool http_whitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "type/subtype" of a MIME type in lower case, or none when it does not parse.
std::optional<std::string> mime_essence(std::string_view text) {
    text = trim(text, http_whitespace);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view type = text.substr(0, slash);
    std::string_view subtype = text.substr(slash + 1);
    subtype = subtype.substr(0, subtype.find(';'));
    while (!subtype.empty() && http_whitespace(subtype.back())) subtype.remove_suffix(1);
    if (!token_text(type) || !token_text(subtype)) return std::nullopt;
    std::string essence = std::string(type) + '/' + std::string(subtype);
    std::transform(essence.begin(), essence.end(), essence.begin(), ascii_lower);
    return essence;
}

// Where "data:" starts at `at` with tabs and line breaks allowed inside it: the
// index past its colon, or none.
std::optional<std::size_t> data_scheme_at(std::string_view text, std::size_t at) {
    static constexpr std::string_view word = "data:";
    std::size_t k = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (k > 0 && url_dropped(text[i])) continue;
        if (ascii_lower(text[i]) != word[k]) return std::nullopt;
        if (++k == word.size()) return i + 1;
    }
    return std::nullopt;
}

bool names_data_url(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (ascii_lower(text[at]) != 'd') continue;
        if (const auto end = data_scheme_at(text, at); end && text.find(',', *end) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<DataUrl> decode_data_url(std::string_view href) {
    const std::string url = url_text(href);
    if (!ascii_istarts_with(url, "data:")) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(5);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view type = trim(rest.substr(0, comma), ascii_whitespace);
    DataUrl out;
    out.bytes = percent_decoded(rest.substr(comma + 1));
    if (take_base64_mark(type)) {
        auto decoded = base64_decoded(out.bytes);
        if (!decoded) return std::nullopt;
        out.bytes = std::move(*decoded);
    }
    // A type left out or unreadable is text/plain, which librsvg hands on as no type.
    if (auto essence = mime_essence(type); essence && *essence != "text/plain") out.mime = std::move(*essence);
    return out;
}

bool holds_data_url(std::string_view value) {
    if (names_data_url(value)) return true;
    return value.find('\\') != std::string_view::npos && names_data_url(css::unescaped(value));
}

bool reads_as_utf8(std::string_view encoding) {
    const auto numbered = [&](std::string_view prefix, int low, int high) {
        if (!ascii_istarts_with(encoding, prefix)) return false;
        const std::string_view number = encoding.substr(prefix.size());
        if (number.empty() || number.size() > 2 || (number.size() > 1 && number.front() == '0')) return false;
        int n = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        return n >= low && n <= high;
    };
    for (const std::string_view same : {"UTF-8", "UTF8", "US-ASCII", "ASCII", "LATIN1"})
        if (ascii_iequals(encoding, same)) return true;
    return numbered("ISO-8859-", 1, 16) || numbered("ISO8859-", 1, 16) || numbered("ISO_8859-", 1, 16) ||
           numbered("WINDOWS-125", 0, 8) || numbered("CP125", 0, 8);
}

}  // namespace internal

using internal::DataUrl;

namespace {

constexpr std::string_view XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";

// The MIME types gdk-pixbuf's SVG loader is chosen by.
constexpr std::array<std::string_view, 6> SVG_TYPES = {"image/svg+xml",          "image/svg",
                                                        "image/svg-xml",          "image/vnd.adobe.svg+xml",
                                                        "text/xml-svg",           "image/svg+xml-compressed"};

std::string refused_data(std::string_view where) {
    return fmt::format("The drawing embeds data {}; only <image> and <feImage> may embed data (a data: URL), so that "
                       "its size can be checked",
                       where);
}

std::string_view image_type(raster::ImageFormat format) {
    switch (format) {
        case raster::ImageFormat::Png: return "image/png";
        case raster::ImageFormat::Jpeg: return "image/jpeg";
        case raster::ImageFormat::Gif: return "image/gif";
    }
    return {};
}

std::string image_size(raster::ImageFormat format, std::uint64_t width, std::uint64_t height) {
    return fmt::format("a {} image of {} x {} pixels", raster::to_text(format), width, height);
}

// The numbers of a list as the SVG library's number-list parser reads them.
std::vector<double> number_list(std::string_view text) { return css::numbers(css::value(text)); }

// Why a convolution step would make the library abort: too many kernel values,
// or an order that asks for too many.
std::optional<std::string> convolution_past_limit(const xml::Document& doc, const xml::Node& node) {
    std::size_t values = 0;
    if (const xml::Attribute* matrix = doc.attribute(node, "kernelMatrix")) values = number_list(matrix->value).size();
    if (const xml::Attribute* order = doc.attribute(node, "order")) {
        const std::vector<double> sides = number_list(order->value);
        if (!sides.empty()) {
            const double x = std::ceil(std::fabs(sides[0])), y = std::ceil(std::fabs(sides.size() > 1 ? sides[1] : x));
            const double asked = x * y;
            if (asked > static_cast<double>(values)) {
                values = asked > 1e9 || !std::isfinite(asked) ? std::size_t{1'000'000'000}
                                                               : static_cast<std::size_t>(asked);
            }
        }
    }
    if (values <= limits::MAX_KERNEL_VALUES) return std::nullopt;
    return fmt::format("it convolves with {} kernel values, over the limit of {} the SVG library takes", values,
                       limits::MAX_KERNEL_VALUES);
}

// The inputs a filter step reads without another step's result.
bool standard_input(std::string_view in) noexcept {
    for (const std::string_view name :
         {"SourceGraphic", "SourceAlpha", "BackgroundImage", "BackgroundAlpha", "FillPaint", "StrokePaint"}) {
        if (in == name) return true;
    }
    return false;
}

// A language tag with a one-letter subtag (an extension or a private use), which
// the SVG library aborts on once an element has a language.
std::optional<std::string> unreadable_language(const css::StyleSheet& sheet) {
    for (const std::string& tag : css::languages(sheet)) {
        for (std::size_t from = 0; from <= tag.size();) {
            std::size_t to = tag.find_first_of("-_", from);
            if (to == std::string::npos) to = tag.size();
            if (to - from == 1 && to < tag.size()) return tag;
            from = to + 1;
        }
    }
    return std::nullopt;
}

bool auto_space(const css::Value& value) { return css::is_keyword(value, "auto"); }

// Whether declarations set color-interpolation-filters to auto.
bool declares_auto_interpolation(const std::vector<css::Declaration>& declarations) {
    return std::any_of(declarations.begin(), declarations.end(), [](const css::Declaration& d) {
        return d.name == "color-interpolation-filters" && auto_space(d.value);
    });
}

// Whether a filter step combines its inputs in the colour space "auto", which
// the SVG library aborts on when one input was made in linearRGB and one in sRGB.
bool auto_interpolation(const xml::Document& doc, const xml::Node& node) {
    for (const xml::Attribute& a : doc.attributes(node)) {
        if (!a.namespace_uri.empty()) continue;
        if (a.local_name == "color-interpolation-filters" && auto_space(css::value(a.value))) return true;
        if (a.local_name == "style" && declares_auto_interpolation(css::declarations(a.value))) return true;
    }
    return false;
}

class Checker {
public:
    // `depth` 0 is the drawing handed to the library, whose metadata is cut before it
    // reads it; SVG images inside it are read whole.
    Checker(std::string_view text, const xml::Document& document, int depth, std::uint64_t& pixels_left)
        : text_(text), doc_(document), depth_(depth), pixels_left_(pixels_left) {}

    std::expected<Verdict, std::string> run() {
        if (const auto& encoding = doc_.declared_encoding(); encoding && !internal::reads_as_utf8(*encoding)) {
            return std::unexpected(fmt::format(
                "The drawing declares the encoding '{}', in which the SVG library could read data that was not "
                "checked; use UTF-8",
                *encoding));
        }
        for (const xml::Declaration& declaration : doc_.declarations()) {
            const bool clean = declaration.kind == xml::Declaration::Kind::ProcessingInstruction
                                   ? clean_instruction(declaration.name, declaration.value)
                                   : !internal::holds_data_url(declaration.value);
            if (!clean) return std::unexpected(refused_data("in the document type declaration"));
        }
        const bool sheet_auto = sheets_declare_auto_interpolation();
        // One walk finds every cut: what it cuts, it does not look into.
        Verdict verdict;
        std::vector<xml::Range> cuts;
        for (std::uint32_t i = 0; i < doc_.size();) {
            const xml::Node& node = doc_.node(i);
            if (depth_ == 0 && node.is_element() && node.local_name == "metadata") {
                cuts.push_back(node.range);  // the face's own data, never drawn
                i = node.subtree_end;
                continue;
            }
            if (node.kind == xml::NodeKind::ProcessingInstruction &&
                !clean_instruction(node.local_name, doc_.content(node))) {
                return std::unexpected(refused_data("in a processing instruction"));
            }
            if (node.is_element()) {
                if (auto checked = check_element(i, verdict); !checked) return std::unexpected(checked.error());
                std::optional<std::string> reason;
                if (node.local_name == "filter") {
                    reason = filter_past_limits(i, sheet_auto);
                } else if (node.local_name == "feConvolveMatrix") {
                    reason = convolution_past_limit(doc_, node);  // outside a filter: the library still reads it
                }
                if (reason) {
                    const bool filter = node.local_name == "filter";
                    const xml::Range cut = filter ? markup::content_range(text_, node.range) : node.range;
                    verdict.left_out.push_back(
                        {cut, filter ? LeftOutKind::Filter : LeftOutKind::FilterStep, std::move(*reason)});
                    cuts.push_back(cut);
                    i = node.subtree_end;
                    continue;
                }
            }
            ++i;
        }
        for (const auto& left : verdict.left_out)
            if (left.kind == LeftOutKind::EmbeddedImage) cuts.push_back(left.range);
        // What the drawing's references cost is judged on what is left of it.
        auto costly = references::check(text_, doc_, xml::NodesCut(doc_, xml::merged(cuts)),
                                        references::root_scale(doc_, depth_ > 0));
        if (!costly) return std::unexpected(std::move(costly.error()));
        for (LeftOut& left : *costly) {
            cuts.push_back(left.range);
            verdict.left_out.push_back(std::move(left));
        }
        verdict.cuts = xml::merged(std::move(cuts));
        verdict.outside = xml::NodesCut(doc_, verdict.cuts);
        verdict.image_pixels = start_pixels_ - pixels_left_;
        return verdict;
    }

private:
    // The library reads the style sheet an xml-stylesheet instruction names, its
    // pseudo-attributes read by rules of its own: one that could hide a reference is refused.
    static bool clean_instruction(std::string_view target, std::string_view content) {
        if (internal::holds_data_url(content)) return false;
        return target != "xml-stylesheet" || content.find('&') == std::string_view::npos;
    }

    std::expected<void, std::string> check_element(std::uint32_t index, Verdict& verdict) {
        const xml::Node& node = doc_.node(index);
        const bool image = node.local_name == "image" || node.local_name == "feImage";
        for (const xml::Attribute& a : doc_.attributes(node)) {
            const bool href = a.local_name == "href" && (a.namespace_uri.empty() || a.namespace_uri == XLINK_NAMESPACE);
            if (image && href) {
                if (!internal::holds_data_url(a.value)) continue;
                auto judged = image_pixels(a.value);
                if (!judged) {
                    verdict.left_out.push_back({a.value_range, LeftOutKind::EmbeddedImage, std::move(judged.error())});
                } else if (*judged > 0) {
                    verdict.images.emplace_back(index, *judged);
                }
            } else if (internal::holds_data_url(a.value)) {
                return std::unexpected(
                    refused_data(fmt::format("in the '{}' attribute of <{}>", a.local_name, node.local_name)));
            }
        }
        if (node.local_name == "style") return check_style(index);
        return {};
    }

    // Whether a style sheet sets color-interpolation-filters to auto: it applies to
    // any step of any filter.
    bool sheets_declare_auto_interpolation() const {
        for (std::uint32_t i = 0; i < doc_.size(); ++i) {
            if (!doc_.node(i).is_element() || doc_.node(i).local_name != "style") continue;
            for (const auto& rule : css::style_sheet(markup::style_text(doc_, i)).rules)
                if (declares_auto_interpolation(rule.declarations)) return true;
        }
        return false;
    }

    std::expected<void, std::string> check_style(std::uint32_t index) const {
        const std::string css = markup::style_text(doc_, index);
        if (internal::holds_data_url(css)) return std::unexpected(refused_data("in a style sheet"));
        if (const auto tag = unreadable_language(css::style_sheet(css))) {
            return std::unexpected(fmt::format(
                "The drawing's style sheet selects the language '{}', a tag with a one-letter subtag, which the SVG "
                "library cannot read",
                *tag));
        }
        return {};
    }

    // Why a filter is left out: it keeps more named results than allowed, or holds
    // a step the library cannot take (`sheet_auto`: a style sheet makes every step
    // combine colours in the space "auto").
    std::optional<std::string> filter_past_limits(std::uint32_t index, bool sheet_auto) const {
        std::unordered_set<std::string_view> results;
        bool first = true;
        for (const std::uint32_t child : doc_.children(index)) {
            const xml::Node& node = doc_.node(child);
            if (!node.is_element()) continue;
            if (const xml::Attribute* result = doc_.attribute(node, "result"); result && !result->value.empty()) {
                results.insert(result->value);
            }
            if (node.local_name == "feConvolveMatrix") {
                if (auto reason = convolution_past_limit(doc_, node)) return reason;
            }
            if (sheet_auto || auto_interpolation(doc_, node)) {
                return std::string("a step in it combines colours in the space \"auto\", which the SVG library "
                                   "cannot take");
            }
            if (node.local_name == "feTurbulence") {
                const xml::Attribute* octaves = doc_.attribute(node, "numOctaves");
                const std::vector<double> n = number_list(octaves ? octaves->value : "");
                if (!n.empty() && n[0] > limits::MAX_TURBULENCE_OCTAVES) {
                    return fmt::format("it asks for {} octaves of turbulence, over the limit of {}", n[0],
                                       limits::MAX_TURBULENCE_OCTAVES);
                }
            }
            if (node.local_name == "feTile") {
                // The library aborts on a tiled result that covers no pixel, which
                // depends on the scale it is drawn at: only standard inputs are tiled.
                const xml::Attribute* in = doc_.attribute(node, "in");
                if (in ? !standard_input(in->value) : !first) {
                    return std::string("it tiles the result of another step, which the SVG library cannot take "
                                       "when that result covers no pixel");
                }
            }
            first = false;
        }
        if (results.size() <= limits::MAX_FILTER_RESULTS) return std::nullopt;
        return fmt::format("it keeps {} named results, over the limit of {} a filter", results.size(),
                           limits::MAX_FILTER_RESULTS);
    }

    // The pixels decoding the image an <image> or <feImage> names costs (none for a
    // URL decoded already: the SVG library loads each URL of a document once), or
    // why it must be left out.
    std::expected<std::uint64_t, std::string> image_pixels(std::string_view href) {
        const auto known = seen_.find(std::string(href));
        if (known != seen_.end()) {
            if (known->second) return std::unexpected(*known->second);
            return 0;
        }
        const std::uint64_t before = pixels_left_;
        auto reason = judge_image(href);
        seen_.emplace(std::string(href), reason);
        if (reason) return std::unexpected(std::move(*reason));
        return before - pixels_left_;
    }

    std::optional<std::string> judge_image(std::string_view href) {
        const auto url = internal::decode_data_url(href);
        if (!url) return std::string("a data: URL that does not decode");
        const auto& mime = url->mime;
        if (mime && std::find(SVG_TYPES.begin(), SVG_TYPES.end(), *mime) != SVG_TYPES.end()) return judge_svg(*url);
        // With a type gdk-pixbuf decodes as that type says, without one as the bytes say.
        if (mime && *mime != "image/png" && *mime != "image/jpeg" && *mime != "image/gif") {
            return fmt::format("data of the type {}, which is not PNG, JPEG, GIF or SVG", *mime);
        }
        const auto header = raster::read_image_header(url->bytes);
        if (!header) return fmt::format("an image that cannot be sized: {}", header.error());
        const std::string what = image_size(header->format, header->width, header->height);
        if (mime && *mime != image_type(header->format)) return fmt::format("{} given the type {}", what, *mime);
        return take_pixels(what, header->width, header->height, pixels_left_);
    }

    // Sides within the limit and pixels within what the drawing has left.
    static std::optional<std::string> take_pixels(const std::string& what, std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t& pixels_left) {
        if (width == 0 || height == 0) return what + ", which has no area";
        if (width > limits::MAX_IMAGE_SIDE || height > limits::MAX_IMAGE_SIDE) {
            return fmt::format("{}, over the limit of {} pixels a side", what, limits::MAX_IMAGE_SIDE);
        }
        if (width * height > pixels_left) {
            return fmt::format("{}, past the limit of {} pixels for all images of a drawing", what,
                               limits::MAX_IMAGE_PIXELS);
        }
        pixels_left -= width * height;
        return std::nullopt;
    }

    // An SVG image is a drawing of its own: checked as one, and rendered by the
    // library's image loader at its own size at 90 DPI.
    std::optional<std::string> judge_svg(const DataUrl& url) {
        if (depth_ >= limits::MAX_NESTED_DRAWINGS) {
            return fmt::format("an SVG image nested more than {} deep", limits::MAX_NESTED_DRAWINGS);
        }
        const std::string_view text(reinterpret_cast<const char*>(url.bytes.data()), url.bytes.size());
        if (text.starts_with("\x1F\x8B")) return std::string("a compressed SVG image");  // read as it inflates
        const auto document = xml::parse(text);
        if (!document) return fmt::format("an SVG image that does not parse: {}", document.error());
        std::uint64_t pixels_left = pixels_left_;  // taken only when the whole image passes
        const auto inner = Checker(text, *document, depth_ + 1, pixels_left).run();
        if (!inner) return fmt::format("an SVG image that is refused: {}", inner.error());
        if (!inner->left_out.empty()) {
            const auto& first = inner->left_out.front();
            if (first.kind == LeftOutKind::EmbeddedImage) return fmt::format("an SVG image holding {}", first.reason);
            if (first.kind == LeftOutKind::Filter) {
                return fmt::format("an SVG image holding a filter that {}", first.reason);
            }
            return fmt::format("an SVG image holding a {} that is left out: {}", noun(first.kind), first.reason);
        }
        const auto size = svg_image_size(text);
        if (!size) return size.error();
        auto refusal = take_pixels(fmt::format("an SVG image of {} x {} pixels", size->first, size->second),
                                   size->first, size->second, pixels_left);
        if (!refusal) pixels_left_ = pixels_left;
        return refusal;
    }

    // The size gdk-pixbuf's SVG loader renders at (its own size at the library's
    // default 90 DPI), as the drawing process measures it, for drawings that give one;
    // librsvg would measure the others by rendering them.
    static std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> svg_image_size(std::string_view text) {
        auto reply = drawing::request(protocol::Writer(protocol::Message::ImageSize).text(text));
        if (!reply) return std::unexpected(std::move(reply.error().message));
        protocol::Reader in = reply->frame.fields();
        if (reply->frame.message() == protocol::Message::Failed) {
            const std::string_view message = in.text();
            if (in.complete()) return std::unexpected(std::string(message));
        }
        const std::uint64_t width = in.u64(), height = in.u64();
        if (reply->frame.message() != protocol::Message::ImageSized || !in.complete()) {
            return std::unexpected(std::string("an SVG image the SVG library could not measure"));
        }
        return std::pair{width, height};
    }

    std::string_view text_;
    const xml::Document& doc_;
    int depth_;
    std::uint64_t& pixels_left_;
    const std::uint64_t start_pixels_ = pixels_left_;
    std::unordered_map<std::string, std::optional<std::string>> seen_;
};

}  // namespace

std::expected<Verdict, std::string> check(std::string_view text, const xml::Document& document) {
    std::uint64_t pixels_left = limits::MAX_IMAGE_PIXELS;
    return Checker(text, document, 0, pixels_left).run();
}

namespace {

// "An embedded image is left out of the drawing: ..." or "3 filters are left out
// of the drawing; the first: ..." for each kind, in the order first met.
std::string left_out_of_kind(const Verdict& verdict, LeftOutKind kind) {
    std::size_t count = 0;
    const LeftOut* first = nullptr;
    for (const auto& left : verdict.left_out) {
        if (left.kind != kind) continue;
        if (!first) first = &left;
        ++count;
    }
    const std::string_view what = noun(kind);
    if (count == 1) {
        const bool vowel = std::string_view("aeiou").find(what.front()) != std::string_view::npos;
        return fmt::format("{} {} is left out of the drawing: {}", vowel ? "An" : "A", what, first->reason);
    }
    return fmt::format("{} {}s are left out of the drawing; the first: {}", count, what, first->reason);
}

}  // namespace

std::string left_out_message(const Verdict& verdict) {
    std::vector<LeftOutKind> kinds;
    for (const auto& left : verdict.left_out)
        if (std::find(kinds.begin(), kinds.end(), left.kind) == kinds.end()) kinds.push_back(left.kind);
    // Images first, as the check finds them before what holds them is judged.
    std::stable_partition(kinds.begin(), kinds.end(),
                          [](LeftOutKind kind) { return kind == LeftOutKind::EmbeddedImage; });
    std::string out;
    for (const LeftOutKind kind : kinds) {
        if (!out.empty()) out += "; ";
        out += left_out_of_kind(verdict, kind);
    }
    return out;
}

std::string summary(std::string_view text) {
    const auto document = xml::parse(text);
    if (!document) return "unreadable: " + document.error();
    const auto verdict = check(text, *document);
    if (!verdict) return "refused: " + verdict.error();
    std::string cut;
    for (std::uint32_t i = 0; i < document->size(); ++i) cut += verdict->outside[i] ? '1' : '0';
    return left_out_message(*verdict) + "\ncut: " + cut;
}

}  // namespace platform::svglib::embedded
