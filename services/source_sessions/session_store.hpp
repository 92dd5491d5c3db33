// Every context session of the process, by id. The store-wide lock guards
// only the map; each session has a lock of its own that a tool call holds
// for its whole run, so one session's calls run one after another while a
// slow spec program or file read never holds up the other sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/source_sessions/session.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::source_sessions {

class ContextSessionStore {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        // A session nobody used for this long is dropped.
        Clock::duration idle = std::chrono::hours(1);
        // Beyond this many sessions the least recently used one is dropped.
        std::size_t max_sessions = 256;
    };

    ContextSessionStore();
    explicit ContextSessionStore(Limits limits, std::function<Clock::time_point()> now = Clock::now);

    // Puts the session under its id, replacing a session with the same id.
    void insert(ContextSession session);
    // False when the id is unknown.
    bool erase(const std::string& id);
    std::size_t size() const;

    // Runs `work` on the session under the session's lock; nothing when the
    // id is unknown (or expired).
    template <class Work>
    auto with_session(const std::string& id, Work&& work) -> std::optional<decltype(work(std::declval<ContextSession&>()))> {
        const auto slot = find(id);
        if (!slot) return std::nullopt;
        std::lock_guard lock(slot->mutex);
        return work(slot->session);
    }

    // The product of the session, told under the store's lock only (never
    // the session's, which a tool call holds while it reads the product's
    // folder): nothing when the id is unknown. Leaves the session's last use.
    std::optional<std::int64_t> product_of(const std::string& id) const;

private:
    struct Slot {
        explicit Slot(ContextSession s) : product_id(s.product_id), session(std::move(s)) {}
        const std::int64_t product_id;
        std::mutex mutex;
        ContextSession session;
        Clock::time_point last_used;
    };

    std::shared_ptr<Slot> find(const std::string& id);
    void drop_expired(Clock::time_point now);

    Limits limits_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> sessions_;
};

// The state's store; 500 "internal.error" when start-up put none.
ContextSessionStore& context_session_store(const AppState& state);

}  // namespace qorva::source_sessions
