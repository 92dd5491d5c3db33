#include "services/context/material_paths.hpp"

namespace qorva::context {

// The requirement material scan belongs to the project folder subsystem; until
// it is part of the server no material is known, so a layout is recognised
// from the product's stored kind word alone.
std::vector<std::string> requirement_material_paths(const AppState&, const db::ProductRow&) { return {}; }

}  // namespace qorva::context
