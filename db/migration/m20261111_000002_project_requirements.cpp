/*
 * Drops the context source tables together with removed_upload_source, whose earlier migration
 * also drops it with IF EXISTS and so tolerates its absence.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(PRAGMA foreign_keys = ON;
DROP TABLE IF EXISTS context_source_sync;
DROP TABLE IF EXISTS context_source;
DROP TABLE IF EXISTS removed_upload_source;
)sql";

}  // namespace

Migration m20261111_000002_project_requirements() {
    return sql_migration("m20261111_000002_project_requirements", {kUp}, {});
}

}  // namespace qorva::db
