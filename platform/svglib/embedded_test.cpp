/*
 * Tests the check that stands between a drawing's text and the SVG library. It covers data: URL
 * decoding and detection, per-image and per-drawing pixel limits, the refusal of data anywhere but
 * <image> and <feImage>, and the cuts made for filters, metadata and other input the library
 * cannot take. Helpers build inputs in memory: base64 and data_url encode bytes, png_header and
 * red_png make PNG data, and svg and image wrap markup in a 100 by 100 root. Tests go through
 * checked, which returns check's Verdict on parsed XML, or through read_tree, which runs
 * CheckedText::read and only then Tree::parse. red_pixels renders a Tree and counts fully red
 * pixels, so an image or filter that was left out shows as zero.
 */
#include "platform/svglib/embedded.hpp"

#include "platform/log/log.hpp"
#include "platform/raster/pixmap.hpp"
#include "platform/svglib/internal/embedded.hpp"
#include "platform/svglib/limits.hpp"
#include "platform/svglib/svglib.hpp"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::svglib::embedded {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

using Bytes = std::vector<std::uint8_t>;

// The eight-byte PNG signature. png_header starts from it, and on its own it is a PNG with no IHDR
// chunk.
const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Standard base64 with padding: each 3 input bytes become 4 characters. A last group of 1 byte
// gives 2 characters and "==", and one of 2 bytes gives 3 characters and "=". For example the
// single byte 0x89 packs to n = 0x890000, which gives alphabet indices 34 and 16, so the output is
// "iQ==".
std::string base64(const Bytes& bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes big-endian into 24 bits, with missing bytes as zero. The four
        // 6-bit groups are then taken from bits 18, 12, 6 and 0.
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        // Whether the third and fourth characters are real or padding depends only on how many
        // bytes this group had, never on the value of n.
        out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// A PNG header claiming the size, with no image data: a few dozen bytes.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    // Layout: signature (8 bytes), chunk length 13 (4), "IHDR" (4), width and height as big-endian
    // 32-bit values (8), then bit depth 8, colour type 6, three zero method bytes and four zero
    // bytes in the CRC slot. That is 33 bytes in all, and no IDAT chunk follows.
    Bytes out = PNG_SIGNATURE;
    // Appends v most significant byte first, the byte order PNG uses for its integers.
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(13);
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    be32(width);
    be32(height);
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

// A whole PNG painted red, of any size cairo makes (wider than a pixmap may be).
Bytes red_png(int width, int height) {
    // A real encoded PNG, unlike png_header, so the library can decode and draw it. The ARGB32
    // surface is painted opaque red over every pixel.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    Bytes out;
    // The stream callback appends each chunk cairo writes to out, which arrives through the
    // closure pointer. Returning success for every chunk lets the write run to the end.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    // The surface is destroyed only after the PNG is written; the drawing context was already
    // released right after painting.
    cairo_surface_destroy(surface);
    return out;
}

// With an empty type this gives "data:;base64,...". The decoder reports that with no mime, so the
// check sniffs the bytes.
std::string data_url(std::string_view type, const Bytes& bytes) {
    return "data:" + std::string(type) + ";base64," + base64(bytes);
}

// Wraps body in a root that declares the SVG and XLink namespaces, so xlink:href resolves. The
// default size is 100 by 100; passing an empty size leaves the root with neither a size nor a
// viewBox.
std::string svg(std::string_view body, std::string_view size = R"(width="100" height="100")") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           std::string(size) + ">" + std::string(body) + "</svg>";
}

// preserveAspectRatio="none" stretches any image over the whole 100 by 100 area. A loaded red
// image, even an 8192 by 1 strip, therefore turns every pixel red. The attribute argument picks
// xlink:href or plain href.
std::string image(std::string_view href, std::string_view attribute = "xlink:href") {
    return "<image width=\"100\" height=\"100\" preserveAspectRatio=\"none\" " + std::string(attribute) + "=\"" +
           std::string(href) + "\"/>";
}

// Parses with the XML reader first and reports a parse failure as an error prefixed "does not
// parse: ". Otherwise it returns check's own result: its error is the refusal text, and its value
// lists what is left out.
std::expected<Verdict, std::string> checked(std::string_view text) {
    const auto document = xml::parse(text);
    if (!document) return std::unexpected("does not parse: " + document.error());
    return check(text, *document);
}

// The two stages in the order the tests use them: CheckedText::read refuses or cuts the text, and
// only its result is handed to Tree::parse. Either error comes back as a plain string.
std::expected<Tree, std::string> read_tree(std::string text) {
    auto checked_text = CheckedText::read(std::move(text));
    if (!checked_text) return std::unexpected(checked_text.error());
    auto tree = Tree::parse(std::move(*checked_text));
    // Tree::parse errors carry a message() rather than being strings, so they are converted here
    // to match the first stage.
    if (!tree) return std::unexpected(tree.error().message());
    return std::move(*tree);
}

// Each case pairs an href with the mime and bytes decode_data_url must yield. The cases cover a
// case-insensitive scheme and base64 marker, stripped tabs, newlines and outer spaces,
// percent-decoding before base64, and a dropped fragment.
TEST(DataUrl, DecodesAsTheUrlAndDataUrlParsersDo) {
    struct Case {
        std::string_view href;
        std::optional<std::string> mime;
        Bytes bytes;
    };
    // mime is nullopt when the type is missing or does not parse ("image", "image /png"), and also
    // for text/plain;charset=US-ASCII. A body that is not base64 is percent-decoded, and a bad
    // escape such as %zz is kept as written. A parameter like base64x is not the base64 marker, so
    // its body is taken literally.
    const Case cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", "image/png", PNG_SIGNATURE},
        {"  DATA:Image/PNG ;BASE64,iVBO Rw0K\nGgo  ", "image/png", PNG_SIGNATURE},
        {"d\ta\nta:image/png; base64,iVBORw0KGgo", "image/png", PNG_SIGNATURE},
        {"data:image/png;base64,%69VBORw0KGgo=#frame", "image/png", PNG_SIGNATURE},
        {"data:;base64,iVBORw0KGgo=", std::nullopt, PNG_SIGNATURE},
        {"data:text/plain;charset=US-ASCII;base64,iVBORw0KGgo=", std::nullopt, PNG_SIGNATURE},
        {"data:image;base64,iVBORw0KGgo=", std::nullopt, PNG_SIGNATURE},
        {"data:image /png;base64,iVBORw0KGgo=", std::nullopt, PNG_SIGNATURE},
        {"data:image/svg+xml,%3Csvg%2F%3E", "image/svg+xml", Bytes{'<', 's', 'v', 'g', '/', '>'}},
        {"data:image/svg+xml;charset=utf-8,<a>%zz", "image/svg+xml", Bytes{'<', 'a', '>', '%', 'z', 'z'}},
        {"data:,", std::nullopt, {}},
        {"data:image/gif;base64x,R0", "image/gif", Bytes{'R', '0'}},
    };
    for (const Case& c : cases) {
        const auto url = internal::decode_data_url(c.href);
        ASSERT_TRUE(url) << c.href;
        EXPECT_EQ(url->mime, c.mime) << c.href;
        EXPECT_EQ(url->bytes, c.bytes) << c.href;
    }
    // Refused: no "data:" scheme, no comma, padding in the middle, a base64 body whose length
    // leaves one stray character, a scheme with a prefix, and a character outside the alphabet.
    for (const std::string_view href : {"image.png", "#id", "data:image/png", "data:image/png;base64,iVB=ORw",
                                        "data:image/png;base64,iVBORw0KG", "xdata:,a", "data:;base64,i*=="}) {
        EXPECT_FALSE(internal::decode_data_url(href)) << href;
    }
}

// holds_data_url must match "data:" once CSS escapes, escaped line breaks and the tabs and
// newlines that URL parsing drops are undone. The match holds whether the URL sits bare, in url(),
// in a quoted string or after @import.
TEST(DataUrl, IsFoundHoweverTheTextHidesIt) {
    for (const std::string_view value :
         {"data:x,y", "url(DATA:a,b)", "url(d\\61ta:a,b)", "url(d\\000061 ta:a,b)", "url('\\64\r\nata:a,b')",
          "d\nat\ta:,", "fill: url(\"da\\\nta:image/svg+xml,<svg/>#a\")", "@import 'dat\\61:text/css,a'"}) {
        EXPECT_TRUE(internal::holds_data_url(value)) << value;
    }
    // Not matched: no comma after the colon, the word inside a longer word or after '#', another
    // scheme, a space splitting the word, and an escape that spells the word with no colon after
    // it.
    for (const std::string_view value : {"data: without a comma", "metadata", "fill:red", "#data", "datum:x,y",
                                         "d ata:x,y", "url(\\64 ata)"}) {
        EXPECT_FALSE(internal::holds_data_url(value)) << value;
    }
}

// Only encodings that read ASCII bytes as ASCII pass. UTF-7, UTF-16, EBCDIC and ISO-2022 style
// encodings fail, as do unknown names such as ISO-8859-17 or windows-1259, the spelling
// ISO-8859-01, and the empty name.
TEST(DataUrl, OnlyEncodingsThatKeepAsciiAreReadAsChecked) {
    for (const std::string_view same :
         {"UTF-8", "utf8", "US-ASCII", "iso-8859-1", "ISO-8859-15", "windows-1250", "CP1258"})
        EXPECT_TRUE(internal::reads_as_utf8(same)) << same;
    for (const std::string_view other : {"UTF-7", "UTF-16", "IBM037", "HZ-GB-2312", "ISO-2022-JP", "ISO-8859-17",
                                         "ISO-8859-01", "windows-1259", ""})
        EXPECT_FALSE(internal::reads_as_utf8(other)) << other;
}

// huge is far over the 8192 per-side limit and wide is one pixel over it. largest is 4096 x 2048 =
// 8388608 pixels, the whole per-drawing budget, and small is 16 x 16 = 256 pixels.
TEST(EmbeddedData, ImagesBeyondTheLimitsAreLeftOut) {
    const std::string huge = data_url("image/png", png_header(50000, 50000));
    const std::string wide = data_url("image/png", png_header(8193, 1));
    const std::string largest = data_url("image/png", png_header(4096, 2048));
    const std::string small = data_url("image/png", png_header(16, 16));
    // Both spellings of href, and an feImage inside a filter, are checked. left_out follows text
    // order: huge, huge again, then wide; small stays.
    const std::string text = svg(image(huge) + image(small) + image(huge, "href") +
                                 "<filter id=\"f\"><feImage href=\"" + wide + "\"/></filter>");
    const auto verdict = checked(text);
    ASSERT_TRUE(verdict) << verdict.error();
    ASSERT_EQ(verdict->left_out.size(), 3u);
    // Each entry's range covers exactly the data: URL inside the attribute value, so substr
    // returns the href string built above.
    EXPECT_EQ(text.substr(verdict->left_out[0].range.start, verdict->left_out[0].range.size()), huge);
    EXPECT_EQ(text.substr(verdict->left_out[2].range.start, verdict->left_out[2].range.size()), wide);
    EXPECT_EQ(verdict->left_out[0].reason, "a PNG image of 50000 x 50000 pixels, over the limit of 8192 pixels a side");
    EXPECT_EQ(verdict->left_out[1].reason, verdict->left_out[0].reason);
    EXPECT_EQ(verdict->left_out[2].reason, "a PNG image of 8193 x 1 pixels, over the limit of 8192 pixels a side");
    // The summary counts every left-out image and quotes only the first reason.
    EXPECT_EQ(left_out_message(*verdict),
              "3 embedded images are left out of the drawing; the first: a PNG image of 50000 x 50000 pixels, over "
              "the limit of 8192 pixels a side");

    // One image of the largest size fits; the next image goes past the drawing's pixels.
    const std::string full = svg(image(largest) + image(small) + image(largest));
    // The first largest image uses all 8388608 pixels, so small's 256 cross the budget and small
    // is the one entry. The test expects the second copy of the same largest data not to be left
    // out.
    const auto over = checked(full);
    ASSERT_TRUE(over) << over.error();
    ASSERT_EQ(over->left_out.size(), 1u);
    EXPECT_EQ(over->left_out[0].reason,
              "a PNG image of 16 x 16 pixels, past the limit of 8388608 pixels for all images of a drawing");
    // The range starts at the first occurrence of small's URL, the second image of the face.
    EXPECT_EQ(over->left_out[0].range.start, full.find(small));
}

TEST(EmbeddedData, OnlyImagesTheLoaderWouldReadAsSizedAreKept) {
    // Minimal headers for sizing. BMP is a format the check accepts neither by declared type nor
    // by sniffing.
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0, 0, 0, 0, ';'};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 30, 0, 40, 1, 1, 0x11, 0};
    const Bytes bmp = {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    struct Case {
        std::string href;
        std::optional<std::string> reason;
    };
    // A declared type must be PNG, JPEG, GIF or SVG and must agree with the sniffed format; a
    // missing or unparsable type falls back to sniffing. Sizes with no area, headers without IHDR
    // and URLs that do not decode are left out, and hrefs that are not data: URLs are ignored.
    const Case cases[] = {
        {data_url("image/gif", gif), std::nullopt},
        {data_url("image/jpeg", jpeg), std::nullopt},
        {data_url("", png_header(5, 5)), std::nullopt},  // sniffed
        {data_url("image", jpeg), std::nullopt},          // a type that does not parse is sniffed too
        {data_url("image/x-tga", png_header(5, 5)), "data of the type image/x-tga, which is not PNG, JPEG, GIF or SVG"},
        {data_url("image/jpeg", png_header(5, 5)), "a PNG image of 5 x 5 pixels given the type image/jpeg"},
        {data_url("image/gif", png_header(5, 5)), "a PNG image of 5 x 5 pixels given the type image/gif"},
        {data_url("image/bmp", bmp), "data of the type image/bmp, which is not PNG, JPEG, GIF or SVG"},
        {data_url("", bmp), "an image that cannot be sized: not a PNG, JPEG or GIF image"},
        {data_url("image/png", png_header(0, 5)), "a PNG image of 0 x 5 pixels, which has no area"},
        {data_url("image/png", PNG_SIGNATURE),
         "an image that cannot be sized: PNG image with no IHDR chunk at its start"},
        {"data:image/png;base64,iVBORw0KG", "a data: URL that does not decode"},
        {"pic.png", std::nullopt},
        {"#frame", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each href goes in the single image of a fresh drawing, so at most one entry can come
        // back.
        const auto verdict = checked(svg(image(c.href)));
        ASSERT_TRUE(verdict) << c.href << ": " << verdict.error();
        if (!c.reason) {
            EXPECT_TRUE(verdict->left_out.empty()) << c.href << ": " << verdict->left_out.front().reason;
        } else {
            ASSERT_EQ(verdict->left_out.size(), 1u) << c.href;
            EXPECT_EQ(verdict->left_out[0].reason, *c.reason) << c.href;
        }
    }
}

TEST(EmbeddedData, SvgImagesAreCheckedAsDrawingsAtTheSizeTheyRenderAt) {
    // Wraps a text as an image/svg+xml data URL, the same as the file-level svg_url further down.
    const auto svg_url = [](const std::string& text) {
        return data_url("image/svg+xml", Bytes(text.begin(), text.end()));
    };
    struct Case {
        std::string inner;
        std::optional<std::string> reason;
    };
    // An embedded SVG is sized as it would render: from its width and height, or from the viewBox
    // when the size is in percent. At 90 DPI, 3000 mm / 25.4 x 90 = 10629.9, which rounds to
    // 10630, and 10 mm gives 35.4, so 35. The images inside an embedded SVG are checked in turn,
    // and whatever its own check refuses leaves the outer image out.
    const Case cases[] = {
        {svg("<rect width=\"10\" height=\"10\"/>", R"(width="200" height="100")"), std::nullopt},
        {svg(image(data_url("image/png", png_header(8, 8))), R"(viewBox="0 0 300 200")"), std::nullopt},
        {svg("", R"(width="8193" height="1")"),
         "an SVG image of 8193 x 1 pixels, over the limit of 8192 pixels a side"},
        // 90 DPI, as gdk-pixbuf's SVG loader renders: 3000 mm is 10630 pixels.
        {svg("", R"(width="3000mm" height="10mm")"),
         "an SVG image of 10630 x 35 pixels, over the limit of 8192 pixels a side"},
        {svg("", R"(width="100%" height="50%" viewBox="0 0 9000 10")"),
         "an SVG image of 9000 x 10 pixels, over the limit of 8192 pixels a side"},
        {svg("<rect width=\"10\" height=\"10\"/>", ""), "an SVG image with neither a size nor a viewBox"},
        {svg(image(data_url("image/png", png_header(50000, 50000)))),
         "an SVG image holding a PNG image of 50000 x 50000 pixels, over the limit of 8192 pixels a side"},
        {svg("", R"(width="4096" height="2048")"), std::nullopt},
        {svg(image(data_url("image/png", png_header(4096, 2048)))),
         "an SVG image of 100 x 100 pixels, past the limit of 8388608 pixels for all images of a drawing"},
        {svg("<style>@import url(data:text/css,a);</style>"),
         "an SVG image that is refused: The drawing embeds data in a style sheet; only <image> and <feImage> may "
         "embed data (a data: URL), so that its size can be checked"},
        {"\x1F\x8B\x08\0", "a compressed SVG image"},
        {"<svg", "an SVG image that does not parse: "},
        {"&amp;", "an SVG image that does not parse: "},
    };
    // Every case is the one image of a 100 by 100 face. A 4096 x 2048 SVG is exactly the budget
    // and passes, so the limit is inclusive. A 100 by 100 SVG holding a 4096 x 2048 PNG needs
    // 8388608 + 10000 pixels, and its reason names the SVG. StartsWith is used because parse and
    // refusal reasons carry further detail.
    for (const Case& c : cases) {
        const auto verdict = checked(svg(image(svg_url(c.inner))));
        ASSERT_TRUE(verdict) << c.inner << ": " << verdict.error();
        if (!c.reason) {
            // An empty left_out means the image is kept as written.
            EXPECT_TRUE(verdict->left_out.empty()) << c.inner << ": " << verdict->left_out.front().reason;
        } else {
            ASSERT_EQ(verdict->left_out.size(), 1u) << c.inner;
            EXPECT_THAT(verdict->left_out[0].reason, StartsWith(*c.reason)) << c.inner;
        }
    }

    // Each level holds the one below; the face counts as none.
    std::string nested = svg(image(data_url("image/png", png_header(4, 4))));
    // After the loop, nested holds MAX_NESTED_DRAWINGS levels of SVG image around the innermost
    // drawing. The outermost face adds no level, so checked still passes.
    for (int level = 1; level <= limits::MAX_NESTED_DRAWINGS; ++level) nested = svg(image(svg_url(nested)));
    const auto deep_enough = checked(nested);
    ASSERT_TRUE(deep_enough) << deep_enough.error();
    EXPECT_TRUE(deep_enough->left_out.empty());
    // One more wrap goes past the limit, which the reason text gives as 3.
    const auto too_deep = checked(svg(image(svg_url(nested))));
    ASSERT_TRUE(too_deep) << too_deep.error();
    ASSERT_EQ(too_deep->left_out.size(), 1u);
    EXPECT_THAT(too_deep->left_out[0].reason, HasSubstr("an SVG image nested more than 3 deep"));
}

TEST(EmbeddedData, DataAnywhereElseRefusesTheDrawing) {
    // css and sheet are valid data URLs; what matters is where they appear, not what they hold.
    const std::string css = "data:text/css;base64," + base64(Bytes{'r', '{', '}'});
    const std::string sheet = data_url("image/svg+xml", Bytes{'<', 's', 'v', 'g', '/', '>'}) + "#p";
    struct Case {
        std::string text;
        std::string_view where;
    };
    // Each case puts data outside <image> and <feImage>: paint references, style attributes,
    // <use>, XInclude, links, style sheets split by CDATA or comments or written with character
    // references, entities and attribute values in the document type declaration, and
    // xml-stylesheet instructions before or after the root. The error names the place.
    const Case cases[] = {
        {svg("<rect fill=\"url(" + sheet + ")\"/>"), "in the 'fill' attribute of <rect>"},
        {svg("<rect style=\"fill: url(d\\61ta:,x#p)\"/>"), "in the 'style' attribute of <rect>"},
        {svg("<use xlink:href=\"" + sheet + "\"/>"), "in the 'href' attribute of <use>"},
        {svg("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" parse=\"xml\" href=\"" + css + "\"/>"),
         "in the 'href' attribute of <include>"},
        {svg("<a href=\"&#100;ata:,\"/>"), "in the 'href' attribute of <a>"},
        {svg("<style>@import url(" + css + ");</style>"), "in a style sheet"},
        {svg("<style>@import url(da<![CDATA[ta:text/css,r]]>);</style>"), "in a style sheet"},
        {svg("<style>@import url(da<!-- split -->ta:text/css,r);</style>"), "in a style sheet"},
        {svg("<style>@import '&#100;ata:text/css,r';</style>"), "in a style sheet"},
        {"<!DOCTYPE svg [<!ENTITY s \"@import url(d&#97;ta:text/css,r);\">]>" + svg("<style>&s;</style>"),
         "in the document type declaration"},
        {svg("<?xml-stylesheet type=\"text/css\" href=\"" + css + "\"?>"), "in a processing instruction"},
        {"<?xml-stylesheet type=\"text/css\" href=\"d\nata:text/css,r\"?>" + svg(""), "in a processing instruction"},
        {"<!DOCTYPE svg [<?xml-stylesheet href=\"&#100;ata:text/css,r\"?>]>" + svg(""),
         "in the document type declaration"},
        {"<!DOCTYPE svg [<!ENTITY u \"" + css + "\">]>" + svg(image("&u;")), "in the document type declaration"},
        {svg("") + "<?xml-stylesheet href=\"" + css + "\"?>", "in a processing instruction"},
    };
    for (const Case& c : cases) {
        const auto verdict = checked(c.text);
        // A refusal is an error rather than a Verdict with entries.
        ASSERT_FALSE(verdict) << c.text;
        EXPECT_EQ(verdict.error(), "The drawing embeds data " + std::string(c.where) +
                                       "; only <image> and <feImage> may embed data (a data: URL), so that its size "
                                       "can be checked")
            << c.text;
    }
    // What librsvg leaves alone passes: metadata is cut out first, text is drawn as text.
    const auto plain = checked(svg("<metadata><a href=\"data:,x\"/></metadata><!-- data:,x --><text>data:,x</text>"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->left_out.empty());

    // A declared encoding that reads_as_utf8 would reject refuses the whole text with its own
    // message, which names the encoding.
    const auto utf7 = checked("<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + svg(image("+AGQ-ata:,x")));
    ASSERT_FALSE(utf7);
    EXPECT_EQ(utf7.error(),
              "The drawing declares the encoding 'UTF-7', in which the SVG library could read data that was not "
              "checked; use UTF-8");
}

// Red painted over the whole drawing, from an image that does (or does not) load.
std::size_t red_pixels(const Tree& tree) {
    // The 100 by 100 drawing is rendered at scale 0.1 into 10 by 10 pixels. The count therefore
    // runs from 0 to 100, and an image stretched over the whole face gives 100.
    auto pixmap = raster::Pixmap::create(10, 10);
    EXPECT_TRUE(pixmap);
    EXPECT_TRUE(tree.render(*pixmap, raster::Transform::from_scale(0.1f, 0.1f)));
    std::size_t red = 0;
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) red += pixmap->pixel(x, y) == raster::PremultipliedRgba{255, 0, 0, 255};
    return red;
}

TEST(EmbeddedData, TheLibraryDrawsTheFaceWithoutItsOversizedImage) {
    // 8192 is exactly the side limit and stays; 8193 is one over. Both are real PNGs, so the kept
    // one actually draws.
    const std::string fits = data_url("image/png", red_png(8192, 1));
    const std::string too_wide = data_url("image/png", red_png(8193, 1));
    // Capture gathers log records from here to the end of the test; the warnings are counted
    // below.
    log::Capture capture;

    const auto kept = read_tree(svg(image(fits)));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(red_pixels(*kept), 100u);

    // The left-out image sits between a blue rect and a green one, which still draw, so no pixel
    // is red.
    const std::string text = svg("<rect width=\"50\" height=\"100\" fill=\"#0000FF\"/>" + image(too_wide) +
                                 "<rect width=\"10\" height=\"10\" fill=\"#00FF00\"/>");
    // Reading the same text three times shows the same cut each time, and the check below shows
    // the warning is not repeated.
    for (int parse = 0; parse < 3; ++parse) {
        const auto tree = read_tree(text);
        ASSERT_TRUE(tree) << tree.error();
        EXPECT_EQ(red_pixels(*tree), 0u);
        // The image element stays, but its href is emptied.
        EXPECT_THAT(tree->text(), HasSubstr("xlink:href=\"\""));
    }
    // The same warning for every parse of the drawing, logged once.
    std::vector<log::Record> warnings;
    for (const log::Record& r : capture.records())
        if (r.level == log::Level::Warn) warnings.push_back(r);
    // Three parses of the same drawing give a single Warn record, under the target
    // platform::svglib.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "platform::svglib");
    EXPECT_EQ(warnings[0].message,
              "An embedded image is left out of the drawing: a PNG image of 8193 x 1 pixels, over the limit of 8192 "
              "pixels a side");
}

TEST(EmbeddedData, TheLibraryNeverSeesADrawingThatEmbedsDataElsewhere) {
    // An oversized image hidden in a pattern of an SVG that a fill refers to. The refusal names
    // the fill's data: URL, not the inner image.
    const std::string wide = data_url("image/png", red_png(8193, 1));
    const std::string inner =
        svg("<defs><pattern id=\"p\" width=\"100\" height=\"100\" patternUnits=\"userSpaceOnUse\">" + image(wide) +
            "</pattern></defs>");
    const std::string text = svg("<rect width=\"100\" height=\"100\" fill=\"url(" +
                                 data_url("image/svg+xml", Bytes(inner.begin(), inner.end())) + "#p)\"/>");
    log::Capture capture;
    const auto tree = read_tree(text);
    ASSERT_FALSE(tree);
    EXPECT_THAT(tree.error(), StartsWith("The drawing embeds data in the 'fill' attribute of <rect>"));

    // A text the XML reader refuses cannot be checked, so it is never handed on,
    // though librsvg would draw this one: its image comes from an entity.
    const auto unread = read_tree("<!DOCTYPE svg [<!ENTITY i '" + image(wide) + "'>]>" + svg("&i;"));
    ASSERT_FALSE(unread);
    // The XML reader refuses the entity-built image, so the error is the reader's position message
    // rather than a data refusal.
    EXPECT_THAT(unread.error(), StartsWith("the element <image> at line 1, column "));
    // Only one record is logged across both reads.
    EXPECT_EQ(capture.records().size(), 1u);
}


// --- Faces that once got past the check ------------------------------------

std::string svg_url(const std::string& text) { return data_url("image/svg+xml", Bytes(text.begin(), text.end())); }

// A style sheet, loaded from a data: URL, that paints everything red.
std::string red_style_import() {
    // !important makes the imported rule override any fill the drawing sets, so a drawing that
    // loaded this import would turn red.
    const std::string sheet = "* { fill: #FF0000 !important }";
    return "<style>@import url(" + data_url("text/css", Bytes(sheet.begin(), sheet.end())) + ");</style>";
}

TEST(EmbeddedData, SvgImagesAreCheckedWithTheirMetadata) {
    // Only the face's own metadata is cut before the library reads it: an SVG image
    // goes to the library whole, and a <use> draws what its metadata holds.
    const std::string bomb =
        svg("<metadata><image id=\"big\" width=\"9\" height=\"9\" xlink:href=\"" +
            data_url("image/png", png_header(50000, 50000)) + "\"/></metadata><use xlink:href=\"#big\"/>");
    // The inner SVG's metadata is checked too, and its huge image is reported through the outer
    // image's reason, prefixed "an SVG image holding".
    const auto held = checked(svg(image(svg_url(bomb))));
    ASSERT_TRUE(held) << held.error();
    ASSERT_EQ(held->left_out.size(), 1u);
    EXPECT_EQ(held->left_out[0].reason,
              "an SVG image holding a PNG image of 50000 x 50000 pixels, over the limit of 8192 pixels a side");

    const std::string styled =
        svg("<metadata>" + red_style_import() + "</metadata><rect width=\"100\" height=\"100\"/>");
    // The style import in the inner SVG's metadata refuses the inner drawing. That leaves the
    // outer image out rather than refusing the face.
    const std::string face = svg(image(svg_url(styled)));
    const auto refused = checked(face);
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_EQ(refused->left_out.size(), 1u);
    EXPECT_THAT(refused->left_out[0].reason,
                StartsWith("an SVG image that is refused: The drawing embeds data in a style sheet"));
    log::Capture capture;
    const auto tree = read_tree(face);
    ASSERT_TRUE(tree) << tree.error();
    // With its only image left out the face is empty, so nothing is red.
    EXPECT_EQ(red_pixels(*tree), 0u);
}

TEST(EmbeddedData, FiltersKeepingTooManyResultsAreLeftOut) {
    // Each named result is a surface of the area drawn, kept until the filter ends.
    const auto filter = [](std::size_t results, std::string_view name = "r") {
        std::string out = "<filter id=\"f\" x=\"0\" y=\"0\" width=\"1\" height=\"1\">";
        for (std::size_t i = 0; i < results; ++i) out += fmt::format("<feOffset result=\"{}{}\"/>", name, i);
        return out + "<feOffset/></filter><rect width=\"100\" height=\"100\" fill=\"#FF0000\" filter=\"url(#f)\"/>";
    };
    log::Capture capture;
    // MAX_FILTER_RESULTS named results, 16 per the message below, are kept, and the red comes
    // through.
    const auto kept = read_tree(svg(filter(limits::MAX_FILTER_RESULTS)));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(red_pixels(*kept), 100u);

    // 17 results is one over the limit. The entry is of kind Filter, and its range runs from the
    // first step to the last, leaving the filter element's own tags.
    const std::string text = svg(filter(limits::MAX_FILTER_RESULTS + 1));
    const auto verdict = checked(text);
    ASSERT_TRUE(verdict) << verdict.error();
    ASSERT_EQ(verdict->left_out.size(), 1u);
    EXPECT_EQ(verdict->left_out[0].kind, LeftOutKind::Filter);
    const std::string_view primitives =
        std::string_view(text).substr(verdict->left_out[0].range.start, verdict->left_out[0].range.size());
    EXPECT_TRUE(primitives.starts_with("<feOffset result=\"r0\"/>") && primitives.ends_with("<feOffset/>"))
        << primitives;
    EXPECT_EQ(left_out_message(*verdict),
              "A filter is left out of the drawing: it keeps 17 named results, over the limit of 16 a filter");
    const auto tree = read_tree(text);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(red_pixels(*tree), 0u);  // what the filter drew is left out with it

    // A name used again replaces its result.
    const auto reused = checked(svg(filter(limits::MAX_FILTER_RESULTS) + filter(limits::MAX_FILTER_RESULTS)));
    ASSERT_TRUE(reused) << reused.error();
    EXPECT_TRUE(reused->left_out.empty());
}

TEST(EmbeddedData, AFilterLeftOutIsCutWholeInTheSameSetOfCuts) {
    // 17 steps, r0 through r16, one over the limit.
    std::string filter = "<filter id=\"f\">";
    for (std::size_t i = 0; i <= limits::MAX_FILTER_RESULTS; ++i)
        filter += fmt::format("<feOffset result=\"r{}\"/>", i);
    const std::string sheet = "* { fill: #FF0000 !important }";
    // An xml-stylesheet instruction that loads a red style sheet; inside a filter that stays, it
    // would be refused.
    const std::string instruction =
        "<?xml-stylesheet type=\"text/css\" href=\"" + data_url("text/css", Bytes(sheet.begin(), sheet.end())) +
        "\"?>";
    const std::string drawn = "<rect width=\"100\" height=\"100\" fill=\"#0000FF\"/>";
    struct Case {
        std::string_view what;
        std::string face;
    };
    // filter.substr(15) drops the 15-character opening tag "<filter id=\"f\">", so the second case
    // can put the instruction first inside the filter.
    const Case cases[] = {
        // What the filter holds past its steps is cut with them, never left unchecked.
        {"an instruction after the steps", svg(filter + instruction + "</filter>" + drawn)},
        {"an instruction before the steps",
         svg("<filter id=\"f\">" + instruction + filter.substr(15) + "</filter>" + drawn)},
        // The metadata cut lies inside the filter's: one cut absorbs the other.
        {"metadata inside", svg(filter + "<metadata>" + red_style_import() + "</metadata></filter>" + drawn)},
        {"metadata between", svg(filter + "<metadata/><feOffset result=\"more\"/></filter>" + drawn)},
    };
    log::Capture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is read directly, as read_tree does. After the cut the filter is empty, and no
        // instruction or metadata remains in what the library gets.
        const auto text = CheckedText::read(c.face);
        ASSERT_TRUE(text) << text.error();
        EXPECT_THAT((*text)->text(), HasSubstr("<filter id=\"f\"></filter>"));
        EXPECT_EQ((*text)->text().find("stylesheet"), std::string::npos);
        EXPECT_EQ((*text)->text().find("metadata"), std::string::npos);
        const auto tree = Tree::parse(*text);
        ASSERT_TRUE(tree) << tree.error();
        // The filtered red is gone and the blue rect sets the pixels, so none is red.
        EXPECT_EQ(red_pixels(*tree), 0u);
    }
    // The same instruction in a filter that stays is refused, as anywhere else.
    EXPECT_FALSE(CheckedText::read(svg("<filter id=\"f\">" + instruction + "<feOffset/></filter>" + drawn)));
}

TEST(EmbeddedData, WhatTheLibraryCannotTakeIsLeftOutOrRefused) {
    // Each of these ends the process inside the library (a panic cannot cross its C
    // interface): the test lives only if the check keeps them from it.
    const auto values = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += i ? " 1" : "1";
        return out;
    };
    // Puts the steps in filter f, applied to rect r, so the loop can also render r on its own.
    const auto filtered = [](std::string_view steps) {
        return svg("<filter id=\"f\">" + std::string(steps) +
                   "</filter><rect id=\"r\" x=\"10\" y=\"10\" width=\"50\" height=\"50\" fill=\"#FF0000\" "
                   "filter=\"url(#f)\"/>");
    };
    // A root with xml:lang="en" for the :lang() cases; it has no XLink namespace and is closed by
    // hand in each case.
    const std::string lang = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" xml:lang="en">)";
    struct Case {
        std::string face;
        std::optional<std::string> left_out;  // the warning, or none when it draws as it is
        std::optional<std::string> refused = std::nullopt;
    };
    // The number of kernel values goes into the {} placeholder. Order 3 (9 values) and order 19
    // (361) pass; order 21 gives 441, 400 values with no order give 400, and order "41,10" gives
    // 41 x 10 = 410, all over 399.
    const std::string convolution =
        "A filter is left out of the drawing: it convolves with {} kernel values, over the limit of 399 the SVG "
        "library takes";
    const std::string interpolation =
        "A filter is left out of the drawing: a step in it combines colours in the space \"auto\", which the SVG "
        "library cannot take";
    const std::string tiled =
        "A filter is left out of the drawing: it tiles the result of another step, which the SVG library cannot "
        "take when that result covers no pixel";
    // In the "-1+2" case, values(400) ends with "1", so the tail "1-1+2" reads as three numbers:
    // 399 + 3 = 402. feTile is left out only when its input covers no pixel, as with a zero-width
    // flood or a flood placed at x=1000. color-interpolation-filters="auto" passes on the filter
    // element in its case but is left out on a step, however it is written.
    const Case cases[] = {
        {filtered("<feConvolveMatrix order=\"3\" kernelMatrix=\"" + values(9) + "\"/>"), std::nullopt},
        {filtered("<feConvolveMatrix order=\"19\" kernelMatrix=\"" + values(361) + "\"/>"), std::nullopt},
        {filtered("<feConvolveMatrix order=\"21\" kernelMatrix=\"" + values(441) + "\"/>"),
         fmt::format(fmt::runtime(convolution), 441)},
        {filtered("<feConvolveMatrix kernelMatrix=\"" + values(400) + "\"/>"),
         fmt::format(fmt::runtime(convolution), 400)},
        {filtered("<feConvolveMatrix order=\"41,10\"/>"), fmt::format(fmt::runtime(convolution), 410)},
        // Read while the library loads the text, even outside a filter.
        {svg("<g><feConvolveMatrix kernelMatrix=\"" + values(400) + "-1+2\"/></g>"),
         "A filter step is left out of the drawing: it convolves with 402 kernel values, over the limit of 399 the "
         "SVG library takes"},
        {filtered("<feTile/>"), std::nullopt},
        {filtered("<feOffset dx=\"1\"/><feTile in=\"SourceAlpha\"/>"), std::nullopt},
        {filtered("<feFlood width=\"0\"/><feTile/>"), tiled},
        {filtered("<feFlood x=\"1000\" result=\"a\"/><feOffset/><feTile in=\"a\"/>"), tiled},
        {filtered("<feGaussianBlur stdDeviation=\"1\"/><feComposite in2=\"SourceGraphic\"/>"), std::nullopt},
        {svg("<filter id=\"f\" color-interpolation-filters=\"auto\"><feGaussianBlur stdDeviation=\"1\"/>"
             "<feComposite in2=\"SourceGraphic\"/></filter>"
             "<rect id=\"r\" width=\"9\" height=\"2\" filter=\"url(#f)\"/>"),
         std::nullopt},
        {filtered("<feGaussianBlur stdDeviation=\"1\"/><feComposite color-interpolation-filters=\" AUTO\" "
                  "in2=\"SourceGraphic\"/>"),
         interpolation},
        {filtered("<feGaussianBlur/><feBlend style=\"color-interpolation-filters : auto\" in2=\"SourceGraphic\"/>"),
         interpolation},
        {svg("<style>feMerge { color-interpolation-\\66ilters:auto }</style><filter id=\"f\"><feGaussianBlur/>"
             "<feMerge><feMergeNode/><feMergeNode in=\"SourceGraphic\"/></feMerge></filter>"
             "<rect id=\"r\" width=\"9\" height=\"2\" filter=\"url(#f)\"/>"),
         interpolation},
        {filtered("<feTurbulence baseFrequency=\"0.05\" numOctaves=\"4\"/>"), std::nullopt},
        {filtered("<feTurbulence baseFrequency=\"0.05\" numOctaves=\"2147483647\"/>"),
         "A filter is left out of the drawing: it asks for 2147483647 octaves of turbulence, over the limit of 24"},
        // An feImage of an element that names a filter or a mask, even one that is not
        // there, aborts the library when it is drawn in less than a pixel.
        {svg("<circle id=\"c\" r=\"1\" filter=\"url(#nowhere)\"/><filter id=\"f\"><feImage href=\"#c\"/></filter>"
             "<g transform=\"scale(1e-4)\">"
             "<line id=\"r\" transform=\"rotate(90)\" x2=\"100\" filter=\"url(#f)\"/></g>"),
         "A filter is left out of the drawing: an feImage in it draws an element that is filtered or masked"},
        {lang + "<style>:lang(en){}</style></svg>", std::nullopt},
        {lang + "<style>:lang(x){} :lang(en-x){} :lang(de-1996){}</style></svg>", std::nullopt},
        {lang + "<style>:lang(x-a){}</style></svg>", std::nullopt,
         "The drawing's style sheet selects the language 'x-a', a tag with a one-letter subtag, which the SVG "
         "library cannot read"},
        {lang + "<style>rect:lang(/**/\"en-US-u-ca-gregory\"){}</style></svg>", std::nullopt,
         "The drawing's style sheet selects the language 'en-US-u-ca-gregory', a tag with a one-letter subtag, "
         "which the SVG library cannot read"},
        {lang + "<style>:lang(en-\\78-foo){}</style></svg>", std::nullopt,
         "The drawing's style sheet selects the language 'en-x-foo', a tag with a one-letter subtag, which the SVG "
         "library cannot read"},
    };
    // Each case runs the whole path: read, compare the summary with the expected warning or none,
    // parse, and render at full size. When node r exists, the loop also asks for its layer box and
    // draws r alone at scale 0.01.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face.substr(0, 300));
        log::Capture capture;
        const auto text = CheckedText::read(c.face);
        // A refused text stops here, and no Verdict or tree is made from it.
        if (c.refused) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), *c.refused);
            continue;
        }
        ASSERT_TRUE(text) << text.error();
        const auto verdict = checked(c.face);
        ASSERT_TRUE(verdict);
        // left_out_message is empty when nothing is left out, which matches a case with no
        // warning.
        EXPECT_EQ(left_out_message(*verdict), c.left_out.value_or(""));
        const auto tree = Tree::parse(*text);
        ASSERT_TRUE(tree) << tree.error();
        auto pixmap = raster::Pixmap::create(100, 100);
        ASSERT_TRUE(pixmap);
        EXPECT_TRUE(tree->render(*pixmap, raster::Transform::from_scale(1, 1)));
        // Both r and *r must convert to true before r is drawn on its own.
        if (const auto r = tree->find_node("r"); r && *r) {
            (void)tree->layer_box("r");
            EXPECT_TRUE(tree->render_node("r", *pixmap, raster::Transform::from_scale(0.01f, 0.01f)));
        }
    }
}

TEST(EmbeddedData, DrawingsTheLibraryWouldDieOnOrHoldTooMuchForAreCutBeforeItReadsThem) {
    // Repeats link the given number of times, with its two placeholders filled by i and i + 1, so
    // each link refers to the next one.
    const auto chain = [](int links, const char* link) {
        std::string out;
        for (int i = 0; i < links; ++i) out += fmt::format(fmt::runtime(link), i, i + 1);
        return out;
    };
    struct Case {
        std::string face;
        std::string message;  // the refusal, or the start of the warning
        bool refused = false;
    };
    // A refused case must match the error exactly; for the other cases the message is only the
    // opening of the warning, since the rest carries measured values.
    const Case cases[] = {
        // The library's stack overflows about 800 links deep.
        {svg(chain(1000, "<g id=\"g{}\"><use href=\"#g{}\"/></g>")),
         "The drawing's references nest 2001 deep, over the limit of 384", true},
        // The library aborts on a font this large on the device.
        {svg("<text id=\"r\" y=\"50\" font-size=\"2000000\">A</text>"), "A text is left out of the drawing"},
        // Each mask inside a mask's content holds a surface of the drawn area.
        {svg(chain(12, "<mask id=\"m{}\"><rect id=\"r\" width=\"100\" height=\"100\" fill=\"#fff\" "
                       "mask=\"url(#m{})\"/></mask>") +
             "<rect width=\"100\" height=\"100\" mask=\"url(#m0)\"/>"),
         "A masked element is left out of the drawing: it is drawn inside 9 masks"},
        // cairo strokes a round cap this wide for minutes, into gigabytes.
        {svg("<g stroke-width=\"1e11\"><line id=\"r\" x2=\"5\" stroke=\"#fff\" stroke-linecap=\"round\" "
             "transform=\"scale(100)\"/></g>"),
         "A stroked element is left out of the drawing: its stroke on the screen is up to"},
    };
    // The same path as the loop above, without drawing r alone. layer_box is still asked for r,
    // which several cases name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        log::Capture capture;
        const auto text = CheckedText::read(c.face);
        if (c.refused) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), c.message);
            continue;
        }
        ASSERT_TRUE(text) << text.error();
        EXPECT_THAT(left_out_message(*checked(c.face)), StartsWith(c.message));
        const auto tree = Tree::parse(*text);
        ASSERT_TRUE(tree) << tree.error();
        auto pixmap = raster::Pixmap::create(100, 100);
        ASSERT_TRUE(pixmap);
        EXPECT_TRUE(tree->render(*pixmap, raster::Transform::from_scale(1, 1)));
        (void)tree->layer_box("r");
    }
}

TEST(EmbeddedData, DeclarationsAreCheckedAsTheReaderReadsThem) {
    // 16000 a side is over the per-side limit, but these cases are refused by where the URL sits,
    // not by its size.
    const std::string png = data_url("image/png", png_header(16000, 16000));
    // An attribute defaulted by the document type is applied by the library.
    const auto defaulted = checked("<!DOCTYPE svg [<!ATTLIST image href CDATA \"" + png + "\">]>" +
                                   svg("<image width=\"10\" height=\"10\"/>"));
    ASSERT_FALSE(defaulted);
    EXPECT_THAT(defaulted.error(), StartsWith("The drawing embeds data in the document type declaration"));
    // The same behind a parameter entity, which the reader does not expand.
    const auto hidden = checked("<!DOCTYPE svg SYSTEM \"svg.dtd\" [%p; <!ATTLIST image href CDATA \"" + png +
                                "\">]>" + svg("<image width=\"10\" height=\"10\"/>"));
    ASSERT_FALSE(hidden);
    EXPECT_THAT(hidden.error(), HasSubstr("parameter entit"));
}

// The same characters in UTF-16LE, without a byte-order mark.
std::string utf16le(std::string_view ascii) {
    // Each ASCII character is followed by a zero byte, so NUL bytes appear from offset 1 on.
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(EmbeddedData, TextsTheLibraryWouldReadAsAnotherEncodingAreRefused) {
    // NUL bytes are valid UTF-8, but both XML readers switch to UTF-16 on them.
    const std::string face = utf16le(svg(red_style_import() + "<rect width=\"100\" height=\"100\"/>"));
    // The first NUL sits at offset 1, right after '<', and the refusal reports that offset.
    const auto tree = read_tree(face);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), "the text holds a NUL byte at offset 1: it is not UTF-8");
}

TEST(CheckedTexts, EveryEditIsMadeFromTheOneReading) {
    // Leaving the image out shortens the text so much that the XML reader's
    // amplification limit, met by the whole text, is crossed by what the library
    // is handed: that text is never read again, and its metadata is cut all the same.
    std::string entities = "<!DOCTYPE svg [<!ENTITY a \"" + std::string(1000, 'a') + "\"><!ENTITY b \"";
    for (int i = 0; i < 10; ++i) entities += "&a;";
    entities += "\">]>";
    std::string padding = "<desc>";
    for (int i = 0; i < 1100; ++i) padding += "&b;";  // 11 MB once expanded
    padding += "</desc>";
    Bytes huge = png_header(50000, 50000);
    // The oversized header is padded with zeros to 150,000 bytes, which base64 turns into 200,000
    // characters.
    huge.resize(150'000, 0);
    // The reader weighs the bytes read so far: the image comes before the padding.
    const std::string face =
        entities + svg(image(data_url("image/png", huge)) + padding + "<metadata>" + red_style_import() +
                       "</metadata><rect width=\"100\" height=\"100\" fill=\"#0000FF\"/>");
    // The whole face, image included, reads within the reader's limits.
    ASSERT_TRUE(xml::parse(face));
    log::Capture capture;
    // After the read the image's href is empty and the metadata is gone. The output would fail the
    // reader's limit if read again, yet Tree::parse still takes the CheckedText.
    const auto text = CheckedText::read(face);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ((*text)->text().find("metadata"), std::string::npos);
    EXPECT_THAT((*text)->text(), HasSubstr("xlink:href=\"\""));
    EXPECT_FALSE(xml::parse((*text)->text()));  // read again, it would not read
    const auto tree = Tree::parse(*text);
    ASSERT_TRUE(tree) << tree.error();
    // The red style import sat in the cut metadata, so nothing is red.
    EXPECT_EQ(red_pixels(*tree), 0u);
}

TEST(CheckedTexts, SmallDrawingsShareOneDrawingsImages) {
    // Every group draws the one image; each small drawing holding it decodes it again.
    std::string body = "<defs><image id=\"pic\" width=\"10\" height=\"10\" xlink:href=\"" +
                       data_url("image/png", png_header(4096, 2048)) + "\"/></defs>";
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back(fmt::format("g{}", i));
        body += fmt::format("<g id=\"g{}\"><use xlink:href=\"#pic\"/></g>", i);
    }
    const auto text = CheckedText::read(svg(body));
    ASSERT_TRUE(text) << text.error();
    // image_pixels counts the image once for the whole text, though 100 groups draw it.
    EXPECT_EQ((*text)->image_pixels(), limits::MAX_IMAGE_PIXELS);
    const std::vector<std::string_view> ids(names.begin(), names.end());
    // small_drawings gives small drawings, each with its own text and members, plus the ids it
    // returns in whole.
    const auto drawings = (*text)->small_drawings(ids);
    std::uint64_t pixels = 0;
    std::size_t members = 0;
    for (const auto& drawing : drawings.drawings) {
        pixels += drawing.text->image_pixels();
        members += drawing.members.size();
    }
    // The pixels summed over all small drawings equal the budget, so the image is charged only
    // once in total. Some groups are placed and others come back in whole, and the two counts add
    // up to the 100 ids.
    EXPECT_EQ(pixels, limits::MAX_IMAGE_PIXELS);
    EXPECT_GT(members, 0u);
    EXPECT_EQ(members + drawings.whole.size(), ids.size());
    EXPECT_FALSE(drawings.whole.empty());
}

}  // namespace
}  // namespace platform::svglib::embedded
