/*
 * Adds a nullable icon column to project, so existing rows read as NULL; rolling back drops the
 * column and its contents.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN icon_data_url TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN icon_data_url;
)sql";

}  // namespace

Migration m20261106_000003_project_icon() {
    return sql_migration("m20261106_000003_project_icon", {kUp}, {kDown});
}

}  // namespace qorva::db
