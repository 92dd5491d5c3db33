// The database side of a clone: the new project (written hidden, deleted = 1),
// its credential, translated website and blog articles, copied exploration
// configurations, and the job's link to it, all in the caller's transaction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/blog_article.hpp"
#include "db/product.hpp"
#include "services/clone/translator.hpp"

namespace qorva {

namespace db {
class Connection;
}

// "Shop" → "Shop_en"; a known language suffix ("_en", "_zh", " (English)",
// "（中文）", " (Chinese)") is replaced, not stacked.
std::string clone_project_name(std::string_view name, std::string_view target_language);

// The source's root when it has one of its own, else the folder that holds
// the target's "qorva-docs" (or the docs folder itself).
std::string clone_root_path(const db::ProductRow& source, const std::filesystem::path& target_docs_dir);

struct CopiedBlogArticle {
    db::BlogArticleRow source;
    BlogTranslation translation;
};

// Throws ApiError: 404 "clone.notFound" when the job row is gone, 500 for
// database failures. `connection` holds the caller's open transaction.
db::ProductRow copy_project_records(db::Connection& connection, const db::ProductRow& source,
                                    std::string_view target_language, const std::filesystem::path& target_docs_dir,
                                    const std::string& now, std::string_view job_id,
                                    const std::optional<Json>& website,
                                    const std::vector<CopiedBlogArticle>& blog_articles);

}  // namespace qorva
