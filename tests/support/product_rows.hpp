// Stores a product row straight into a test database, the way the products
// service would: every column of `row` written, the id left to the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"

namespace qorva::testing {

// The new row's id.
inline std::int64_t insert_product_row(db::Pool& pool, const db::ProductRow& row) {
    auto change = db::RowChange<db::ProductRow>::all_set(row);
    change.take(db::ProductRow::table().key().name);
    auto connection = pool.acquire();
    return std::get<std::int64_t>(db::insert_row(*connection, change));
}

// A web product in English whose project is `root` and whose docs folder
// is its "docs": the id of its row.
inline std::int64_t insert_web_product_on(db::Pool& pool, const std::string& name, const std::filesystem::path& root) {
    db::ProductRow row;
    row.name = row.title = name;
    row.document_language = "en";
    row.document_theme = "light";
    row.root_path = root.string();
    row.docs_path = (root / "docs").string();
    row.project_type = "web";
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    return insert_product_row(pool, row);
}

}  // namespace qorva::testing
