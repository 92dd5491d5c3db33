/*
 * Adds a nullable homepage column to project, leaving existing rows at NULL; rolling back discards
 * any stored values.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN homepage_url TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN homepage_url;
)sql";

}  // namespace

Migration m20261106_000004_project_homepage() {
    return sql_migration("m20261106_000004_project_homepage", {kUp}, {kDown});
}

}  // namespace qorva::db
