/*
 * Adds a nullable stage_detail column to exploration sessions; existing rows read NULL, and the
 * down script discards the column with its contents.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE exploration_session ADD COLUMN stage_detail TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE exploration_session DROP COLUMN stage_detail;
)sql";

}  // namespace

Migration m20261110_000003_stage_detail() {
    return sql_migration("m20261110_000003_stage_detail", {kUp}, {kDown});
}

}  // namespace qorva::db
