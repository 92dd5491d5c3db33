// The blog article operations behind the routes: the filtered, sorted page
// of all articles, and creation, update and soft deletion of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/blog_articles/blog_article.hpp"
#include "services/lists/paged_list.hpp"

namespace qorva {

struct AppState;

struct BlogArticleListQuery {
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;
    std::optional<std::string> keyword;
    std::optional<std::int64_t> product_id;
    std::optional<std::string> status;
    std::optional<std::string> sort_key;
    std::optional<std::string> sort_direction;
};

// Checks status, sort key and direction (400 "blogArticle.status.invalid",
// "blogArticle.invalidSort") before any statement runs. Throws ApiError.
PagedList<BlogArticleView> list_blog_articles(const AppState& state, const BlogArticleListQuery& query);

// 404 "product.notFound" for a missing or soft-deleted product, then the
// validation of the input. Throws ApiError.
BlogArticleView create_blog_article(const AppState& state, BlogArticleInput input);
// 404 "blogArticle.notFound", then validation; publishedAt is kept while the
// article stays published. Throws ApiError.
BlogArticleView update_blog_article(const AppState& state, std::int64_t id, BlogArticleUpdateInput input);
// Marks the live article deleted; 404 "blogArticle.notFound". Throws ApiError.
void delete_blog_article(const AppState& state, std::int64_t id);
BlogArticleView get_blog_article(const AppState& state, std::int64_t id);

}  // namespace qorva
