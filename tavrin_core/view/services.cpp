/*
 * Builds the ViewServices used outside tests. Monotonic time comes from the timing module's real
 * clock and wall time from the system clock. Local time goes through local_clock_time, clock
 * preparation through SvgClockRenderer::from_source drawing into the window, and the no-GPU screen
 * through MessageRenderer::create.
 */
#include "tavrin_core/renderer/message.hpp"
#include "tavrin_core/renderer/svg_clock/renderer.hpp"
#include "tavrin_core/view/view.hpp"

namespace tavrin_core::view {

ViewServices real_view_services() {
    ViewServices services;
    services.monotonic = timing::real_monotonic_clock();
    services.wall = [] { return std::chrono::system_clock::now(); };
    services.local_time = local_clock_time;
    services.start_clock = [](const FaceSource& face, std::shared_ptr<platform::window::Window> window,
                              const settings::Settings& settings)
        -> std::expected<std::unique_ptr<renderer::PreparingRenderer>, renderer::RendererError> {
        // The lambda takes its own copy of the shared window pointer, so it can move that copy
        // into the window target.
        return renderer::svg_clock::SvgClockRenderer::from_source(face, renderer::svg_clock::window_target(std::move(window)),
                                                            settings);
    };
    services.message_screen = [](std::shared_ptr<platform::window::Window> window, std::string title,
                                 std::vector<std::string> lines)
        -> std::expected<std::unique_ptr<renderer::Renderer>, std::string> {
        return renderer::MessageRenderer::create(std::move(window), std::move(title), std::move(lines));
    };
    return services;
}

}  // namespace tavrin_core::view
