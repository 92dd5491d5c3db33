// The one write every product change ends with.
#pragma once

#include "db/product.hpp"

namespace qorva {

struct AppState;

// One UPDATE of the set columns of the row with the change's id, then the row
// as stored after it. A database failure, or no such row, is 500
// "internal.error" (logged once). Throws ApiError.
db::ProductRow write_product_row(const AppState& state, const db::RowChange<db::ProductRow>& change);
db::ProductRow write_product_row(db::Connection& connection, const db::RowChange<db::ProductRow>& change);

}  // namespace qorva
