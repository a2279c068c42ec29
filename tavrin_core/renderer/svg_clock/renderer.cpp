/*
 * Turns an SVG face into a clock drawn on the GPU, in two stages. prepare reads the face on a
 * background task, which in turn starts the preview's layers and the glyph-frame helpers, while
 * the calling thread sets up the GPU. It then returns a PreparingSvgClock whose poll draws loading
 * frames until a worker's preview arrives, or waits for a resize when a tiny window cannot hold
 * the face. The ready SvgClockRenderer draws static layer textures and per-element renderers, and
 * on each render collects, without blocking, what workers it started for a style change or a
 * full-size background have sent. Each drawing pass reserves texture memory from its own budget,
 * and a count of the drawing process's ends taken before a piece of work shows afterwards whether
 * that work made it end, which stops further drawing.
 */
#include "tavrin_core/renderer/svg_clock/renderer.hpp"

#include "platform/file/file.hpp"
#include "platform/log/log.hpp"
#include "platform/memory/memory.hpp"
#include "platform/svglib/drawing.hpp"
#include "platform/text/utf8.hpp"
#include "tavrin_core/metadata/parser.hpp"
#include "tavrin_core/renderer/svg_clock/draw_pass.hpp"
#include "tavrin_core/renderer/svg_clock/element/create.hpp"
#include "tavrin_core/renderer/svg_clock/element/texture_budget.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/svg_clock/made_ahead.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/raster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrin_core::renderer::svg_clock {
namespace {

namespace pg = platform::gpu;
using platform::raster::Pixmap;
using timing::Instant;
using svg::raster::PixelSize;

using timing::FRAME_INTERVAL;

using BackgroundMessage = std::variant<layers::LayerPixmaps, std::string>;
using RestyleMessage = std::variant<RestyledClock, std::string>;
using PreviewMessage = std::variant<PreparedClock, std::string>;

// The message of a worker that finished, which ends the wait for it; nothing while it
// works or when it ended without one.
template <class Message>
std::optional<Message> take_finished(std::optional<worker::Receiver<Message>>& receiver) {
    // With no worker running there is nothing to wait for.
    if (!receiver) return std::nullopt;
    auto message = receiver->try_recv();
    // Empty means the worker is still busy, so the receiver is kept and asked again on a later
    // frame.
    if (std::holds_alternative<worker::Empty>(message)) return std::nullopt;
    // Any other outcome ends the wait, so the receiver is dropped and never asked again: a
    // finished message, or Disconnected when the worker stopped without one, which gives nothing
    // here.
    receiver.reset();
    if (auto* finished = std::get_if<Message>(&message)) return std::move(*finished);
    return std::nullopt;
}

// The fitted drawing centred in a window of this size; a side of 0 counts as 1.
gpu::Quad fitted_quad(PixelSize fitted, PixelSize window) {
    // The fraction of the window the drawing spans on each axis, e.g. fitted 300x200 in a 600x400
    // window gives 0.5 and 0.5; the max keeps a zero side from dividing by zero.
    const float sx = static_cast<float>(fitted.width) / static_cast<float>(std::max(window.width, 1u));
    const float sy = static_cast<float>(fitted.height) / static_cast<float>(std::max(window.height, 1u));
    return gpu::centered_quad(sx, sy);
}

// The reduced size used for quick backgrounds, each side at least 1: a 100x2 box gives 33x1 and a
// 2x2 box gives 1x1.
PixelSize third_of(PixelSize box) { return {std::max(1u, box.width / 3), std::max(1u, box.height / 3)}; }

// A pass of rasterised layers asks the memory budget first, as element textures
// do, so a face whose layers would fill the machine fails with a message.
std::expected<element::TextureBudget::Reservation, std::string> reserve_layers(const svg::LayerList& texts,
                                                                               PixelSize size,
                                                                               element::TextureBudget& budget) {
    // Only layers that are present cost memory; absent entries of the list count for nothing.
    const auto present = static_cast<std::uint64_t>(std::count_if(
        texts.begin(), texts.end(), [](const auto& text) { return text.has_value(); }));
    return budget.reserve(element::texture_bytes(present, size.width, size.height),
                          fmt::format("the {} static layers of {}x{} pixels", present, size.width, size.height));
}

std::expected<layers::LayerPixmaps, std::string> rasterize_within(const svg::LayerList& texts,
                                                                  PixelSize size, element::TextureBudget& budget) {
    // The layers are rasterised only if the budget can hold them; a refused reservation becomes
    // the pass's error message.
    auto reservation = reserve_layers(texts, size, budget);
    if (!reservation) return std::unexpected(reservation.error());
    auto pixmaps = layers::rasterize_layers(texts, size.width, size.height);
    // keep() is called only on success, so a failed rasterisation does not keep its reservation in
    // the budget.
    if (pixmaps) reservation->keep();
    return pixmaps;
}

// Layers drawn elsewhere, counted against the pass's budget as if drawn in it.
std::expected<layers::LayerPixmaps, std::string> count_within(const svg::LayerList& texts, PixelSize size,
                                                              element::TextureBudget& budget,
                                                              std::expected<layers::LayerPixmaps, std::string> drawn) {
    // Reserves exactly what rasterize_within would, so after this the budget holds the same amount
    // whether the layers were drawn here or by another task.
    auto reservation = reserve_layers(texts, size, budget);
    if (!reservation) return std::unexpected(reservation.error());
    if (drawn) reservation->keep();
    return drawn;
}

// Each call makes a new budget, so the preview, a restyle, a background and a resize never draw
// from one another's reservations: the configured limit if given, otherwise half of memory.
element::TextureBudget pass_budget(const RendererOptions& options) {
    return options.texture_byte_limit ? element::TextureBudget(*options.texture_byte_limit)
                                      : element::TextureBudget::half_of_memory();
}

// What the GPU set-up shares with the workers.
struct SharedGpu {
    pg::Device device;
    pg::Queue queue;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines;
};

// Helpers that draw the frames of a face's glyph sets side by side, each from a whole
// tree of its text; none for a drawing so large that each helper's tree would cost
// much memory, nor when there are so many frames that the walks of the whole drawing
// this takes (about three a frame) cost more than the small trees the calling thread
// draws from alone.
constexpr std::size_t MAX_SIDE_BY_SIDE_TEXT = 512 * 1024;

// Gives nullptr when the face text is over 512 KiB, when there are no frames, or when the frames
// exceed a third of the whole-tree lookups this text allows; with a limit of 30 lookups, at most
// 10 frames get helpers. The helpers take shared ownership of the face.
std::shared_ptr<svg::raster::SideBySide> drawing_crew(std::shared_ptr<const FaceText> face, std::size_t frames) {
    const std::size_t bytes = face->text().size();
    if (bytes > MAX_SIDE_BY_SIDE_TEXT || frames == 0 || frames > platform::svglib::Tree::max_whole_lookups(bytes) / 3)
        return nullptr;
    return std::make_shared<svg::raster::SideBySide>(std::move(face));
}

// The preview's fitted size and layers, drawn by a background task while the GPU
// is set up, for the window size read before it.
struct PreviewLayers {
    std::expected<PixelSize, std::string> fitted;
    std::expected<layers::LayerPixmaps, std::string> pixmaps;
};
using PreviewLayersAhead = MadeAhead<PreviewLayers>;

PreviewLayersAhead start_preview_layers(svg::LayerList texts, PixelSize window, float size_share,
                                        const RendererOptions& options) {
    // The task is recorded with the window size it was started for, so prepare_preview can tell
    // whether its result fits the window it finally has.
    return PreviewLayersAhead::start(
        {LOG_TARGET, "The preview layers thread"}, window,
        [texts = std::move(texts), box = geometry::face_box(window, size_share), options]() -> PreviewLayers {
            // If the layers cannot be fitted, no pixmaps are drawn; prepare_preview returns this
            // error before looking at the pixmaps.
            auto fitted = layers::fitted_layer_size(texts, box.width, box.height);
            if (!fitted) return {std::move(fitted), layers::LayerPixmaps{}};
            // This budget only limits the task itself; prepare_preview counts the same layers
            // again against its own budget with count_within.
            element::TextureBudget budget = pass_budget(options);
            // The preview layers are drawn at a third of the face box.
            return {fitted, rasterize_within(texts, third_of(box), budget)};
        });
}

// The face read and its first drawing made, with the work on its preview started,
// by a background task while the GPU is set up.
struct FaceReading {
    FaceState face_state;
    Restyle drawing;
    pg::Color clear_colour;
    std::shared_ptr<svg::raster::SideBySide> crew;
    std::optional<PreviewLayersAhead> layers_ahead;
    std::chrono::nanoseconds took;
};
using FaceReadingAhead = MadeAhead<std::expected<FaceReading, std::string>>;

FaceReadingAhead start_face_reading(std::string text, settings::Settings settings, PixelSize early_size,
                                    RendererOptions options) {
    // The task parses the metadata, makes the first drawing and starts the preview work; a parse
    // or first-restyle failure comes back as an error string through take().
    return FaceReadingAhead::start(
        {LOG_TARGET, "The face reading thread"}, early_size,
        [text = std::move(text), settings = std::move(settings), early_size,
         options = std::move(options)]() mutable -> std::expected<FaceReading, std::string> {
            // Only logged, so timed by the real clock, whatever clock the options give.
            const Instant began = std::chrono::steady_clock::now();
            platform::log::debug(LOG_TARGET, "Parsing metadata...");
            // The face is read once: the crop, the first drawing and the preview go on from this reading.
            const auto read = svg::raster::TextReading::read(std::move(text));
            std::shared_ptr<const svg::raster::TextReading> cropped;
            // The parse also gives the cropped reading; it is dereferenced below, so a successful
            // parse must have set it.
            auto metadata = metadata::parser::parse_metadata(read, settings, &cropped);
            if (!metadata) return std::unexpected(std::move(metadata.error()));
            // A face without a background colour is cleared to black.
            const settings::Rgb background = metadata->background.value_or(settings::Rgb{0, 0, 0});
            // The 0-255 channels become GPU colour fractions with full alpha: 255 gives 1.0 and 51
            // gives 0.2.
            const pg::Color clear_colour{background.r / 255.0, background.g / 255.0, background.b / 255.0, 1.0};

            if (metadata->elements.empty()) {
                platform::log::info(LOG_TARGET, "No clock elements found in metadata - rendering as static SVG");
            } else {
                platform::log::info(LOG_TARGET, "Found {} clock elements in metadata", metadata->elements.size());
                for (const auto& element : metadata->elements) {
                    platform::log::debug(LOG_TARGET, "  - {}: {}", element.id, element.transform.fmt_debug());
                }
            }

            FaceState face_state{FaceText::of(*cropped), std::move(*metadata), std::nullopt};
            // The face state has no last style yet, so this first call is expected to produce a
            // drawing; the check below logs a broken invariant if it does not.
            auto first = restyle_if_changed(face_state, options.local_time());
            if (!first) return std::unexpected(std::move(first.error()));
            if (!*first) platform::log::broken_invariant(LOG_TARGET, "the first drawing is always made");
            Restyle drawing = std::move(**first);
            // Measures only parsing and the first drawing, before the helper and preview work is
            // started.
            const auto took = std::chrono::steady_clock::now() - began;
            // The helpers that draw the glyph frames make their trees and draw the frames of
            // the preview while the GPU is set up.
            auto frames = glyph_frame_ids(drawing.clock_elements, drawing.face->frame_sets);
            auto crew = drawing_crew(drawing.face, frames.size());
            // Without helpers the glyph frames are left for the element renderers to draw later.
            if (crew) {
                // The frames are drawn for the face box of the size read before GPU set-up, within
                // the same byte limit a pass budget would have.
                crew->draw_ahead(std::move(frames), geometry::face_box(early_size, drawing.size_share),
                                 pass_budget(options).limit());
            }
            // So are the preview's layers.
            auto layers_ahead = start_preview_layers(drawing.layer_texts, early_size, drawing.size_share, options);
            // The crew and the layers task travel with the reading so prepare can pass them on to
            // the preview worker.
            return FaceReading{std::move(face_state), std::move(drawing), clear_colour, std::move(crew),
                               std::move(layers_ahead), took};
        });
}

// The GPU objects a face is drawn with.
struct GpuSetup {
    pg::Surface surface;
    pg::Device device;
    pg::Queue queue;
    pg::SurfaceConfiguration configuration;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines;
};

// Reports a missing surface or adapter as no_gpu, and later failures of device, surface
// configuration or pipelines as plain failures; laps the stopwatch after configuration and after
// pipeline creation.
std::expected<GpuSetup, RendererError> set_up_gpu(const RenderTarget& target, timing::Stopwatch& stopwatch) {
    const auto failed = [](std::string message) { return std::unexpected(RendererError::failed(std::move(message))); };
    const pg::Instance instance(target.instance);
    // The adapter is probed before the surface is made; a failed probe returns its own error
    // unchanged.
    if (auto probed = gpu::probe_adapter(instance); !probed) return std::unexpected(probed.error());
    auto surface = target.create_surface(instance);
    if (!surface) {
        return std::unexpected(RendererError::no_gpu(fmt::format("Failed to create surface: {}", surface.error())));
    }
    pg::RequestAdapterOptions adapter_options;
    // The adapter must be able to present to this surface.
    adapter_options.compatible_surface = &*surface;
    auto adapter = instance.request_adapter(adapter_options);
    if (!adapter) {
        return std::unexpected(RendererError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error())));
    }
    const pg::AdapterInfo info = adapter->get_info();
    platform::log::info(LOG_TARGET, "GPU adapter: {} ({}, {})", info.name, pg::to_text(info.backend),
                        pg::to_text(info.device_type));
    auto device = adapter->request_device();
    if (!device) return failed(fmt::format("Failed to create device: {}", device.error()));
    auto [gpu_device, gpu_queue] = std::move(*device);

    const pg::SurfaceCapabilities capabilities = surface->get_capabilities(*adapter);
    // The first format that is not sRGB is chosen; when every listed format is sRGB the first one
    // is used.
    const auto plain = std::find_if(capabilities.formats.begin(), capabilities.formats.end(),
                                    [](pg::TextureFormat format) { return !pg::is_srgb(format); });
    pg::SurfaceConfiguration configuration;
    configuration.usage = pg::TextureUsage::RenderAttachment;
    configuration.format = plain != capabilities.formats.end() ? *plain : capabilities.formats.front();
    // Read again here, so the configured size can differ from the size prepare read before
    // starting its tasks.
    const PixelSize window_size = target.inner_size();
    configuration.width = window_size.width;
    configuration.height = window_size.height;
    // The first present and alpha modes the surface lists are used as they are.
    configuration.present_mode = capabilities.present_modes.front();
    configuration.alpha_mode = capabilities.alpha_modes.front();
    // At most two frames are queued ahead of the one shown.
    configuration.desired_maximum_frame_latency = 2;
    if (auto configured = surface->configure(gpu_device, configuration); !configured) {
        return failed(fmt::format("Failed to configure the surface: {}", configured.error()));
    }
    stopwatch.lap("GPU setup");

    platform::log::debug(LOG_TARGET, "Creating render pipeline...");
    auto pipelines = gpu::SvgClockPipelines::create(gpu_device, configuration.format);
    if (!pipelines) return failed(std::move(pipelines.error()));
    platform::log::debug(LOG_TARGET, "Pipeline created");
    stopwatch.lap("pipeline creation");
    // The pipelines are shared, so the loading indicator, the preview worker and the renderer can
    // all hold them.
    return GpuSetup{std::move(*surface), std::move(gpu_device), std::move(gpu_queue), configuration,
                    std::make_shared<const gpu::SvgClockPipelines>(std::move(*pipelines))};
}

struct PreviewInputs {
    svg::LayerList layer_texts;
    std::shared_ptr<const FaceText> face;
    std::vector<metadata::ClockElement> elements;
    SharedGpu gpu;
    PixelSize window;
    float size_share;
    RendererOptions options;
    std::shared_ptr<svg::raster::SideBySide> crew;
    std::optional<PreviewLayersAhead> layers_ahead;
};

PreviewMessage prepare_preview(PreviewInputs& in) {
    // The face occupies size_share of the window; the preview's layers are drawn at a third of
    // this box.
    const PixelSize box = geometry::face_box(in.window, in.size_share);
    // Layers drawn ahead for a window of another size are of no use.
    std::optional<PreviewLayers> ahead;
    // take() blocks until the task has finished, but only when its size matches this window.
    if (in.layers_ahead && in.layers_ahead->size() == in.window) ahead = in.layers_ahead->take();
    // A result of the wrong size is dropped without being taken.
    in.layers_ahead.reset();
    // The fitted size comes from the task when it was used, otherwise it is computed here.
    auto fitted = ahead ? std::move(ahead->fitted) : layers::fitted_layer_size(in.layer_texts, box.width, box.height);
    if (!fitted) return fitted.error();
    element::TextureBudget budget = pass_budget(in.options);
    platform::log::debug(LOG_TARGET, "Rendering preview background...");
    // Both paths charge the third-size layers to this budget, so the element renderers below see
    // the same remaining budget either way.
    auto pixmaps = ahead ? count_within(in.layer_texts, third_of(box), budget, std::move(ahead->pixmaps))
                         : rasterize_within(in.layer_texts, third_of(box), budget);
    if (!pixmaps) return pixmaps.error();
    platform::log::debug(LOG_TARGET, "Creating element renderers...");
    // The element renderers get the budget after the layers, the face and elements copied for this
    // worker, and the glyph-frame helpers if any.
    auto renderers = create_element_renderers(in.gpu.device, in.gpu.queue, *in.gpu.pipelines, std::move(in.face),
                                              std::move(in.elements), in.window, box, *fitted, budget,
                                              in.options.clock, std::move(in.crew));
    if (!renderers) return renderers.error();
    return PreparedClock{std::move(*pixmaps), std::move(*renderers), *fitted};
}

struct RestyleInputs {
    Restyle restyle;
    PixelSize surface;
    SharedGpu gpu;
    RendererOptions options;
};

RestyleMessage restyle_clock(RestyleInputs& in) {
    Restyle& restyle = in.restyle;
    // A restyle draws its layers at the full face box, not a third, so no later full-size
    // background is needed.
    const PixelSize box = geometry::face_box(in.surface, restyle.size_share);
    auto fitted = layers::fitted_layer_size(restyle.layer_texts, box.width, box.height);
    if (!fitted) return fitted.error();
    element::TextureBudget budget = pass_budget(in.options);
    auto pixmaps = rasterize_within(restyle.layer_texts, box, budget);
    if (!pixmaps) return pixmaps.error();
    // The pointer is copied before restyle.face is moved into the renderers, so the result can
    // still hold the face.
    std::shared_ptr<const FaceText> face = restyle.face;
    auto renderers = create_element_renderers(in.gpu.device, in.gpu.queue, *in.gpu.pipelines, std::move(restyle.face),
                                              std::move(restyle.clock_elements), in.surface, box, *fitted, budget,
                                              in.options.clock);
    if (!renderers) return renderers.error();
    // The layer texts travel back with the result, so the renderer can draw later backgrounds and
    // resizes in the new style.
    return RestyledClock{std::move(face), std::move(restyle.layer_texts), std::move(*pixmaps),
                         std::move(*renderers), restyle.fade,                   *fitted,
                         restyle.size_share};
}

BackgroundMessage draw_background(const svg::LayerList& layer_texts, PixelSize box, const RendererOptions& options) {
    // A full-size background, drawn by a worker after a resize, within a fresh budget.
    element::TextureBudget budget = pass_budget(options);
    auto pixmaps = rasterize_within(layer_texts, box, budget);
    return pixmaps ? BackgroundMessage(std::move(*pixmaps)) : BackgroundMessage(pixmaps.error());
}

// One entry per layer in order: an absent layer gives an empty entry, so texture positions match
// the positions of the layer texts.
LayerTextures make_textures(const pg::Device& device, const pg::Queue& queue, layers::LayerPixmaps pixmaps) {
    LayerTextures textures;
    textures.reserve(pixmaps.size());
    for (auto& pixmap : pixmaps) {
        if (pixmap) {
            textures.emplace_back(gpu::texture_from_pixmap(device, queue, std::move(*pixmap), "Layer"));
        } else {
            textures.emplace_back(std::nullopt);
        }
        pixmap.reset();  // the texture holds the pixels now
    }
    return textures;
}

void write_fitted_quad(const pg::Queue& queue, const gpu::SvgClockPipelines& pipelines, PixelSize fitted,
                       PixelSize window) {
    // The quad goes into the pipelines' shared vertex buffer at offset 0, so each pipelines object
    // needs its own write.
    const gpu::Quad quad = fitted_quad(fitted, window);
    gpu::must(queue.write_buffer(pipelines.vertex_buffer, 0, gpu::as_bytes(quad)), "writing the shared quad");
}

}  // namespace

std::expected<std::string, std::string> read_face_file(const std::string& path) {
    // The read is capped at MAX_FACE_FILE_BYTES, and text that is not valid UTF-8 is refused with
    // its own message.
    auto text = platform::file::read_regular_file(path, MAX_FACE_FILE_BYTES);
    if (!text) return std::unexpected(text.error().message());
    if (!platform::text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*text);
}

RenderTarget window_target(std::shared_ptr<platform::window::Window> window) {
    // The native display is taken when the target is made; each lambda holds the window by shared
    // pointer, so it stays alive as long as they do.
    RenderTarget target;
    target.instance.x_display = window->native_display();
    target.create_surface = [window](const pg::Instance& instance) {
        return instance.create_surface(pg::XlibWindow{window->native_display(), window->native_window()});
    };
    // The size is read from the window at each call, so later calls see a resize.
    target.inner_size = [window] {
        const auto size = window->inner_size();
        return PixelSize{size.width, size.height};
    };
    target.window = std::move(window);
    return target;
}

// --- Preparation -------------------------------------------------------------

// A preparation that fails in a window with a side shorter than this waits for the
// window to change size instead of ending the run: hosts make their preview windows
// tiny before they lay them out, and in so few pixels the parts of a face can be too
// small to draw (the built-in face needs 49 pixels across).
constexpr std::uint32_t SHORTEST_SURE_SIDE = 64;

// Everything the preparation keeps between polls; the finished renderer copies or moves its fields
// from here.
struct PreparingSvgClock::State {
    // Emptied as soon as the preview worker's message or disconnection is seen.
    std::optional<worker::Receiver<PreviewMessage>> receiver;
    std::shared_ptr<const FaceText> face;  // read once for every preview worker
    svg::LayerList layer_texts;
    std::vector<metadata::ClockElement> elements;  // the visible ones, for each preview worker
    FaceState face_state;
    GpuContext gpu;
    pg::Color clear_colour;
    PixelSize window_size;  // the size the preview is made for
    float size_share = metadata::DEFAULT_SIZE_SHARE;
    // Emplaced in prepare and replaced by start_again for each new window size.
    std::optional<loading::LoadingIndicator> loading;
    // Emplaced in prepare; poll laps and totals it when the preview arrives.
    std::optional<timing::Stopwatch> stopwatch;
    std::shared_ptr<const gpu::SvgClockPipelines> pipelines;
    RendererOptions options;
    std::shared_ptr<platform::window::Window> window;
    // Asked by poll while waiting for the window to change size.
    std::function<PixelSize()> inner_size;
    // The window size the face could not be prepared at, while it waits for another.
    std::optional<PixelSize> undrawable_size;
    // The drawing process's ends as counted when the preparation began: a face that
    // made it end is refused at any window size, not prepared again.
    std::uint64_t began_ends = 0;

    // The preview worker, with copies of what it needs, for the window size held.
    void start_preview(std::shared_ptr<svg::raster::SideBySide> crew,
                       std::optional<PreviewLayersAhead> layers_ahead = std::nullopt) {
        // The worker gets copies of the layer texts, face and elements, so the state keeps them
        // for a later start_again.
        auto [sender, preview] = worker::channel<PreviewMessage>();
        worker::spawn(std::move(sender),
                      [in = PreviewInputs{layer_texts, face, elements, SharedGpu{gpu.device, gpu.queue, pipelines},
                                          window_size, size_share, options, std::move(crew),
                                          std::move(layers_ahead)}]() mutable { return prepare_preview(in); });
        // Replaces any previous receiver, so only the newest preview worker is listened to.
        receiver.emplace(std::move(preview));
    }

    // The preparation again, for a window that has changed size: the GPU objects stay.
    std::expected<void, std::string> start_again(PixelSize size) {
        // Only the surface is configured again; device, queue and pipelines are reused.
        gpu.configuration.width = size.width;
        gpu.configuration.height = size.height;
        if (auto configured = gpu.surface.configure(gpu.device, gpu.configuration); !configured)
            return std::unexpected(fmt::format("Failed to configure the surface: {}", configured.error()));
        window_size = size;
        undrawable_size.reset();
        // Ends counted from now on are charged to this try, not to the one at the old size.
        began_ends = platform::svglib::drawing::ended_count();
        // A new indicator for the new size, without a rest picture, draws its first frame at once.
        loading.emplace(gpu.device, gpu.queue, gpu.surface, pipelines, size, options.clock);
        loading->draw_frame();
        // New helpers are made for the new try, since the first ones went with the first preview
        // worker.
        start_preview(drawing_crew(face, glyph_frame_ids(elements, face->frame_sets).size()));
        return {};
    }
};

// Everything the renderer is built from.
struct SvgClockRenderer::Parts {
    // A reference: the renderer's constructor copies or moves the state's fields, and the state is
    // not used for preparing after that.
    PreparingSvgClock::State& preparation;
    PreparedClock prepared;
};

PreparingSvgClock::PreparingSvgClock(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparingSvgClock::~PreparingSvgClock() = default;

// The indicator is emplaced in prepare, so this is always set on an object prepare returned.
std::optional<timing::Instant> PreparingSvgClock::last_loading_frame() const { return state_->loading->last_frame(); }

bool PreparingSvgClock::waits_for_resize() const { return state_->undrawable_size.has_value(); }

PreparingRenderer::Poll PreparingSvgClock::poll() {
    if (state_->undrawable_size) {
        // Nothing is drawn until the window has another size.
        const PixelSize size = state_->inner_size();
        // Still the refused size, or a side of 0: keep waiting without drawing a loading frame.
        if (size == *state_->undrawable_size || size.width == 0 || size.height == 0) return NotReady{};
        // A surface that cannot be configured at the new size ends the preparation with that
        // error.
        if (auto started = state_->start_again(size); !started) return std::move(started.error());
        // The new preview worker has only just started.
        return NotReady{};
    }
    if (!state_->receiver) {
        platform::log::broken_invariant(LOG_TARGET, "a finished preparation is not polled again");
    }
    // A non-blocking check: nothing waits here for the worker.
    auto message = state_->receiver->try_recv();
    if (std::holds_alternative<worker::Empty>(message)) {
        // While the worker works, each poll offers the indicator a frame; the indicator itself
        // paces them.
        state_->loading->draw_frame();
        return NotReady{};
    }
    state_->receiver.reset();
    // The worker stopped without sending its preview.
    if (std::holds_alternative<worker::Disconnected>(message)) return std::string("Renderer preparation panicked");
    auto& result = std::get<PreviewMessage>(message);
    if (auto* failure = std::get_if<std::string>(&result)) {
        const PixelSize size = state_->window_size;
        // A failure is final when the window's shorter side is at least 64 or the drawing process
        // ended during this try. E.g. a 40x300 window with an unchanged count waits for a resize,
        // while 800x600 ends the preparation with the worker's message.
        if (std::min(size.width, size.height) >= SHORTEST_SURE_SIDE ||
            platform::svglib::drawing::ended_count() != state_->began_ends) {
            return std::move(*failure);
        }
        platform::log::info(LOG_TARGET,
                            "The face cannot be drawn in a window of {}x{} ({}); it is prepared again when the "
                            "window changes size",
                            size.width, size.height, *failure);
        // With undrawable_size set, the recursive call below takes the first branch and returns
        // from it, so it recurses only once.
        state_->undrawable_size = size;
        // The window may have grown while the worker ran.
        return poll();
    }
    // Timings are logged once the preview arrives, just before the renderer is built.
    state_->stopwatch->lap("preview preparation");
    state_->stopwatch->total();
    // The state's fields pass into the renderer with the preview's layers, renderers and fitted
    // size.
    return std::unique_ptr<Renderer>(new SvgClockRenderer(SvgClockRenderer::Parts{*state_, std::move(std::get<PreparedClock>(result))}));
}

std::expected<std::unique_ptr<PreparingSvgClock>, RendererError> SvgClockRenderer::from_source(
    const view::FaceSource& source, RenderTarget target, const settings::Settings& settings, RendererOptions options) {
    // Only SVG faces go on to preparation; the other formats are refused with a message.
    switch (source.face_format()) {
        case view::FaceFormat::Swf:
            return std::unexpected(RendererError::failed(
                "Flash SWF faces cannot be shown: this build has no Flash player"));
        case view::FaceFormat::Lottie:
            return std::unexpected(RendererError::failed("Lottie format not yet implemented"));
        case view::FaceFormat::Svg:
            break;
    }
    std::string text;
    // A file is read with the size and UTF-8 checks of read_face_file; inline SVG text is used as
    // given.
    if (const auto* file = std::get_if<view::FaceSource::File>(&source.content())) {
        platform::log::info(LOG_TARGET, "Loading SVG file: {}", file->path);
        auto read = read_face_file(file->path);
        if (!read) return std::unexpected(RendererError::failed(fmt::format("Failed to load SVG: {}", read.error())));
        text = std::move(*read);
        platform::log::info(LOG_TARGET, "SVG loaded: {} bytes", text.size());
    } else {
        text = std::get<view::FaceSource::Svg>(source.content()).text;
    }
    return prepare(std::move(text), std::move(target), settings, std::move(options));
}

std::expected<std::unique_ptr<PreparingSvgClock>, RendererError> SvgClockRenderer::prepare(
    std::string text, RenderTarget target, const settings::Settings& settings, RendererOptions options) {
    platform::log::debug(LOG_TARGET, "Using SVG content: {} bytes", text.size());
    // Counted before any task starts, so an end caused by reading or previewing this face is seen
    // by poll.
    const std::uint64_t began_ends = platform::svglib::drawing::ended_count();
    timing::Stopwatch stopwatch("Startup", options.clock);
    // The first loading frames' picture is made while the face is read and the GPU set up.
    const PixelSize early_size = target.inner_size();
    auto rest_picture = loading::start_rest_picture(early_size);
    // The face is read while the GPU is set up: each waits on a process that may
    // still be starting, the drawing process and the driver.
    auto face_ahead = start_face_reading(std::move(text), settings, early_size, options);
    // Runs on the calling thread while the face task runs, so the two waits overlap.
    auto gpu = set_up_gpu(target, stopwatch);
    // What is wrong with the face is said before what is wrong with the GPU.
    auto reading = face_ahead.take();
    if (!reading) return std::unexpected(RendererError::failed(std::move(reading.error())));
    // The reading ran beside GPU set-up, so its time is reported next to the laps, not added to
    // them.
    stopwatch.beside("metadata parse", reading->took);
    if (!gpu) return std::unexpected(std::move(gpu.error()));
    Restyle& drawing = reading->drawing;
    // The configured size, read during GPU set-up, is the size everything from here is made for.
    const PixelSize window_size{gpu->configuration.width, gpu->configuration.height};

    auto state = std::make_unique<PreparingSvgClock::State>();
    // The rest picture started earlier goes to the indicator, which shows it only if it was made
    // for this window size.
    state->loading.emplace(gpu->device, gpu->queue, gpu->surface, gpu->pipelines, window_size, options.clock,
                           std::move(rest_picture));
    // A first loading frame is drawn before the preview worker is started.
    state->loading->draw_frame();

    state->face = std::move(drawing.face);
    state->layer_texts = std::move(drawing.layer_texts);
    state->elements = std::move(drawing.clock_elements);
    state->face_state = std::move(reading->face_state);
    state->gpu = GpuContext{gpu->device, gpu->queue, gpu->surface, gpu->configuration};
    state->clear_colour = reading->clear_colour;
    state->window_size = window_size;
    state->size_share = drawing.size_share;
    state->stopwatch.emplace(std::move(stopwatch));
    state->pipelines = std::move(gpu->pipelines);
    state->options = std::move(options);
    state->window = std::move(target.window);
    state->inner_size = std::move(target.inner_size);
    state->began_ends = began_ends;
    // The helpers and the layers task started by the reading go to the first preview worker.
    state->start_preview(std::move(reading->crew), std::move(reading->layers_ahead));
    return std::unique_ptr<PreparingSvgClock>(new PreparingSvgClock(std::move(state)));
}

// --- The ready renderer --------------------------------------------------------

SvgClockRenderer::SvgClockRenderer(Parts parts)
    : face_(parts.preparation.face),
      element_renderers_(std::move(parts.prepared.element_renderers)),
      layer_texts_(parts.preparation.layer_texts),
      face_state_(std::move(parts.preparation.face_state)),
      gpu_(parts.preparation.gpu),
      work_start_(parts.preparation.options.clock()),
      last_frame_(work_start_),
      pipelines_(parts.preparation.pipelines),
      clear_colour_(parts.preparation.clear_colour),
      fitted_size_(parts.prepared.fitted_size),
      size_share_(parts.preparation.size_share),
      options_(parts.preparation.options),
      window_(parts.preparation.window) {
    // The quad is written for the size the preview was made for.
    write_quad(parts.preparation.window_size);
    // The preview's third-size layers become the first textures.
    layers_ = textures_of(std::move(parts.prepared.layers));
    if (window_) {
        // The listener holds its own copy of the stale_picture_ handle; an expose marks the
        // picture stale so next_frame_time asks for a frame at once. The listener is removed in
        // the destructor.
        expose_listener_ = window_->add_expose_listener([stale = stale_picture_] { *stale = true; });
    }
}

SvgClockRenderer::~SvgClockRenderer() {
    if (window_ && expose_listener_ != 0) window_->remove_expose_listener(expose_listener_);
}

void SvgClockRenderer::write_quad(PixelSize window) const {
    write_fitted_quad(gpu_.queue, *pipelines_, fitted_size_, window);
}

LayerTextures SvgClockRenderer::textures_of(layers::LayerPixmaps pixmaps) const {
    return make_textures(gpu_.device, gpu_.queue, std::move(pixmaps));
}

void SvgClockRenderer::render(const ClockTime& time) {
    const Instant now = options_.clock();
    // A crossfade that has run its full duration ends before this frame.
    if (crossfade_ && now - crossfade_->start() >= crossfade_->duration()) crossfade_.reset();
    // A finished restyle is installed first, so the check below does not start another while one
    // is pending.
    take_restyle();
    // The style is checked only when no restyle is running and no crossfade is showing.
    if (!restyle_receiver_ && !crossfade_) check_style(time);
    // The flag is set by resize; the full-size layers are started on the first frame after it.
    if (full_size_background_) start_background();
    take_background();
    // Set before the texture is requested, so a frame lost to the surface still counts for pacing.
    last_frame_ = now;

    auto frame = gpu_.surface.get_current_texture();
    if (!frame) {
        // A lost surface: set it up again and draw the next frame.
        (void)gpu_.surface.configure(gpu_.device, gpu_.configuration);
        return;
    }
    // Each element renderer is updated for this time before the pass that draws it.
    for (auto& element : element_renderers_) element->update(gpu_.queue, time);
    if (crossfade_) {
        // The outgoing style's elements keep moving while they fade.
        for (auto& element : crossfade_->old_element_renderers()) element->update(gpu_.queue, time);
    }
    const pg::TextureView view = frame->texture.create_view();
    pg::CommandEncoder encoder = gpu_.device.create_command_encoder("SvgClock Render Encoder");
    // The current style is drawn first, the fading old style over it, and the dimming last, over
    // everything.
    draw_pass(encoder, view, *pipelines_, clear_colour_, layers_, element_renderers_);
    if (crossfade_ && crossfade_pipeline_) {
        crossfade_->draw(encoder, gpu_.queue, view, *pipelines_, *crossfade_pipeline_, clear_colour_);
    }
    if (dim_pipeline_) dim_pipeline_->draw(encoder, view, brightness_);

    auto commands = encoder.finish();
    // Submitting happens only when encoding succeeded, and presenting only when submitting did;
    // the first error found is the one logged.
    auto shown = commands ? gpu_.queue.submit({std::move(*commands)}) : std::unexpected(commands.error());
    if (shown) shown = frame->present();
    // A failed frame leaves the stale flag as it was and skips the memory release.
    if (!shown) {
        platform::log::warn(LOG_TARGET, "The frame could not be drawn: {}", shown.error());
        return;
    }
    *stale_picture_ = false;
    // The driver compiles a shader variant the first time a digit changes in a new
    // way and the allocator keeps what that freed: once a minute it goes back, so
    // a clock left running for hours holds the memory it had after its first minutes.
    // The first frame only notes its minute: the start-up releases on its own.
    if (time.minute != released_minute_) {
        if (released_minute_) platform::memory::release_when_idle();
        released_minute_ = time.minute;
    }
}

std::optional<timing::Instant> SvgClockRenderer::next_frame_time() const {
    // Pixels the window lost are drawn again at once.
    if (*stale_picture_) return last_frame_;
    // A crossfade or any animating element wants the next frame one interval after the last.
    if (crossfade_) return last_frame_ + FRAME_INTERVAL;
    for (const auto& element : element_renderers_) {
        if (element->is_animating()) return last_frame_ + FRAME_INTERVAL;
    }
    // Nothing moves, so no frame is asked for until the caller renders again for its own reasons.
    return std::nullopt;
}

void SvgClockRenderer::set_brightness(float brightness) {
    // The value is kept even if dimming cannot be set up.
    brightness_ = brightness;
    // The dim pipeline is made the first time the brightness goes below 1 and kept after that; a
    // failed creation is tried again on the next call below 1.
    if (brightness < 1.0f && !dim_pipeline_) {
        auto pipeline = DimPipeline::create(gpu_.device, gpu_.configuration.format);
        if (!pipeline) {
            platform::log::warn(LOG_TARGET, "The clock cannot be dimmed: {}", pipeline.error());
            return;
        }
        dim_pipeline_.emplace(std::move(*pipeline));
    }
}

// Any change in the count since began_ends means the drawing process ended during that work; from
// then on check_style, start_background and resize start no new drawing work.
bool SvgClockRenderer::stop_drawing_if_ended(std::uint64_t began_ends) {
    if (platform::svglib::drawing::ended_count() == began_ends) return false;
    drawing_stopped_ = true;
    return true;
}

void SvgClockRenderer::check_style(const ClockTime& time) {
    // Once stopped, the clock keeps the look it has.
    if (drawing_stopped_) return;
    auto restyled = restyle_if_changed(face_state_, time);
    if (!restyled) {
        platform::log::warn(LOG_TARGET, "The clock keeps its look: {}", restyled.error());
        return;
    }
    // The style is unchanged, so there is nothing to draw.
    if (!*restyled) return;
    platform::log::info(LOG_TARGET, "The style of the clock changed, drawing it again");
    auto [sender, receiver] = worker::channel<RestyleMessage>();
    // The worker draws for the current surface size with its own copies of the GPU handles and
    // options.
    worker::spawn(std::move(sender), [in = RestyleInputs{std::move(**restyled), surface_size(),
                                                         SharedGpu{gpu_.device, gpu_.queue, pipelines_},
                                                         options_}]() mutable { return restyle_clock(in); });
    restyle_receiver_.emplace(std::move(receiver));
    // Counted when the work starts, so take_restyle can tell whether it made the drawing process
    // end.
    restyle_began_ends_ = platform::svglib::drawing::ended_count();
    // Used only to log how long the restyle took.
    work_start_ = options_.clock();
}

void SvgClockRenderer::take_restyle() {
    auto result = take_finished(restyle_receiver_);
    if (!result) return;
    // On failure the current look stays, and drawing stops if the process ended meanwhile.
    if (auto* failure = std::get_if<std::string>(&*result)) {
        platform::log::warn(LOG_TARGET, "The clock keeps its look: {}", *failure);
        stop_drawing_if_ended(restyle_began_ends_);
        return;
    }
    RestyledClock& restyled = std::get<RestyledClock>(*result);
    // The new textures and renderers are installed at once; the old ones are kept here for a
    // possible fade.
    LayerTextures old_layers = std::exchange(layers_, textures_of(std::move(restyled.layers)));
    element::ElementRenderers old_elements =
        std::exchange(element_renderers_, std::move(restyled.element_renderers));

    // A fade happens only when requested and the drawing keeps its fitted size; otherwise the old
    // layers and elements are released when this function returns.
    if (restyled.fade && restyled.fitted_size == fitted_size_) {
        // The crossfade pipeline is made on the first fade; if that fails, this restyle switches
        // without a fade and the next one tries again.
        if (!crossfade_pipeline_) {
            auto pipeline = CrossfadePipeline::create(gpu_.device, gpu_.configuration.format);
            if (pipeline) {
                crossfade_pipeline_.emplace(std::move(*pipeline));
            } else {
                platform::log::warn(LOG_TARGET, "The old style cannot fade out: {}", pipeline.error());
            }
        }
        if (crossfade_pipeline_) {
            // The crossfade takes the old layers and elements and draws them over the new style
            // for the fade's duration.
            auto crossfade = Crossfade::create(gpu_.device, *crossfade_pipeline_, std::move(old_layers),
                                               std::move(old_elements), *restyled.fade, gpu_.configuration.width,
                                               gpu_.configuration.height, gpu_.configuration.format, options_.clock);
            if (crossfade) {
                crossfade_.emplace(std::move(*crossfade));
                platform::log::debug(LOG_TARGET, "The old style fades out in {}",
                                     timing::DurationDebug{crossfade_->duration()});
            } else {
                platform::log::warn(LOG_TARGET, "The old style cannot fade out: {}", crossfade.error());
            }
        }
    }

    face_ = std::move(restyled.face);
    layer_texts_ = std::move(restyled.layer_texts);
    fitted_size_ = restyled.fitted_size;
    size_share_ = restyled.size_share;
    // The restyle's layers are full size already.
    background_receiver_.reset();
    full_size_background_ = false;
    // The quad follows the new fitted size.
    write_quad(surface_size());
    platform::log::info(LOG_TARGET, "New style drawn in {}", timing::DurationDebug{options_.clock() - work_start_});
    // What the old style and the worker freed goes back once the new one is shown.
    platform::memory::release_when_idle();
}

void SvgClockRenderer::start_background() {
    // Cleared first, so a stopped clock does not try again on every frame.
    full_size_background_ = false;
    if (drawing_stopped_) return;
    // The full face box, not a third of it, for the current surface size.
    const PixelSize box = geometry::face_box(surface_size(), size_share_);
    platform::log::debug(LOG_TARGET, "Rendering full size background {}x{}...", box.width, box.height);
    auto [sender, receiver] = worker::channel<BackgroundMessage>();
    // The worker gets copies of the layer texts and options, so a restyle that replaces them
    // meanwhile does not touch them.
    worker::spawn(std::move(sender), [layer_texts = layer_texts_, box, options = options_] {
        return draw_background(layer_texts, box, options);
    });
    background_receiver_.emplace(std::move(receiver));
    background_began_ends_ = platform::svglib::drawing::ended_count();
    work_start_ = options_.clock();
}

void SvgClockRenderer::take_background() {
    auto result = take_finished(background_receiver_);
    if (!result) return;
    // On failure the third-size layers stay in use.
    if (auto* failure = std::get_if<std::string>(&*result)) {
        platform::log::warn(LOG_TARGET, "Full size background failed: {}", *failure);
        stop_drawing_if_ended(background_began_ends_);
        return;
    }
    // The full-size layers replace the preview's third-size ones.
    layers_ = textures_of(std::move(std::get<layers::LayerPixmaps>(*result)));
    platform::log::info(LOG_TARGET, "Full size background ready {} after the preview",
                        timing::DurationDebug{options_.clock() - work_start_});
    // The start-up is over: what its workers freed goes back once the full-size
    // frame is shown.
    platform::memory::release_when_idle();
}

void SvgClockRenderer::resize(std::uint32_t width, std::uint32_t height) {
    // A zero side is ignored, so the last configuration stays.
    if (width == 0 || height == 0) return;
    if (width == gpu_.configuration.width && height == gpu_.configuration.height) {
        platform::log::debug(LOG_TARGET, "Resize to unchanged size {}x{} - skipped", width, height);
        return;
    }
    timing::Stopwatch stopwatch("Resize", options_.clock);
    // Dropping the receiver discards any running restyle: it was drawing for the old size.
    restyle_receiver_.reset();
    // Without a last style the next check_style gets a drawing, as the first one at start-up did.
    face_state_.last_style.reset();
    // The fade's textures are of the old size.
    crossfade_.reset();

    gpu_.configuration.width = width;
    gpu_.configuration.height = height;
    // A failed configuration is only logged; the rest of the resize goes on.
    if (auto configured = gpu_.surface.configure(gpu_.device, gpu_.configuration); !configured) {
        platform::log::warn(LOG_TARGET, "Failed to configure the surface: {}", configured.error());
    }

    const PixelSize window{width, height};
    // Once stopped, nothing is rasterised again: the existing textures are centred for the new
    // window and drawn again at once.
    if (drawing_stopped_) {
        // The old picture stays, centred in the window.
        write_quad(window);
        *stale_picture_ = true;
        return;
    }
    // Counted before any drawing for the new size, so the checks below see ends that this resize
    // caused.
    const std::uint64_t began_ends = platform::svglib::drawing::ended_count();
    const PixelSize box = geometry::face_box(window, size_share_);
    element::TextureBudget budget = pass_budget(options_);
    // The helpers make their trees while the background preview is drawn.
    const auto& face = face_;
    const auto& elements = face_state_.metadata.elements;
    // Made before the quick background, so the helpers build their trees while it is drawn.
    auto crew = drawing_crew(face, glyph_frame_ids(elements, face->frame_sets).size());
    // The layers of the old size stay when the new ones cannot be made.
    if (auto pixmaps = rasterize_within(layer_texts_, third_of(box), budget); pixmaps) {
        layers_ = textures_of(std::move(*pixmaps));
    } else {
        platform::log::warn(LOG_TARGET, "The background keeps its old size: {}", pixmaps.error());
    }
    // If fitting fails, the old fitted size is kept.
    if (auto fitted = layers::fitted_layer_size(layer_texts_, box.width, box.height); fitted) fitted_size_ = *fitted;
    background_receiver_.reset();
    // The next render starts the full-size background worker.
    full_size_background_ = true;
    // What the window shows is of the old size: the next frame is due at once.
    *stale_picture_ = true;
    stopwatch.lap("background preview");

    // New pipelines replace the old ones; if creation fails, the old ones are kept.
    if (auto pipelines = gpu::SvgClockPipelines::create(gpu_.device, gpu_.configuration.format); pipelines) {
        pipelines_ = std::make_shared<const gpu::SvgClockPipelines>(std::move(*pipelines));
    } else {
        platform::log::warn(LOG_TARGET, "The pipelines stay as they were: {}", pipelines.error());
    }
    // Written after the pipelines are replaced, because the quad lives in the vertex buffer of
    // whichever pipelines are current.
    write_quad(window);

    // The pass gives the element renderers a context for the new window, box, fitted size and
    // budget, with the new helpers.
    const auto pass = PreparationPass::begin({gpu_.device, gpu_.queue, *pipelines_, std::move(face), elements, window,
                                              box, fitted_size_, budget, std::move(crew)});
    // A face that cannot be parsed and any other failure to begin the pass both leave the element
    // renderers as they were.
    if (!pass && pass.error().unparsed) {
        platform::log::warn(LOG_TARGET, "Failed to parse SVG on resize: {}", pass.error().message);
        stop_drawing_if_ended(began_ends);
        return;
    }
    if (!pass) {
        platform::log::warn(LOG_TARGET, "Failed to re-prepare renderer on resize: {}", pass.error().message);
        stop_drawing_if_ended(began_ends);
        return;
    }
    // Each renderer is prepared on its own; one that fails is logged and the others still change
    // to the new size.
    for (auto& element : element_renderers_) {
        if (auto prepared = element->prepare((*pass)->context()); !prepared) {
            platform::log::warn(LOG_TARGET, "Failed to re-prepare renderer on resize: {}", prepared.error());
        }
    }
    stopwatch.lap("element renderers");
    stopwatch.total();
    // The resize's drawing may have made the process end, which stops later drawing.
    stop_drawing_if_ended(began_ends);
}

}  // namespace tavrin_core::renderer::svg_clock
