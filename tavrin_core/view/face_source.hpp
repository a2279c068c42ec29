#pragma once
// Where a face comes from and what kind of face it is.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin_core::view {

class FaceFormat {
public:
    enum Value : std::uint8_t { Svg, Swf, Lottie };

    constexpr FaceFormat(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // By the path's extension in any letter case: .svg, .swf, .json or
    // .lottie. Any other gives "Unsupported file format: {path}. Supported:
    // .svg, .swf, .json".
    static std::expected<FaceFormat, std::string> from_path(std::string_view path);

    // "SVG Clock (metadata-driven)", "Flash SWF Animation (...)", "Lottie JSON Animation".
    std::string_view display_name() const noexcept;

private:
    Value value_;
};

class FaceSource {
public:
    struct File {
        std::string path;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Svg {
        std::string text;  // SVG held in memory, such as the built-in face
        friend bool operator==(const Svg&, const Svg&) = default;
    };
    using Content = std::variant<File, Svg>;

    // A face file; fails with the message of FaceFormat::from_path.
    static std::expected<FaceSource, std::string> from_path(std::string path);
    // SVG text in memory; cannot fail.
    static FaceSource from_svg_text(std::string text);

    const Content& content() const noexcept { return content_; }
    FaceFormat face_format() const noexcept { return face_format_; }

private:
    FaceSource(Content content, FaceFormat format) : content_(std::move(content)), face_format_(format) {}

    Content content_;
    FaceFormat face_format_;
};

}  // namespace tavrin_core::view
