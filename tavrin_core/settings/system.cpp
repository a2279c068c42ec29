#include "tavrin_core/settings/system.hpp"

#include "platform/locale/locale.hpp"
#include "platform/log/log.hpp"



namespace tavrin_core::settings::system {
namespace {

constexpr std::string_view TARGET = "tavrin_core::settings::system";

// What strftime does for "%r" when the locale leaves its AM/PM format empty.
constexpr std::string_view DEFAULT_AMPM_FORMAT = "%I:%M:%S %p";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_literal(std::string& picture, char c) {
    if (c == '\'') {
        picture += "''";
    } else if (is_ascii_letter(c)) {
        // Letters are picture codes unless quoted.
        picture += '\'';
        picture += c;
        picture += '\'';
    } else {
        picture += c;
    }
}

// `expand` is false inside "%r", so a locale whose AM/PM format names "%r"
// again cannot recurse.
void convert(std::string& picture, std::string_view format, std::string_view ampm_format, bool expand) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            append_literal(picture, format[i]);
            continue;
        }
        // glibc flags and widths ("%-I", "%_H", "%02M") and the E/O modifiers
        // change only the digits' form.
        ++i;
        while (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0' || format[i] == '^' ||
                                     format[i] == '#' || (format[i] >= '1' && format[i] <= '9'))) {
            ++i;
        }
        if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
        if (i >= format.size()) break;
        switch (format[i]) {
            case 'H': picture += "HH"; break;
            case 'k': picture += "H"; break;
            case 'I': picture += "hh"; break;
            case 'l': picture += "h"; break;
            case 'M': picture += "mm"; break;
            case 'S': picture += "ss"; break;
            case 'p':
            case 'P': picture += "tt"; break;
            case 'R': picture += "HH:mm"; break;
            case 'T': picture += "HH:mm:ss"; break;
            case 'r':
                if (expand) convert(picture, ampm_format.empty() ? DEFAULT_AMPM_FORMAT : ampm_format, {}, false);
                break;
            case 'n': picture += '\n'; break;
            case 't': picture += '\t'; break;
            case '%': picture += '%'; break;
            default: break;  // dates, zones and the like: not part of a time picture
        }
    }
}

}  // namespace

std::string time_picture(std::string_view format, std::string_view ampm_format) {
    std::string picture;
    convert(picture, format, ampm_format, true);
    return picture;
}

HourFormat hour_format_of_picture(std::string_view picture) {
    return picture.find('t') != std::string_view::npos ? HourFormat::Hours12 : HourFormat::Hours24;
}

HourFormat time_format() {
    HourFormat format = HourFormat::Hours24;
    if (const auto formats = platform::locale::user_time_formats()) {
        format = hour_format_of_picture(time_picture(formats->time, formats->time_ampm));
    }
    platform::log::info(TARGET, "System time format: {} hours", format == HourFormat::Hours12 ? "12" : "24");
    return format;
}

}  // namespace tavrin_core::settings::system
