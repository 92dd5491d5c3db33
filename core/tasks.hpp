// Registry of the cancellable background jobs (chapter generation, direct
// writes, requirement extractions), keyed by (kind, id).
//
// A job registers, receives a token and watches it; stopping the job means
// cancelling the token. The registry never waits for a job.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qorva {

// Shared cancellation state. Copies share it: cancelling any copy wakes every
// waiter on every copy.
class CancellationToken {
public:
    CancellationToken() = default;

    void cancel() noexcept { source_.request_stop(); }
    bool is_cancelled() const noexcept { return source_.stop_requested(); }

    // Blocks until the token is cancelled or `timeout` has passed; true when
    // cancelled.
    bool wait_for(std::chrono::milliseconds timeout) const;

    // For std::stop_callback and APIs that take a std::stop_token.
    std::stop_token stop_token() const noexcept { return source_.get_token(); }

    // True for copies of the same token.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.source_ == b.source_;
    }

private:
    std::stop_source source_;
};

class TaskRegistry {
public:
    TaskRegistry() = default;
    TaskRegistry(const TaskRegistry&) = delete;
    TaskRegistry& operator=(const TaskRegistry&) = delete;

    // The token stored under the key; a new one when the key is absent. Two
    // concurrent registrations of one key get the same token.
    CancellationToken register_task(std::string_view kind, std::string_view id);
    bool is_running(std::string_view kind, std::string_view id) const;
    // Removes the entry and cancels its token; nothing when absent.
    void cancel(std::string_view kind, std::string_view id);
    // Removes the entry without cancelling it, but only while it still holds
    // `token`: a cancelled job that ends late leaves its successor's entry alone.
    void finish(std::string_view kind, std::string_view id, const CancellationToken& token);
    // Empties the registry and cancels every removed token.
    void abort_all();

private:
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept;
    };
    using Map = std::unordered_map<std::pair<std::string, std::string>, CancellationToken, KeyHash>;

    mutable std::mutex mutex_;
    Map entries_;
};

// Free-function forms of the operations.
inline std::shared_ptr<TaskRegistry> task_registry_new() { return std::make_shared<TaskRegistry>(); }
inline CancellationToken task_registry_register(TaskRegistry& registry, std::string_view kind, std::string_view id) {
    return registry.register_task(kind, id);
}
inline bool task_registry_is_running(const TaskRegistry& registry, std::string_view kind, std::string_view id) {
    return registry.is_running(kind, id);
}
inline void task_registry_cancel(TaskRegistry& registry, std::string_view kind, std::string_view id) {
    registry.cancel(kind, id);
}
inline void task_registry_finish(TaskRegistry& registry, std::string_view kind, std::string_view id,
                                 const CancellationToken& token) {
    registry.finish(kind, id, token);
}
inline void task_registry_abort_all(TaskRegistry& registry) { registry.abort_all(); }

}  // namespace qorva
