/*
 * Applies the soft-delete condition to the unique indexes for recordings, exploration steps and
 * exploration configurations.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The earlier conditions have to be repeated, since each index is created anew. A deleted 'paused'
// recording, for example, no longer blocks a new one on the same node.
constexpr const char* kUp = R"sql(DROP INDEX IF EXISTS idx_recording_one_active_per_node;
CREATE UNIQUE INDEX idx_recording_one_active_per_node ON recording_session(product_id, outline_node_id)
  WHERE status IN ('recording', 'paused') AND deleted = 0;
DROP INDEX IF EXISTS idx_exploration_step_request;
CREATE UNIQUE INDEX idx_exploration_step_request ON exploration_step(session_id, client_request_id)
  WHERE client_request_id IS NOT NULL AND deleted = 0;
DROP INDEX IF EXISTS idx_exploration_config_scope;
CREATE UNIQUE INDEX idx_exploration_config_scope ON exploration_config(product_id, IFNULL(outline_node_id, 0), name)
  WHERE deleted = 0;
)sql";

}  // namespace

Migration m20261115_000005_soft_delete_partials() {
    return sql_migration("m20261115_000005_soft_delete_partials", {kUp}, {});
}

}  // namespace qorva::db
