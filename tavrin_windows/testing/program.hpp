#pragma once
// The built program run by a test: its own environment on a private X server,
// its standard error and log file kept for the test to read.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tavrin_windows::testing {

class Program {
public:
    // Starts the program with these arguments; `environment` is added to the
    // test's own, where DISPLAY and the logger's variables are dropped first.
    static std::expected<Program, std::string> start(const std::string& path, const std::vector<std::string>& arguments,
                                                     const std::map<std::string, std::string>& environment,
                                                     const std::string& work_dir);

    Program(Program&& other) noexcept;
    Program& operator=(Program&&) = delete;
    // Kills a program still running.
    ~Program();

    // The exit code once it has ended within `limit`, or nothing; a program
    // killed by a signal gives 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    pid_t pid() const noexcept { return pid_; }
    void kill();

    std::string standard_error() const;

private:
    Program(pid_t pid, std::string stderr_path) : pid_(pid), stderr_path_(std::move(stderr_path)) {}

    pid_t pid_;
    std::string stderr_path_;
    std::optional<int> exit_code_;
};

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::string& path);

// A memory line of /proc/<pid>/status ("VmRSS:", "VmHWM:", "RssFile:"), in MB;
// 0 when the process or the line is gone.
double status_mb(pid_t pid, std::string_view key);

// The names of a process's threads, one per thread; empty when it is gone.
std::vector<std::string> thread_names(pid_t pid);

// The processes a process started that still run (the children of each of its
// threads); empty when it is gone.
std::vector<pid_t> children(pid_t pid);

// A line of /proc/<pid>/status ("Seccomp:") without its name and the blanks after
// it; empty when the process or the line is gone.
std::string status_line(pid_t pid, std::string_view key);

// The libfaketime library that pins a program's clock.
std::string faketime_library();

}  // namespace tavrin_windows::testing
