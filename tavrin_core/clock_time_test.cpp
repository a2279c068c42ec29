// The clock time follows the system's time zone while the program runs: a child
// process replaces /etc/localtime inside a mount namespace of its own, so the
// machine's zone is never touched.

#include "tavrin_core/clock_time.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin_core {
namespace {

using namespace std::chrono_literals;

// A zone a fixed offset east of UTC, in the TZif form the C library reads: no
// transitions, one local time type.
std::string fixed_zone(std::int32_t offset_seconds, const std::string& abbreviation) {
    std::string file = "TZif";
    file.append(16, '\0');  // version 1, reserved bytes
    const auto put = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    // UT/local and standard/wall indicators, leap seconds, transitions, types, abbreviation bytes.
    for (std::uint32_t count : {0u, 0u, 0u, 0u, 1u, static_cast<std::uint32_t>(abbreviation.size() + 1)}) put(count);
    put(static_cast<std::uint32_t>(offset_seconds));
    file.push_back('\0');  // not daylight saving time
    file.push_back('\0');  // abbreviation at byte 0
    file += abbreviation;
    file.push_back('\0');
    return file;
}

// What the child found: 0 when the clock followed both zones.
enum Outcome : int {
    FOLLOWED = 0,
    FIRST_ZONE_MISSED = 1,
    REREAD_WITHIN_THE_SECOND = 2,
    SECOND_ZONE_MISSED = 3,
    NO_NAMESPACE = 77,
};

// In the child: /etc/localtime becomes `first`, then `second`, and the clock time
// of one UTC noon is read under each.
int read_under_replaced_zones(const std::string& first, const std::string& second) {
    unsetenv("TZ");
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 && unshare(CLONE_NEWNS) != 0) return NO_NAMESPACE;
    // Nothing mounted here reaches the machine's own namespace.
    (void)mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount(first.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return NO_NAMESPACE;

    const auto noon = std::chrono::system_clock::time_point(12h);
    if (local_clock_time(noon) != ClockTime{15, 0, 0, 0}) return FIRST_ZONE_MISSED;
    // The administrator puts another zone in place, as a new file.
    if (mount(second.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) return NO_NAMESPACE;
    // Within the second already read the zone is not looked at again: frames cost no file check.
    if (local_clock_time(noon + 500ms) != ClockTime{15, 0, 0, 500}) return REREAD_WITHIN_THE_SECOND;
    if (local_clock_time(noon + 1s) != ClockTime{17, 0, 1, 0}) return SECOND_ZONE_MISSED;
    return FOLLOWED;
}

TEST(LocalClockTime, FollowsTheSystemZoneWhenItIsReplacedDuringTheRun) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("tavrin_zone_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string first = (dir / "plus3").string(), second = (dir / "plus5").string();
    std::ofstream(first, std::ios::binary) << fixed_zone(3 * 3600, "PTH");
    std::ofstream(second, std::ios::binary) << fixed_zone(5 * 3600, "PFV");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(read_under_replaced_zones(first, second));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
    if (WEXITSTATUS(status) == NO_NAMESPACE) GTEST_SKIP() << "this machine gives no private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), FOLLOWED) << "1: the first zone was not read, 2: the zone was read again within "
                                                 "a second, 3: the replaced zone was not followed";
}

}  // namespace
}  // namespace tavrin_core
