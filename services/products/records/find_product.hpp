// The one lookup every product operation starts with.
#pragma once

#include <cstdint>

#include "db/product.hpp"

namespace qorva {

struct AppState;

// The live product row with `id`; a missing or soft-deleted product is 404
// "product.notFound", a database failure 500 "internal.error".
db::ProductRow find_product(const AppState& state, std::int64_t id);
db::ProductRow find_product(db::Connection& connection, std::int64_t id);

}  // namespace qorva
