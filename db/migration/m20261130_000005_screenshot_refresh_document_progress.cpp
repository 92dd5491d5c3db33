/*
 * Adds two counters to screenshot_refresh_job, which read 0 in existing rows.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

Migration m20261130_000005_screenshot_refresh_document_progress() {
    // With both missing, the stored table text is rewritten in one pass; with one missing, a plain
    // ALTER TABLE does it.
    static const ColumnDefinitions columns{
        {"total_documents", "INTEGER NOT NULL DEFAULT 0"},
        {"processed_documents", "INTEGER NOT NULL DEFAULT 0"},
    };
    return missing_columns_migration("m20261130_000005_screenshot_refresh_document_progress",
                                     {"screenshot_refresh_job"}, columns);
}

}  // namespace qorva::db
