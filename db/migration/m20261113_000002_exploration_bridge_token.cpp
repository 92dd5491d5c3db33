/*
 * Stores one bridge token hash per exploration session.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// With session_id as primary key, a new token has to replace the old row. A hash cannot repeat
// across sessions, and the row goes with its session.
constexpr const char* kUp = R"sql(CREATE TABLE exploration_bridge_token (
    session_id INTEGER PRIMARY KEY REFERENCES exploration_session(id) ON DELETE CASCADE,
    token_hash TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS exploration_bridge_token;
)sql";

}  // namespace

Migration m20261113_000002_exploration_bridge_token() {
    return sql_migration("m20261113_000002_exploration_bridge_token", {kUp}, {kDown});
}

}  // namespace qorva::db
