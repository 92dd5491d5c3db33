// How the interface sees a product: the 20-member view built from its row
// alone, and the small value rules every product feature shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/product.hpp"
#include "core/json.hpp"

namespace qorva {

struct AppState;

enum class ProjectType { Web, Android, Ios, Harmony };

// "web", "android", "ios" or "harmony".
std::string_view project_type_text(ProjectType type);
// Lenient reading of stored and filter texts: trimmed, ASCII case ignored.
std::optional<ProjectType> parse_project_type(std::string_view text);
// The wire form of request bodies: exactly one of the four lower-case texts.
std::optional<ProjectType> project_type_from_wire(std::string_view text);

// "light" or "dark" (trimmed, ASCII case ignored), else nothing.
std::optional<std::string> parse_docs_theme(std::string_view text);
// parse_docs_theme, "dark" when it gives nothing.
std::string default_docs_theme(std::string_view text);
// Trimmed and lower-cased; empty and "editorial" give "classic".
std::string document_template_or_default(std::string_view text);

struct ProductView {
    std::int64_t id = 0;
    std::optional<std::string> public_id;
    std::string name;
    std::string title;
    std::string access_url;
    std::string environment;
    std::string document_language;
    std::optional<std::string> root_path;
    ProjectType project_type = ProjectType::Web;
    std::string document_template;
    std::string document_theme;
    std::optional<std::int64_t> last_package_id;
    std::optional<std::string> icon_data_url;
    std::optional<std::string> homepage_url;
    std::optional<std::string> publishing_site_id;
    std::optional<std::string> published_site_id;
    std::optional<std::string> language_alternate_url;
    bool has_website = false;
    std::string created_at;
    bool is_default = false;
    std::string updated_at;  // the version a writer's save is checked against

    // Exactly 21 members in this order; absent values as null.
    Json to_json() const;
};

// Moves the row's texts into the view; reads nothing else.
ProductView product_view_from_model(db::ProductRow row);

// find_product, then product_view_from_model. Throws ApiError.
ProductView get_product_view(const AppState& state, std::int64_t id);

}  // namespace qorva
