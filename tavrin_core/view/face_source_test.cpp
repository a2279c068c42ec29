/*
 * Checks that FaceFormat::from_path picks a format from the path's ending in any letter case and
 * rejects anything else with a message quoting the path. It also checks that both FaceSource
 * factories keep their content and log the detected format name at info level under the view
 * target. Log records are gathered through a Capture and compared in order, so the sequence of
 * calls fixes the expected list.
 */
#include "tavrin_core/view/face_source.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

namespace tavrin_core::view {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;

// Only the very end decides. A ".json" directory earlier in the path still gives SVG, ".svg.bak"
// and ".svgz" fail, a bare ".svg" is enough, and "svg" without the dot is rejected.
TEST(FaceFormat, FromPathByExtensionInAnyCase) {
    const struct {
        const char* path;
        std::optional<FaceFormat::Value> format;
    } cases[] = {
        {"Clock.SVG", FaceFormat::Svg},
        {".svg", FaceFormat::Svg},
        {"/home/me/faces/dir.json/clock.svg", FaceFormat::Svg},
        {"movie.swf", FaceFormat::Swf},
        {"movie.SwF", FaceFormat::Swf},
        {"a.JSON", FaceFormat::Lottie},
        {"b.lottie", FaceFormat::Lottie},
        {"c.LOTTIE", FaceFormat::Lottie},
        {".lottie", FaceFormat::Lottie},
        {"x.sv", std::nullopt},
        {"json", std::nullopt},
        {"svg", std::nullopt},
        {"", std::nullopt},
        {"notes.txt", std::nullopt},
        {"clock.svg.bak", std::nullopt},
        {"clock.svgz", std::nullopt},
    };
    // Rejected cases also check the whole message, which is built from the path exactly as given.
    for (const auto& c : cases) {
        const auto format = FaceFormat::from_path(c.path);
        if (c.format) {
            ASSERT_TRUE(format) << c.path;
            EXPECT_EQ(*format, *c.format) << c.path;
        } else {
            ASSERT_FALSE(format) << c.path;
            EXPECT_EQ(format.error(),
                      std::string("Unsupported file format: ") + c.path + ". Supported: .svg, .swf, .json");
        }
    }
}

// Non-ASCII letters and upper case are quoted as written, not lower-cased.
TEST(FaceFormat, ErrorQuotesThePathUnchanged) {
    EXPECT_EQ(FaceFormat::from_path("Ünïcode/Notes.TXT").error(),
              "Unsupported file format: Ünïcode/Notes.TXT. Supported: .svg, .swf, .json");
}

// Four calls yield three records, because the unsupported notes.txt returns its error before
// anything is logged.
TEST(FaceSource, FromPathLogsTheDetectedFormat) {
    Capture capture;
    const auto svg = FaceSource::from_path("faces/Clock.SVG");
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->content(), FaceSource::Content(FaceSource::File{"faces/Clock.SVG"}));
    EXPECT_EQ(svg->face_format(), FaceFormat::Svg);

    const auto swf = FaceSource::from_path("movie.swf");
    ASSERT_TRUE(swf);
    EXPECT_EQ(swf->face_format(), FaceFormat::Swf);

    const auto lottie = FaceSource::from_path("anim.json");
    ASSERT_TRUE(lottie);

    const auto text = FaceSource::from_path("notes.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Unsupported file format: notes.txt. Supported: .svg, .swf, .json");

    EXPECT_EQ(capture.records(),
              (std::vector<Record>{
                  {Level::Info, "tavrin_core::view", "Detected format: SVG Clock (metadata-driven)"},
                  {Level::Info, "tavrin_core::view",
                   std::string("Detected format: ") + std::string(FaceFormat(FaceFormat::Swf).display_name())},
                  {Level::Info, "tavrin_core::view", "Detected format: Lottie JSON Animation"},
              }));
    // The SWF name is checked only by its prefix. The expected record above is built from
    // display_name itself, so it does not repeat the full text.
    EXPECT_TRUE(FaceFormat(FaceFormat::Swf).display_name().starts_with("Flash SWF Animation ("));
}

// Even without a path, the in-memory factory logs the same SVG detection line.
TEST(FaceSource, FromSvgTextIsAnSvgFace) {
    Capture capture;
    const FaceSource source = FaceSource::from_svg_text("<svg/>");
    EXPECT_EQ(source.content(), FaceSource::Content(FaceSource::Svg{"<svg/>"}));
    EXPECT_EQ(source.face_format(), FaceFormat::Svg);
    EXPECT_EQ(capture.records(),
              (std::vector<Record>{{Level::Info, "tavrin_core::view", "Detected format: SVG Clock (metadata-driven)"}}));
}

}  // namespace
}  // namespace tavrin_core::view
