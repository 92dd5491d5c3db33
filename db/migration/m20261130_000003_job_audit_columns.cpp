/*
 * Adds whichever of three columns the two job tables lack, and drops those present on the way
 * down.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

Migration m20261130_000003_job_audit_columns() {
    // SQLite adds a NOT NULL column only with a non-NULL default; these are literals, so the
    // one-pass rewrite can take them.
    static const ColumnDefinitions columns{
        {"created_by", "TEXT NOT NULL DEFAULT ''"},
        {"updated_by", "TEXT NOT NULL DEFAULT ''"},
        {"disabled", "INTEGER NOT NULL DEFAULT 0"},
    };
    return missing_columns_migration("m20261130_000003_job_audit_columns", {"project_clone_job", "screenshot_refresh_job"},
                                     columns);
}

}  // namespace qorva::db
