/*
 * Adds a table of blog articles owned by a project, so deleting the project deletes its articles.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The CHECK limits status to two values but does not link it to published_at, so writers must keep
// those in step. One index starts with product_id for lookups within a project; the other orders
// by update time across projects.
constexpr const char* kUp = R"sql(PRAGMA foreign_keys = ON;
CREATE TABLE blog_article (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    content_markdown TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN ('draft', 'published')),
    published_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_blog_article_product ON blog_article (product_id, status, updated_at);
CREATE INDEX idx_blog_article_updated ON blog_article (updated_at);
)sql";

constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_blog_article_updated;
DROP INDEX IF EXISTS idx_blog_article_product;
DROP TABLE IF EXISTS blog_article;
)sql";

}  // namespace

Migration m20261106_000002_blog_articles() {
    return sql_migration("m20261106_000002_blog_articles", {kUp}, {kDown});
}

}  // namespace qorva::db
