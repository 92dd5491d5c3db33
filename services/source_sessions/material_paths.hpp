// The paths (relative to the project folder) of a product's requirement
// material, which tell a session start the spec layout when the product's
// own kind word does not.
#pragma once

#include <string>
#include <vector>

#include "db/product.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::source_sessions {

// Empty when the product has no usable project folder.
std::vector<std::string> requirement_material_paths(const AppState& state, const db::ProductRow& product);

}  // namespace qorva::source_sessions
