/*
 * Adds an optional plan_id to exploration sessions; its index is not unique, so several sessions
 * can share a plan and be read in updated_at order.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE exploration_session ADD COLUMN plan_id TEXT NULL;
CREATE INDEX idx_exploration_plan ON exploration_session(plan_id, updated_at);
)sql";

constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_exploration_plan;
ALTER TABLE exploration_session DROP COLUMN plan_id;
)sql";

}  // namespace

Migration m20261120_000001_exploration_plan() {
    return sql_migration("m20261120_000001_exploration_plan", {kUp}, {kDown});
}

}  // namespace qorva::db
