/*
 * Stores product changes and hands back the row as the database then holds it. The checked save
 * reads, merges and writes on one connection inside one transaction, ending in the same write that
 * plain changes use.
 */
#include "services/products/records/product_write.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "db/with_connection.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva {

db::ProductRow write_product_row(db::Connection& connection, const db::RowChange<db::ProductRow>& change) {
    try {
        db::update_row(connection, change);
        auto stored = db::find_row<db::ProductRow>(connection, change.values().id);
        // A row that is gone at the read back becomes an internal error through the catch below,
        // not a 404.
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
        // Already converted by the overload above, so it passes through without being converted a
        // second time.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

db::ProductRow write_product_checked(const AppState& state, std::int64_t id, const CheckedProductSave& save) {
    return with_connection(state, [&](db::Connection& connection) {
        db::Transaction transaction(connection);
        auto row = find_product(connection, id);
        const auto stored = save.stored_of(row);
        const std::string version = save.version_of ? save.version_of(row) : row.updated_at;
        // Without readable stored values the merge starts from an empty object and skips the
        // conflict check.
        const Json merged = merge_saved_fields(stored.value_or(Json::object()), version, save.sent,
                                               stored ? save.base : SaveBase::unchecked(), "product.conflict");
        // Taken before the row is moved into the change, as are the version and stored values.
        const std::string now = utc_now_text_after(row.updated_at);
        auto change = db::RowChange<db::ProductRow>::from_row(std::move(row));
        save.apply(change, merged);
        change.set(&db::ProductRow::updated_at, now);
        auto written = write_product_row(connection, change);
        // Reached only when the merge, `apply` and the write have all succeeded.
        transaction.commit();
        return written;
    });
}

}  // namespace qorva
