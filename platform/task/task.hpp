#pragma once
// Background tasks: work on a detached thread of its own. Nothing joins a task, so
// it may outlive whatever started it (the process ends with std::_Exit while tasks
// still run). Each logs how it ended, and an exception ends the task, never the
// process. Tests wait for them with wait_until_idle().
//
// When the process ends, tasks may still run: main ends it with std::_Exit, and
// every test binary returns from main, which destroys the statics under them. So a
// task holds what it uses (owned copies, shared pointers), or uses only what is
// never destroyed: the logger, which takes every task's last record, and this
// layer's count of running tasks keep their state so. What a task borrows from its
// starter stays open until the process is gone, as the X display that the GPU
// driver's preload uses (gpu::preload_driver) does in the program.

#include <functional>
#include <string_view>

namespace platform::task {

// What a task's log records name: the log target of the code that starts it, and
// the task as the subject of a sentence ("A worker thread").
struct Origin {
    std::string_view target;
    std::string_view name;
};

// Runs `work` on a new detached thread. When it returns, "{name} ended" is logged at
// debug level; when it throws a standard exception, "{name} ended with an exception:
// {what}" at error level; another exception ends it without a record. The work and
// all it holds are released on that thread, after the record. A thread that cannot
// be started is a broken invariant.
void start(Origin origin, std::move_only_function<void()> work);

// Waits until every task started has ended and released its work. For tests: the
// program never waits for its tasks.
void wait_until_idle();

}  // namespace platform::task
