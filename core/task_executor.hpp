// A bounded pool of threads for work that outlives the message or request
// that started it (the commands of the WebSocket channel, for example).
//
// Guarantees: never more than `max_threads` threads, started only when a
// task finds no idle one; tasks beyond them wait in order of arrival. Every
// task is tracked from its post to its end, so shut-down can wait for them:
// after shutdown() no task is taken, and it returns once the queued and
// running ones have ended (or its time limit has passed).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qorva {

struct AppState;

class TaskExecutor {
public:
    explicit TaskExecutor(std::size_t max_threads);
    // Waits for every task (shutdown without a limit). Holders that reach
    // the pool through a weak handle (a command posting the next one) may
    // let go of it last, inside one of its own tasks: the destructor then
    // runs on that task's thread, waits for all the others and leaves that
    // one to end its task. An owner that needs every task ended before it
    // tears down what they use calls shutdown() first.
    ~TaskExecutor();
    TaskExecutor(const TaskExecutor&) = delete;
    TaskExecutor& operator=(const TaskExecutor&) = delete;

    // Queues the task; false (and the task is dropped unrun) once shut-down
    // has begun, or when no thread could be started and none is running.
    // A task that throws is logged and ends; the others go on.
    bool post(std::function<void()> task);

    // Takes no more tasks and waits up to `limit` for the queued and running
    // ones to end; true when they all have.
    bool shutdown(std::chrono::milliseconds limit);

    std::size_t max_threads() const { return max_threads_; }
    std::size_t thread_count() const;
    // Queued plus running.
    std::size_t unfinished() const;

private:
    // Shared with the threads, which outlive the executor when its last
    // owner lets go inside a task.
    struct Pool;

    const std::size_t max_threads_;
    std::shared_ptr<Pool> pool_;
};

// Runs `task` on the state's background executor. False, with the task
// dropped unrun and a warning logged, when the state has none or its
// shut-down has begun: the caller settles what the task would have.
bool post_background(const AppState& state, std::function<void()> task);

}  // namespace qorva
