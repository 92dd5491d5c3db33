// Product update: the editable fields written from a full product input,
// while name, document language, project type and root folder stay fixed.
#pragma once

#include <cstdint>

#include "services/products/product_input.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva {

struct AppState;

// Validates, loads, refuses a changed fixed field with 400
// "product.<field>.immutable", re-checks the root folder (refreshing the
// spec-tool kind), refuses a docs folder reached through a link with 400
// "product.docsPathLinked" (field "rootPath") and writes. Throws ApiError.
ProductView update_product(const AppState& state, std::int64_t id, ProductInput input);

}  // namespace qorva
