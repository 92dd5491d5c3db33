// Row record of table blog_article: a blog article of a project.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct BlogArticleRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string title;
    std::string summary;
    std::string content_markdown;
    std::string status;
    std::optional<std::string> published_at;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool disabled = false;
    bool deleted = false;

    static const RowTable<BlogArticleRow>& table();
};

BlogArticleRow read_blog_article_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
