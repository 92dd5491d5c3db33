#include "services/products/records/product_write.hpp"

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva {

db::ProductRow write_product_row(db::Connection& connection, const db::RowChange<db::ProductRow>& change) {
    try {
        db::update_row(connection, change);
        auto stored = db::find_row<db::ProductRow>(connection, change.values().id);
        if (!stored) throw db::DbError(db::DbErrorKind::RecordNotFound, "product row missing after the write");
        return std::move(*stored);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

db::ProductRow write_product_row(const AppState& state, const db::RowChange<db::ProductRow>& change) {
    try {
        auto connection = state.db->acquire();
        return write_product_row(*connection, change);
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace qorva
