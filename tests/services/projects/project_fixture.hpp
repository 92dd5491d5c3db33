// Products written straight into a real test database, for the features
// that start from an existing product (blog articles, requirements,
// packages, project folders).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "core/app_state.hpp"

namespace qorva::testing {

struct ProductFixture {
    std::string name = "Shop";
    std::optional<std::string> root_path;
    std::string project_type = "web";
    std::string sdd_kind = "common";
    std::string updated_at = "2026-01-02T03:04:05.678Z";
    bool deleted = false;
};

inline std::int64_t insert_product(const AppState& state, const ProductFixture& product = {}) {
    auto connection = state.db->acquire();
    connection->execute(
        "INSERT INTO project (name, title, access_url, environment, document_language, root_path, sdd_kind, "
        "project_type, created_at, updated_at, deleted) VALUES (?, ?, '', 'local', 'zh-CN', ?, ?, ?, ?, ?, ?)",
        {product.name, product.name,
         product.root_path ? db::DbValue(*product.root_path) : db::DbValue(std::monostate{}), product.sdd_kind,
         product.project_type, product.updated_at, product.updated_at, std::int64_t{product.deleted ? 1 : 0}});
    return connection->last_insert_rowid();
}

}  // namespace qorva::testing
