/*
 * Creates a key-value settings table and seeds one setting.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Values are text, so the seeded flag is the string 'true', not a number. The timestamp is UTC
// with milliseconds.
constexpr const char* kUp = R"sql(CREATE TABLE app_setting (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO app_setting (key, value, updated_at)
VALUES ('allowUiIdentifierEdits', 'true', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS app_setting;
)sql";

}  // namespace

Migration m20261110_000002_app_settings() {
    return sql_migration("m20261110_000002_app_settings", {kUp}, {kDown});
}

}  // namespace qorva::db
