// Where a product's website is kept (one live project_website row holding
// the compact JSON text) and the two ways the editor reads and saves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "db/product.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::website {

struct WebsiteView {
    Json data;
    std::optional<std::string> updated_at;  // null with the default website
    bool is_default = false;

    // {"data","updatedAt","isDefault"} in that order.
    Json to_json() const;
};

// The live product: 404 "product.notFound", 500 "internal.error".
db::ProductRow find_website_product(const AppState& state, std::int64_t product_id);
// 400 "product.website.disabled" unless the product's website is switched on.
void ensure_website_enabled(const db::ProductRow& product);

// The stored data (normalised, preset applied) and its change time, or
// nothing when none is stored. Stored text that is not JSON: 500.
std::optional<std::pair<Json, std::string>> parse_stored_website_data(const AppState& state,
                                                                      const db::ProductRow& product);
// The stored data, else the product's default website.
Json load_product_website(const AppState& state, const db::ProductRow& product);

// The editor's two routes. Throw ApiError.
WebsiteView get_website(const AppState& state, std::int64_t product_id);
// The save is checked against the version its editor loaded: the members of
// `data` are its fields (409 "product.website.conflict" where both writers
// changed one; see core/saved_fields.hpp).
WebsiteView save_website(const AppState& state, std::int64_t product_id, Json data, const SaveBase& base);

// Unsaved data rendered as the preview would show it once saved: the home
// page for an empty page path (or "home"), else the page with that path.
// The save route's checks apply; 400 "product.website.pagePathInvalid"
// (field "pagePath") for a path no page has. Throws ApiError.
std::string render_website_draft(const AppState& state, std::int64_t product_id, Json data, std::string_view page_path);

}  // namespace qorva::website
