/*
 * Loads the live row, flags it and writes it back; a repeated deletion fails in find_product.
 */
#include "services/products/delete_product.hpp"

#include "core/clock.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_write.hpp"

namespace qorva {

void delete_product(const AppState& state, std::int64_t id) {
    using R = db::ProductRow;
    auto change = db::RowChange<R>::from_row(find_product(state, id));
    // Cleared in the same write, so no deleted row stays the default.
    change.set(&R::deleted, true).set(&R::is_default, false).set(&R::updated_at, utc_now_text());
    write_product_row(state, change);
}

}  // namespace qorva
