#include "platform/svglib/embedded.hpp"

#include "platform/raster/image_header.hpp"
#include "platform/svglib/internal/embedded.hpp"
#include "platform/svglib/internal/handle.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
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

// Code points written as UTF-8; the check only looks for ASCII.
void append_code_point(std::string& out, std::uint32_t cp) {
    text::append_utf8(out, cp == 0 || cp > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(cp));
}

// CSS escapes as the CSS tokenizer reads them: up to six hex digits and one blank,
// an escaped line break that disappears, or any other character for itself.
std::string css_unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) break;
        if (hex_value(text[i + 1]) >= 0) {
            std::uint32_t cp = 0;
            std::size_t j = i + 1;
            for (; j < text.size() && j < i + 7 && hex_value(text[j]) >= 0; ++j) {
                cp = cp * 16 + static_cast<std::uint32_t>(hex_value(text[j]));
            }
            if (j < text.size() && ascii_whitespace(text[j])) j += text.substr(j, 2) == "\r\n" ? 2 : 1;
            append_code_point(out, cp);
            i = j - 1;
        } else if (text[i + 1] == '\n' || text[i + 1] == '\f' || text[i + 1] == '\r') {
            i += text.substr(i + 1, 2) == "\r\n" ? 2 : 1;
        } else {
            out += text[++i];
        }
    }
    return out;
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
    return value.find('\\') != std::string_view::npos && names_data_url(css_unescaped(value));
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

class Checker {
public:
    // `depth` 0 is the drawing handed to the library, whose metadata is cut before it
    // reads it; SVG images inside it are read whole.
    Checker(const xml::Document& document, int depth, std::uint64_t& pixels_left)
        : doc_(document), depth_(depth), pixels_left_(pixels_left) {}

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
        Verdict verdict;
        for (std::uint32_t i = 0; i < doc_.size();) {
            const xml::Node& node = doc_.node(i);
            if (depth_ == 0 && node.is_element() && node.local_name == "metadata") {
                i = node.subtree_end;  // cut out before the library reads the text
                continue;
            }
            if (node.kind == xml::NodeKind::ProcessingInstruction &&
                !clean_instruction(node.local_name, doc_.content(node))) {
                return std::unexpected(refused_data("in a processing instruction"));
            }
            if (node.is_element()) {
                if (auto checked = check_element(i, verdict); !checked) return std::unexpected(checked.error());
                if (node.local_name == "filter" && leave_out_filter(i, verdict)) {
                    i = node.subtree_end;
                    continue;
                }
            }
            ++i;
        }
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
                    verdict.left_out.push_back({a.value_range, false, std::move(judged.error())});
                } else if (*judged > 0) {
                    verdict.images.emplace_back(index, *judged);
                }
            } else if (internal::holds_data_url(a.value)) {
                return std::unexpected(
                    refused_data(fmt::format("in the '{}' attribute of <{}>", a.local_name, node.local_name)));
            }
        }
        if (node.local_name == "style" && !clean_style(index)) return std::unexpected(refused_data("in a style sheet"));
        return {};
    }

    // librsvg joins the text of a style element across comments and CDATA sections.
    bool clean_style(std::uint32_t index) const {
        std::string css;
        for (std::uint32_t i = index + 1; i < doc_.node(index).subtree_end; ++i) {
            const xml::Node& node = doc_.node(i);
            if (node.kind == xml::NodeKind::Text) css += doc_.content(node);
        }
        return !internal::holds_data_url(css);
    }

    // A filter that keeps more named results than allowed loses its primitives;
    // true when it does.
    bool leave_out_filter(std::uint32_t index, Verdict& verdict) const {
        std::unordered_set<std::string_view> results;
        std::optional<xml::Range> primitives;
        for (const std::uint32_t child : doc_.children(index)) {
            const xml::Node& node = doc_.node(child);
            if (!node.is_element()) continue;
            if (const xml::Attribute* result = doc_.attribute(node, "result"); result && !result->value.empty()) {
                results.insert(result->value);
            }
            primitives = xml::Range{primitives ? primitives->start : node.range.start, node.range.end};
        }
        if (results.size() <= MAX_FILTER_RESULTS || !primitives) return false;
        verdict.left_out.push_back({*primitives, true,
                                    fmt::format("it keeps {} named results, over the limit of {} a filter",
                                                results.size(), MAX_FILTER_RESULTS)});
        return true;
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
        if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
            return fmt::format("{}, over the limit of {} pixels a side", what, MAX_IMAGE_SIDE);
        }
        if (width * height > pixels_left) {
            return fmt::format("{}, past the limit of {} pixels for all images of a drawing", what, MAX_IMAGE_PIXELS);
        }
        pixels_left -= width * height;
        return std::nullopt;
    }

    // An SVG image is a drawing of its own: checked as one, and rendered by the
    // library's image loader at its own size at 90 DPI.
    std::optional<std::string> judge_svg(const DataUrl& url) {
        if (depth_ >= MAX_NESTED_DRAWINGS) {
            return fmt::format("an SVG image nested more than {} deep", MAX_NESTED_DRAWINGS);
        }
        const std::string_view text(reinterpret_cast<const char*>(url.bytes.data()), url.bytes.size());
        if (text.starts_with("\x1F\x8B")) return std::string("a compressed SVG image");  // read as it inflates
        const auto document = xml::parse(text);
        if (!document) return fmt::format("an SVG image that does not parse: {}", document.error());
        std::uint64_t pixels_left = pixels_left_;  // taken only when the whole image passes
        const auto inner = Checker(*document, depth_ + 1, pixels_left).run();
        if (!inner) return fmt::format("an SVG image that is refused: {}", inner.error());
        if (!inner->left_out.empty()) {
            const auto& first = inner->left_out.front();
            return first.filter ? fmt::format("an SVG image holding a filter that {}", first.reason)
                                : fmt::format("an SVG image holding {}", first.reason);
        }
        const auto size = svg_image_size(text);
        if (!size) return size.error();
        auto refusal = take_pixels(fmt::format("an SVG image of {} x {} pixels", size->first, size->second),
                                   size->first, size->second, pixels_left);
        if (!refusal) pixels_left_ = pixels_left;
        return refusal;
    }

    // The size gdk-pixbuf's SVG loader renders at (rsvg_handle_get_dimensions at the
    // library's default 90 DPI), for drawings that give one; librsvg would measure
    // the others by rendering them.
    static std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> svg_image_size(std::string_view text) {
        const auto handle = svglib::internal::parse_handle(text, "it does not parse");
        if (!handle) return std::unexpected("an SVG image that does not parse: " + handle.error());
        gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
        RsvgLength width{}, height{};
        RsvgRectangle view_box{};
        rsvg_handle_get_intrinsic_dimensions(handle->get(), &has_width, &width, &has_height, &height, &has_view_box,
                                             &view_box);
        const bool sized = has_view_box || (has_width && has_height && width.unit != RSVG_UNIT_PERCENT &&
                                            height.unit != RSVG_UNIT_PERCENT);
        RsvgDimensionData dimensions{};
        if (sized) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            rsvg_handle_get_dimensions(handle->get(), &dimensions);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        if (!sized) return std::unexpected(std::string("an SVG image with neither a size nor a viewBox"));
        return std::pair{static_cast<std::uint64_t>(std::max(dimensions.width, 0)),
                         static_cast<std::uint64_t>(std::max(dimensions.height, 0))};
    }

    const xml::Document& doc_;
    int depth_;
    std::uint64_t& pixels_left_;
    const std::uint64_t start_pixels_ = pixels_left_;
    std::unordered_map<std::string, std::optional<std::string>> seen_;
};

}  // namespace

std::expected<Verdict, std::string> check(const xml::Document& document) {
    std::uint64_t pixels_left = MAX_IMAGE_PIXELS;
    return Checker(document, 0, pixels_left).run();
}

namespace {

std::string left_out_of_kind(const Verdict& verdict, bool filters) {
    std::size_t count = 0;
    const Verdict::LeftOut* first = nullptr;
    for (const auto& left : verdict.left_out) {
        if (left.filter != filters) continue;
        if (!first) first = &left;
        ++count;
    }
    if (count == 0) return {};
    const std::string_view one = filters ? "A filter is" : "An embedded image is";
    const std::string_view many = filters ? "filters are" : "embedded images are";
    if (count == 1) return fmt::format("{} left out of the drawing: {}", one, first->reason);
    return fmt::format("{} {} left out of the drawing; the first: {}", count, many, first->reason);
}

}  // namespace

std::string left_out_message(const Verdict& verdict) {
    std::string images = left_out_of_kind(verdict, false);
    std::string filters = left_out_of_kind(verdict, true);
    if (images.empty()) return filters;
    if (filters.empty()) return images;
    return images + "; " + filters;
}

}  // namespace platform::svglib::embedded
