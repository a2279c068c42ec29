#include "platform/log/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform::log {
namespace {

struct State {
    std::mutex mutex;
    bool capturing = false;
    std::vector<Record> captured;
};

State& state() {
    static State s;
    return s;
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "ERROR";
}

bool enabled(Level level, std::string_view) noexcept {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.capturing || level == Level::Error;
}

void write(Level level, std::string_view target, std::string_view message) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.capturing) {
        s.captured.push_back(Record{level, std::string(target), std::string(message)});
        return;
    }
    std::string line = fmt::format("[{} {:<5} {}] ", timestamp(), level_name(level), target);
    for (char c : message) {
        line += c;
        if (c == '\n') line += "    ";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Capture::Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    s.captured.clear();
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.captured.clear();
}

std::vector<Record> Capture::records() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

void Capture::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}

}  // namespace platform::log
