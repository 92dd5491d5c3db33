// Creating a job's row, for kinds whose table lets one job be active per
// target (a unique index over the active rows).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace qorva::jobs {

// Inserts the queued job `row` and answers the row as stored. When the
// insert fails while `active_exists()` finds an active job for the same
// target, another start won the index's one place: nothing is answered and
// the caller says what that means for it. Any other failure is a 500.
template <class Row, class ActiveExists>
std::optional<Row> insert_queued_job(const AppState& state, const Row& row, ActiveExists&& active_exists) {
    try {
        auto connection = state.db->acquire();
        return db::insert_and_fetch(*connection, db::RowChange<Row>::all_set(row));
    } catch (const std::exception& failure) {
        if (std::forward<ActiveExists>(active_exists)()) return std::nullopt;
        throw internal_error_from(failure);
    }
}

}  // namespace qorva::jobs
