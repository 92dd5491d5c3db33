/*
 * Repeats the copy into published_site_id for rows still NULL there, so existing values survive
 * and a second run changes nothing.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(UPDATE project SET published_site_id = publishing_site_id WHERE published_site_id IS NULL AND publishing_site_id IS NOT NULL;
)sql";

}  // namespace

Migration m20261112_000005_project_published_site_backfill() {
    return sql_migration("m20261112_000005_project_published_site_backfill", {kUp}, {});
}

}  // namespace qorva::db
