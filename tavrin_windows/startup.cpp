#include "tavrin_windows/startup.hpp"

#include "calcmark/text.hpp"

#include <charconv>

namespace tavrin_windows {

Mode choose_mode(std::span<const std::string> arguments, const std::function<bool(const std::string&)>& exists) {
    if (arguments.empty()) return Mode::BuiltinFace;
    const std::string& first = arguments.front();
    // Lower-casing can only make a two-byte switch out of ASCII letters, so
    // ASCII lower-casing decides as Unicode's would, also for bytes that are
    // not UTF-8.
    std::string key = first.substr(0, first.find(':'));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (key.size() == 2) {
        if (key == "/s" || key == "-s") return Mode::BuiltinFace;
        if (key == "/c" || key == "-c") return Mode::Dialog;
        if (key == "/p" || key == "-p") return Mode::Preview;
    }
    const bool face_suffix = first.size() >= 4 && (first.ends_with(".svg") || first.ends_with(".swf"));
    return face_suffix || exists(first) ? Mode::FaceFile : Mode::BuiltinFace;
}

std::optional<std::uint64_t> parse_preview_handle(std::string_view text) {
    text = calcmark::text::trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string error_report(std::string_view message) {
    return "Error: " + calcmark::text::debug_quote(message) + "\n";
}

}  // namespace tavrin_windows
