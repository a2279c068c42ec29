#include "tavrin_core/renderer/message.hpp"
#include "tavrin_core/view/view.hpp"

namespace tavrin_core::view {

ViewServices real_view_services() {
    ViewServices services;
    services.monotonic = timing::real_monotonic_clock();
    services.wall = [] { return std::chrono::system_clock::now(); };
    services.local_time = local_clock_time;
    services.start_clock = [](const FaceSource&, std::shared_ptr<platform::window::Window>, const settings::Settings&)
        -> std::expected<std::unique_ptr<renderer::PreparingRenderer>, renderer::RendererError> {
        return std::unexpected(renderer::RendererError::failed("The clock renderer is not part of this build"));
    };
    services.message_screen = [](std::shared_ptr<platform::window::Window> window, std::string title,
                                 std::vector<std::string> lines)
        -> std::expected<std::unique_ptr<renderer::Renderer>, std::string> {
        return renderer::MessageRenderer::create(std::move(window), std::move(title), std::move(lines));
    };
    return services;
}

}  // namespace tavrin_core::view
