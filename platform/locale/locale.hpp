#pragma once
// What the user's locale says, read without touching the process's own locale.

#include <optional>
#include <string>

namespace platform::locale {

// The strftime formats of the time of day in the user's locale (LC_ALL,
// LC_TIME, LANG): the time (T_FMT) and the time with an AM/PM marker
// (T_FMT_AMPM). Nothing when that locale does not exist.
struct TimeFormats {
    std::string time;
    std::string time_ampm;
};
std::optional<TimeFormats> user_time_formats();

}  // namespace platform::locale
