// The one write every product change ends with.
#pragma once

#include <functional>
#include <optional>

#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "db/product.hpp"

namespace qorva {

struct AppState;

// One UPDATE of the set columns of the row with the change's id, then the row
// as stored after it. A database failure, or no such row, is 500
// "internal.error" (logged once). Throws ApiError.
db::ProductRow write_product_row(const AppState& state, const db::RowChange<db::ProductRow>& change);
db::ProductRow write_product_row(db::Connection& connection, const db::RowChange<db::ProductRow>& change);

// A writer's save of some of the product's fields, checked against the view
// it loaded (core/saved_fields.hpp) in one transaction: the live row is read
// again (404 "product.notFound"), `stored_of` gives its values under the
// save's member names (nothing: they do not read, and the save replaces
// them unchecked), `sent` is merged with them (409 "product.conflict"), and
// `apply` sets the merged fields on the change; updatedAt moves to a time
// after the stored one. The version is the row's updatedAt unless
// `version_of` says otherwise. Throws ApiError.
struct CheckedProductSave {
    SaveBase base;
    Json sent;
    std::function<std::optional<Json>(const db::ProductRow&)> stored_of;
    std::function<void(db::RowChange<db::ProductRow>&, const Json& merged)> apply;
    std::function<std::string(const db::ProductRow&)> version_of;
};
db::ProductRow write_product_checked(const AppState& state, std::int64_t id, const CheckedProductSave& save);

}  // namespace qorva
