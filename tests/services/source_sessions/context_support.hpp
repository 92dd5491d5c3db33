// A real database with every migration applied and product rows seeded
// directly, for the context session tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "support/product_rows.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

inline std::int64_t seed_product(db::Pool& pool, const std::string& sdd_kind, std::optional<std::string> root_path,
                                 bool deleted = false) {
    db::ProductRow row;
    row.name = "app";
    row.title = "App";
    row.document_language = "en";
    row.project_type = "web";
    row.sdd_kind = sdd_kind;
    row.root_path = std::move(root_path);
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    row.deleted = deleted;
    return qorva::testing::insert_product_row(pool, row);
}

// "ctx_" followed by exactly 32 characters from 0-9 and a-f.
inline bool is_context_session_id(const std::string& id) {
    if (id.size() != 36 || !id.starts_with("ctx_")) return false;
    for (std::size_t i = 4; i < id.size(); ++i) {
        if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
    }
    return true;
}

}  // namespace qorva::testing
