#pragma once
// The operating system's 12/24-hour preference, from the user's locale.

#include "tavrin_core/settings/settings.hpp"

#include <string>
#include <string_view>

namespace tavrin_core::settings::system {

// Hours12 or Hours24 (never Auto) after the time picture of the user's
// locale; a locale that cannot be read counts as 24 hours. Logs the result.
HourFormat time_format();

// The locale's strftime time format written as a time picture in the
// h/H/m/s/t notation ("%I:%M:%S %p" gives "hh:mm:ss tt"). `ampm_format`
// stands for "%r"; literal letters are quoted ('h'), and conversions that
// have no place in a time picture are left out.
std::string time_picture(std::string_view format, std::string_view ampm_format);

// A picture showing an AM/PM marker ("t" anywhere) is 12-hour time.
HourFormat hour_format_of_picture(std::string_view picture);

}  // namespace tavrin_core::settings::system
