/*
 * Adds a nullable app_id to project packages, so packages stored earlier have NULL there until
 * something fills it in.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project_package ADD COLUMN app_id TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project_package DROP COLUMN app_id;
)sql";

}  // namespace

Migration m20261112_000001_project_package_app_id() {
    return sql_migration("m20261112_000001_project_package_app_id", {kUp}, {kDown});
}

}  // namespace qorva::db
