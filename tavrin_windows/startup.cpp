/*
 * Decides how the program starts from its command line. choose_mode reads only the first argument,
 * testing for a switch before a face file. parse_preview_handle turns a handle's text into a
 * number, and error_report formats a message.
 */
#include "tavrin_windows/startup.hpp"

#include "calcmark/text.hpp"
#include "platform/text/ascii.hpp"

#include <charconv>

namespace tavrin_windows {

Mode choose_mode(std::span<const std::string> arguments, const std::function<bool(const std::string&)>& exists) {
    if (arguments.empty()) return Mode::BuiltinFace;
    const std::string& first = arguments.front();
    // Lower-casing can only make a two-byte switch out of ASCII letters, so
    // ASCII lower-casing decides as Unicode's would, also for bytes that are
    // not UTF-8.
    const std::string_view key = std::string_view(first).substr(0, first.find(':'));
    const auto is = [key](std::string_view a, std::string_view b) {
        return platform::text::ascii_iequals(key, a) || platform::text::ascii_iequals(key, b);
    };
    if (is("/s", "-s")) return Mode::BuiltinFace;
    if (is("/c", "-c")) return Mode::Dialog;
    if (is("/p", "-p")) return Mode::Preview;
    // Suffixes match by case and are tested on the whole argument, colon included. `exists` is
    // asked only when no suffix matched, so "clock.svg" needs no file while "clock.SVG" does.
    const bool face_suffix = first.size() >= 4 && (first.ends_with(".svg") || first.ends_with(".swf"));
    return face_suffix || exists(first) ? Mode::FaceFile : Mode::BuiltinFace;
}

std::optional<std::uint64_t> parse_preview_handle(std::string_view text) {
    text = calcmark::text::trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Checking every byte first turns away signs, blanks and "0x". That leaves from_chars only
    // overflow to report, as for "18446744073709551616".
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
