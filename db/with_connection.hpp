// A pooled connection for one unit of work, and the one rule for what its
// failures become: an ApiError passes unchanged, a database still locked
// after its wait becomes 503 "database.busy", any other failure (database,
// cipher, JSON) becomes 500 "internal.error", logged once with its cause.
#pragma once

#include <exception>
#include <utility>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace qorva {

template <class F>
auto with_internal_errors(F&& operation) -> decltype(operation()) {
    try {
        return std::forward<F>(operation)();
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// Runs `operation` on a connection of the state's pool; failures as with_internal_errors.
template <class F>
auto with_connection(const AppState& state, F&& operation) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        return std::forward<F>(operation)(*connection);
    });
}

}  // namespace qorva
