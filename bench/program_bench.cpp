// The whole program against its budgets and against the floor of the machine:
// starts `tavrin /s` on a private Xvfb of 1920 x 1080 and measures what a person
// and the machine see, with the same figures of the floor program (an X window
// cleared to #204545 through EGL and OpenGL 3.3, nothing more) measured in the
// same run. The program's figures count it together with every process it
// started (the children of its threads, and theirs): the drawing process, which
// runs the SVG library apart from it and may end and be started again. A
// program without children, as the floor, is counted alone.
//
//   bench_program [--runs N] [--seconds S] [--long] [--start-only] [--program PATH]
//                 [--before PATH] [--floor PATH]
//
// Every run measures the floor, then the program given with --before (when
// given), then the program, interleaved, so that all three meet the same load.
// For every clock and for both settings of the seconds row it starts the
// program twice, each time on a fresh server, and reports:
// - from the first start: the time from exec to the first loading-indicator
//   frame and to the first frame showing the clock (for the floor: its
//   colour), both read off the screen with XGetImage;
// - from the second start, which nothing polls:
//   - the CPU seconds per minute of the program with its processes and of the
//     X server over S seconds (60 by default) of showing the clock, once the
//     full-size layers are in; a process that ended within them counts through
//     its parent's count of the children it waited for;
//   - the resident memory of the program with its processes: the peak (the sum
//     of each one's own peak, which may be above the peak they reached together
//     but not below it; one that ended counts with the last seen), the median
//     of the sum taken once a second over those S seconds, the sum one minute
//     after the clock showed, of it the program's own and its drawing
//     process's, and how much of it is library files; and their proportional
//     set size (PSS) one minute after, which counts the pages they share, as
//     the libraries and the pixels passed between them, once;
//   - the frames drawn per minute, counted in the program's debug log;
//   - the program's threads, those of them that are llvmpipe's rasterisers,
//     and the drawing process's threads; the program's address space at its
//     peak;
// - from a third start under `ulimit -v 2500000`: whether the clock shows.
// Each figure is given as a ratio to the floor's, and the program's figures
// are held against the budgets.
// --long adds one run that keeps the clock up for 30 minutes and reports the
// resident memory of the program with its processes after 1 and after 30
// minutes (--runs 0 --long: that run alone); --start-only measures the start-up
// alone.
//
// It runs on demand only; the figures depend on the machine and its load,
// which are printed with them.

#include "platform/window/testing/xvfb.hpp"
#include "tavrin_windows/testing/program.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_windows::testing::Program;
using tavrin_windows::testing::read_text;
using tavrin_windows::testing::status_mb;
using tavrin_windows::testing::thread_names;

constexpr unsigned WIDTH = 1920;
constexpr unsigned HEIGHT = 1080;

// What the screen shows, in 0x00RRGGBB. The loading indicator clears to
// (0.008, 0.008, 0.01) and draws its inner ring in #00C0E8; that ring is not
// turned and open to the right, so the point left of the middle at its mid
// radius (83 px when the 1300-unit drawing is fitted into 1080 px) is always
// on it. The built-in face clears to its default background colour #204545,
// and so does the floor program.
constexpr std::uint32_t LOADING_BACKGROUND = 0x020203;
constexpr std::uint32_t LOADING_RING = 0x00C0E8;
constexpr std::uint32_t FACE_BACKGROUND = 0x204545;
constexpr int RING_X = WIDTH / 2 - 83;
constexpr int RING_Y = HEIGHT / 2;

// The address space the clock must show within, as `ulimit -v` takes it (KiB).
constexpr long ADDRESS_SPACE_LIMIT_KIB = 2'500'000;

struct Options {
    int runs = 3;
    int seconds = 60;
    bool long_run = false;
    bool start_only = false;
    std::string program = TAVRIN_PROGRAM;
    std::optional<std::string> before;
    std::string floor = TAVRIN_FLOOR;
};

// A program measured: the floor, or a build of the clock.
struct Subject {
    std::string name;
    std::string path;
    bool clock = true;  // logs its frames; the floor logs nothing
};

struct Figures {
    std::optional<double> loading_ms;
    double clock_ms = 0;
    double program_cpu = 0;  // CPU seconds per minute, with its processes
    double server_cpu = 0;
    // Resident memory, summed over the program and its processes.
    double peak_mb = 0;
    double steady_mb = 0;
    double after_1_min_mb = 0;
    double own_after_1_min_mb = 0;                 // of it, the program's own
    std::optional<double> drawing_after_1_min_mb;  // of it, the processes it started; nothing when none ran
    double pss_after_1_min_mb = 0;
    double file_mb = 0;  // of it, pages of mapped files: the libraries' code and data
    double frames = 0;   // per minute
    double threads = 0;  // the program's own
    std::optional<double> drawing_threads;
    double rasterisers = 0;  // threads of llvmpipe's rasteriser pools
    double address_peak_mb = 0;  // the program's own: `ulimit -v` holds each process apart
    bool shows_within_limit = false;
    std::optional<double> after_30_min_mb;
};

double ticks_to_seconds(unsigned long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime of a process, in clock ticks; with `waited_for`, also what its
// children that ended and were waited for used (cutime + cstime).
unsigned long long cpu_ticks(pid_t pid, bool waited_for = false) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: fields count from after its ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; fields >> field && i <= (waited_for ? 17 : 15); ++i) {
        if (i >= 14) ticks += std::stoull(field);
    }
    return ticks;
}

// The process and every process it started, parents first: the children of
// each of its threads, and theirs.
std::vector<pid_t> processes_of(pid_t pid) {
    std::vector<pid_t> found{pid};
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", found[i]), error)) {
            std::istringstream children(read_text((task.path() / "children").string()));
            for (pid_t child = 0; children >> child;) found.push_back(child);
        }
    }
    return found;
}

// The CPU ticks of the process and of every process it started. One that ended
// and was waited for counts in its parent's cutime and cstime (the program
// waits for its drawing process), one not yet waited for in its own.
unsigned long long tree_cpu_ticks(pid_t pid) {
    unsigned long long ticks = 0;
    for (const pid_t process : processes_of(pid)) ticks += cpu_ticks(process, true);
    return ticks;
}

// The proportional set size of a process in MB: its share of each page, so that
// summed over processes a page they share counts once. 0 when it is gone.
double pss_mb(pid_t pid) {
    std::istringstream lines(read_text(fmt::format("/proc/{}/smaps_rollup", pid)));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Pss:")) return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
    return 0;
}

// A program and the processes it started, looked at again at each sample. A
// process that ended keeps the last peak seen of it, so that a drawing process
// that ended and was started again still counts in the peak.
class Processes {
public:
    explicit Processes(pid_t program) : program_(program) {}

    struct Resident {
        double own_mb = 0;     // the program's
        double others_mb = 0;  // the processes it started
        std::size_t others = 0;
        double total_mb() const { return own_mb + others_mb; }
    };

    // Their resident memory now.
    Resident look() {
        Resident resident;
        for (const pid_t pid : processes_of(program_)) {
            const double rss = status_mb(pid, "VmRSS:");
            double& peak = peaks_[pid];
            peak = std::max({peak, rss, status_mb(pid, "VmHWM:")});
            if (pid == program_) {
                resident.own_mb = rss;
            } else {
                resident.others_mb += rss;
                ++resident.others;
            }
        }
        return resident;
    }

    // The sum of each one's own peak.
    double peak_mb() {
        look();
        double sum = 0;
        for (const auto& [pid, peak] : peaks_) sum += peak;
        return sum;
    }

    // A memory line of /proc/<pid>/status summed over those running now.
    double status_sum_mb(std::string_view key) const {
        double sum = 0;
        for (const pid_t pid : processes_of(program_)) sum += status_mb(pid, key);
        return sum;
    }

    double pss_sum_mb() const {
        double sum = 0;
        for (const pid_t pid : processes_of(program_)) sum += pss_mb(pid);
        return sum;
    }

    // The threads of the processes it started; nothing when none runs.
    std::optional<double> others_threads() const {
        const auto all = processes_of(program_);
        if (all.size() < 2) return std::nullopt;
        double threads = 0;
        for (auto pid = all.begin() + 1; pid != all.end(); ++pid)
            threads += static_cast<double>(thread_names(*pid).size());
        return threads;
    }

private:
    pid_t program_;
    std::map<pid_t, double> peaks_;
};

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Screen {
public:
    explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool open() const { return display_ != nullptr; }

    std::uint32_t pixel(int x, int y) const {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFF;
        const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

private:
    Display* display_;
};

bool near(std::uint32_t seen, std::uint32_t wanted, int slack) {
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((seen >> shift) & 0xFF);
        const int b = static_cast<int>((wanted >> shift) & 0xFF);
        if (std::abs(a - b) > slack) return false;
    }
    return true;
}

// One start of a program on a fresh private X server, optionally within an
// address-space limit.
class Launch {
public:
    Launch(const Subject& subject, const std::vector<std::string>& arguments, std::string dir,
           std::optional<long> address_limit_kib = std::nullopt)
        : dir_(std::move(dir)) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/config");
        auto server = platform::window::testing::Xvfb::start(WIDTH, HEIGHT);
        if (!server) {
            error_ = server.error();
            return;
        }
        server_.emplace(std::move(*server));
        const std::map<std::string, std::string> environment{{"DISPLAY", server_->display()},
                                                             {"XDG_CONFIG_HOME", dir_ + "/config"},
                                                             {"TAVRIN_LOG", "debug"},
                                                             {"TAVRIN_LOG_FILE", log_path()}};
        std::string path = subject.path;
        std::vector<std::string> argv = arguments;
        if (address_limit_kib) {
            // The shell sets the limit and becomes the program.
            argv.insert(argv.begin(), {"-c", fmt::format("ulimit -v {} && exec \"$0\" \"$@\"", *address_limit_kib),
                                       path});
            path = "/bin/sh";
        }
        start_ = Clock::now();
        auto program = Program::start(path, argv, environment, dir_);
        if (!program) {
            error_ = program.error();
            return;
        }
        program_.emplace(std::move(*program));
        processes_.emplace(program_->pid());
    }
    ~Launch() {
        program_.reset();
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Why the launch cannot be measured, or nothing.
    std::optional<std::string> failure() {
        if (error_) return error_;
        if (!program_->running()) return "the program ended: " + program_->standard_error();
        return std::nullopt;
    }
    Clock::time_point start() const { return start_; }
    pid_t program_pid() const { return program_->pid(); }
    pid_t server_pid() const { return server_->pid(); }
    const std::string& display() const { return server_->display(); }
    std::string log() const { return read_text(log_path()); }
    Processes& processes() { return *processes_; }

    // Waits for a line of the log; false after `limit` or when the program ended.
    // Looks at the processes too, so that one ending in the start-up keeps its peak.
    bool wait_for_log(std::string_view text, std::chrono::seconds limit) {
        for (const auto give_up = Clock::now() + limit; Clock::now() < give_up; std::this_thread::sleep_for(5ms)) {
            if (processes_) processes_->look();
            if (log().find(text) != std::string::npos) return true;
            if (failure()) return false;
        }
        return false;
    }

private:
    std::string log_path() const { return dir_ + "/log.txt"; }

    std::string dir_;
    std::optional<std::string> error_;
    std::optional<platform::window::testing::Xvfb> server_;
    std::optional<Program> program_;
    std::optional<Processes> processes_;
    Clock::time_point start_;
};

struct Start {
    std::optional<double> loading_ms;
    double shown_ms = 0;
};

// The start-up as a person sees it: the screen polled from exec on until it
// shows the face's background colour.
std::expected<Start, std::string> watch_start(Launch& launch) {
    if (auto failure = launch.failure()) return std::unexpected(*failure);
    Screen screen(launch.display());
    if (!screen.open()) return std::unexpected(std::string("cannot open the private display"));
    const auto ms_since_start = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - launch.start()).count();
    };
    std::optional<double> loading;
    for (const auto give_up = launch.start() + 30s; Clock::now() < give_up; std::this_thread::sleep_for(1ms)) {
        const std::uint32_t corner = screen.pixel(0, 0);
        if (!loading && corner == LOADING_BACKGROUND && near(screen.pixel(RING_X, RING_Y), LOADING_RING, 8))
            loading = ms_since_start();
        if (corner == FACE_BACKGROUND) return Start{loading, ms_since_start()};
        if (auto failure = launch.failure()) return std::unexpected(*failure);
    }
    return std::unexpected(std::string("the clock did not show within 30 s"));
}

// Polling while the program sends frames changes how the X server reads them,
// so the running costs are measured in a launch of their own.
std::expected<Start, std::string> measure_start(const Subject& subject, const std::vector<std::string>& arguments,
                                                const std::string& dir) {
    Launch launch(subject, arguments, dir);
    auto start = watch_start(launch);
    // A loading frame the poll missed between two looks counts as shown with the clock.
    if (start && subject.clock && !start->loading_ms) start->loading_ms = start->shown_ms;
    return start;
}

bool shows_within_limit(const Subject& subject, const std::vector<std::string>& arguments, const std::string& dir) {
    Launch launch(subject, arguments, dir, ADDRESS_SPACE_LIMIT_KIB);
    return watch_start(launch).has_value();
}

// Waits until the program shows its picture and is done starting: a clock's
// log tells, the floor's colour on the screen does.
std::expected<void, std::string> wait_until_up(const Subject& subject, Launch& launch) {
    if (!subject.clock) {
        auto shown = watch_start(launch);
        if (!shown) return std::unexpected(shown.error());
        return {};
    }
    if (!launch.wait_for_log("First frame rendered", 30s))
        return std::unexpected("no first frame within 30 s: " + launch.failure().value_or("log:\n" + launch.log()));
    launch.wait_for_log("Full size background ready", 20s);
    return {};
}

// The running costs: from the picture on, once the start-up is over.
std::expected<Figures, std::string> measure_running(const Options& options, const Subject& subject,
                                                    const std::vector<std::string>& arguments, const std::string& dir,
                                                    std::chrono::minutes keep_up) {
    Launch launch(subject, arguments, dir);
    if (auto failure = launch.failure()) return std::unexpected(*failure);
    if (auto up = wait_until_up(subject, launch); !up) return std::unexpected(up.error());
    const auto shown = Clock::now();
    std::this_thread::sleep_for(2s);

    const pid_t pid = launch.program_pid();
    Processes& processes = launch.processes();
    const auto program_before = tree_cpu_ticks(pid);
    const auto server_before = cpu_ticks(launch.server_pid());
    const auto frames_before = count_of(launch.log(), "Time: ");
    const auto window_start = Clock::now();
    Figures figures;
    const auto after_1_min = [&](const Processes::Resident& now) {
        figures.after_1_min_mb = now.total_mb();
        figures.own_after_1_min_mb = now.own_mb;
        if (now.others > 0) figures.drawing_after_1_min_mb = now.others_mb;
        figures.pss_after_1_min_mb = processes.pss_sum_mb();
    };
    std::vector<double> resident;
    bool took_1_min = false;
    for (int second = 1; second <= options.seconds; ++second) {
        std::this_thread::sleep_until(window_start + std::chrono::seconds(second));
        const auto now = processes.look();
        resident.push_back(now.total_mb());
        if (!took_1_min && Clock::now() >= shown + 1min) {
            after_1_min(now);
            took_1_min = true;
        }
    }
    const double per_minute = 60.0 / std::chrono::duration<double>(Clock::now() - window_start).count();
    figures.program_cpu = ticks_to_seconds(tree_cpu_ticks(pid) - program_before) * per_minute;
    figures.server_cpu = ticks_to_seconds(cpu_ticks(launch.server_pid()) - server_before) * per_minute;
    figures.frames = static_cast<double>(count_of(launch.log(), "Time: ") - frames_before) * per_minute;
    figures.steady_mb = median(resident);
    if (!took_1_min) {
        std::this_thread::sleep_until(shown + 1min);
        after_1_min(processes.look());
    }
    if (keep_up > 1min) {
        std::this_thread::sleep_until(shown + keep_up);
        figures.after_30_min_mb = processes.look().total_mb();
    }
    figures.peak_mb = processes.peak_mb();
    figures.file_mb = processes.status_sum_mb("RssFile:");
    figures.address_peak_mb = status_mb(pid, "VmPeak:");
    const auto names = thread_names(pid);
    figures.threads = static_cast<double>(names.size());
    figures.drawing_threads = processes.others_threads();
    figures.rasterisers = static_cast<double>(
        std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("llvmpipe-"); }));
    if (auto failure = launch.failure()) return std::unexpected(*failure);
    return figures;
}

std::expected<Figures, std::string> measure(const Options& options, const Subject& subject,
                                            const std::vector<std::string>& arguments, const std::string& dir) {
    auto start = measure_start(subject, arguments, dir);
    if (!start) return std::unexpected(start.error());
    auto figures = options.start_only ? Figures{} : measure_running(options, subject, arguments, dir, 1min);
    if (!figures) return std::unexpected(figures.error());
    figures->loading_ms = start->loading_ms;
    figures->clock_ms = start->shown_ms;
    figures->shows_within_limit = shows_within_limit(subject, arguments, dir);
    return figures;
}

struct Row {
    std::string name;
    std::string unit;
    std::function<std::optional<double>(const Figures&)> value;
    // The budget of the program's median, given the floor's median; nothing
    // for a figure without one.
    std::function<std::optional<std::pair<double, std::string>>(double floor)> budget;
    bool yes_no = false;      // 1 is yes, 0 no; the budget wants yes
    bool from_start = false;  // measured by --start-only too
};

std::optional<std::pair<double, std::string>> at_most(double limit, std::string_view unit) {
    return std::pair{limit, fmt::format("<= {} {}", limit, unit)};
}

std::vector<Row> rows(bool seconds_shown) {
    const auto none = [](double) -> std::optional<std::pair<double, std::string>> { return std::nullopt; };
    const auto cores = static_cast<double>(std::thread::hardware_concurrency());
    return {
        {"clock visible after exec", "ms", [](const Figures& f) { return f.clock_ms; },
         [](double floor) { return std::optional{std::pair{1.5 * floor, std::string("<= 1.5 x floor")}}; }, false,
         true},
        {"first loading frame after exec", "ms", [](const Figures& f) { return f.loading_ms; },
         [](double) { return at_most(150, "ms"); }, false, true},
        {"program CPU per minute", "s", [](const Figures& f) { return f.program_cpu; },
         [seconds_shown](double) { return at_most(seconds_shown ? 4 : 3, "s"); }},
        {"X server CPU per minute", "s", [](const Figures& f) { return f.server_cpu; }, none},
        {"frames drawn per minute", "", [](const Figures& f) { return f.frames; }, none},
        {"peak resident memory", "MB", [](const Figures& f) { return f.peak_mb; },
         [](double) { return at_most(120, "MB"); }},
        {"resident memory after 1 minute", "MB", [](const Figures& f) { return f.after_1_min_mb; },
         [](double) { return at_most(110, "MB"); }},
        {"  of it the program's own", "MB", [](const Figures& f) { return f.own_after_1_min_mb; }, none},
        {"  of it its drawing process", "MB", [](const Figures& f) { return f.drawing_after_1_min_mb; }, none},
        {"proportional set size after 1 minute", "MB", [](const Figures& f) { return f.pss_after_1_min_mb; }, none},
        {"steady resident memory", "MB", [](const Figures& f) { return f.steady_mb; }, none},
        {"  of it library files, at the end", "MB", [](const Figures& f) { return f.file_mb; }, none},
        {"threads", "", [](const Figures& f) { return f.threads; }, none},
        {"drawing process threads", "", [](const Figures& f) { return f.drawing_threads; }, none},
        {"llvmpipe rasteriser threads", "", [](const Figures& f) { return f.rasterisers; },
         [cores](double) { return std::optional{std::pair{cores, fmt::format("<= {} cores", cores)}}; }},
        {"address space at its peak", "MB", [](const Figures& f) { return f.address_peak_mb; },
         [](double) { return at_most(2048, "MB"); }},
        {fmt::format("shows under ulimit -v {}", ADDRESS_SPACE_LIMIT_KIB), "",
         [](const Figures& f) { return f.shows_within_limit ? 1.0 : 0.0; },
         [](double) { return std::optional{std::pair{1.0, std::string("shows")}}; }, true, true},
    };
}

// The median of a figure over runs; nothing when no run has it.
std::optional<double> median_of(const Row& row, const std::vector<Figures>& runs) {
    std::vector<double> values;
    for (const auto& run : runs)
        if (const auto value = row.value(run)) values.push_back(*value);
    if (values.empty()) return std::nullopt;
    return median(values);
}

std::string with_ratio(const Row& row, std::optional<double> value, std::optional<double> floor) {
    if (!value) return "-";
    if (row.yes_no) return *value >= 0.5 ? "yes" : "no";
    if (!floor || *floor <= 0) return fmt::format("{:.1f}", *value);
    return fmt::format("{:.1f} ({:.2f}x)", *value, *value / *floor);
}

void report(const Options& options, std::string_view title, bool seconds_shown, const std::vector<Figures>& floor,
            const std::vector<Figures>* before, const std::vector<Figures>& after) {
    fmt::print("\n{} ({} runs; medians, and their ratio to the floor's)\n", title, after.size());
    fmt::print("  {:<36} {:>4} {:>10} {:>18} {:>18}   {}\n", "", "", "floor", before ? "before" : "", "program",
               "budget of the program");
    for (const auto& row : rows(seconds_shown)) {
        if (options.start_only && !row.from_start) continue;
        const auto floor_value = median_of(row, floor);
        const auto program_value = median_of(row, after);
        std::string budget;
        if (const auto limit = row.budget(floor_value.value_or(0)); limit && program_value) {
            const bool met = row.yes_no ? *program_value >= 0.5 : *program_value <= limit->first;
            budget = fmt::format("{}: {}", limit->second, met ? "met" : "NOT MET");
        }
        fmt::print("  {:<36} {:>4} {:>10} {:>18} {:>18}   {}\n", row.name, row.unit, with_ratio(row, floor_value, {}),
                   before ? with_ratio(row, median_of(row, *before), floor_value) : "",
                   with_ratio(row, program_value, floor_value), budget);
    }
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

std::expected<Options, std::string> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--runs" && has_value) {
            options.runs = std::max(0, std::atoi(argv[++i]));
        } else if (argument == "--seconds" && has_value) {
            options.seconds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--program" && has_value) {
            options.program = argv[++i];
        } else if (argument == "--before" && has_value) {
            options.before = argv[++i];
        } else if (argument == "--floor" && has_value) {
            options.floor = argv[++i];
        } else if (argument == "--long") {
            options.long_run = true;
        } else if (argument == "--start-only") {
            options.start_only = true;
        } else {
            return std::unexpected(fmt::format("unknown argument {}\nusage: {} [--runs N] [--seconds S] [--long] "
                                               "[--start-only] [--program PATH] [--before PATH] [--floor PATH]",
                                               argument, argv[0]));
        }
    }
    return options;
}

void print_run(const Options& options, int run, const Subject& subject, std::string_view configuration,
               const Figures& f) {
    std::string running;
    if (!options.start_only) {
        const auto if_any = [](std::optional<double> value, std::string_view format) {
            return value ? fmt::format(fmt::runtime(format), *value) : std::string();
        };
        running = fmt::format(", {:.2f} CPU-s/min, X server {:.2f} CPU-s/min, {:.0f} frames/min, peak {:.1f} MB, after "
                              "1 min {:.1f} MB (own {:.1f} MB{}), PSS {:.1f} MB, {:.0f} threads ({:.0f} llvmpipe){}, "
                              "VmPeak {:.0f} MB",
                              f.program_cpu, f.server_cpu, f.frames, f.peak_mb, f.after_1_min_mb,
                              f.own_after_1_min_mb, if_any(f.drawing_after_1_min_mb, ", drawing process {:.1f} MB"),
                              f.pss_after_1_min_mb, f.threads, f.rasterisers,
                              if_any(f.drawing_threads, ", drawing process {:.0f} threads"), f.address_peak_mb);
    }
    fmt::print("run {} {} {}: {}clock {:.0f} ms{}, under ulimit: {}; load {}\n", run, subject.name, configuration,
               f.loading_ms ? fmt::format("loading {:.0f} ms, ", *f.loading_ms) : std::string(), f.clock_ms, running,
               f.shows_within_limit ? "shows" : "DOES NOT SHOW", load_average());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs((options.error() + "\n").c_str(), stderr);
        return 2;
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / fmt::format("tavrin_program_bench_{}", ::getpid())).string();
    fmt::print("{} on {} cores, {} x {} under Xvfb; load average {}\n", options->program,
               std::thread::hardware_concurrency(), WIDTH, HEIGHT, load_average());
    if (options->before) fmt::print("before: {}\n", *options->before);
    fmt::print("floor: {}\n", options->floor);

    const Subject floor{"floor", options->floor, false};
    std::vector<Subject> clocks;
    if (options->before) clocks.push_back({"before", *options->before, true});
    clocks.push_back({"program", options->program, true});
    const std::vector<std::pair<std::string, std::vector<std::string>>> configurations{
        {"seconds shown", {"/s"}}, {"seconds off (--seconds false)", {"/s", "--seconds", "false"}}};

    std::vector<Figures> floor_results;
    std::map<std::pair<std::string, std::string>, std::vector<Figures>> results;  // (subject, configuration)
    for (int run = 1; run <= options->runs; ++run) {
        auto figures = measure(*options, floor, {}, dir);
        if (!figures) {
            fmt::print(stderr, "run {} (floor): {}\n", run, figures.error());
            return 1;
        }
        print_run(*options, run, floor, "", *figures);
        floor_results.push_back(*figures);
        for (const auto& [name, arguments] : configurations) {
            for (const auto& clock : clocks) {
                figures = measure(*options, clock, arguments, dir);
                if (!figures) {
                    fmt::print(stderr, "run {} ({}, {}): {}\n", run, clock.name, name, figures.error());
                    return 1;
                }
                print_run(*options, run, clock, name, *figures);
                results[{clock.name, name}].push_back(*figures);
            }
        }
    }
    if (options->runs > 0) {
        for (const auto& [name, arguments] : configurations) {
            const auto* before = options->before ? &results[{"before", name}] : nullptr;
            report(*options, name, name == configurations[0].first, floor_results, before,
                   results[{"program", name}]);
        }
    }

    if (options->long_run) {
        fmt::print("\nlong run (seconds shown, 30 minutes)...\n");
        std::fflush(stdout);
        auto figures = measure_running(*options, clocks.back(), configurations[0].second, dir, 30min);
        if (!figures) {
            fmt::print(stderr, "long run: {}\n", figures.error());
            return 1;
        }
        const double growth = *figures->after_30_min_mb - figures->after_1_min_mb;
        fmt::print("  resident memory with its processes after 1 minute {:.1f} MB, after 30 minutes {:.1f} MB: "
                   "{:+.1f} MB (budget within 2 MB: {})\n",
                   figures->after_1_min_mb, *figures->after_30_min_mb, growth,
                   std::abs(growth) <= 2.0 ? "met" : "NOT MET");
    }
    fmt::print("\nload average at the end {}\n", load_average());
    return 0;
}
