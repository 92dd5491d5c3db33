/*
 * Finds a product's counterpart by folder, not by a stored link: the last part of the docs root is
 * swapped between "cn" and "en", and the live products are searched for one whose root equals the
 * result. Clone jobs are read just to choose among several matches. The winner's row is then
 * turned into a LanguageSibling, whose publication values are trimmed here so that later address
 * building sees absent instead of blank.
 */
#include "services/language_alternate/language_sibling.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/project_clone_job.hpp"
#include "core/app_state.hpp"
#include "services/docs_store/layout.hpp"
#include "services/products/folders/docs_folders.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// Both sides of the root comparison pass through here, since paths compare part by part and an
// unnormalised "a/../b" would not equal "b".
fs::path normalized_docs_root(const AppState& state, const db::ProductRow& row) {
    return normalize_path_lexically(docs_store::project_docs_root(state, row));
}

LanguageSibling sibling_from_row(const db::ProductRow& row, std::string_view key, fs::path docs_root) {
    LanguageSibling sibling;
    sibling.project_id = row.id;
    // The folder key "cn" becomes the language "zh-CN".
    sibling.language = key == "en" ? "en" : "zh-CN";
    sibling.label = language_label(sibling.language);
    sibling.docs_root = std::move(docs_root);
    sibling.has_website = row.has_website;
    sibling.published_subdomain = trimmed_non_empty(row.published_subdomain);
    sibling.published_custom_domain = trimmed_non_empty(row.published_custom_domain);
    sibling.domain_preference = normalize_domain_preference(row.published_domain_preference);
    return sibling;
}

}  // namespace

// Case counts, and an empty text is not an error: substr(0, 2) gives an empty view and so the
// second label.
std::string language_label(std::string_view language) {
    return language.substr(0, 2) == "en" ? "English" : "中文";
}

std::optional<std::string> normalize_domain_preference(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_white_space(*text);
    if (trimmed == "custom" || trimmed == "subdomain") return std::string(trimmed);
    return std::nullopt;
}

std::vector<std::int64_t> clone_linked_project_ids(db::Connection& connection, std::int64_t product_id) {
    const auto jobs =
        db::select_rows<db::ProjectCloneJobRow>(connection, "WHERE deleted = 0 AND target_product_id IS NOT NULL");
    std::vector<std::int64_t> linked;
    for (const auto& job : jobs) {
        // The query leaves out null targets, so the dereference holds. A job from 5 to 9 gives 9
        // for product 5 and 5 for product 9.
        if (job.source_product_id == product_id) {
            linked.push_back(*job.target_product_id);
        } else if (job.target_product_id == product_id) {
            linked.push_back(job.source_product_id);
        }
    }
    return linked;
}

std::optional<LanguageSibling> find_language_sibling(const AppState& state, const db::ProductRow& product) {
    const fs::path own = normalized_docs_root(state, product);
    const std::string key = own.filename().native();
    if (!is_valid_utf8(key) || (key != "cn" && key != "en")) return std::nullopt;
    if (!own.has_parent_path()) return std::nullopt;
    const std::string other_key = key == "cn" ? "en" : "cn";
    const fs::path sibling_root = normalize_path_lexically(own.parent_path() / other_key);

    auto connection = state.db->acquire();
    const auto rows = db::select_rows<db::ProductRow>(*connection, "WHERE deleted = 0");
    // These point into `rows`, which must stay alive and unchanged until the winner is copied at
    // the end.
    std::vector<const db::ProductRow*> candidates;
    for (const auto& row : rows) {
        if (row.id != product.id && normalized_docs_root(state, row) == sibling_root) candidates.push_back(&row);
    }
    if (candidates.empty()) return std::nullopt;
    const db::ProductRow* winner = candidates.front();
    if (candidates.size() > 1) {
        const auto linked = clone_linked_project_ids(*connection, product.id);
        // Walks the candidates, so with several linked ones the first in the database's row order
        // wins, not the first job's.
        const auto first_linked = std::find_if(candidates.begin(), candidates.end(), [&](const db::ProductRow* row) {
            return std::find(linked.begin(), linked.end(), row->id) != linked.end();
        });
        if (first_linked != candidates.end()) {
            winner = *first_linked;
        } else {
            // Audit texts compare in time order byte by byte; ties keep the database's order.
            std::stable_sort(candidates.begin(), candidates.end(), [](const db::ProductRow* a, const db::ProductRow* b) {
                return a->updated_at > b->updated_at;
            });
            winner = candidates.front();
        }
    }
    return sibling_from_row(*winner, other_key, sibling_root);
}

}  // namespace qorva
