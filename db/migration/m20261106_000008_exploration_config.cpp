/*
 * Creates a table of named JSON configurations, scoped to a project or to one outline node within
 * it.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// SQLite treats NULLs in a unique index as distinct, so the scope index folds a NULL
// outline_node_id to 0. Two rows (7, NULL, 'default') both become (7, 0, 'default') and the second
// is rejected. A real node id of 0 would share that slot.
constexpr const char* kUp = R"sql(CREATE TABLE exploration_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    outline_node_id INTEGER,
    outline_document_id INTEGER,
    name TEXT NOT NULL DEFAULT 'default',
    config_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_exploration_config_scope ON exploration_config (product_id, IFNULL(outline_node_id, 0), name);
CREATE INDEX idx_exploration_config_product ON exploration_config (product_id, outline_node_id);
)sql";

constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_exploration_config_product;
DROP INDEX IF EXISTS idx_exploration_config_scope;
DROP TABLE IF EXISTS exploration_config;
)sql";

}  // namespace

Migration m20261106_000008_exploration_config() {
    return sql_migration("m20261106_000008_exploration_config", {kUp}, {kDown});
}

}  // namespace qorva::db
