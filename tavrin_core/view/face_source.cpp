#include "tavrin_core/view/face_source.hpp"

#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "tavrin_core/view/log_target.hpp"

#include <fmt/format.h>

namespace tavrin_core::view {

std::expected<FaceFormat, std::string> FaceFormat::from_path(std::string_view path) {
    // The extensions are ASCII, and no other character lower-cases to an ASCII
    // letter of them, so an ASCII comparison of the end decides exactly as
    // lower-casing the whole path would.
    using platform::text::ascii_iends_with;
    if (ascii_iends_with(path, ".svg")) return FaceFormat(Svg);
    if (ascii_iends_with(path, ".swf")) return FaceFormat(Swf);
    if (ascii_iends_with(path, ".json") || ascii_iends_with(path, ".lottie")) return FaceFormat(Lottie);
    return std::unexpected(fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", path));
}

std::string_view FaceFormat::display_name() const noexcept {
    switch (value_) {
        case Svg: return "SVG Clock (metadata-driven)";
        case Swf: return "Flash SWF Animation (Flash Player)";
        case Lottie: return "Lottie JSON Animation";
    }
    return "SVG Clock (metadata-driven)";
}

std::expected<FaceSource, std::string> FaceSource::from_path(std::string path) {
    const auto format = FaceFormat::from_path(path);
    if (!format) return std::unexpected(format.error());
    platform::log::info(LOG_TARGET, "Detected format: {}", format->display_name());
    return FaceSource(File{std::move(path)}, *format);
}

FaceSource FaceSource::from_svg_text(std::string text) {
    const FaceFormat format(FaceFormat::Svg);
    platform::log::info(LOG_TARGET, "Detected format: {}", format.display_name());
    return FaceSource(Svg{std::move(text)}, format);
}

}  // namespace tavrin_core::view
