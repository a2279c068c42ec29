/*
 * Reads the user's time-of-day formats through a separate locale object, so the process locale is
 * never changed.
 */
#include "platform/locale/locale.hpp"

#include <langinfo.h>
#include <locale.h>

namespace platform::locale {

std::optional<TimeFormats> user_time_formats() {
    const locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return std::nullopt;
    // Both strings are copied before freelocale, which may invalidate the pointers nl_langinfo_l
    // returned.
    TimeFormats formats{nl_langinfo_l(T_FMT, user), nl_langinfo_l(T_FMT_AMPM, user)};
    freelocale(user);
    return formats;
}

}  // namespace platform::locale
