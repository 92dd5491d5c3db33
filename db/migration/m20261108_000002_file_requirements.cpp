/*
 * Removes the requirement tables and empties extraction_run while keeping its schema, a one-way
 * step since the deleted rows have no copy here.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(PRAGMA defer_foreign_keys = ON;
DROP TABLE IF EXISTS requirement_item_version;
DROP TABLE IF EXISTS requirement_item;
DROP TABLE IF EXISTS requirement_scope;
DROP TABLE IF EXISTS requirement_change;
DELETE FROM extraction_run;
)sql";

}  // namespace

Migration m20261108_000002_file_requirements() {
    return sql_migration("m20261108_000002_file_requirements", {kUp}, {});
}

}  // namespace qorva::db
