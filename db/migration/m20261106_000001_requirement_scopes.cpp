/*
 * Groups requirement items under changes and scopes. A change belongs to a product, a scope
 * belongs to a change and a context source, and an item may point to either.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The partial index allows one baseline per product: product 7 may have changes 'a' and 'b', but a
// second baseline is rejected even with another change_key. Deleting a change cascades to its
// scopes, while SET NULL keeps the items and clears their links. The added item columns are
// nullable, so existing rows stay valid with no change or scope.
constexpr const char* kUp = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE requirement_change (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK(kind IN ('baseline', 'change')),
    change_key TEXT NOT NULL,
    label TEXT NOT NULL,
    order_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(product_id, kind, change_key)
);
CREATE UNIQUE INDEX idx_requirement_change_baseline ON requirement_change (product_id)
  WHERE kind = 'baseline';
CREATE INDEX idx_requirement_change_product ON requirement_change (product_id, kind, order_index);
CREATE TABLE requirement_scope (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    source_id INTEGER NOT NULL REFERENCES context_source(id) ON DELETE CASCADE,
    change_id INTEGER NOT NULL REFERENCES requirement_change(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK(kind IN ('capability', 'feature')),
    scope_key TEXT NOT NULL,
    label TEXT NOT NULL,
    order_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(source_id, change_id, kind, scope_key)
);
CREATE INDEX idx_requirement_scope_source ON requirement_scope (source_id, change_id, order_index);
ALTER TABLE requirement_item ADD COLUMN change_id INTEGER REFERENCES requirement_change(id) ON DELETE SET NULL;
ALTER TABLE requirement_item ADD COLUMN scope_id INTEGER REFERENCES requirement_scope(id) ON DELETE SET NULL;
CREATE INDEX idx_requirement_item_scope ON requirement_item (source_id, scope_id);
)sql";

// Removes the index and the item columns that refer to the new tables first, then the scopes, then
// the changes they reference.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_requirement_item_scope;
ALTER TABLE requirement_item DROP COLUMN scope_id;
ALTER TABLE requirement_item DROP COLUMN change_id;
DROP INDEX IF EXISTS idx_requirement_scope_source;
DROP TABLE IF EXISTS requirement_scope;
DROP INDEX IF EXISTS idx_requirement_change_product;
DROP INDEX IF EXISTS idx_requirement_change_baseline;
DROP TABLE IF EXISTS requirement_change;
)sql";

}  // namespace

Migration m20261106_000001_requirement_scopes() {
    return sql_migration("m20261106_000001_requirement_scopes", {kUp}, {kDown});
}

}  // namespace qorva::db
