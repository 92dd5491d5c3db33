#include "db/blog_article.hpp"

namespace qorva::db {

const RowTable<BlogArticleRow>& BlogArticleRow::table() {
    using R = BlogArticleRow;
    static const RowTable<R> table{"blog_article", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"title", &R::title},
        {"summary", &R::summary},
        {"content_markdown", &R::content_markdown},
        {"status", &R::status},
        {"published_at", &R::published_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"disabled", &R::disabled},
        {"deleted", &R::deleted},
    }};
    return table;
}

BlogArticleRow read_blog_article_row(const Statement& statement, std::string_view prefix) {
    return read_row<BlogArticleRow>(statement, prefix);
}

}  // namespace qorva::db
