#include "platform/task/task.hpp"

#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::task {
namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;
};

// Never destroyed: tasks may still end while the statics of a process that returns
// from main are destroyed.
Running& running() {
    static auto* const state = new Running;
    return *state;
}

void begin_one() {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    ++r.count;
}

void end_one() {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    if (--r.count == 0) r.idle.notify_all();
}

void run_and_log(const std::string& target, const std::string& name, std::move_only_function<void()>& work) {
    try {
        work();
        log::debug(target, "{} ended", name);
    } catch (const std::exception& error) {
        log::error(target, "{} ended with an exception: {}", name, error.what());
    } catch (...) {
        // Nothing to tell: whoever waits for its result sees the task gone.
    }
}

}  // namespace

void start(Origin origin, std::move_only_function<void()> work) {
    begin_one();
    try {
        std::thread([target = std::string(origin.target), name = std::string(origin.name),
                     work = std::move(work)]() mutable {
            run_and_log(target, name, work);
            work = nullptr;
            end_one();
        }).detach();
    } catch (const std::system_error& error) {
        end_one();
        // The name starts the sentences of the records; here it follows a colon.
        std::string subject(origin.name);
        if (!subject.empty()) subject.front() = text::ascii_lower(subject.front());
        log::broken_invariant(origin.target, subject + " can always be started: " + error.what());
    }
}

void wait_until_idle() {
    auto& r = running();
    std::unique_lock lock(r.mutex);
    r.idle.wait(lock, [&] { return r.count == 0; });
}

}  // namespace platform::task
