// The whole clock renderer on an offscreen surface of the headless GPU: from the
// face text to loading frames, the preview, the full-size background, restyles with
// crossfades and resizes, with time held in the test's hand.

#include "tavrin_core/renderer/svg_clock/renderer.hpp"

#include "platform/log/log.hpp"
#include "platform/memory/memory.hpp"
#include "platform/svglib/drawing.hpp"
#include "platform/task/task.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/testing/screenshot.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tools/face_composite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using namespace std::chrono_literals;
using platform::log::Capture;
using platform::log::Level;
using platform::log::Record;
using platform::raster::Pixmap;
using svg::raster::PixelSize;
using ::testing::Contains;
using ::testing::HasSubstr;

// A monotonic clock the test moves; the workers read it too.
class TestClock {
public:
    timing::MonotonicClock clock() const {
        return [ns = ns_] { return timing::Instant(std::chrono::nanoseconds(ns->load())); };
    }
    timing::Instant now() const { return timing::Instant(std::chrono::nanoseconds(ns_->load())); }
    void advance(std::chrono::nanoseconds by) { *ns_ += by.count(); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> ns_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
};

// An offscreen surface of a fixed size, kept for reading frames back.
struct Offscreen {
    std::shared_ptr<pg::Surface> surface = std::make_shared<pg::Surface>();
    std::shared_ptr<PixelSize> size;

    explicit Offscreen(PixelSize initial) : size(std::make_shared<PixelSize>(initial)) {}

    RenderTarget target() const {
        RenderTarget target;
        target.create_surface = [surface = surface](const pg::Instance& instance) -> pg::Result<pg::Surface> {
            *surface = instance.create_offscreen_surface();
            return *surface;
        };
        target.inner_size = [size = size] { return *size; };
        return target;
    }
    Pixmap frame() const {
        auto pixels = surface->read_back();
        EXPECT_TRUE(pixels) << pixels.error();
        return pixels ? std::move(*pixels) : *Pixmap::create(1, 1);
    }
};

RendererOptions options_with(const TestClock& clock, ClockTime time) {
    RendererOptions options;
    options.clock = clock.clock();
    options.local_time = [time] { return time; };
    return options;
}

// Polls until the preview worker has answered (a worker on a busy machine takes
// its time; nothing here depends on how long).
std::unique_ptr<SvgClockRenderer> wait_for_renderer(PreparingSvgClock& preparing) {
    for (int i = 0; i < 60'000; ++i) {
        auto polled = preparing.poll();
        if (auto* renderer = std::get_if<std::unique_ptr<Renderer>>(&polled)) {
            return std::unique_ptr<SvgClockRenderer>(static_cast<SvgClockRenderer*>(renderer->release()));
        }
        if (auto* failure = std::get_if<std::string>(&polled)) {
            ADD_FAILURE() << *failure;
            return nullptr;
        }
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the preview never came";
    return nullptr;
}

// Polls until the preparation fails; its message.
std::string wait_for_failure(PreparingSvgClock& preparing) {
    for (int i = 0; i < 60'000; ++i) {
        auto polled = preparing.poll();
        if (auto* failure = std::get_if<std::string>(&polled)) return *failure;
        if (std::holds_alternative<std::unique_ptr<Renderer>>(polled)) break;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the preparation did not fail";
    return {};
}

// A rotating part whose id names nothing in the drawing: it cannot be prepared at any size.
constexpr std::string_view FACE_WITHOUT_ITS_HAND = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <rect width="10" height="10"/>
  <metadata><tavrin><rotate id="hand" value="0"/></tavrin></metadata>
</svg>)";

// Draws frames at `time` until `done` holds.
void render_until(SvgClockRenderer& renderer, const ClockTime& time, const std::function<bool()>& done) {
    for (int i = 0; i < 60'000 && !done(); ++i) {
        renderer.render(time);
        if (!done()) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(done()) << "the worker never answered";
}

PixelSize texture_size(const std::optional<gpu::GpuTexture>& layer) {
    const auto size = layer->texture.size();
    return {size.width, size.height};
}

int largest_difference(const Pixmap& a, const Pixmap& b, std::uint32_t x, std::uint32_t y) {
    const auto p = a.pixel(x, y), q = b.pixel(x, y);
    return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
}

TEST(SvgClockRenderer, TheBuiltInFaceGoesFromLoadingToThePreviewToTheFullSizeFrame) {
    const PixelSize window{960, 540};
    const ClockTime time{13, 37, 42, 0};
    const auto settings = settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    TestClock clock;
    Offscreen offscreen(window);
    Capture capture;
    auto preparing = SvgClockRenderer::prepare(std::string(tavrin_windows::BUILTIN_FACE_SVG), offscreen.target(),
                                               settings, options_with(clock, time));
    ASSERT_TRUE(preparing) << preparing.error().message;

    // The first loading frame is on screen before the preview exists: the logo in
    // the middle, the near-black around it.
    const Pixmap loading = offscreen.frame();
    testing::save_screenshot(loading, "renderer_loading.png");
    const auto corner = loading.pixel(5, 5);
    EXPECT_EQ((std::array<int, 3>{corner.r, corner.g, corner.b}), (std::array<int, 3>{2, 2, 3}));
    bool logo = false;
    for (std::uint32_t x = 380; x < 580; ++x) logo = logo || loading.pixel(x, 270).b > 100;
    EXPECT_TRUE(logo);
    EXPECT_EQ((*preparing)->last_loading_frame(), clock.now());

    auto renderer = wait_for_renderer(**preparing);
    ASSERT_TRUE(renderer);
    // The preview's layers are the drawing fitted into a third of the face box; the
    // wide face fills its width.
    const PixelSize box = geometry::face_box(window, 0.9f);
    ASSERT_FALSE(renderer->layers().empty());
    const PixelSize preview = texture_size(renderer->layers()[0]);
    EXPECT_EQ(preview.width, box.width / 3);
    EXPECT_NEAR(preview.height, renderer->fitted_size().height / 3, 1);
    EXPECT_EQ(renderer->element_renderers().size(), 31u);

    // The first frame starts the full-size background, which replaces the preview.
    renderer->render(time);
    EXPECT_TRUE(renderer->background_awaited());
    render_until(*renderer, time, [&] { return !renderer->background_awaited(); });
    EXPECT_EQ(texture_size(renderer->layers()[0]), renderer->fitted_size());
    const Pixmap frame = offscreen.frame();
    testing::save_screenshot(frame, "renderer_frame.png");

    auto composed = face_composite::compose_face(std::string(tavrin_windows::BUILTIN_FACE_SVG), settings, time, window);
    ASSERT_TRUE(composed) << composed.error();
    EXPECT_TRUE(composed->left_out.empty());
    testing::save_screenshot(composed->window, "renderer_composite.png");
    const auto offset = geometry::drawing_offset(window, renderer->fitted_size());
    const auto fitted = renderer->fitted_size();
    const auto pixels_apart = [&](const Pixmap& other) {
        std::size_t apart = 0;
        for (std::uint32_t y = 0; y < window.height; ++y) {
            for (std::uint32_t x = 0; x < window.width; ++x) {
                // The drawing's edges may fall on half pixels, which the two cover differently.
                const auto near = [](std::uint32_t pixel, float edge) {
                    return std::abs(static_cast<float>(pixel) - edge) < 1.5f;
                };
                const bool edge = near(y, offset.y) || near(y, offset.y + static_cast<float>(fitted.height)) ||
                                  near(x, offset.x) || near(x, offset.x + static_cast<float>(fitted.width));
                if (!edge) apart += largest_difference(frame, other, x, y) > 24;
            }
        }
        return apart;
    };
    EXPECT_EQ(pixels_apart(composed->window), 0u);
    // A second later the seconds differ: the comparison sees it.
    auto later = face_composite::compose_face(std::string(tavrin_windows::BUILTIN_FACE_SVG), settings,
                                              {13, 37, 43, 0}, window);
    ASSERT_TRUE(later) << later.error();
    EXPECT_GT(pixels_apart(later->window), 100u);

    std::vector<std::string> laps;
    for (const auto& record : capture.records()) {
        if (record.target == "tavrin_core::timing") laps.push_back(record.message.substr(0, record.message.find(" took")));
    }
    // The face is read while the GPU is set up.
    EXPECT_THAT(laps, ::testing::ElementsAre("Startup: GPU setup", "Startup: pipeline creation",
                                             "Startup: metadata parse", "Startup: preview preparation",
                                             ::testing::StartsWith("Startup: total")));
    const auto records = capture.records();
    const auto has = [&](Level level, std::string_view message) {
        return std::any_of(records.begin(), records.end(), [&](const Record& r) {
            return r.level == level && r.target == "tavrin_core::renderer::svg::renderer" && r.message == message;
        });
    };
    EXPECT_TRUE(has(Level::Info, "Found 30 clock elements in metadata"));
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const Record& r) {
        return r.message.starts_with("GPU adapter: llvmpipe") && r.message.ends_with(" (Gl, Cpu)");
    }));
    EXPECT_TRUE(has(Level::Debug, "Rendering preview background..."));
    EXPECT_TRUE(has(Level::Debug, fmt::format("Rendering full size background {}x{}...", box.width, box.height)));
}

// A square whose colour follows the seconds: red on even seconds, blue on odd
// ones, fading for a second.
constexpr std::string_view BLINKING_FACE = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <rect id="panel" x="0" y="0" width="100" height="100" fill="#ff0000"/>
  <metadata>
    <tavrin size="100">
      <fill id="panel" value="if($second % 2 == 0, #ff0000, #0000ff)" fade="1000"/>
    </tavrin>
  </metadata>
</svg>)svg";

// The colour in the middle of the window, where the square is.
std::array<int, 3> middle(const Offscreen& offscreen) {
    const Pixmap frame = offscreen.frame();
    const auto p = frame.pixel(frame.width() / 2, frame.height() / 2);
    return {p.r, p.g, p.b};
}

void expect_near(std::array<int, 3> seen, std::array<int, 3> wanted) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen[i], wanted[i], 2) << i;
}

struct BlinkingClock : ::testing::Test {
    void SetUp() override {
        releases_before = platform::memory::releases_done();
        auto preparing = SvgClockRenderer::prepare(std::string(BLINKING_FACE), offscreen.target(), {},
                                                   options_with(clock, {12, 0, 0, 0}));
        ASSERT_TRUE(preparing) << preparing.error().message;
        renderer = wait_for_renderer(**preparing);
        ASSERT_TRUE(renderer);
        renderer->render({12, 0, 0, 0});
        render_until(*renderer, {12, 0, 0, 0}, [&] { return !renderer->background_awaited(); });
        expect_near(middle(offscreen), {255, 0, 0});
    }

    // The next second: the style changes, the restyle worker draws it, and the
    // frame that takes its result starts the crossfade.
    void take_next_style(const ClockTime& time) {
        renderer->render(time);
        ASSERT_TRUE(renderer->restyle_awaited());
        render_until(*renderer, time, [&] { return !renderer->restyle_awaited(); });
    }

    TestClock clock;
    Offscreen offscreen{{64, 64}};
    std::unique_ptr<SvgClockRenderer> renderer;
    std::uint64_t releases_before = 0;
};

// Giving memory back takes tens of milliseconds: the frames that take the
// full-size layers, take a new style or begin a new minute leave it to the time
// the process is idle, and none does it itself.
TEST_F(BlinkingClock, FramesLeaveGivingMemoryBackToTheIdleTime) {
    const auto asked_and_not_done = [&](std::string_view when) {
        EXPECT_TRUE(platform::memory::release_asked()) << when;
        EXPECT_EQ(platform::memory::releases_done(), releases_before) << when;
        // The loop would do it now, before sleeping.
        platform::memory::release_if_idle(std::nullopt);
        releases_before = platform::memory::releases_done();
    };
    asked_and_not_done("the full-size layers");
    take_next_style({12, 0, 1, 0});
    asked_and_not_done("a new style");
    renderer->render({12, 1, 0, 0});
    asked_and_not_done("a new minute");
}

// A face that ended the drawing process is drawn anew no more: the clock keeps its
// picture and its time, says why once, and starts no process to ask again.
TEST_F(BlinkingClock, AfterTheDrawingProcessEndedUnderItsWorkNothingIsDrawnAnew) {
    namespace drawing = platform::svglib::drawing;
    struct Restore {
        ~Restore() { drawing::configure({}); }
    } restore;
    // From now on every request takes longer than it may.
    drawing::configure({{}, {drawing::default_limits().memory_bytes, 0ms}});
    const std::uint64_t ended = drawing::ended_count();
    Capture capture;
    take_next_style({12, 0, 1, 0});
    EXPECT_EQ(drawing::ended_count(), ended + 1);
    expect_near(middle(offscreen), {255, 0, 0});

    for (std::uint32_t second = 2; second < 6; ++second) {
        renderer->render({12, 0, second, 0});
        EXPECT_FALSE(renderer->restyle_awaited()) << second;
    }
    renderer->resize(80, 80);
    renderer->render({12, 0, 7, 0});
    EXPECT_FALSE(renderer->restyle_awaited());
    EXPECT_FALSE(renderer->background_awaited());
    EXPECT_EQ(drawing::ended_count(), ended + 1);
    EXPECT_EQ(drawing::process_id(), std::nullopt);
    std::vector<Record> warnings;
    for (const auto& record : capture.records())
        if (record.level <= Level::Warn) warnings.push_back(record);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "The clock keeps its look: the SVG library ended while drawing the face: it took more than 0 s");
}

TEST_F(BlinkingClock, AChangedStyleCrossfadesFromTheOldOneOverItsFade) {
    Capture capture;
    const ClockTime next{12, 0, 1, 0};
    take_next_style(next);
    ASSERT_TRUE(renderer->crossfading());
    const timing::Instant start = clock.now();
    // At its start the old style is all there is.
    expect_near(middle(offscreen), {255, 0, 0});
    EXPECT_EQ(renderer->next_frame_time(), start + 16ms);

    clock.advance(500ms);
    renderer->render(next);
    expect_near(middle(offscreen), {128, 0, 127});
    EXPECT_TRUE(renderer->crossfading());

    // At its end the crossfade is dropped and the new style shows alone.
    clock.advance(500ms);
    renderer->render(next);
    EXPECT_FALSE(renderer->crossfading());
    expect_near(middle(offscreen), {0, 0, 255});
    EXPECT_EQ(renderer->next_frame_time(), std::nullopt);

    const auto records = capture.records();
    EXPECT_THAT(records, Contains(Record{Level::Info, "tavrin_core::renderer::svg::renderer",
                                         "The style of the clock changed, drawing it again"}));
    EXPECT_THAT(records,
                Contains(Record{Level::Debug, "tavrin_core::renderer::svg::renderer", "The old style fades out in 1s"}));
}

TEST_F(BlinkingClock, AResizeDropsTheCrossfadeAndShowsTheThirdSizeLayersThenTheFullSizeOnes) {
    const ClockTime next{12, 0, 1, 0};
    take_next_style(next);
    ASSERT_TRUE(renderer->crossfading());

    Capture capture;
    *offscreen.size = {96, 48};
    renderer->resize(96, 48);
    EXPECT_FALSE(renderer->crossfading());
    // A size share of 1: the face box is the window, the square fits its height.
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{48, 48}));
    EXPECT_EQ(texture_size(renderer->layers()[0]), (PixelSize{16, 16}));
    // The window shows a picture of the old size: a frame is due at once.
    ASSERT_TRUE(renderer->next_frame_time());
    EXPECT_LE(*renderer->next_frame_time(), clock.now());

    // The next frame draws again without a fade, and fetches the full-size layers.
    renderer->render(next);
    EXPECT_FALSE(renderer->crossfading());
    render_until(*renderer, next, [&] { return !renderer->restyle_awaited() && !renderer->background_awaited(); });
    EXPECT_FALSE(renderer->crossfading());
    EXPECT_EQ(texture_size(renderer->layers()[0]), (PixelSize{48, 48}));
    renderer->render(next);
    expect_near(middle(offscreen), {0, 0, 255});

    std::vector<std::string> laps;
    for (const auto& record : capture.records()) {
        if (record.target == "tavrin_core::timing") laps.push_back(record.message.substr(0, record.message.find(" took")));
    }
    EXPECT_THAT(laps, ::testing::ElementsAre("Resize: background preview", "Resize: element renderers",
                                             ::testing::StartsWith("Resize: total")));

    // The same size again, and a side of 0, change nothing. The workers that
    // answered log their ends first, so that only the resizes' records are seen.
    platform::task::wait_until_idle();
    capture.clear();
    renderer->resize(96, 48);
    renderer->resize(0, 48);
    EXPECT_THAT(capture.records(), ::testing::ElementsAre(Record{Level::Debug, "tavrin_core::renderer::svg::renderer",
                                                                 "Resize to unchanged size 96x48 - skipped"}));
}

TEST_F(BlinkingClock, ALostSurfaceSkipsOneFrameAndTheNextIsDrawn) {
    offscreen.surface->lose_next_frame();
    renderer->render({12, 0, 0, 0});
    renderer->render({12, 0, 0, 0});
    expect_near(middle(offscreen), {255, 0, 0});
}

// Polls until the preparation waits for another window size, or fails the test.
void wait_for_a_resize(PreparingSvgClock& preparing) {
    for (int i = 0; i < 60'000 && !preparing.waits_for_resize(); ++i) {
        auto polled = preparing.poll();
        if (auto* failure = std::get_if<std::string>(&polled)) {
            ADD_FAILURE() << *failure;
            return;
        }
        if (!preparing.waits_for_resize()) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(preparing.waits_for_resize());
}

TEST(SvgClockRenderer, AWindowTooSmallForTheFaceWaitsAndTheFaceIsPreparedWhenItGrows) {
    const ClockTime time{13, 37, 42, 0};
    const auto settings = settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    // 1 x 1: the preview's layers get no pixel row; 30 x 20: the digits have no visible pixel.
    for (const PixelSize tiny : {PixelSize{1, 1}, PixelSize{30, 20}}) {
        TestClock clock;
        Offscreen offscreen(tiny);
        Capture capture;
        auto preparing = SvgClockRenderer::prepare(std::string(tavrin_windows::BUILTIN_FACE_SVG), offscreen.target(),
                                                   settings, options_with(clock, time));
        ASSERT_TRUE(preparing) << preparing.error().message;
        wait_for_a_resize(**preparing);
        EXPECT_THAT(capture.records(),
                    Contains(::testing::Field(&Record::message,
                                              ::testing::StartsWith(fmt::format(
                                                  "The face cannot be drawn in a window of {}x{} (", tiny.width,
                                                  tiny.height)))));

        // No loading frames while it waits, and the same size again changes nothing.
        const auto last_loading = (*preparing)->last_loading_frame();
        clock.advance(1s);
        EXPECT_TRUE(std::holds_alternative<PreparingRenderer::NotReady>((*preparing)->poll()));
        EXPECT_TRUE((*preparing)->waits_for_resize());
        EXPECT_EQ((*preparing)->last_loading_frame(), last_loading);

        // The host lays its window out: the face is prepared for the new size.
        const PixelSize window{320, 200};
        *offscreen.size = window;
        auto renderer = wait_for_renderer(**preparing);
        ASSERT_TRUE(renderer);
        EXPECT_EQ(renderer->gpu().configuration.width, window.width);
        EXPECT_EQ(renderer->gpu().configuration.height, window.height);
        const PixelSize box = geometry::face_box(window, 0.9f);
        EXPECT_EQ(renderer->fitted_size().width, box.width);
        EXPECT_EQ(texture_size(renderer->layers()[0]).width, box.width / 3);
        renderer->render(time);
        render_until(*renderer, time, [&] { return !renderer->background_awaited(); });
        const Pixmap frame = offscreen.frame();
        ASSERT_EQ(frame.width(), window.width);
        // The face's lamps and digits are drawn over its ground in the middle row.
        std::set<std::array<int, 3>> colours;
        for (std::uint32_t x = 0; x < window.width; ++x) {
            const auto p = frame.pixel(x, window.height / 2);
            colours.insert({p.r, p.g, p.b});
        }
        EXPECT_GT(colours.size(), 3u);
    }
}

TEST(SvgClockRenderer, AFaceThatFailsInATinyWindowFailsOnceTheWindowIsLargeEnough) {
    TestClock clock;
    Offscreen offscreen({20, 20});
    auto preparing = SvgClockRenderer::prepare(std::string(FACE_WITHOUT_ITS_HAND), offscreen.target(), {},
                                               options_with(clock, {}));
    ASSERT_TRUE(preparing) << preparing.error().message;
    wait_for_a_resize(**preparing);
    *offscreen.size = {64, 40};
    wait_for_a_resize(**preparing);
    *offscreen.size = {64, 64};
    EXPECT_EQ(wait_for_failure(**preparing), "Element 'hand' not found in SVG");
}

TEST(SvgClockRenderer, APreparationWorkerThatThrowsIsLoggedAndThePreparationPanics) {
    TestClock clock;
    RendererOptions options = options_with(clock, {});
    // The clock breaks on any thread but this one: the preview worker times its elements with it.
    options.clock = [main = std::this_thread::get_id(), inner = clock.clock()] {
        if (std::this_thread::get_id() != main) throw std::runtime_error("the clock is broken");
        return inner();
    };
    Offscreen offscreen({64, 64});
    Capture capture;
    auto preparing = SvgClockRenderer::prepare(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <g id="hand"><rect width="10" height="2"/></g>
  <metadata><tavrin><rotate id="hand" value="0"/></tavrin></metadata>
</svg>)",
                                               offscreen.target(), {}, options);
    ASSERT_TRUE(preparing) << preparing.error().message;
    EXPECT_EQ(wait_for_failure(**preparing), "Renderer preparation panicked");
    // Why it died is in the log by the time the preparation reads as failed.
    EXPECT_THAT(capture.records(), Contains(Record{Level::Error, "tavrin_core::renderer::svg::renderer",
                                                   "A worker thread ended with an exception: the clock is broken"}));
}

TEST(SvgClockRenderer, FacesThatCannotBeShownGiveTheirMessages) {
    const std::string dir = ::testing::TempDir() + "/renderer_faces_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/broken.svg", std::ios::binary) << "<svg>\xff\xfe</svg>";
    std::ofstream(dir + "/anim.json") << "{}";
    // Paths that name no face, though they end in .svg; none may hang or end the run.
    std::filesystem::create_directory(dir + "/folder.svg");
    ASSERT_EQ(::mkfifo((dir + "/fifo.svg").c_str(), 0600), 0);  // nobody writes: a plain open waits
    std::filesystem::create_symlink("/dev/zero", dir + "/zero.svg");
    std::filesystem::create_symlink("/proc/self/mem", dir + "/mem.svg");
    {
        // Sparse: just above the limit, and costs nothing.
        std::ofstream(dir + "/huge.svg") << "";
        std::filesystem::resize_file(dir + "/huge.svg", MAX_FACE_FILE_BYTES + 1);
    }
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir + "/missing.svg", "Failed to load SVG: No such file or directory (os error 2)"},
        {dir + "/broken.svg", "Failed to load SVG: stream did not contain valid UTF-8"},
        {dir + "/folder.svg", "Failed to load SVG: Not a regular file: a directory"},
        {dir + "/fifo.svg", "Failed to load SVG: Not a regular file: a FIFO"},
        {dir + "/zero.svg", "Failed to load SVG: Not a regular file: a character device"},
        {dir + "/mem.svg", "Failed to load SVG: Input/output error (os error 5)"},
        {dir + "/huge.svg", "Failed to load SVG: File too large: more than 1536 KiB"},
        {dir + "/movie.swf", "Flash SWF faces cannot be shown: this build has no Flash player"},
        {dir + "/anim.json", "Lottie format not yet implemented"},
        {dir + "/anim.lottie", "Lottie format not yet implemented"},
    };
    TestClock clock;
    for (const auto& c : cases) {
        auto source = view::FaceSource::from_path(c.path);
        ASSERT_TRUE(source) << source.error();
        Offscreen offscreen({64, 64});
        auto made = SvgClockRenderer::from_source(*source, offscreen.target(), {}, options_with(clock, {}));
        ASSERT_FALSE(made) << c.path;
        EXPECT_EQ(made.error(), RendererError::failed(c.message)) << c.path;
    }
    std::filesystem::remove_all(dir);
}

TEST(SvgClockRenderer, MetadataAndFirstDrawingFailuresEndTheSetUp) {
    constexpr std::string_view BROKEN =
        R"(<svg xmlns="http://www.w3.org/2000/svg"><metadata><tavrin><rotate id="hand" value="$nope"/></tavrin></metadata></svg>)";
    TestClock clock;
    Offscreen offscreen({64, 64});
    auto made = SvgClockRenderer::prepare(std::string(BROKEN), offscreen.target(), {}, options_with(clock, {}));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, RendererError::Kind::Failed);
    EXPECT_THAT(made.error().message, HasSubstr("Errors in the clock metadata"));

    // The face is read while the GPU is set up; what is wrong with it is said first.
    RenderTarget no_surface = offscreen.target();
    no_surface.create_surface = [](const pg::Instance&) -> pg::Result<pg::Surface> {
        return std::unexpected("no window");
    };
    made = SvgClockRenderer::prepare(std::string(BROKEN), no_surface, {}, options_with(clock, {}));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, RendererError::Kind::Failed);
    EXPECT_THAT(made.error().message, HasSubstr("Errors in the clock metadata"));
    // A sound face in it is told the GPU's failure.
    made = SvgClockRenderer::prepare(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)", no_surface,
                                     {}, options_with(clock, {}));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), RendererError::no_gpu("Failed to create surface: no window"));
}

// The preview's layers are drawn while the GPU is set up, for the size the window
// had when the set-up began; a window that changed meanwhile gets them anew.
TEST(SvgClockRenderer, ThePreviewHasTheWindowSizeOfTheSurface) {
    const auto settings = settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    TestClock clock;
    Offscreen offscreen({960, 540});
    RenderTarget target = offscreen.target();
    target.inner_size = [size = offscreen.size, looks = std::make_shared<int>(0)] {
        return ++*looks == 1 ? PixelSize{480, 270} : *size;
    };
    auto preparing = SvgClockRenderer::prepare(std::string(tavrin_windows::BUILTIN_FACE_SVG), std::move(target),
                                               settings, options_with(clock, {13, 37, 42, 0}));
    ASSERT_TRUE(preparing) << preparing.error().message;
    auto renderer = wait_for_renderer(**preparing);
    ASSERT_TRUE(renderer);
    const PixelSize box = geometry::face_box({960, 540}, 0.9f);
    EXPECT_EQ(texture_size(renderer->layers()[0]).width, box.width / 3);
    EXPECT_EQ(renderer->fitted_size().width, box.width);
}

TEST(SvgClockRenderer, AnElementThatCannotBePreparedFailsThePreparation) {
    TestClock clock;
    Offscreen offscreen({64, 64});
    auto preparing = SvgClockRenderer::prepare(std::string(FACE_WITHOUT_ITS_HAND), offscreen.target(), {},
                                               options_with(clock, {}));
    ASSERT_TRUE(preparing) << preparing.error().message;
    EXPECT_EQ(wait_for_failure(**preparing), "Element 'hand' not found in SVG");
}

}  // namespace
}  // namespace tavrin_core::renderer::svg_clock
