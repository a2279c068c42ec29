/*
 * Tests the message screen in two layers. The pure steps from message_layout.hpp (positions, SVG
 * text, escaping and pixel packing) are checked against exact values. Whole MessageRenderer
 * instances then draw into hidden windows of a test X server. The window tests read pixels() and
 * count lit and grey pixels in regions worked out from layout's numbers, compare them with what
 * the server shows, and check the warnings captured in the log. Each failure test breaks one thing
 * (the logo, the text or the surface) and checks that the rest of the picture and the expected
 * warnings remain.
 */
#include "tavrin_core/renderer/message.hpp"

#include "platform/log/log.hpp"
#include "platform/window/testing/x_test_fixture.hpp"
#include "tavrin_core/renderer/internal/message_layout.hpp"
#include "tavrin_core/renderer/testing/screenshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavrin_core::renderer {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::window::ActiveEventLoop;
using platform::window::EventLoop;
using platform::window::PhysicalSize;
using platform::window::RedrawRequested;
using platform::window::WindowAttributes;
using platform::window::testing::RecordingHandler;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

const std::string TITLE = "The screensaver cannot run on this computer";
const std::vector<std::string> LINES = {"No graphics card is available through Vulkan, Metal or Direct3D 12.",
                                        "This is usual in a virtual machine."};

// 300x200 gives a 40-pixel logo at (130, 60), a title of max(6.4, 12) = 12, and a baseline of
// 2.2*12 + 100 = 126.4. Portrait 600x800 gives a logo of 120 at left 240 and top 400-120 = 280, a
// title of 0.032*800 = 25.6, and a baseline of 56.32+400 = 456.32.
TEST(MessageLayout, PlacesLogoAndTextByTheWindowSize) {
    const struct {
        std::uint32_t width, height;
        float logo_side, logo_left, logo_top, title_size, title_baseline, line_size;
    } cases[] = {
        {800, 600, 120, 340, 180, 19.2f, 342.24f, 13.440001f},
        // The title never gets smaller than 12.
        {300, 200, 40, 130, 60, 12, 126.4f, 8.4f},
        // Portrait: the narrow side sizes the logo, the height the text.
        {600, 800, 120, 240, 280, 25.6f, 456.32f, 17.92f},
        {1920, 1080, 216, 852, 324, 34.56f, 616.032f, 24.192001f},
    };
    for (const auto& c : cases) {
        const message::Layout l = message::layout(c.width, c.height);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // Exact float equality holds because the expected values are what the same float
        // arithmetic yields; 13.440001f is 19.2f*0.7f after rounding.
        EXPECT_EQ(l.logo_side, c.logo_side);
        EXPECT_EQ(l.logo_left, c.logo_left);
        EXPECT_EQ(l.logo_top, c.logo_top);
        EXPECT_EQ(l.title_size, c.title_size);
        EXPECT_EQ(l.title_baseline, c.title_baseline);
        EXPECT_EQ(l.line_size, c.line_size);
        EXPECT_EQ(l.text_center_x, static_cast<float>(c.width) / 2);
    }
}

// The y values keep their float error (377.75998, not 377.76) because they are written as the
// float is, not rounded.
TEST(MessageSvg, WritesEachNumberInItsShortestFloatForm) {
    EXPECT_EQ(message::message_svg(800, 600, TITLE, LINES),
              R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600" font-family="sans-serif" )"
              R"(text-anchor="middle">)"
              R"(<text x="400" y="342.24" font-size="19.2" fill="#e0e0e0">)" + TITLE + "</text>" +
                  R"(<text x="400" y="377.75998" font-size="13.440001" fill="#a0a0a0">)" + LINES[0] + "</text>" +
                  R"(<text x="400" y="397.91998" font-size="13.440001" fill="#a0a0a0">)" + LINES[1] +
                  "</text></svg>");
    // With no lines, the title is the last element before </svg>.
    const std::string small = message::message_svg(300, 200, "T", {});
    EXPECT_THAT(small, HasSubstr(R"(<text x="150" y="126.4" font-size="12" fill="#e0e0e0">T</text></svg>)"));
    // An odd width puts the centre on a half pixel: 301/2 = 150.5.
    EXPECT_THAT(message::message_svg(301, 200, "T", LINES), HasSubstr(R"(x="150.5")"));
}

TEST(MessageSvg, EscapesTextSoItShowsAsTyped) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        // Entities typed by the user stay text: the ampersand goes first.
        {"&lt;", "&amp;lt;"},
        {"\"quoted\" 'too'", "\"quoted\" 'too'"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(message::escape_text(c.text), c.escaped) << c.text;
    // message_svg escapes both the title and each line.
    const std::vector<std::string> line{"x & y"};
    EXPECT_THAT(message::message_svg(800, 600, "<b>", line),
                AllOf(HasSubstr(">&lt;b&gt;</text>"), HasSubstr(">x &amp; y</text>")));
}

TEST(MessagePixels, PacksOpaquePixelsAsRgb) {
    auto pixmap = platform::raster::Pixmap::create(3, 2);
    ASSERT_TRUE(pixmap);
    pixmap->fill(0x12, 0x34, 0x56, 255);
    auto data = pixmap->data();
    // A 3x2 pixmap holds 24 RGBA bytes. Byte 4 is the red of pixel 1; bytes 20 and 22 are the red
    // and blue of pixel 5, the last.
    data[4] = 0xFF;  // red of the second pixel
    data[23 - 3] = 0x01;  // red of the last pixel
    data[23 - 1] = 0xFE;  // its blue
    // Alpha is gone, and pixels come in row order, left to right.
    EXPECT_THAT(message::pack_pixels(*pixmap),
                ElementsAre(0x123456u, 0xFF3456u, 0x123456u, 0x123456u, 0x123456u, 0x0134FEu));
}

TEST(MessageRendererCreate, FailsWithoutASurface) {
    // A null window makes create fail before any layout; the surface's error follows create's own
    // prefix.
    auto renderer = MessageRenderer::create(nullptr, TITLE, LINES);
    ASSERT_FALSE(renderer);
    EXPECT_EQ(renderer.error(), "Failed to create the drawing surface: no window");
}

class MessageRendererTest : public platform::window::testing::XServerTest {
protected:
    // Hidden, so nothing shows until show_and_capture makes it visible. On failure the test is
    // marked failed and gets null.
    std::shared_ptr<platform::window::Window> make_window(PhysicalSize size) {
        WindowAttributes attributes;
        attributes.title = "Tavrin";
        attributes.inner_size = size;
        attributes.visible = false;
        auto window = loop().create_window(attributes);
        EXPECT_TRUE(window) << window.error();
        return window ? *window : nullptr;
    }

    // Shows the window and reads back what the server shows in it.
    platform::window::testing::Capture show_and_capture(platform::window::Window& window) {
        RecordingHandler handler;
        handler.on_resumed = [&](ActiveEventLoop&) { window.set_visible(true); };
        // The loop runs until the handler has seen a RedrawRequested for this window; only then is
        // the window read back from the server's display.
        handler.done = [&] { return handler.seen<RedrawRequested>(window.id()); };
        run(handler);
        auto capture = platform::window::testing::capture_window(loop().native_display(), window.id());
        EXPECT_TRUE(capture) << capture.error();
        // An empty capture on failure has width 0, so the caller's width check fails instead of
        // reading pixels that are not there.
        return capture ? *capture : platform::window::testing::Capture{};
    }
};

struct Region {
    std::uint32_t left, top, right, bottom;  // right and bottom excluded
};

// How many pixels of the region are not black, how many are close to a grey,
// and the brightest channel value in it.
struct Census {
    std::size_t lit = 0;
    std::size_t grey = 0;
    int brightest = 0;
};

// Pixels are read row by row, width per row, as pixels() gives them; the region must lie inside
// the picture. A pixel counts as grey only when its channels are equal and within 4 of grey, so
// blended edge pixels much darker than the fill colour do not count.
Census count(std::span<const std::uint32_t> pixels, std::uint32_t width, Region r, int grey = -1) {
    Census census;
    for (std::uint32_t y = r.top; y < r.bottom; ++y) {
        for (std::uint32_t x = r.left; x < r.right; ++x) {
            const std::uint32_t p = pixels[std::size_t{y} * width + x];
            if (p != 0) ++census.lit;
            const int red = static_cast<int>(p >> 16 & 0xFF);
            const int green = static_cast<int>(p >> 8 & 0xFF);
            const int blue = static_cast<int>(p & 0xFF);
            census.brightest = std::max({census.brightest, red, green, blue});
            if (red == green && green == blue && std::abs(red - grey) <= 4) ++census.grey;
        }
    }
    return census;
}

// Records at warn level or above.
std::vector<platform::log::Record> warnings(const Capture& log) {
    std::vector<platform::log::Record> out;
    for (const auto& record : log.records()) {
        // Levels are compared as ordered values: those at or below Warn are kept.
        if (record.level <= Level::Warn) out.push_back(record);
    }
    return out;
}

// Turns the 0x00RRGGBB values back into opaque RGBA bytes, the reverse of pack_pixels, so the
// capture can be saved as an image.
void save_screenshot(const platform::window::testing::Capture& capture, const std::string& name) {
    auto pixmap = platform::raster::Pixmap::create(capture.width, capture.height);
    ASSERT_TRUE(pixmap);
    auto data = pixmap->data();
    for (std::size_t i = 0; i < capture.pixels.size(); ++i) {
        data[i * 4] = static_cast<std::uint8_t>(capture.pixels[i] >> 16);
        data[i * 4 + 1] = static_cast<std::uint8_t>(capture.pixels[i] >> 8);
        data[i * 4 + 2] = static_cast<std::uint8_t>(capture.pixels[i]);
        data[i * 4 + 3] = 255;
    }
    testing::save_screenshot(*pixmap, name);
}

TEST_F(MessageRendererTest, ShowsLogoTitleAndLinesAt800x600) {
    Capture log;
    auto window = make_window({800, 600});
    auto renderer = MessageRenderer::create(window, TITLE, LINES);
    ASSERT_TRUE(renderer) << renderer.error();
    MessageRenderer& r = **renderer;
    EXPECT_EQ(r.size(), (PhysicalSize{800, 600}));
    ASSERT_EQ(r.pixels().size(), 800u * 600u);
    EXPECT_EQ(r.next_frame_time(), std::nullopt);
    r.set_brightness(0.2f);  // changes nothing
    // render runs while the window is still hidden; show_and_capture then checks that the
    // presented frame is what the server shows.
    r.render(ClockTime{12, 0, 0, 0});
    const auto shown = show_and_capture(*window);
    save_screenshot(shown, "message_800x600.png");
    // The server shows exactly the laid-out pixels.
    ASSERT_EQ(shown.width, 800u);
    // Compared value for value, so any loss or shift in render's copy shows up here.
    EXPECT_TRUE(std::equal(shown.pixels.begin(), shown.pixels.end(), r.pixels().begin(), r.pixels().end()));

    const auto pixels = r.pixels();
    // Black above the logo, beside it and below the last line.
    EXPECT_EQ(count(pixels, 800, {0, 0, 800, 180}).lit, 0u);
    EXPECT_EQ(count(pixels, 800, {0, 180, 340, 300}).lit, 0u);
    EXPECT_EQ(count(pixels, 800, {460, 180, 800, 300}).lit, 0u);
    EXPECT_EQ(count(pixels, 800, {0, 405, 800, 600}).lit, 0u);
    // The logo fills its 120-pixel square as a disc (pi/4 of it, less its edge).
    const Census logo = count(pixels, 800, {340, 180, 460, 300});
    // The bounds, 10080 and 12240 of 14400 pixels, bracket a disc's 11310.
    EXPECT_GT(logo.lit, 120u * 120u * 7 / 10);
    EXPECT_LT(logo.lit, 120u * 120u * 85 / 100);
    // The title in light grey on its baseline, the lines in a darker grey below.
    const Census title_band = count(pixels, 800, {0, 322, 800, 347}, 0xE0);
    EXPECT_GT(title_band.grey, 200u);
    EXPECT_EQ(title_band.brightest, 0xE0);
    // Bands around the line baselines 377.76 and 397.92, each checked against the line colour
    // 0xA0.
    for (const Region band : {Region{0, 363, 800, 382}, Region{0, 383, 800, 402}}) {
        const Census line_band = count(pixels, 800, band, 0xA0);
        EXPECT_GT(line_band.grey, 20u);
        EXPECT_EQ(line_band.brightest, 0xA0);
    }
    // Centred: as much text left of the middle as right of it, give or take.
    const auto left = count(pixels, 800, {0, 300, 400, 405}).lit;
    const auto right = count(pixels, 800, {400, 300, 800, 405}).lit;
    EXPECT_NEAR(static_cast<double>(left), static_cast<double>(right), 0.1 * static_cast<double>(left + right));
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(MessageRendererTest, LaysOutAgainOnlyForANewNonZeroSize) {
    auto window = make_window({800, 600});
    auto renderer = MessageRenderer::create(window, TITLE, LINES);
    ASSERT_TRUE(renderer) << renderer.error();
    MessageRenderer& r = **renderer;
    const std::vector<std::uint32_t> before(r.pixels().begin(), r.pixels().end());
    const std::uint32_t* storage = r.pixels().data();
    // The same size and each zero side return early. The size and the pixels' storage address stay
    // put, which shows no layout ran.
    for (const auto& [w, h] : {std::pair{800u, 600u}, {0u, 600u}, {300u, 0u}}) {
        r.resize(w, h);
        EXPECT_EQ(r.size(), (PhysicalSize{800, 600}));
        EXPECT_EQ(r.pixels().data(), storage) << w << "x" << h;
    }

    // 300x200: the text block is wider than 270 pixels, so it shrinks about
    // (150, 126.4) and stays within 15 pixels of either side.
    r.resize(300, 200);
    EXPECT_EQ(r.size(), (PhysicalSize{300, 200}));
    ASSERT_EQ(r.pixels().size(), 300u * 200u);
    const auto pixels = r.pixels();
    // Checks 14 and 13 pixels in from the edges, inside the 15-pixel margin.
    EXPECT_EQ(count(pixels, 300, {0, 0, 14, 200}).lit, 0u);
    EXPECT_EQ(count(pixels, 300, {287, 0, 300, 200}).lit, 0u);
    // Rows 110..130 surround the title baseline of 126.4.
    EXPECT_GT(count(pixels, 300, {0, 110, 300, 130}).lit, 100u);
    // The logo square is 40 pixels at (130, 60).
    EXPECT_GT(count(pixels, 300, {130, 60, 170, 100}).lit, 40u * 40u / 2);  // the logo
}

TEST_F(MessageRendererTest, ABrokenLogoLeavesTheText) {
    Capture log;
    auto window = make_window({800, 600});
    // These bytes are not a PNG, so decoding fails and the logo square stays black. The text is
    // still drawn, with exactly one warning that carries the decoder's error.
    auto renderer = MessageRenderer::create(window, TITLE, LINES, "not a PNG file");
    ASSERT_TRUE(renderer) << renderer.error();
    const auto pixels = (*renderer)->pixels();
    EXPECT_EQ(count(pixels, 800, {340, 180, 460, 300}).lit, 0u);
    EXPECT_GT(count(pixels, 800, {0, 322, 800, 347}, 0xE0).grey, 200u);
    EXPECT_THAT(warnings(log), ElementsAre(AllOf(Field(&platform::log::Record::level, Level::Warn),
                                                 Field(&platform::log::Record::target,
                                                       "tavrin_core::renderer::message"),
                                                 Field(&platform::log::Record::message,
                                                       "Could not decode the logo: not a PNG image"))));
}

TEST_F(MessageRendererTest, TextThatDoesNotParseLeavesTheLogo) {
    Capture log;
    auto window = make_window({800, 600});
    // A control character is not allowed in XML, escaped or not.
    auto renderer = MessageRenderer::create(window, "bell \x07", LINES);
    ASSERT_TRUE(renderer) << renderer.error();
    const auto pixels = (*renderer)->pixels();
    // The logo is drawn before the SVG is parsed, so it survives. Nothing lights below row 300
    // because no text is drawn.
    EXPECT_GT(count(pixels, 800, {340, 180, 460, 300}).lit, 120u * 120u / 2);
    EXPECT_EQ(count(pixels, 800, {0, 300, 800, 600}).lit, 0u);
    const auto records = warnings(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    // The one warning comes from warn_layout_failed, whose prefix is checked here.
    EXPECT_THAT(records[0].message, ::testing::StartsWith("Could not lay out the message: "));
}

TEST_F(MessageRendererTest, SurfaceFailuresAreWarningsThatKeepThePicture) {
    Capture log;
    // The renderer's window is a child of a foreign host window, so destroying the host takes the
    // child with it.
    auto host = platform::window::testing::ForeignWindow::create(server().display(), 400, 300);
    ASSERT_TRUE(host) << host.error();
    WindowAttributes attributes;
    attributes.inner_size = PhysicalSize{400, 300};
    attributes.parent = host->id();
    auto window = loop().create_window(attributes);
    ASSERT_TRUE(window) << window.error();
    auto renderer = MessageRenderer::create(*window, TITLE, LINES);
    ASSERT_TRUE(renderer) << renderer.error();
    MessageRenderer& r = **renderer;

    // Larger than any window: the surface refuses, the last layout stays.
    r.resize(40000, 300);
    // The refused resize keeps both the old size and the old 400x300 pixels.
    EXPECT_EQ(r.size(), (PhysicalSize{400, 300}));
    EXPECT_EQ(r.pixels().size(), 400u * 300u);

    host->destroy();
    RecordingHandler handler;
    // The loop runs until the child reports it is destroyed. render then still has pixels, and its
    // present fails.
    handler.done = [&] { return (*window)->is_destroyed(); };
    run(handler);
    r.render(ClockTime{});

    const auto records = warnings(log);
    // In order: the refused resize, then the failed present, both logged as warnings.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_THAT(records[0].message, ::testing::StartsWith("Could not resize the message surface: "));
    EXPECT_EQ(records[1].message, "Could not show the message: the window is gone");
    EXPECT_EQ(records[1].level, Level::Warn);
}

}  // namespace
}  // namespace tavrin_core::renderer
