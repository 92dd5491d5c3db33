// The two product lists: every live product by name, and filtered, sorted
// pages with their total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "services/products/records/product_view.hpp"
#include "services/lists/paged_list.hpp"

namespace qorva {

struct AppState;

// The query string of the paged list; every key optional.
struct ProductListQuery {
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;
    std::optional<std::string> keyword;
    std::optional<std::string> project_type;
    std::optional<std::string> sort_key;
    std::optional<std::string> sort_direction;
};

// Every live product, ordered by name (byte order) then id. Throws ApiError.
std::vector<ProductView> list_all_products(const AppState& state);

// One page: 400 "product.invalidProjectType" (field "projectType") or
// "product.invalidSort" before any statement runs. Throws ApiError.
PagedList<ProductView> list_products(const AppState& state, const ProductListQuery& query);

// The WHERE text (without "WHERE") and its bound values, shared by the page
// and count statements.
struct ProductListFilter {
    std::string where;
    std::vector<db::DbValue> values;
};
ProductListFilter build_product_list_filter(std::string_view keyword, std::optional<ProjectType> project_type);

// One row of the page statement as a view; a database error when a column
// cannot be read as its type.
ProductView read_product_list_row(const db::Statement& statement);

}  // namespace qorva
