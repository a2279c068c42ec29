/*
 * Checks the conversion of strftime time formats to h/H/m/s/t time pictures, the 12-or-24-hour
 * judgement of a picture, and the fallback when the locale cannot be read. One table pairs each
 * format and AM/PM format with its picture and hour count, so every row exercises both functions.
 */
#include "tavrin_core/settings/system.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavrin_core::settings::system {
namespace {

// Letters outside conversions are quoted one by one and an apostrophe is doubled, as in "%H
// o'clock". %Z and other non-time conversions vanish but the text around them stays, and a
// trailing lone "%" is dropped. When the AM/PM format names "%r" again, the inner "%r" expands to
// nothing, leaving " tt".
TEST(TimePicture, ConvertsLocaleFormatsAndJudgesTheAmPmMarker) {
    const struct {
        const char* format;
        const char* ampm_format;
        const char* picture;
        HourFormat::Value hours;
    } cases[] = {
        // C and POSIX
        {"%H:%M:%S", "%I:%M:%S %p", "HH:mm:ss", HourFormat::Hours24},
        // en_US: T_FMT is "%r"
        {"%r", "%I:%M:%S %p", "hh:mm:ss tt", HourFormat::Hours12},
        // "%r" with no AM/PM format of the locale falls back as strftime does
        {"%r", "", "hh:mm:ss tt", HourFormat::Hours12},
        {"%l:%M:%S %P %Z", "", "h:mm:ss tt ", HourFormat::Hours12},
        {"%T", "", "HH:mm:ss", HourFormat::Hours24},
        {"%R", "", "HH:mm", HourFormat::Hours24},
        {"%k.%M", "", "H.mm", HourFormat::Hours24},
        {"%OH:%EM:%-S", "", "HH:mm:ss", HourFormat::Hours24},
        // ja_JP style literal text, and Latin letters quoted as literals
        {"%H時%M分%S秒", "", "HH時mm分ss秒", HourFormat::Hours24},
        {"%Hh%M", "", "HH'h'mm", HourFormat::Hours24},
        {"%p%I時%M分", "", "tthh時mm分", HourFormat::Hours12},
        {"%H o'clock", "", "HH 'o''''c''l''o''c''k'", HourFormat::Hours24},
        // recursion through %r stops
        {"%r", "%r %p", " tt", HourFormat::Hours12},
        {"%H%%", "", "HH%", HourFormat::Hours24},
        {"", "", "", HourFormat::Hours24},
        {"%", "", "", HourFormat::Hours24},
    };
    for (const auto& c : cases) {
        const std::string picture = time_picture(c.format, c.ampm_format);
        EXPECT_EQ(picture, c.picture) << c.format;
        EXPECT_EQ(hour_format_of_picture(picture), c.hours) << c.format;
    }
}

// Only a lower-case "t" marks 12-hour time, so a "T" still counts as 24 hours.
TEST(TimePicture, WindowsStylePicturesAreJudgedByTheMarker) {
    EXPECT_EQ(hour_format_of_picture("h:mm:ss tt"), HourFormat::Hours12);
    EXPECT_EQ(hour_format_of_picture("HH:mm:ss"), HourFormat::Hours24);
    EXPECT_EQ(hour_format_of_picture("HH:mm:ss T"), HourFormat::Hours24);
}

// LC_ALL is pointed at a locale name that does not exist. Its old value is copied first, because a
// later setenv may overwrite the storage getenv returned. The old value is put back, or LC_ALL is
// unset, before the checks run.
TEST(SystemTimeFormat, ALocaleThatCannotBeReadCountsAs24Hours) {
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("LC_ALL", "xx_XX.no-such-locale", 1);
    platform::log::Capture capture;
    const HourFormat format = time_format();
    if (keep) {
        ::setenv("LC_ALL", keep->c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    EXPECT_EQ(format, HourFormat::Hours24);
    EXPECT_EQ(capture.records(), (std::vector<platform::log::Record>{{platform::log::Level::Info,
                                                                      "tavrin_core::settings::system",
                                                                      "System time format: 24 hours"}}));
}

}  // namespace
}  // namespace tavrin_core::settings::system
