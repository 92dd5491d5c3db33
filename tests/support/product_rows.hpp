// Stores a product row straight into a test database, the way the products
// service would: every column of `row` written, the id left to the database.
#pragma once

#include <cstdint>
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

}  // namespace qorva::testing
