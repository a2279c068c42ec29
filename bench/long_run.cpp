// Long runs of the program on a private Xvfb, on demand:
//
//   bench_long_run [--minutes M] [--program PATH] [builtin] [restyle] [preview]
//
// builtin  the built-in face full screen (1920 x 1080) for 30 minutes;
// restyle  a face whose style follows the seconds with a fade, so it restyles
//          and crossfades every second, full screen for 30 minutes;
// preview  a preview whose parent window is resized every 300 ms, 5 minutes.
// --minutes sets the length of every run chosen. Each run reports whether the
// program lived to the end, the warnings and errors of its log, its resident
// memory after the warm-up (a minute, or a fifth of a shorter run) as the
// medians of the first and the last fifth of one sample a second, the last at
// most 2 MB over the first, with the least and the most, and whether its last picture
// is the render tool's composite of the time it shows. The exit code is 1 when
// a run failed one of those checks; the logs are then kept.

#include "platform/window/testing/user.hpp"
#include "platform/window/testing/xvfb.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tavrin_windows/testing/picture.hpp"
#include "tavrin_windows/testing/program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::window::testing::ForeignWindow;
using platform::window::testing::User;
using platform::window::testing::Xvfb;
using tavrin_core::svg::raster::PixelSize;
using tavrin_windows::testing::Program;
using Clock = std::chrono::steady_clock;

constexpr PixelSize SCREEN{1920, 1080};
constexpr double FLAT_MB = 2.0;

// The ground's colour and a hand follow the seconds; the colour fades over
// 400 ms, so every second brings a restyle and a crossfade.
constexpr std::string_view RESTYLE_FACE = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300" viewBox="0 0 400 300">
  <rect id="ground" width="400" height="300" fill="#203040"/>
  <circle cx="200" cy="150" r="120" fill="none" stroke="#c0d0e0" stroke-width="4"/>
  <g id="hand"><rect x="197" y="40" width="6" height="112" fill="#ddeeff"/></g>
  <metadata><tavrin>
    <tint id="ground" from="#203040" value="mix(#802020, #208020, $second / 59.0)" fade="400"/>
    <rotate id="hand" value="$second * 6" center-x="200" center-y="150"/>
  </tavrin></metadata>
</svg>
)svg";

// The sizes a preview's parent goes through, in turn.
constexpr PixelSize PARENT_SIZES[] = {{320, 200}, {480, 300}, {400, 240}, {640, 400}, {300, 300}, {560, 320}};

struct Run {
    std::string name;
    std::chrono::seconds length;
};

struct Report {
    bool lived = false;
    std::vector<std::string> complaints;  // warning and error lines of the log
    double least_mb = 0, most_mb = 0;
    double first_mb = 0, last_mb = 0;  // medians of the first and the last fifth of the samples
    std::optional<std::size_t> last_apart;  // pixels off in the closest capture
    std::string note;
};

// The program's local time at that instant (it runs with TZ=UTC), a whole second.
tavrin_core::ClockTime utc_time(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return {static_cast<std::uint32_t>(parts.tm_hour), static_cast<std::uint32_t>(parts.tm_min),
            static_cast<std::uint32_t>(parts.tm_sec), 0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<std::string> complaints_in(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" WARN ") != std::string::npos || line.find(" ERROR ") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Captures the window until one matches the composite of this second or the
// last (a capture can fall on either side of a tick); the fewest pixels off.
std::size_t closest_picture(const User& user, std::uint64_t window, const std::string& face, PixelSize size) {
    const auto chosen = tavrin_core::settings::with_defaults({}, tavrin_windows::BUILTIN_SETTINGS);
    std::size_t best = SIZE_MAX;
    const auto give_up = Clock::now() + 10s;
    while (best != 0 && Clock::now() < give_up) {
        auto seen = platform::window::testing::capture_window(user.display(), window);
        const auto now = std::chrono::system_clock::now();
        if (!seen) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        for (const auto& time : {utc_time(now), utc_time(now - 1s)}) {
            auto expected = tavrin_windows::testing::expected_picture(face, chosen, time, size);
            if (!expected) {
                std::fprintf(stderr, "no composite: %s\n", expected.error().c_str());
                return SIZE_MAX;
            }
            best = std::min(best, tavrin_windows::testing::pixels_apart(*seen, *expected));
        }
        if (best != 0) {
            if (const char* dir = std::getenv("TAVRIN_SCREENSHOT_DIR")) {
                (void)tavrin_windows::testing::save_png(*seen, (std::filesystem::path(dir) / "long_run.png").string());
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    return best;
}

Report run_one(const Run& run, const std::string& program_path, const std::filesystem::path& dir) {
    Report report;
    auto server = Xvfb::start(SCREEN.width, SCREEN.height);
    if (!server) {
        report.note = server.error();
        return report;
    }
    auto user = User::connect(server->display());
    if (!user) {
        report.note = user.error();
        return report;
    }
    std::filesystem::create_directories(dir / "config");
    const std::string log_path = (dir / (run.name + ".log")).string();
    std::filesystem::remove(log_path);

    std::string face(tavrin_windows::BUILTIN_FACE_SVG);
    std::vector<std::string> arguments{"/s"};
    std::optional<ForeignWindow> parent;
    if (run.name == "restyle") {
        face = RESTYLE_FACE;
        const std::string path = (dir / "restyle.svg").string();
        std::ofstream(path) << face;
        arguments = {path};
    } else if (run.name == "preview") {
        auto made = ForeignWindow::create(server->display(), PARENT_SIZES[0].width, PARENT_SIZES[0].height);
        if (!made) {
            report.note = made.error();
            return report;
        }
        parent.emplace(std::move(*made));
        arguments = {"/p", std::to_string(parent->id())};
    }
    auto program = Program::start(program_path, arguments,
                                  {{"DISPLAY", server->display()},
                                   {"XDG_CONFIG_HOME", (dir / "config").string()},
                                   {"TAVRIN_LOG", std::getenv("TAVRIN_LOG") ? std::getenv("TAVRIN_LOG") : "info"},
                                   {"TAVRIN_LOG_FILE", log_path},
                                   {"TZ", "UTC"}},
                                  dir.string());
    if (!program) {
        report.note = program.error();
        return report;
    }

    const auto start = Clock::now();
    const auto warm_up = std::min<std::chrono::seconds>(60s, run.length / 5);
    std::vector<double> after_warm_up;
    std::size_t next_size = 1;
    auto next_resize = start + 300ms;
    auto next_sample = start + 1s;
    PixelSize size = parent ? PARENT_SIZES[0] : SCREEN;
    while (Clock::now() - start < run.length && program->running()) {
        const auto now = Clock::now();
        if (parent && now >= next_resize) {
            size = PARENT_SIZES[next_size++ % std::size(PARENT_SIZES)];
            parent->resize(size.width, size.height);
            next_resize += 300ms;
        }
        if (now >= next_sample) {
            const double mb = tavrin_windows::testing::status_mb(program->pid(), "VmRSS:");
            if (now - start >= warm_up) {
                after_warm_up.push_back(mb);
            }
            next_sample += 1s;
        }
        std::this_thread::sleep_for(10ms);
    }
    report.lived = program->running();
    if (!after_warm_up.empty()) {
        report.least_mb = *std::min_element(after_warm_up.begin(), after_warm_up.end());
        report.most_mb = *std::max_element(after_warm_up.begin(), after_warm_up.end());
        // Workers come and go, so single samples swing: the trend is the
        // median of the last fifth against that of the first.
        const std::size_t fifth = std::max<std::size_t>(1, after_warm_up.size() / 5);
        report.first_mb = median({after_warm_up.begin(), after_warm_up.begin() + fifth});
        report.last_mb = median({after_warm_up.end() - fifth, after_warm_up.end()});
    }
    if (report.lived) {
        // The parent keeps its last size; the preview follows it before it is looked at.
        std::optional<std::uint64_t> window;
        for (const auto give_up = Clock::now() + 30s; !window && Clock::now() < give_up;) {
            window = user->find_window(parent ? parent->id() : user->root(), "Tavrin");
            if (!window) std::this_thread::sleep_for(50ms);
        }
        if (window) {
            report.last_apart = closest_picture(*user, *window, face, size);
        } else {
            report.note = "no window to look at";
        }
    }
    program->kill();
    report.complaints = complaints_in(tavrin_windows::testing::read_text(log_path));
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<double> minutes;
    std::string program_path = TAVRIN_PROGRAM;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (argument == "--program" && i + 1 < argc) {
            program_path = argv[++i];
        } else if (argument == "builtin" || argument == "restyle" || argument == "preview") {
            names.push_back(argument);
        } else {
            std::fprintf(stderr, "usage: %s [--minutes M] [--program PATH] [builtin] [restyle] [preview]\n", argv[0]);
            return 2;
        }
    }
    if (names.empty()) names = {"builtin", "restyle", "preview"};

    const auto dir = std::filesystem::temp_directory_path() / fmt::format("tavrin_long_run_{}", getpid());
    bool failed = false;
    for (const auto& name : names) {
        const Run run{name, std::chrono::seconds(std::lround(60 * minutes.value_or(name == "preview" ? 5 : 30)))};
        const Report report = run_one(run, program_path, dir / name);
        const bool flat = report.last_mb - report.first_mb <= FLAT_MB;  // giving memory back is no fault
        const bool right = report.last_apart == 0u;
        const bool ok = report.lived && report.complaints.empty() && flat && right;
        failed |= !ok;
        fmt::print("{} ({:.1f} min): {}; lived {}; resident after warm-up {:.1f} MB at first, {:.1f} at last "
                   "({}), least {:.1f}, most {:.1f}; warnings and errors {}; last picture {}{}\n",
                   name, static_cast<double>(run.length.count()) / 60, ok ? "ok" : "FAILED", report.lived ? "yes" : "NO", report.first_mb,
                   report.last_mb, flat ? "flat" : "NOT FLAT", report.least_mb, report.most_mb,
                   report.complaints.size(),
                   report.last_apart ? (right ? std::string("right")
                                              : fmt::format("{} pixels off", *report.last_apart))
                                     : std::string("not looked at"),
                   report.note.empty() ? "" : "; " + report.note);
        for (std::size_t i = 0; i < std::min<std::size_t>(report.complaints.size(), 5); ++i) {
            fmt::print("  {}\n", report.complaints[i]);
        }
        std::fflush(stdout);
    }
    if (failed) {
        fmt::print("logs kept in {}\n", dir.string());
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
