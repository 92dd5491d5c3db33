/*
 * Gives each project a random public id, for existing rows at once and for later inserts through a
 * trigger.
 */
#include <fmt/format.h>

#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// A lower-case identifier in the 8-4-4-4-12 layout of a version-4 UUID.
constexpr const char* kPublicIdExpression =
    "lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || "
    "'-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))";

// The expression replaces both {0} marks and is evaluated per row. Its substr calls cut four hex
// digits to three, so 'BEEF' yields '-4eef' after the fixed 4. Rows are filled before the unique
// index is built.
constexpr const char* kUpTemplate = R"sql(
ALTER TABLE project ADD COLUMN public_id TEXT NULL;
UPDATE project SET public_id = {0} WHERE public_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_project_public_id ON project (public_id)
  WHERE public_id IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS trg_project_public_id_after_insert AFTER INSERT ON project
  WHEN NEW.public_id IS NULL OR NEW.public_id = ''
BEGIN
  UPDATE project SET public_id = {0} WHERE id = NEW.id;
END;
)sql";

// The trigger and index both refer to public_id, so they must go before the column.
constexpr const char* kDown = R"sql(
DROP TRIGGER IF EXISTS trg_project_public_id_after_insert;
DROP INDEX IF EXISTS idx_project_public_id;
ALTER TABLE project DROP COLUMN public_id;
)sql";

}  // namespace

Migration m20261112_000003_project_public_id() {
    return sql_migration("m20261112_000003_project_public_id", {fmt::format(kUpTemplate, kPublicIdExpression)},
                         {kDown});
}

}  // namespace qorva::db
