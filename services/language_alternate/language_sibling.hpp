// A product's language sibling: the live product of the same project in the
// other document language, whose docs root is the other language folder
// beside the product's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/product.hpp"

namespace qorva {

struct AppState;

struct LanguageSibling {
    std::int64_t project_id = 0;
    std::string language;  // "en" or "zh-CN"
    std::string label;     // "English" or "中文"
    std::filesystem::path docs_root;  // lexically normalised
    bool has_website = false;
    std::optional<std::string> published_subdomain;
    std::optional<std::string> published_custom_domain;
    std::optional<std::string> domain_preference;  // "custom", "subdomain" or nothing
};

// Nothing when the product's docs root is not a "cn" or "en" folder or no
// live product sits in the other one. Of several, the one linked by a clone
// job wins, else the latest updated_at. Throws the database failure
// (std::exception) for the caller to judge.
std::optional<LanguageSibling> find_language_sibling(const AppState& state, const db::ProductRow& product);

// The other ends of every live clone job with a target that names the
// product (as source or target); an id may repeat. Throws on database failure.
std::vector<std::int64_t> clone_linked_project_ids(db::Connection& connection, std::int64_t product_id);

// "custom" or "subdomain" (trimmed), else nothing.
std::optional<std::string> normalize_domain_preference(const std::optional<std::string>& text);

// "English" when the language begins with "en", else "中文".
std::string language_label(std::string_view language);

}  // namespace qorva
