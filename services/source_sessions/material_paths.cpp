#include "services/source_sessions/material_paths.hpp"

#include <set>

#include "services/requirements/requirement_items.hpp"

namespace qorva::source_sessions {

// The project documents are read again on every call (nothing of them is
// stored); a document split into many sections is named once.
std::vector<std::string> requirement_material_paths(const AppState& state, const db::ProductRow& product) {
    std::set<std::string> seen;
    std::vector<std::string> paths;
    for (auto& item : load_product_requirements(state, product.id)) {
        if (seen.insert(item.source_path).second) paths.push_back(std::move(item.source_path));
    }
    return paths;
}

}  // namespace qorva::source_sessions
