#pragma once
// The program's start-up: which mode the command line asks for, the preview
// handle, and the settings of a run.

#include "tavrin_core/settings/settings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin_windows {

// The clock's update interval.
inline constexpr std::uint64_t UPDATE_INTERVAL_MS = 1000;
// Shown in the settings dialog.
inline constexpr std::string_view APP_VERSION = "2.9.0-1";
inline constexpr std::string_view NOTICE_LINE = "\u00a9 2026 Tavrin authors";
static_assert(NOTICE_LINE.size() == 22);

enum class Mode {
    // Full screen with the built-in face: no argument, /s or anything unknown.
    BuiltinFace,
    // The settings dialog: /c.
    Dialog,
    // Inside the window whose handle is the second argument: /p.
    Preview,
    // Full screen with the face file named by the first argument.
    FaceFile,
};

// The mode for the arguments after the program's path. The first argument's
// text up to its first ':', lower-cased, is a switch when it is exactly two
// bytes: /s or -s, /c or -c, /p or -p. Otherwise it names a face file when it
// ends in ".svg" or ".swf" (byte for byte) or `exists` says there is such a
// file or directory.
Mode choose_mode(std::span<const std::string> arguments, const std::function<bool(const std::string&)>& exists);

// A preview window handle: white space trimmed, an optional '+' and one or
// more decimal digits that fit 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_preview_handle(std::string_view text);

// "Error: " and the error's debug text, as main reports an error.
std::string error_report(std::string_view message);

}  // namespace tavrin_windows
