/*
 * Keeps cancellation tokens under (kind, id), so that one thread can stop work another has
 * registered. cancel() and abort_all() take entries out under the mutex and request the stop after
 * releasing it; finish() drops an entry silently.
 */
#include "core/tasks.hpp"

#include <condition_variable>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qorva {

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    // Nobody else locks or notifies these two: the wait needs them as arguments, and the wake-up
    // comes from the stop token.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Returns early, with the predicate checked, once a stop is requested.
    return wake.wait_for(lock, source_.get_token(), timeout, [] { return false; }) || is_cancelled();
}

std::size_t TaskRegistry::KeyHash::operator()(const std::pair<std::string, std::string>& key) const noexcept {
    const std::size_t first = std::hash<std::string>{}(key.first);
    // The shifts make the order of the pair count; a plain XOR would hash (a, b) like (b, a).
    return first ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

CancellationToken TaskRegistry::register_task(std::string_view kind, std::string_view id) {
    std::lock_guard lock(mutex_);
    // try_emplace keeps the stored token when the key is present.
    return entries_.try_emplace({std::string(kind), std::string(id)}).first->second;
}

bool TaskRegistry::is_running(std::string_view kind, std::string_view id) const {
    std::lock_guard lock(mutex_);
    return entries_.contains({std::string(kind), std::string(id)});
}

void TaskRegistry::cancel(std::string_view kind, std::string_view id) {
    std::optional<CancellationToken> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find({std::string(kind), std::string(id)});
        if (found == entries_.end()) return;
        removed = std::move(found->second);
        entries_.erase(found);
    }
    // Outside the lock: stop callbacks run here and may call the registry.
    removed->cancel();
}

void TaskRegistry::finish(std::string_view kind, std::string_view id, const CancellationToken& token) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find({std::string(kind), std::string(id)});
    if (found != entries_.end() && found->second == token) entries_.erase(found);
}

void TaskRegistry::abort_all() {
    Map removed;
    {
        std::lock_guard lock(mutex_);
        // Swapped out whole, so a stop callback that calls the registry finds it empty and its
        // mutex free.
        removed.swap(entries_);
    }
    for (auto& entry : removed) entry.second.cancel();
}

}  // namespace qorva
