#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Where each chapter generation session was started, so the session's
// chapter is read from its own product's docs folder instead of being
// looked for in every product's. Sessions are never reused, so a row is
// only ever added.
constexpr const char* kUp = R"sql(CREATE TABLE chapter_generation_session (
    session_id INTEGER PRIMARY KEY,
    product_id INTEGER NOT NULL,
    outline_node_id INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
)sql";

constexpr const char* kDown = R"sql(DROP TABLE IF EXISTS chapter_generation_session;
)sql";

}  // namespace

Migration m20261228_000001_chapter_generation_session() {
    return sql_migration("m20261228_000001_chapter_generation_session", {kUp}, {kDown});
}

}  // namespace qorva::db
