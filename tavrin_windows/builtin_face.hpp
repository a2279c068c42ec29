#pragma once
// The face the program carries: Lumset, a binary clock. Its id names the
// settings' registry key and the dialog's title; its schema is the settings
// schema of every run, a face file's too.

#include "tavrin_core/settings/settings.hpp"

#include <array>
#include <string_view>

namespace tavrin_windows {

inline constexpr std::string_view BUILTIN_FACE_ID = "Lumset";

// In dialog order, which is also the order of registry reads and writes.
inline constexpr std::array<tavrin_core::settings::SettingDef, 6> BUILTIN_SETTINGS = {{
    {"backgroundcolor", "Background color", tavrin_core::settings::SettingKind::Color{{0x20, 0x45, 0x45}}},
    {"hourcolor", "Hour color", tavrin_core::settings::SettingKind::Color{{0xb0, 0xcb, 0x1f}}},
    {"minutecolor", "Minute color", tavrin_core::settings::SettingKind::Color{{0xa8, 0xd4, 0xaf}}},
    {"secondcolor", "Second ring color", tavrin_core::settings::SettingKind::Color{{0x66, 0xc3, 0xd0}}},
    {"seconds", "Seconds", tavrin_core::settings::SettingKind::Boolean{true}},
    {"size", "Size, %", tavrin_core::settings::SettingKind::Number{90, 50, 100}},
}};

// The face's SVG document, UTF-8, with its metadata block as the root's last
// child. Refers to bytes built into the program.
extern const std::string_view& BUILTIN_FACE_SVG;

}  // namespace tavrin_windows
