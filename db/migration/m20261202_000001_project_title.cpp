/*
 * Adds a title to project and starts it off with the project's name.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Every existing row reads '' right after the ADD COLUMN, so the UPDATE reaches them all.
constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN title TEXT NOT NULL DEFAULT '';
UPDATE project SET title = name WHERE trim(title) = '';
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN title;
)sql";

}  // namespace

Migration m20261202_000001_project_title() {
    return sql_migration("m20261202_000001_project_title", {kUp}, {kDown});
}

}  // namespace qorva::db
