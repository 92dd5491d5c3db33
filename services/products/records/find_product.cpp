#include "services/products/records/find_product.hpp"

#include <optional>

#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva {

db::ProductRow find_product(db::Connection& connection, std::int64_t id) {
    std::optional<db::ProductRow> row;
    try {
        // By key through the connection's kept statement: every request of
        // a product starts here, the preview's files among them.
        row = db::find_row<db::ProductRow>(connection, db::DbValue(id));
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    if (!row || row->deleted) throw not_found("product.notFound");
    return std::move(*row);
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
