// Soft deletion of a product.
#pragma once

#include <cstdint>

namespace qorva {

struct AppState;

// Marks the live product deleted and not default; its folders, credential,
// outline and jobs stay. Afterwards every lookup answers 404
// "product.notFound". Throws ApiError.
void delete_product(const AppState& state, std::int64_t id);

}  // namespace qorva
