// render_face: draws a face for one time and settings into PNG files, so that
// a person can look at what the clock would show.
//
//   render_face [--face FILE.svg] [--time HH:MM[:SS[.mmm]]] [--set KEY=VALUE]...
//               [--window WxH] --out DIR
//
// Writes to DIR:
//   drawing.png    the whole face recoloured for its style, without its hidden parts,
//                  fitted into the face box
//   layer_NN.png   each present static layer, as the renderer rasterises it
//   composite.png  the window as the clock shows it: background, layers, moving
//                  parts and badge, composed on the CPU
// Settings start from the built-in face's schema defaults, as every run's do.

#include "platform/raster/pixmap.hpp"
#include "tavrin_core/renderer/svg_clock/geometry.hpp"
#include "tavrin_core/renderer/svg_clock/layers.hpp"
#include "tavrin_core/renderer/svg_clock/renderer.hpp"
#include "tavrin_core/renderer/svg_clock/style_check.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_core/svg/raster.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tools/face_composite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace raster = tavrin_core::svg::raster;
namespace settings = tavrin_core::settings;
using platform::raster::Pixmap;
using tavrin_core::ClockTime;

// main compares the error text with this exact string to tell a help request (exit 0) from a usage
// error (exit 2). A help message must therefore be this string alone, with nothing added.
constexpr std::string_view USAGE =
    "usage: render_face [--face FILE.svg] [--time HH:MM[:SS[.mmm]]] [--set KEY=VALUE]... [--window WxH] --out DIR\n"
    "Draws the built-in face, or FILE.svg, for the time (default: now) into PNG files in DIR.\n";

// An absent face means the built-in face, and an absent time means the local time when the run
// starts. The window is 1920x1080 unless --window replaces it.
struct Options {
    std::optional<fs::path> face;
    std::optional<ClockTime> time;
    std::vector<std::string> sets;
    std::uint32_t window_width = 1920;
    std::uint32_t window_height = 1080;
    fs::path out;
};

using Failure = std::unexpected<std::string>;

// Accepts only a whole string of decimal digits that fits in 32 bits. For example, "" fails, "12a"
// fails on its trailing character, and "4294967296" fails on overflow.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads up to three colon-separated fields against the limits 23, 59 and 59, with an optional
// three-digit millisecond tail. Traces: "13:37" gives 13:37:00.000. "13:37:42.050" gives
// 13:37:42.050. "13:37:42.5" fails because the tail is not three digits. "24:00" and "1:2:3:4"
// both fail. A non-zero tail after only HH:MM fails, but ".000" passes because millisecond stays
// 0.
std::expected<ClockTime, std::string> parse_time(std::string_view text) {
    const auto bad = Failure(fmt::format("--time {}: give HH:MM, HH:MM:SS or HH:MM:SS.mmm", text));
    std::uint32_t millisecond = 0;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        const auto ms = text.substr(dot + 1);
        const auto value = read_u32(ms);
        if (!value || ms.size() != 3) return bad;
        millisecond = *value;
        text = text.substr(0, dot);
    }
    std::uint32_t parts[3] = {0, 0, 0};
    const std::uint32_t limits[3] = {23, 59, 59};
    std::size_t count = 0;
    for (;;) {
        const auto colon = text.find(':');
        const auto value = read_u32(text.substr(0, colon));
        // count is tested first, so the limits table is never indexed at 3 when a fourth field
        // appears.
        if (count == 3 || !value || *value > limits[count]) return bad;
        parts[count++] = *value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2 || (millisecond != 0 && count < 3)) return bad;
    return ClockTime{parts[0], parts[1], parts[2], millisecond};
}

// Uses local wall-clock time. tm_sec can reach 60 in a leap second, so it is clamped to 59. The
// millisecond comes from the epoch count modulo 1000.
ClockTime now() {
    const auto time = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    return ClockTime{static_cast<std::uint32_t>(local.tm_hour), static_cast<std::uint32_t>(local.tm_min),
                     static_cast<std::uint32_t>(std::min(local.tm_sec, 59)), static_cast<std::uint32_t>(ms)};
}

// Every argument except --help and -h takes the next argument as its value. A later --face,
// --time, --window or --out replaces an earlier one, while each --set is added to a list. --out is
// the only required option.
std::expected<Options, std::string> parse_arguments(std::span<char*> args) {
    Options options;
    bool have_out = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") return Failure(std::string(USAGE));
        if (i + 1 >= args.size()) return Failure(fmt::format("{} needs a value\n{}", arg, USAGE));
        const std::string_view value = args[++i];
        if (arg == "--face") {
            options.face = fs::path(value);
        } else if (arg == "--time") {
            auto time = parse_time(value);
            if (!time) return Failure(time.error());
            options.time = *time;
        } else if (arg == "--set") {
            options.sets.emplace_back(value);
        } else if (arg == "--window") {
            // "800x600" splits at the first 'x' into 800 and 600. Without an 'x', the height is
            // missing and the value is rejected.
            const auto x = value.find('x');
            const auto w = read_u32(value.substr(0, x));
            const auto h = x == std::string_view::npos ? std::nullopt : read_u32(value.substr(x + 1));
            if (!w || !h || *w == 0 || *h == 0 || *w > platform::raster::MAX_PIXMAP_SIDE ||
                *h > platform::raster::MAX_PIXMAP_SIDE)
                return Failure(fmt::format("--window {}: give WIDTHxHEIGHT, each 1 to {}", value,
                                           platform::raster::MAX_PIXMAP_SIDE));
            options.window_width = *w;
            options.window_height = *h;
        } else if (arg == "--out") {
            options.out = fs::path(value);
            have_out = true;
        } else {
            return Failure(fmt::format("unknown argument {}\n{}", arg, USAGE));
        }
    }
    if (!have_out) return Failure(fmt::format("--out is missing\n{}", USAGE));
    return options;
}

// The schema's defaults with the --set values over them.
std::expected<settings::Settings, std::string> run_settings(std::span<const std::string> sets) {
    settings::Settings chosen;
    for (const auto& set : sets) {
        const auto eq = set.find('=');
        const std::string_view key = std::string_view(set).substr(0, eq);
        const auto* def = std::find_if(tavrin_windows::BUILTIN_SETTINGS.begin(), tavrin_windows::BUILTIN_SETTINGS.end(),
                                       [&](const settings::SettingDef& d) { return d.key == key; });
        if (eq == std::string::npos || def == tavrin_windows::BUILTIN_SETTINGS.end()) {
            std::string keys;
            for (const auto& d : tavrin_windows::BUILTIN_SETTINGS) keys += fmt::format(" {}", d.key);
            return Failure(fmt::format("--set {}: give KEY=VALUE with one of the keys{}", set, keys));
        }
        auto value = settings::SettingKind::parse(def->kind, std::string_view(set).substr(eq + 1));
        if (!value)
            return Failure(fmt::format("--set {}: {} must be {}", set, key, settings::SettingKind::describe(def->kind)));
        chosen.set(std::string(key), *value);
    }
    return settings::with_defaults(std::move(chosen), tavrin_windows::BUILTIN_SETTINGS);
}

// The face as the program reads it.
std::expected<std::string, std::string> read_face(const fs::path& path) {
    // Goes through the renderer's own file reader, so a bad file fails with the same message the
    // clock would give.
    auto text = tavrin_core::renderer::svg_clock::read_face_file(path.string());
    if (!text) return Failure(fmt::format("cannot read {}: {}", path.string(), text.error()));
    return std::move(*text);
}

// Encodes first, so a failed encode leaves no file behind. The stream is checked after the write,
// which catches both a failed open and a failed write.
std::expected<void, std::string> write_png(const Pixmap& pixmap, const fs::path& path) {
    auto png = pixmap.encode_png();
    if (!png) return Failure(fmt::format("{}: {}", path.string(), png.error()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    if (!out) return Failure(fmt::format("cannot write {}", path.string()));
    std::printf("  wrote %s (%ux%u)\n", path.string().c_str(), pixmap.width(), pixmap.height());
    return {};
}

// Every step that can reject the face or the settings runs before the output folder is made. A bad
// face therefore leaves no folder behind, which the test checks.
std::expected<void, std::string> run(const Options& options) {
    std::string text;
    if (options.face) {
        auto read = read_face(*options.face);
        if (!read) return Failure(read.error());
        text = std::move(*read);
    } else {
        text = std::string(tavrin_windows::BUILTIN_FACE_SVG);
    }
    auto chosen = run_settings(options.sets);
    if (!chosen) return Failure(chosen.error());
    const ClockTime time = options.time.value_or(now());
    auto first = face_composite::first_drawing(std::move(text), *chosen, time);
    if (!first) return Failure(first.error());
    const auto& face = first->face;
    const auto& restyle = first->restyle;
    const auto background = first->background;

    namespace layers = tavrin_core::renderer::svg_clock::layers;
    const raster::PixelSize window_size{options.window_width, options.window_height};
    // The face box comes from the window and the style's size share. Layers and the drawing are
    // rasterised at the box's size, not at the window's size.
    const auto face_box = tavrin_core::renderer::svg_clock::geometry::face_box(window_size, restyle.size_share);
    auto fitted = layers::fitted_layer_size(restyle.layer_texts, face_box.width, face_box.height);
    if (!fitted) return Failure(fitted.error());

    std::printf("time %02u:%02u:%02u.%03u, window %ux%u, size share %g, face box %ux%u, drawing %ux%u\n", time.hour,
                time.minute, time.second, time.millisecond, options.window_width, options.window_height,
                static_cast<double>(restyle.size_share), face_box.width, face_box.height, fitted->width,
                fitted->height);
    for (const auto& [key, value] : *chosen) std::printf("  %s = %s\n", key.c_str(), value.fmt_debug().c_str());
    std::size_t present = 0;
    // Absent layers count toward the total but not toward the present count.
    for (const auto& layer : restyle.layer_texts) present += layer.has_value();
    std::printf("%zu clock elements shown, %zu layers (%zu present)\n", restyle.clock_elements.size(),
                restyle.layer_texts.size(), present);
    for (const auto& element : restyle.clock_elements) {
        // Each transform variant holds either an angle formula or a value formula. The one it has
        // is evaluated at the run's time and printed beside the element's id.
        const auto& formula = std::visit([](const auto& t) -> const auto& {
            if constexpr (requires { t.angle_expr; }) return t.angle_expr;
            else return t.value_expr;
        }, element.transform);
        std::printf("  %-20s %g\n", element.id.c_str(), static_cast<double>(formula.evaluate_f32(time)));
    }

    std::error_code error;
    fs::create_directories(options.out, error);
    if (error) return Failure(fmt::format("cannot make {}: {}", options.out.string(), error.message()));

    // The face as its style shows it: the recoloured text keeps hidden parts,
    // which only the layer cut removes.
    const auto hidden = face.metadata.recolor_ops(face.last_style->values).hidden_ids;
    const std::vector<std::string_view> hidden_views(hidden.begin(), hidden.end());
    auto shown = tavrin_core::svg::processor::split_at_elements(restyle.face->text(), hidden_views, {}, {});
    if (!shown) return Failure(shown.error());
    auto drawing = raster::rasterize_svg(shown->front()->text, face_box.width, face_box.height);
    if (!drawing) return Failure(drawing.error());
    if (auto written = write_png(*drawing, options.out / "drawing.png"); !written) return written;

    auto pixmaps = layers::rasterize_layers(restyle.layer_texts, face_box.width, face_box.height);
    if (!pixmaps) return Failure(pixmaps.error());
    // Absent layers are skipped but keep their index, so layer_NN always matches the layer's
    // position in the style.
    for (std::size_t i = 0; i < pixmaps->size(); ++i) {
        if (!(*pixmaps)[i]) continue;
        if (auto written = write_png(*(*pixmaps)[i], options.out / fmt::format("layer_{:02}.png", i)); !written)
            return written;
    }

    // Uses the recoloured face text, not the cut drawing. Parts left out are reported as warnings
    // and do not fail the run.
    auto composed = face_composite::compose_window(restyle.face->text(), *pixmaps, restyle.clock_elements, time,
                                                   window_size, face_box, *fitted, background);
    if (!composed) return Failure(composed.error());
    for (const auto& part : composed->left_out) std::fprintf(stderr, "render_face: left out %s\n", part.c_str());
    return write_png(composed->window, options.out / "composite.png");
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program name. The max guards against an argc of 0.
    auto options = parse_arguments(std::span<char*>(argv + 1, static_cast<std::size_t>(std::max(argc - 1, 0))));
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        // Exits 0 for help, 2 for a bad argument, and 1 when the run itself fails.
        return options.error() == USAGE ? 0 : 2;
    }
    if (auto done = run(*options); !done) {
        std::fprintf(stderr, "render_face: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
