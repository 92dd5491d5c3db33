/*
 * Holds the live sessions in a map under one lock. There is no timer: idle sessions are dropped
 * when one is inserted, erased or looked up through find, while size and product_of only look and
 * may still see one past its idle time. Slots are shared pointers, so a call that has found its
 * slot can finish even if the session is dropped from the map meanwhile.
 */
#include "services/source_sessions/session_store.hpp"

#include <algorithm>

#include "core/app_state.hpp"

namespace qorva::source_sessions {

ContextSessionStore::ContextSessionStore() : ContextSessionStore(Limits{}) {}

ContextSessionStore::ContextSessionStore(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

// The caller must hold mutex_. Idle time equal to the limit already counts as expired.
void ContextSessionStore::drop_expired(Clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second->last_used >= limits_.idle; });
}

void ContextSessionStore::insert(ContextSession session) {
    auto slot = std::make_shared<Slot>(std::move(session));
    std::lock_guard lock(mutex_);
    const auto now = now_();
    slot->last_used = now;
    drop_expired(now);
    // Removed before the size test, so that replacing a session in a full store does not push out
    // another one.
    sessions_.erase(slot->session.id);
    // A limit of 0 acts as 1. The test for an empty map keeps min_element from returning end(),
    // which must not be erased.
    while (!sessions_.empty() && sessions_.size() >= std::max<std::size_t>(limits_.max_sessions, 1)) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second->last_used < b.second->last_used;
        });
        sessions_.erase(oldest);
    }
    const std::string id = slot->session.id;
    sessions_.emplace(id, std::move(slot));
}

bool ContextSessionStore::erase(const std::string& id) {
    std::lock_guard lock(mutex_);
    drop_expired(now_());
    return sessions_.erase(id) > 0;
}

std::size_t ContextSessionStore::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::shared_ptr<ContextSessionStore::Slot> ContextSessionStore::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    drop_expired(now);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return nullptr;
    found->second->last_used = now;
    return found->second;
}

std::optional<std::int64_t> ContextSessionStore::product_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    return found->second->product_id;
}

ContextSessionStore& context_session_store(const AppState& state) {
    return feature_state<ContextSessionStore>(state, "context session store");
}

}  // namespace qorva::source_sessions
