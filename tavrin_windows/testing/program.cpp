/*
 * Runs the built program as a child process for tests and inspects it through /proc. start builds
 * the child's environment and arguments, and sends its standard error to a file in work_dir.
 * Program owns the pid, reaps it in wait and kills a child still running when destroyed. The free
 * functions read a pid's status, threads and children, and find libfaketime.
 */
#include "tavrin_windows/testing/program.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace tavrin_windows::testing {
namespace {

// Entries match by prefix, so "FAKETIME" without '=' drops every variable whose name starts with
// it.
bool dropped(std::string_view entry) {
    for (const std::string_view name : {"DISPLAY=", "TAVRIN_LOG=", "TAVRIN_LOG_STYLE=", "TAVRIN_LOG_FILE=",
                                        "XDG_CONFIG_HOME=", "LD_PRELOAD=", "FAKETIME", "TZ="}) {
        if (entry.starts_with(name)) return true;
    }
    return false;
}

}  // namespace

std::expected<Program, std::string> Program::start(const std::string& path, const std::vector<std::string>& arguments,
                                                   const std::map<std::string, std::string>& environment,
                                                   const std::string& work_dir) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!dropped(*entry)) env.emplace_back(*entry);
    }
    // Added after the filtered copy, so values given here for dropped names are the only ones the
    // child sees.
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{path};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    static int serial = 0;
    // The test's pid and a counter kept across calls give each start its own file. For example,
    // stderr-4100-3.txt is the third start in process 4100.
    const std::string stderr_path = fmt::format("{}/stderr-{}-{}.txt", work_dir, ::getpid(), ++serial);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH. It returns an error number rather than setting errno,
    // hence strerror(spawned).
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(fmt::format("Cannot start {}: {}", path, std::strerror(spawned)));
    return Program(pid, stderr_path);
}

Program::Program(Program&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      stderr_path_(std::move(other.stderr_path_)),
      exit_code_(other.exit_code_) {}

Program::~Program() {
    if (pid_ > 0 && !exit_code_) kill();
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // A recorded exit code ends the loop at once, since a reaped pid cannot be waited on again.
    // With a zero limit, waitpid is asked once.
    while (!exit_code_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // EINTR retries. Any other failure, such as a pid that is not a child, gives up without an
        // exit code.
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
}

bool Program::running() { return !wait(std::chrono::milliseconds(0)); }

void Program::kill() {
    if (pid_ <= 0 || exit_code_) return;
    ::kill(pid_, SIGKILL);
    // Waiting reaps the killed child and records its code, so the destructor does not kill it
    // again.
    wait(std::chrono::seconds(10));
}

std::string Program::standard_error() const { return read_text(stderr_path_); }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double status_mb(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Lines read like "VmRSS:  2048 kB". strtod skips the blanks, and dividing the kB value by
        // 1024 gives 2.0.
        if (line.starts_with(key)) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::string name = read_text((task.path() / "comm").string());
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::istringstream list(read_text((task.path() / "children").string()));
        for (pid_t child; list >> child;) found.push_back(child);
    }
    return found;
}

std::string status_line(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key)) continue;
        // Skips the blanks after the key, so "Seccomp:\t2" gives "2".
        const std::size_t value = line.find_first_not_of(" \t", key.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

std::string faketime_library() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"}) {
        // The first readable path in this order is returned.
        if (access(path, R_OK) == 0) return path;
    }
    return {};
}

}  // namespace tavrin_windows::testing
