// Where each chapter generation session was started: its product and
// outline node, written to the database when the generation starts and
// kept in memory, because the session routes choose their lane (that
// product's docs folder) on an I/O thread, where no database is read.
// A session unknown here (one started before sessions were recorded) is
// looked for in every product's docs folder, as find_chapter_by_session does.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

struct SessionPlace {
    std::int64_t product_id = 0;
    std::int64_t node_id = 0;
};

class GenerationSessions {
public:
    void remember(std::int64_t session_id, SessionPlace place);
    std::optional<SessionPlace> find(std::int64_t session_id) const;

private:
    mutable std::mutex mutex_;
    // One entry a generation ever started: a few dozen bytes each.
    std::unordered_map<std::int64_t, SessionPlace> places_;
};

// The table of the application state; a state built without one shares one
// table for the whole process.
GenerationSessions& generation_sessions(const AppState& state);

// A new session id for a generation of the product's node, recorded in the
// database (503 "database.busy", 500 on a failure; nothing is remembered
// then) and in memory.
std::int64_t new_generation_session(const AppState& state, std::int64_t product_id, std::int64_t node_id);

// Start-up: the sessions the database records, into memory. A failure is
// logged and leaves them to the walk.
void load_generation_sessions(const AppState& state);

}  // namespace qorva::chapters
