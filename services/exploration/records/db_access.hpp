// One pooled connection for a unit of work; database failures become the
// internal error (logged "request failed"), ApiErrors pass unchanged.
#pragma once

#include <utility>

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva::exploration {

template <class Work>
auto with_connection(const AppState& state, Work&& work) {
    try {
        auto connection = state.db->acquire();
        return std::forward<Work>(work)(*connection);
    } catch (const ApiError&) {
        throw;
    } catch (const db::DbError& error) {
        throw internal_error_from(error);
    }
}

}  // namespace qorva::exploration
