// A product's packages: the list (filling in identifiers found since), the
// last selected package, and deletion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "services/packages/package_storage.hpp"

namespace qorva {

struct PackageListView {
    std::vector<PackageView> items;  // newest first
    std::optional<std::int64_t> last_package_id;
    Json to_json() const;
};

// Throws ApiError: 404 "product.notFound", 500.
PackageListView list_packages(const AppState& state, std::int64_t product_id);
// 400 "package.platformMismatch" unless the package fits the product's type.
PackageView select_package(const AppState& state, std::int64_t product_id, std::int64_t package_id);
// Marks the package deleted and clears the product's selection of it; the files stay.
void delete_package(const AppState& state, std::int64_t product_id, std::int64_t package_id);

}  // namespace qorva
