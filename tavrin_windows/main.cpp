// tavrin: the clock screensaver. Full screen with the built-in face (no
// argument, /s), the settings dialog (/c), a live preview inside another window
// (/p <window id>), or full screen with a face file (path.svg); settings can be
// overridden with --key value.

#include "platform/gpu/gpu.hpp"
#include "platform/log/log.hpp"
#include "platform/memory/memory.hpp"
#include "platform/svglib/drawing.hpp"
#include "platform/window/event_loop.hpp"
#include "tavrin_core/app/app.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tavrin_windows/config_dialog.hpp"
#include "tavrin_windows/registry_store.hpp"
#include "tavrin_windows/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrin_windows {
namespace {

constexpr std::string_view TARGET = "tavrin_windows";

namespace settings = tavrin_core::settings;

void report_error(std::string_view message) { std::fputs(error_report(message).c_str(), stderr); }

void run_dialog() {
    const settings::Settings stored = registry_store::load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS);
    // The settings of an OK are stored while the dialog is still up, so that it
    // can tell the user when they could not be.
    const config_dialog::SaveSettings save = [](const settings::Settings& chosen) -> std::expected<void, std::string> {
        if (auto saved = registry_store::save_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS, chosen); !saved) {
            platform::log::error(TARGET, "Cannot save settings: {}", saved.error().message());
            return std::unexpected(saved.error().message());
        }
        return {};
    };
    const auto dialog = config_dialog::load_module();
    const auto shown = dialog ? (*dialog)->show_settings_dialog(BUILTIN_FACE_ID, APP_VERSION, NOTICE_LINE,
                                                                BUILTIN_SETTINGS, stored, save)
                              : std::unexpected(dialog.error());
    if (!shown) platform::log::error(TARGET, "Cannot show settings dialog: {}", shown.error());
}

// Stored values, then the command line's overrides, then the defaults, with
// "auto" hour formats made the system's.
settings::Settings run_settings(std::span<const std::string> arguments) {
    settings::Settings chosen = registry_store::load_settings(BUILTIN_FACE_ID, BUILTIN_SETTINGS);
    for (const auto& [key, value] : settings::from_args(arguments, BUILTIN_SETTINGS)) chosen.set(key, value);
    return settings::resolve_time_format(settings::with_defaults(std::move(chosen), BUILTIN_SETTINGS));
}

// The preview's parent from the second argument, or nothing (logged) when it
// names no window.
std::optional<tavrin_core::app::PreviewParent> preview_parent(platform::window::EventLoop& loop,
                                                              const std::string& argument) {
    if (const auto handle = parse_preview_handle(argument)) {
        if (const auto size = loop.foreign_window_size(*handle)) {
            return tavrin_core::app::PreviewParent{*handle, std::max(size->width, 1u), std::max(size->height, 1u)};
        }
    }
    platform::log::error(TARGET, "Invalid preview window handle: {}", argument);
    return std::nullopt;
}

int run_clock(Mode mode, std::span<const std::string> arguments) {
    // The SVG library's process starts while the display and the window are made.
    platform::svglib::drawing::start();
    platform::memory::set_up_for_long_runs();
    // Kept until the process ends: the driver preload may still be using the X
    // display when the run is over, and closing it under the preload can crash.
    static auto loop = platform::window::EventLoop::create();
    if (!loop) {
        report_error(loop.error());
        return 1;
    }
    std::optional<tavrin_core::app::App> app;
    if (mode == Mode::FaceFile) {
        auto made = tavrin_core::app::App::from_face_file(arguments.front(), UPDATE_INTERVAL_MS);
        if (!made) {
            report_error(made.error());
            return 1;
        }
        app.emplace(std::move(*made));
    } else {
        app.emplace(tavrin_core::app::App::from_svg_text(std::string(BUILTIN_FACE_SVG), UPDATE_INTERVAL_MS));
    }
    app->set_settings(run_settings(arguments));
    if (mode == Mode::Preview) {
        app->preview_parent = preview_parent(*loop, arguments[1]);
    } else {
        loop->set_cursor_visible(false);
        app->fullscreen = true;
        app->exit_on_input = true;
    }
    // The driver loads while the window and the face are made. Not before the
    // pointer is hidden: that loads a library, which would wait for the driver.
    platform::gpu::preload_driver({loop->native_display()});
    auto ran = loop->run(*app);
    app.reset();
    if (!ran) {
        report_error(ran.error());
        return 1;
    }
    return 0;
}

int run(std::span<const std::string> arguments) {
    const auto exists = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
    const Mode mode = choose_mode(arguments, exists);
    switch (mode) {
        case Mode::Dialog:
            run_dialog();
            return 0;
        case Mode::Preview:
            if (arguments.size() < 2) {
                platform::log::error(TARGET, "Preview mode requires window handle");
                return 1;
            }
            return run_clock(mode, arguments);
        case Mode::BuiltinFace:
        case Mode::FaceFile:
            return run_clock(mode, arguments);
    }
    return 0;
}

}  // namespace
}  // namespace tavrin_windows

int main(int argc, char** argv) {
    platform::memory::share_arenas();
    platform::log::init_from_environment();
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const int code = tavrin_windows::run(arguments);
    // Workers the clock abandoned may still be running: end here, without
    // tearing down what they use under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
