/*
 * Looks up a live product by id, on a given connection or on one taken from the pool; other
 * failures become internal errors.
 */
#include "services/products/find_product.hpp"

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva {

db::ProductRow find_product(db::Connection& connection, std::int64_t id) {
    std::vector<db::ProductRow> rows;
    try {
        rows = db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {db::DbValue(id)});
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    // Outside the try block, so the 404 is not turned into an internal error.
    if (rows.empty()) throw not_found("product.notFound");
    return std::move(rows.front());
}

db::ProductRow find_product(const AppState& state, std::int64_t id) {
    try {
        auto connection = state.db->acquire();
        return find_product(*connection, id);
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace qorva
